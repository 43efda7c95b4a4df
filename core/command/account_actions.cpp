/*
 * Ties the account commands to the functions that carry them out: each table element pairs a name
 * with what follows success and the code to run. Sync, sign-in and sign-out receive the AppState
 * and take the store lock when they need it. The guest merge runs with that lock already held,
 * works on the store in its LockedCall, and then brings the library index up to date.
 */
#include <set>

#include "core/account/guest_merge.h"
#include "core/account/sign_in.h"
#include "core/account/sync.h"
#include "core/base/json_strict.h"
#include "core/command/action_table.h"
#include "core/command/app_state.h"
#include "core/command/sign_in_actions.h"
#include "core/command/sync_run.h"
#include "core/store/entry_use.h"

namespace tessary {

namespace {

// `logout`'s payload: only a JSON true under `clear` clears the account's rows.
Result<bool> clear_requested(std::string_view payload) {
  TRY_ASSIGN(Json v, parse_json(payload));
  if (!v.is_object()) return false;
  auto it = v.find("clear");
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
      {"cancel-login", Then::Object,
       [](AppState& app, std::string_view) -> Result<std::string> {
         TRY_VOID(cancel_login(app));
         return std::string(R"({"ok":true})");
       }},
      {"logout", Then::Snapshot,
       [](AppState& app, std::string_view payload) -> Result<std::string> {
         // Read before logout runs: a payload that is not valid JSON fails here and signs nobody
         // out.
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
         TRY_ASSIGN(auto merged, merge_guest(c.store, c.owner));
         // The index learns of copies apart from the rows: "recently used" keeps its order.
         const std::set<std::string> moved(merged.begin(), merged.end());
         // Read after the merge; a merged id with no recorded use is not in this list and so gets
         // no call below.
         TRY_ASSIGN(auto uses, last_uses(c.store, c.owner));
         for (const auto& [id, at] : uses)
           if (moved.contains(id)) c.app.library.used(id, at);
         return std::string();
       }},
  };
}

}  // namespace tessary
