/*
 * Performs blocking HTTP requests through libcurl and keeps a small pool of its handles, so that
 * later requests can reuse live connections. A send checks for an abort, takes a handle, sets its
 * options from scratch, runs the transfer and gives the handle back before it judges the outcome.
 * While the transfer runs, libcurl calls back into free functions that collect the body, gather
 * cookies and poll the abort flags, through pointers to locals of that send. Those callbacks can
 * only signal "stop", so the reason is kept in BodyTarget and turned into an error afterwards. The
 * pool is the state shared between threads, and its mutex is not held during a transfer.
 */
#include "core/net/http_client.h"

#include <curl/curl.h>

#include <cctype>
#include <cstring>
#include <mutex>

namespace tessary {

namespace {

// libcurl's process-wide setup, done once before the first handle exists.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Bounds the idle handles, not the parallel requests: with six sends at once six handles exist,
// and the last two given back are freed.
constexpr size_t kMaxIdleHandles = 4;

// Where a body goes while it arrives, and what stops it.
struct BodyTarget {
  std::string* body;
  const HttpRequest* request;
  // Counts the bytes given to a sink too, so max_body_bytes holds for both destinations.
  size_t received = 0;
  bool too_large = false;
  std::optional<Error> sink_error = std::nullopt;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* target = static_cast<BodyTarget*>(user);
  const size_t n = size * count;
  // Since received never exceeds the bound, the subtraction cannot wrap, whereas received + n
  // could. With a bound of 10 and 8 received, a piece of 2 passes and one of 3 is refused whole.
  if (n > target->request->max_body_bytes - target->received) {
    target->too_large = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  target->received += n;
  if (target->request->sink) {
    if (auto written = target->request->sink(std::string_view(data, n)); !written) {
      // Only a byte count can go back through libcurl, so the sink's own error waits here for send
      // to return it.
      target->sink_error = written.take_error();
      return 0;
    }
  } else {
    target->body->append(data, n);
  }
  return n;
}

Error too_large(size_t limit) {
  // The shift turns bytes into whole mebibytes, rounded down: 8388608 becomes "8".
  return Error{ErrorCode::AnswerTooLarge, {}, {std::to_string(limit >> 20)}};
}

// Only `text` is folded, so `prefix` must already be in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// Called with one raw header line at a time, CRLF included.
size_t read_header_line(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<HttpResponse*>(user);
  std::string_view line(data, size * count);
  // A new status line (after an interim 1xx answer) starts a new set of headers.
  if (line.starts_with("HTTP/")) response->set_cookies.clear();
  constexpr std::string_view kName = "set-cookie:";
  if (starts_with_ignoring_case(line, kName)) {
    std::string_view value = line.substr(kName.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
    // The view points into libcurl's buffer, so the value is copied; "Set-Cookie: a=b" with its
    // CRLF is stored as "a=b".
    response->set_cookies.emplace_back(value);
  }
  return size * count;
}

struct AbortFlags {
  const std::atomic<bool>* client;
  const std::function<bool()>* request;
  // The request's cancel function is optional, and calling an empty std::function would throw,
  // hence the test first.
  bool stopped() const { return client->load() || (*request && (*request)()); }
};

// A nonzero answer makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
int check_abort(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<AbortFlags*>(user)->stopped() ? 1 : 0;
}

}  // namespace

// libcurl is set up with the first handle, not here: that setup (the TLS libraries'
// included) costs a command that never goes online a few milliseconds.
HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {}

// Frees only the handles in the pool; one taken by a running send is not among them, so sends must
// have returned before the client is destroyed.
HttpClient::~HttpClient() {
  for (void* h : idle_handles_) curl_easy_cleanup(static_cast<CURL*>(h));
}

void* HttpClient::take_handle() {
  {
    std::lock_guard lock(pool_mutex_);
    if (!idle_handles_.empty()) {
      // The handle returned last goes out first, as its connections are the likeliest to be still
      // open.
      void* h = idle_handles_.back();
      idle_handles_.pop_back();
      // Keeps the handle's live connections; forgets every option.
      curl_easy_reset(static_cast<CURL*>(h));
      return h;
    }
  }
  init_curl_once();
  return curl_easy_init();
}

void HttpClient::give_back(void* handle) {
  std::lock_guard lock(pool_mutex_);
  if (idle_handles_.size() < kMaxIdleHandles)
    idle_handles_.push_back(handle);
  else
    curl_easy_cleanup(static_cast<CURL*>(handle));
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  AbortFlags abort_flags{&aborted_, &request.cancel};
  if (abort_flags.stopped()) return fail(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK));
  auto* curl = static_cast<CURL*>(take_handle());
  if (!curl) return fail(curl_easy_strerror(CURLE_FAILED_INIT));

  HttpResponse response;
  BodyTarget body_target{&response.body, &request};
  char error_buffer[CURL_ERROR_SIZE] = {};
  // A full URL in the request takes precedence over the service address and path.
  const std::string url = request.url.empty() ? options_.service_url + request.path : request.url;
  curl_slist* headers = nullptr;
  for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  // No "Expect: 100-continue" round trip for larger bodies.
  headers = curl_slist_append(headers, "Expect:");
  // A header name without a value removes the header, here the form content type libcurl would add
  // to a POST.
  if (request.method == "POST" && request.body.empty())
    headers = curl_slist_append(headers, "Content-Type:");

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  // The limit covers the whole transfer, connecting included. Zero would mean no limit to libcurl,
  // so a caller that computes the remaining time must keep it at 1 ms or more, as RunBounds::send
  // does.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // timeouts must not use signals in threads
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(request.timeout.value_or(options_.timeout).count()));
  // A redirect comes back to the caller as an ordinary answer with its 3xx status.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Replaces the default bundle file only; the system's certificate directory stays trusted.
  if (options_.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file->c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body_target);
  // Refuses an announced length over the bound before any of the body arrives.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(request.max_body_bytes));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, read_header_line);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
  // Progress calls are off by default; without this check_abort would never run.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_abort);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &abort_flags);
  if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl does not copy the body, so the request must outlive the transfer. The explicit size
    // lets the body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }

  CURLcode rc = curl_easy_perform(curl);
  // An HTTP error such as 404 is still CURLE_OK here; callers judge the status themselves.
  if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  // The handle must not point at this frame's buffers once it is back in the pool.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  give_back(curl);

  // The specific reasons come before the general one, because a callback that stopped the transfer
  // also leaves rc as a mere write error.
  if (body_target.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return too_large(request.max_body_bytes);
  if (body_target.sink_error) return *body_target.sink_error;
  // An aborted transfer ends here as well; RunBounds::send then puts the run's own reason in its
  // place.
  if (rc != CURLE_OK)
    return fail(ErrorCode::ServiceUnreachable,
                error_buffer[0] ? std::string(error_buffer) : curl_easy_strerror(rc));
  return response;
}

std::string status_line(long status) {
  static const std::pair<long, const char*> kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, reason] : kReasons)
    if (code == status) return std::to_string(status) + " " + reason;
  // A code outside the table keeps its number: 299 gives "299 <unknown status code>".
  return std::to_string(status) + " <unknown status code>";
}

}  // namespace tessary
