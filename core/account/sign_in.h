#pragma once
// What a sign-in speaks: the service's sign-in page address, the deep-link callback it
// returns to, and the answer to the exchange of its one-time token for a session.

#include <map>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/net/http_client.h"

namespace tessary {

// A sign-in may complete this many seconds after `login` at most.
inline constexpr long long kSignInLifetimeSeconds = 600;

// What the sign-in page is told besides the service's address.
struct SignInPage {
  std::string state;      // comes back in the callback
  std::string challenge;  // sign_in_challenge of the verifier the exchange will send
  std::string language;   // "zh" or "en": the program's own, for the page to speak
};

// The sign-in page: the service URL + "/login/" with the query pairs `return` =
// "mirabo://auth?state=" + state, `challenge` and `lang`, form-urlencoded in that order.
// A service that knows no challenge ignores the pairs after `return`.
std::string sign_in_url(const std::string& service_url, const SignInPage& page);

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

}  // namespace tessary
