#pragma once
// The one command the page invokes: vault(action, payload). Every read and change of the
// library passes through here.

#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/command/vault_call.h"

namespace tessary {

class AppState;

// Runs the action named by `action` (exact, case-sensitive) with `payload` (JSON text; an
// empty text means null). Answers the JSON result as text, or the error text the page
// shows unchanged. Safe to call from several threads at once.
Result<std::string> vault(AppState& app, std::string_view action, std::string_view payload);

// The same for a caller that prints the answer: it goes to `out` in pieces, a snapshot as
// it is built (write_snapshot), so that the answer is never held whole. A failure before
// the first piece hands on nothing.
Result<void> vault(AppState& app, std::string_view action, std::string_view payload,
                   const AnswerSink& out);

// Whether `action` names an action of vault(); lets a caller refuse a mistyped one before
// opening (and perhaps creating) anything.
bool is_vault_action(std::string_view action);
// The names of every action, in no particular order.
std::vector<std::string_view> vault_action_names();

}  // namespace tessary
