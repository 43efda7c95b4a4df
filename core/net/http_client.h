#pragma once
// The one HTTP client the core uses for every call to the service, over libcurl.
//
// Thread-safe: each request runs on an easy handle of its own, taken from a small pool so
// that connections to the service are reused. Redirects are never followed (a 3xx answer
// reaches the caller as its status) and certificates are always verified.
//
// Every answer is bounded: a body longer than its request's `max_body_bytes` ends the
// request with ErrorCode::AnswerTooLarge, so a hostile or broken service cannot fill the memory.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace tessary {

// The default bound on an answer's body: sign-in answers, release documents and push
// answers are a few kilobytes; 4 MiB leaves room for any honest one.
inline constexpr size_t kDefaultMaxBodyBytes = size_t{4} << 20;

struct HttpClientOptions {
  // The origin every request path is appended to, without a trailing slash.
  std::string service_url;
  // A certificate (PEM) trusted in addition to the system's authorities.
  std::optional<std::filesystem::path> ca_file = std::nullopt;
  // The time a whole request may take, connection included.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

struct HttpRequest {
  std::string method = {};                // "GET" or "POST"
  std::string path = {};                  // appended to the service URL
  std::vector<std::string> headers = {};  // "Name: value"
  std::string body = {};                  // sent with POST only
  std::string url = {};                   // a whole address instead of the service URL + path
  // Replaces the client's time limit for this request.
  std::optional<std::chrono::milliseconds> timeout = std::nullopt;
  // The longest body accepted; a longer one fails the request.
  size_t max_body_bytes = kDefaultMaxBodyBytes;
  // When set, the body goes here chunk by chunk instead of into HttpResponse::body; a
  // failure ends the request with the sink's error text.
  std::function<Result<void>(std::string_view chunk)> sink = nullptr;
  // When set and answering true, the request ends at once (asked while it runs, too).
  std::function<bool()> cancel = nullptr;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::string> set_cookies;  // every Set-Cookie value, in the order received
  std::string body;                      // read whole, unless the request had a sink
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const std::string& service_url() const { return options_.service_url; }
  std::chrono::milliseconds timeout() const { return options_.timeout; }

  // Sends the request and answers the response whatever its status. A transport failure,
  // a timeout or an untrusted certificate answers libcurl's description of it.
  Result<HttpResponse> send(const HttpRequest& request);

  // Makes every request in flight, and every later one, fail at once; for a quick exit.
  void abort_all() { aborted_ = true; }

 private:
  void* take_handle();
  void give_back(void* handle);

  HttpClientOptions options_;
  std::atomic<bool> aborted_{false};
  std::mutex pool_mutex_;
  std::vector<void*> idle_handles_;
};

// "503 Service Unavailable": the code and its standard reason phrase, or the code and
// "<unknown status code>" when the code has none.
std::string status_line(long status);

}  // namespace tessary
