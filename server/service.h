#pragma once
// The HTTP face of tessary-server: sign-in pages, the token exchange, sessions, the sync
// endpoint, downloads and the update endpoint, over cpp-httplib with a bounded pool of
// workers, kept-alive connections, time-outs and request size caps.

#include <chrono>
#include <memory>
#include <string>

#include "core/base/result.h"
#include "server/record_sync.h"
#include "server/storage.h"

namespace httplib {
class Server;
}

namespace tessary::server {

struct ServiceOptions {
  std::string host = "127.0.0.1";
  int port = 8080;                // 0: any free port
  std::string tls_cert, tls_key;  // both set: HTTPS
  std::string releases;           // the releases folder, or empty
  bool signup = true;
  size_t workers = 256;    // connections served at once
  size_t queued = 512;     // accepted connections waiting for a worker, at most
  bool access_log = true;  // one JSON line per request on standard error
  std::chrono::seconds sign_in_token_lifetime{300};
  std::chrono::seconds session_lifetime{std::chrono::hours(24 * 180)};
  // Sign-in, sign-up and password forms posted per address, per window.
  int form_posts_per_address = 30;
  // Wrong passwords per account before it must wait for the window to end.
  int wrong_passwords_per_account = 10;
  // Refused tokens and sessions per address, per window.
  int refusals_per_address = 200;
  std::chrono::seconds limit_window{600};
  Quota quota;  // per account
};

class Service {
 public:
  Service(ServiceOptions options, std::shared_ptr<Storage> storage);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Binds the listening socket and answers the service's address ("http://127.0.0.1:8080").
  Result<std::string> bind();
  // Serves until stop(); call after bind().
  void run();
  // Thread-safe; run() returns soon after.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessary::server
