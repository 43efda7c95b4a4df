#pragma once
// The one HTTP client the core uses for every call to the service, over libcurl.
//
// Thread-safe: each request runs on an easy handle of its own, taken from a small pool so
// that connections to the service are reused. Redirects are never followed (a 3xx answer
// reaches the caller as its status) and certificates are always verified.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace tessary {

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
};

struct HttpResponse {
  long status = 0;
  std::vector<std::string> set_cookies;  // every Set-Cookie value, in the order received
  std::string body;                      // read whole
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const std::string& service_url() const { return options_.service_url; }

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
