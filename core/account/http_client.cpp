/*
 * Sends blocking HTTP requests through libcurl and keeps a few finished easy handles for reuse. A
 * request takes a handle from the pool or creates one, sets every option afresh, performs the
 * transfer on the calling thread and gives the handle back whether it succeeded or not. During the
 * transfer, callbacks fill the response with body and cookies and watch the abort flag. The pool
 * is guarded by a mutex held only while handles are taken or returned, so transfers run in
 * parallel, and the flag is atomic because another thread may set it.
 */
#include "core/account/http_client.h"

#include <curl/curl.h>

#include <cctype>
#include <cstring>
#include <mutex>

namespace tessary {

namespace {

// libcurl's process-wide setup, done once before the first handle exists.
void init_curl_once() {
  static std::once_flag once;
  // Clients constructed at the same time on several threads wait here until the one setup has
  // finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Limits the handles kept idle, not the requests in flight: if six requests overlap, six handles
// exist, and once all are done four stay pooled and two are freed.
constexpr size_t kMaxIdleHandles = 4;

// libcurl delivers a body in pieces, hence the append. Returning any other count than the one
// received makes it fail the transfer.
size_t append_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Only the text is lowered, so the prefix must be given in lower case. The cast keeps bytes above
// 127 from reaching std::tolower as negative values, which is undefined.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// Called with one raw header line at a time, CRLF included.
size_t read_header_line(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<HttpResponse*>(user);
  // The data is not null-terminated, so its length has to come from the two sizes.
  std::string_view line(data, size * count);
  // A new status line (after an interim 1xx answer) starts a new set of headers.
  if (line.starts_with("HTTP/")) response->set_cookies.clear();
  constexpr std::string_view kName = "set-cookie:";
  if (starts_with_ignoring_case(line, kName)) {
    // Strips the blanks after the colon and the line ending: "Set-Cookie: a=1; Path=/" followed by
    // CRLF is stored as "a=1; Path=/".
    std::string_view value = line.substr(kName.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
      value.remove_suffix(1);
    response->set_cookies.emplace_back(value);
  }
  // Lines that are ignored must be reported as consumed too, or libcurl would abort the transfer.
  return size * count;
}

// A nonzero answer makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK. It calls this
// regularly even when no data moves, so a stalled request notices the abort as well.
int check_abort(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(user)->load() ? 1 : 0;
}

}  // namespace

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
  init_curl_once();
}

// Frees pooled handles only. No send() may still be running, since it would give its handle back
// to a destroyed pool.
HttpClient::~HttpClient() {
  for (void* h : idle_handles_) curl_easy_cleanup(static_cast<CURL*>(h));
}

void* HttpClient::take_handle() {
  {
    std::lock_guard lock(pool_mutex_);
    if (!idle_handles_.empty()) {
      // The handle returned last is taken first, as its connection is the likeliest to be still
      // open.
      void* h = idle_handles_.back();
      idle_handles_.pop_back();
      // Keeps the handle's live connections; forgets every option.
      curl_easy_reset(static_cast<CURL*>(h));
      return h;
    }
  }
  // Runs outside the lock, so creating a handle does not hold up other threads; null means
  // failure, which send() checks.
  return curl_easy_init();
}

void HttpClient::give_back(void* handle) {
  std::lock_guard lock(pool_mutex_);
  if (idle_handles_.size() < kMaxIdleHandles) idle_handles_.push_back(handle);
  else curl_easy_cleanup(static_cast<CURL*>(handle));
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  // Nothing clears the flag, so after abort_all() every later request ends here, before touching
  // the pool.
  if (aborted_) return fail(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK));
  auto* curl = static_cast<CURL*>(take_handle());
  if (!curl) return fail(curl_easy_strerror(CURLE_FAILED_INIT));

  HttpResponse response;
  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string url = options_.service_url + request.path;
  curl_slist* headers = nullptr;
  for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  // No "Expect: 100-continue" round trip for larger bodies.
  headers = curl_slist_append(headers, "Expect:");
  // A header name without a value removes that header; otherwise libcurl would add its default
  // form content type to a POST that has no body.
  if (request.method == "POST" && request.body.empty())
    headers = curl_slist_append(headers, "Content-Type:");

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // timeouts must not use signals in threads
  // libcurl reads a timeout of 0 as no limit at all.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Replaces the default bundle file only; the system's certificate directory stays trusted.
  if (options_.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file->c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, read_header_line);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
  // Progress reporting is off by default, and without this line check_abort would never be called.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_abort);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &aborted_);
  if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying the body, which works because the request
    // outlives the blocking call below. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  } else {
    // Any method other than "POST" is sent as GET, and its body is ignored.
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }

  CURLcode rc = curl_easy_perform(curl);
  // A 404 or 503 still counts as CURLE_OK here, so the caller must look at the status.
  if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  // The handle must not point at this frame's buffers once it is back in the pool.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  // Detached before the list is freed, so the pooled handle keeps no dangling pointer.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  give_back(curl);

  // The buffer starts zeroed, so an empty first byte means libcurl left no detail and the generic
  // text for the code is used. A partly received body is dropped.
  if (rc != CURLE_OK)
    return fail(error_buffer[0] ? std::string(error_buffer) : curl_easy_strerror(rc));
  return response;
}

std::string status_line(long status) {
  // Stays null for codes not listed, so 520 becomes "520 <unknown status code>".
  const char* reason = nullptr;
  switch (status) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 102: reason = "Processing"; break;
    case 103: reason = "Early Hints"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non-Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 207: reason = "Multi-Status"; break;
    case 208: reason = "Already Reported"; break;
    case 226: reason = "IM Used"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 305: reason = "Use Proxy"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Content Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Content"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 425: reason = "Too Early"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 506: reason = "Variant Also Negotiates"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 510: reason = "Not Extended"; break;
    case 511: reason = "Network Authentication Required"; break;
    default: break;
  }
  return std::to_string(status) + " " + (reason ? reason : "<unknown status code>");
}

}  // namespace tessary
