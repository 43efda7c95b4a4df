#include "core/command/vault_call.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "core/base/json_writer.h"
#include "core/command/action_table.h"
#include "core/command/app_state.h"
#include "core/command/automatic_backups.h"
#include "core/command/maintenance.h"
#include "core/command/snapshot.h"
#include "core/command/vault_command.h"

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

// What follows an action that answers the snapshot: the snapshot itself, or for a window
// what changed (the window asks again for what it shows).
Result<std::string> snapshot_or_changes(AppState& app, const VaultCall& call,
                                        const Changes& changes) {
  if (call.window.empty()) return build_snapshot(app);
  if (call.action == "snapshot") return build_snapshot(app, SnapshotForm::Codes);
  return "{\"changes\":" + changes_json(changes) + "}";
}

Result<VaultAnswer> dispatch(AppState& app, const VaultCall& call) {
  const std::string_view payload = call.payload.empty() ? "null" : call.payload;
  VaultAnswer answer;
  for (const auto& a : unlocked_actions()) {
    if (a.name != call.action) continue;
    TRY_ASSIGN(answer.json, a.run(app, payload));
    if (a.then == Then::Object) return answer;
    answer.changes.all = true;
    TRY_ASSIGN(answer.json, snapshot_or_changes(app, call, answer.changes));
    return answer;
  }

  const LockedAction* found = nullptr;
  {
    TRY_ASSIGN(auto store, app.lock_store());
    TRY_ASSIGN(std::string owner, store->current_owner());
    for (const auto& a : locked_actions())
      if (a.name == call.action) found = &a;
    if (!found) return fail(ErrorCode::UnknownAction);
    LockedCall locked{app, *store, owner, payload};
    TRY_ASSIGN(answer.json, found->run(locked));
  }  // the store lock is released before any event or snapshot

  switch (found->then) {
    case Then::Object:
      return answer;
    case Then::PendingChange:
      TRY_VOID(app.set_status({Status::Pending}));
      [[fallthrough]];
    case Then::EventAndSnapshot:
      app.platform.emit_vault_changed();
      [[fallthrough]];
    case Then::Snapshot:
      TRY_VOID(run_maintenance(app));
      if (found->then != Then::Snapshot) answer.changes.all = answer.changes.state = true;
      TRY_ASSIGN(answer.json, snapshot_or_changes(app, call, answer.changes));
      return answer;
  }
  return fail(ErrorCode::UnknownAction);
}

}  // namespace

std::string changes_json(const Changes& changes) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("all"), w.boolean(changes.all);
  w.key("ids"), w.string_array(changes.ids);
  w.key("state"), w.boolean(changes.state);
  w.end_object();
  return out;
}

bool is_vault_action(std::string_view action) {
  const auto named = [&](const auto& a) { return a.name == action; };
  return std::ranges::any_of(unlocked_actions(), named) ||
         std::ranges::any_of(locked_actions(), named);
}

Result<VaultAnswer> call_vault(AppState& app, const VaultCall& call) {
  std::optional<AutomaticBackups::Deferral> deferral;
  if (call.defer_backups) deferral.emplace(app.automatic_backups);
  try {
    return dispatch(app, call);
  } catch (const std::exception& e) {
    // An abnormal failure: the store lock (when held) is now unusable.
    return fail(e.what());
  }
}

}  // namespace tessary
