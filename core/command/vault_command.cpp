#include "core/command/vault_command.h"

#include <algorithm>
#include <iterator>

#include "core/base/json_strict.h"
#include "core/command/action_table.h"
#include "core/command/app_state.h"
#include "core/command/maintenance.h"
#include "core/command/snapshot.h"

namespace tessary {

namespace {

const std::vector<UnlockedAction>& unlocked_actions() {
  static const std::vector<UnlockedAction> actions = [] {
    std::vector<UnlockedAction> all;
    std::ranges::move(backup_unlocked_actions(), std::back_inserter(all));
    std::ranges::move(shell_unlocked_actions(), std::back_inserter(all));
    std::ranges::move(account_actions(), std::back_inserter(all));
    return all;
  }();
  return actions;
}

const std::vector<LockedAction>& locked_actions() {
  static const std::vector<LockedAction> actions = [] {
    std::vector<LockedAction> all = entry_actions();
    std::ranges::move(backup_actions(), std::back_inserter(all));
    std::ranges::move(shell_actions(), std::back_inserter(all));
    std::ranges::move(guest_merge_actions(), std::back_inserter(all));
    return all;
  }();
  return actions;
}

Result<std::string> dispatch(AppState& app, std::string_view action, std::string_view payload) {
  for (const auto& a : unlocked_actions())
    if (a.name == action) return a.run(app, payload);

  const LockedAction* found = nullptr;
  std::string result;
  {
    TRY_ASSIGN(auto store, app.lock_store());
    TRY_ASSIGN(std::string owner, store->current_owner());
    for (const auto& a : locked_actions())
      if (a.name == action) found = &a;
    if (!found) return fail(ErrorCode::UnknownAction);
    LockedCall call{app, *store, owner, payload};
    TRY_ASSIGN(result, found->run(call));
  }  // the store lock is released before any event or snapshot

  switch (found->then) {
    case Then::Object:
      return result;
    case Then::PendingChange:
      TRY_VOID(app.set_status({Status::Pending}));
      [[fallthrough]];
    case Then::EventAndSnapshot:
      app.platform.emit_vault_changed();
      [[fallthrough]];
    case Then::Snapshot:
      TRY_VOID(run_maintenance(app));
      return build_snapshot(app);
  }
  return fail(ErrorCode::UnknownAction);
}

}  // namespace

bool is_vault_action(std::string_view action) {
  const auto named = [&](const auto& a) { return a.name == action; };
  return std::ranges::any_of(unlocked_actions(), named) ||
         std::ranges::any_of(locked_actions(), named);
}

Result<std::string> vault(AppState& app, std::string_view action, std::string_view payload) {
  if (payload.empty()) payload = "null";
  try {
    return dispatch(app, action, payload);
  } catch (const std::exception& e) {
    // An abnormal failure: the store lock (when held) is now unusable.
    return fail(e.what());
  }
}

}  // namespace tessary
