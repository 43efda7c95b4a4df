#pragma once
// The service's HTTP plumbing over GNU libmicrohttpd: event-driven connections (an idle or
// slow connection costs a few kilobytes, never a thread), requests handed to a fixed set of
// workers, and bounds on everything a client controls: header bytes, body bytes (chunked
// too), the time to send a whole request, connections per address and in total.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace tessary::server {

struct HttpRequest {
  std::string method;
  std::string path;    // decoded, without the query
  std::string client;  // the client's address (forwarded by a trusted proxy, or the peer)
  std::string peer;    // the address of the connection itself
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::pair<std::string, std::string>> query;  // decoded pairs
  std::string body;

  // The first value of a header (names compare case-insensitively), or empty.
  std::string header(std::string_view name) const;
  // All values of a header, in order.
  std::vector<std::string> headers_named(std::string_view name) const;
  std::string param(std::string_view name) const;
  std::string cookie(std::string_view name) const;
};

// Writes one piece of a streamed answer; false when the client went away.
using PieceWriter = std::function<bool(std::string_view)>;

struct HttpResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the answer is written piece by piece by this function, run on the worker
  // after the headers are on their way; false stops the answer halfway (the client sees it
  // incomplete).
  std::function<bool(const PieceWriter&)> stream;
  // When set, the answer is this file's contents (its size taken when the answer starts).
  std::string file;

  void set_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
  }
};

// Looks at a request whose headers have arrived, before its body is read. An answer given
// here is sent at once and the body is never read: refuse early what no body can mend.
// `body_cap` is set to the largest body the request may send.
using RequestScreen =
    std::function<std::optional<HttpResponse>(const HttpRequest&, size_t& body_cap)>;
using RequestHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

struct AccessLine {
  std::string client, method, path;
  int status = 0;  // 0: the request never got an answer (timed out, cut off)
  int64_t bytes = 0;
  double ms = 0;
};

struct HttpOptions {
  std::string host = "127.0.0.1";
  int port = 8080;                // 0: any free port
  std::string tls_cert, tls_key;  // both set: HTTPS
  size_t workers = 16;            // requests handled at once
  size_t queued = 4096;           // requests waiting for a worker before 503
  unsigned polling_threads = 2;
  // Connections at once, in total and from one address (trusted proxies are not limited).
  unsigned connections = 4096;
  unsigned connections_per_address = 64;
  // Bytes for one connection's request line, headers and read buffer; a request whose
  // headers do not fit is refused (431).
  size_t connection_memory = 32 * 1024;
  // From a connection's first byte, or the end of the previous answer on it, to the whole
  // request received (TLS handshake included): a deadline, not an idle time-out.
  std::chrono::seconds request_deadline{20};
  // Silence on a connection (between requests, or while an answer waits for the client).
  std::chrono::seconds idle_timeout{10};
  // Addresses of reverse proxies whose X-Forwarded-For names the client.
  std::vector<std::string> trusted_proxies;
  std::function<void(const AccessLine&)> access_log;  // one call per request, when set
  std::function<void(const std::string&)> problem_log;
  // The answer for a status the layer gives itself (413, 500, 503) to a request.
  std::function<HttpResponse(int status, const HttpRequest& req)> error_answer;
};

class HttpServer {
 public:
  HttpServer(HttpOptions options, RequestScreen screen, RequestHandler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens and starts serving; answers the address ("https://127.0.0.1:8443").
  Result<std::string> start();
  // Waits for stop().
  void wait();
  // Stops accepting, lets the requests in progress finish, closes every connection.
  // Thread-safe; idempotent.
  void stop();
  bool tls() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The client address of a request from `peer`: a trusted proxy's X-Forwarded-For is read
// from the right, skipping trusted proxies; anything else is the peer itself.
std::string client_address(const std::string& peer, const std::vector<std::string>& forwarded_for,
                           const std::vector<std::string>& trusted_proxies);

}  // namespace tessary::server
