#pragma once
// The account life cycle: `login` sends the browser to the service's sign-in page, the
// deep-link callback completes the sign-in by exchanging its one-time token for a session,
// and `logout` ends the session, keeping or clearing the account's rows.

#include <string>
#include <string_view>

#include "core/account/sign_in.h"
#include "core/base/result.h"

namespace tessary {

class AppState;

// Starts a sign-in: stores a fresh state token and the start time, then asks the platform
// to open the sign-in page. Answers {"ok":true,"opened":bool,"url":address}, with the
// opener's failure as `problem` when no browser opened (the user can still take the address
// to one). A second call replaces the first one's state, so only the latest visit to the
// page can complete.
Result<std::string> login(AppState& app);

// Forgets the sign-in under way: its callback, should it still come, completes nothing.
Result<void> cancel_login(AppState& app);

// Completes a sign-in from the callback URL the deep link delivered. The outcome reaches the
// page through the status text ("等待同步" or the failure text), the main window being shown
// and vault-changed; it is also answered. A failure changes nothing stored, so the same
// callback may be delivered again while the state is valid. Holds sync_gate throughout.
Result<void> complete_sign_in(AppState& app, std::string_view callback_url);

// Ends the session (the service is told, and its answer ignored), clears the account's rows
// when `clear` is true, and makes the vault a guest vault again, then runs the maintenance
// step (the snapshot or the changes follow in the dispatcher).
// Guest rows are never touched. Holds sync_gate throughout.
Result<void> logout(AppState& app, bool clear);

}  // namespace tessary
