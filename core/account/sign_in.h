#pragma once
// The account life cycle: `login` sends the browser to the service's sign-in page, the
// deep-link callback completes the sign-in by exchanging its one-time token for a session,
// and `logout` ends the session, keeping or clearing the account's rows.

#include <map>
#include <string>
#include <string_view>

#include "core/account/http_client.h"
#include "core/base/result.h"

namespace tessary {

class AppState;

// A sign-in may complete this many seconds after `login` at most.
inline constexpr long long kSignInLifetimeSeconds = 600;

// Starts a sign-in: stores a fresh state token and the start time, then asks the platform
// to open the sign-in page. Answers {"ok":true}. A second call replaces the first one's
// state, so only the latest visit to the page can complete.
Result<std::string> login(AppState& app);

// The sign-in page for a state token: the service URL + "/login/" with the single query
// pair `return` = "mirabo://auth?state=" + state, form-urlencoded.
std::string sign_in_url(const std::string& service_url, const std::string& state);

// Checks a callback URL (scheme mirabo, host "auth", empty path or "/") and answers its
// query pairs, the last pair winning for a repeated name. Fails with the URL parser's text
// or ErrorCode::BadCallback.
Result<std::map<std::string, std::string>> read_callback_url(std::string_view url);

// What a successful token exchange gives.
struct ExchangeAnswer {
  std::string session;     // the mirabo_session cookie's value, as set
  std::string user_json;   // the `user` object, compact
  std::string account_id;  // user.id: ASCII letters, digits and hyphens
};

// Reads the answer to the token exchange: its status, its cookies, then its body.
Result<ExchangeAnswer> read_exchange_answer(const HttpResponse& response);

// Completes a sign-in from the callback URL the deep link delivered. The outcome reaches the
// page through the status text ("等待同步" or the failure text), the main window being shown
// and vault-changed; it is also answered. A failure changes nothing stored, so the same
// callback may be delivered again while the state is valid. Holds sync_gate throughout.
Result<void> complete_sign_in(AppState& app, std::string_view callback_url);

// Ends the session (the service is told, and its answer ignored), clears the account's rows
// when `clear` is true, and makes the vault a guest vault again. Answers the snapshot.
// Guest rows are never touched. Holds sync_gate throughout.
Result<std::string> logout(AppState& app, bool clear);

}  // namespace tessary
