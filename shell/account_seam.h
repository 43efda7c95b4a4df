#pragma once
// MERGE SEAM (account): the three places where the desktop program calls the account and
// sync core (core/account, built on its own branch). Until it lands they are stand-ins;
// the lead replaces the bodies in account_seam.cpp with the real calls:
//   make_http_client   -> the shared HttpClient (30 s timeout, no redirects)
//   complete_sign_in   -> core/account's complete_sign_in(app, url)
//   sync_once          -> one run of the sync, its result ignored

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

// One run of the background sync; false while there is no sync to run (the loop is then
// not started).
bool sync_available();
void sync_once(AppState& app);

}  // namespace tessary
