#pragma once
// The HTTP face of tessary-server: sign-in pages, the token exchange, sessions, the sync
// endpoint, downloads and the update endpoint. Routing and configuration live here; the
// pages, the API and the downloads each have a file of their own, the HTTP plumbing too.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "server/record_sync.h"
#include "server/storage.h"

namespace tessary::server {

struct ServiceOptions {
  std::string host = "127.0.0.1";
  int port = 8080;                // 0: any free port
  std::string tls_cert, tls_key;  // both set: HTTPS
  std::string releases;           // the releases folder, or empty
  bool signup = true;
  size_t workers = 16;     // requests handled at once
  bool access_log = true;  // one JSON line per request on standard error
  // Reverse proxies whose X-Forwarded-For names the client.
  std::vector<std::string> trusted_proxies;
  // 4,096 connections of 32 KiB (plus a TLS session each) stay well inside the unit's
  // MemoryMax.
  unsigned connections = 4096;
  unsigned connections_per_address = 64;
  std::chrono::seconds request_deadline{20};
  Quota quota;
  std::chrono::seconds sign_in_token_lifetime{300};
  std::chrono::seconds session_lifetime{std::chrono::hours(24 * 180)};
};

class Service {
 public:
  Service(ServiceOptions options, std::shared_ptr<Storage> storage);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Listens and starts serving; answers the service's address ("http://127.0.0.1:8080").
  Result<std::string> bind();
  // Waits until stop().
  void run();
  // Thread-safe; run() returns once the requests in progress are answered.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessary::server
