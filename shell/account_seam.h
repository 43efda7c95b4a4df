#pragma once
// MERGE SEAM (account): the places where the desktop program calls the account and sync
// core (core/account, built on its own branch). Until it lands they are stand-ins; the
// lead replaces them with the real calls:
//   make_http_client            -> make_service_client()           (core/account/service_config.h)
//   complete_sign_in_from_shell -> (void)complete_sign_in(app, url) (core/account/sign_in.h)
//   BackgroundSync              -> using BackgroundSync = SyncLoop;  (core/account/sync_loop.h)
//   and, on exit, the client's abort_all() before the sync loop is stopped.

#include <memory>
#include <string>

#include "core/base/result.h"

namespace tessary {

class AppState;
class HttpClient;

// The one HTTP client of AppState; a failure ends the setup step.
Result<std::shared_ptr<HttpClient>> make_http_client();

// Completes a sign-in from a delivered mirabo:// URL. Runs on a worker thread.
void complete_sign_in_from_shell(AppState& app, const std::string& url);

// The background sync: a run, then a 30-second pause after each run ends, until stop().
class BackgroundSync {
 public:
  explicit BackgroundSync(AppState&) {}
  void start() {}
  void stop() {}
};

}  // namespace tessary
