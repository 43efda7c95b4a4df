/*
 * Both overloads pass the action to call_vault with an empty window, so an action that ends in a
 * snapshot answers the whole snapshot, not a change list; the answer's `changes` are dropped here.
 */
#include "core/command/vault_command.h"

#include "core/command/vault_call.h"

namespace tessary {

Result<std::string> vault(AppState& app, std::string_view action, std::string_view payload) {
  TRY_ASSIGN(VaultAnswer answer, call_vault(app, {.action = action, .payload = payload, .window = {}}));
  return std::move(answer.json);
}

Result<void> vault(AppState& app, std::string_view action, std::string_view payload,
                   const AnswerSink& out) {
  TRY_ASSIGN(VaultAnswer answer, call_vault(app, {.action = action, .payload = payload, .window = {}, .answer_to = &out}));
  return out(answer.json);  // empty when the answer went out as it was built
}

}  // namespace tessary
