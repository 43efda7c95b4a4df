/*
 * Connects the account and guest-merge action names to the functions that do the work. The sync,
 * login and logout handlers receive the whole AppState, while merge-guest works on the store and
 * owner of the lock hold it is called under. Handlers without a result object of their own return
 * an empty string.
 */
#include "core/account/guest_merge.h"
#include "core/account/sign_in.h"
#include "core/account/sync.h"
#include "core/base/json_strict.h"
#include "core/command/action_table.h"
#include "core/command/sign_in_actions.h"
#include "core/command/sync_run.h"

namespace tessary {

namespace {

// `logout`'s payload: only a JSON true under `clear` clears the account's rows.
Result<bool> clear_requested(std::string_view payload) {
  TRY_ASSIGN(Json v, parse_json(payload));
  if (!v.is_object()) return false;
  auto it = v.find("clear");
  // A missing `clear`, 1 or "true" all count as false.
  return it != v.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::vector<UnlockedAction> account_actions() {
  return {
      {"sync", Then::Snapshot,
       [](AppState& app, std::string_view) -> Result<std::string> {
         TRY_VOID(sync_and_maintain(app));
         return std::string();
       }},
      {"login", Then::Object, [](AppState& app, std::string_view) { return login(app); }},
      {"logout", Then::Snapshot,
       [](AppState& app, std::string_view payload) -> Result<std::string> {
         // Read before logout starts, so malformed JSON fails the action with nothing signed out.
         TRY_ASSIGN(bool clear, clear_requested(payload));
         TRY_VOID(logout(app, clear));
         return std::string();
       }},
  };
}

std::vector<LockedAction> guest_merge_actions() {
  return {
      {"merge-guest", Then::PendingChange,
       [](LockedCall& c) -> Result<std::string> {
         TRY_VOID(merge_guest(c.store, c.owner));
         return std::string();
       }},
  };
}

}  // namespace tessary
