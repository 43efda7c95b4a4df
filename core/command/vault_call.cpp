#include "core/command/vault_call.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "core/base/json_writer.h"
#include "core/base/user_texts.h"
#include "core/command/action_table.h"
#include "core/command/app_state.h"
#include "core/command/automatic_backups.h"
#include "core/command/maintenance.h"
#include "core/command/snapshot.h"
#include "core/command/vault_command.h"

namespace tessary {

namespace {

void write_changes(JsonWriter& w, const Changes& changes) {
  w.begin_object();
  w.key("all"), w.boolean(changes.all);
  w.key("ids"), w.string_array(changes.ids);
  w.key("state"), w.boolean(changes.state);
  w.end_object();
}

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
    std::ranges::move(library_actions(), std::back_inserter(all));
    return all;
  }();
  return actions;
}

// What a window shows besides the entries (owner, user, settings, status, warnings), as
// one text: a call that leaves it equal changed none of it.
Result<std::string> state_mark(AppState& app, VaultStore& store, const std::string& owner) {
  TRY_ASSIGN(auto settings, store.meta_get("settings"));
  TRY_ASSIGN(auto user, store.meta_get("user"));
  TRY_ASSIGN(Status status, app.status());
  std::string mark = owner;
  for (const auto& part : {settings.value_or(""), user.value_or(""),
                           std::string(status_token(status.token)),
                           status.error ? error_text(*status.error) : std::string(),
                           app.backup_warnings[owner] ? error_text(*app.backup_warnings[owner])
                                                      : std::string(),
                           std::to_string(app.library.damaged().size())})
    (mark += '\0') += part;
  return mark;
}

struct Before {
  std::string owner;
  std::string state;
};

Result<Before> before_call(AppState& app) {
  TRY_ASSIGN(auto store, app.lock_store());
  Before before;
  TRY_ASSIGN(before.owner, store->current_owner());
  TRY_ASSIGN(before.state, state_mark(app, *store, before.owner));
  return before;
}

// What the call changed: the rows the changed-row feed reports (a change another process
// made counts too), and whether the state a window shows is other than before.
Result<Changes> changes_since(AppState& app, const Before& before) {
  TRY_ASSIGN(auto store, app.lock_store());
  TRY_ASSIGN(std::string owner, store->current_owner());
  TRY_ASSIGN(auto announced, app.library.take_announced(*store, owner));
  TRY_ASSIGN(std::string state, state_mark(app, *store, owner));
  Changes changes;
  changes.all = announced.all || owner != before.owner;
  if (!changes.all) changes.ids = std::move(announced.ids);
  changes.state = changes.all || state != before.state;
  return changes;
}

// What an action answers once it has run: its own object, or what follows a change (the
// snapshot; for a window, what changed and for a save the saved entry's id).
// `upkeep` is the maintenance step left to the snapshot (begin_maintenance), if any.
Result<VaultAnswer> answer(AppState& app, const VaultCall& call, Then then, std::string result,
                           const Before& before, UpkeepAlongside* upkeep = nullptr) {
  VaultAnswer out;
  if (auto changes = changes_since(app, before)) {
    out.changes = std::move(*changes);
  } else if (then == Then::Object) {
    out.changes.all = out.changes.state = true;  // the action's own answer still stands
  } else {
    return changes.take_error();
  }
  if (then == Then::Object) {
    out.json = std::move(result);
  } else if (call.window.empty() && call.answer_to) {
    TRY_VOID(write_snapshot(app, SnapshotForm::Texts, *call.answer_to, upkeep));
  } else if (call.window.empty()) {
    TRY_ASSIGN(out.json, build_snapshot(app, SnapshotForm::Texts, upkeep));
  } else if (call.action == "snapshot") {
    TRY_ASSIGN(out.json, build_snapshot(app, SnapshotForm::Codes));
  } else {
    JsonWriter w(out.json);
    w.begin_object();
    w.key("changes"), write_changes(w, out.changes);
    if (call.action == "save") {
      w.key("id"), w.string(result);
      // The entry as it is now saved (its revision and times), which the editor shows
      // next: one question the window need not ask.
      TRY_ASSIGN(auto store, app.lock_store());
      TRY_ASSIGN(std::string owner, store->current_owner());
      TRY_ASSIGN(auto saved, store->load_entry(owner, result));
      w.key("entry");
      if (saved)
        write_row_record(w, *saved);
      else
        w.null();
    }
    w.end_object();
  }
  return out;
}

Result<VaultAnswer> dispatch(AppState& app, const VaultCall& call) {
  const std::string_view payload = call.payload.empty() ? "null" : call.payload;
  auto known = before_call(app);  // an action that needs no store runs without it
  const Before before = known ? std::move(*known) : Before{};
  for (const auto& a : unlocked_actions()) {
    if (a.name != call.action) continue;
    TRY_ASSIGN(std::string result, a.run(app, payload));
    return answer(app, call, a.then, std::move(result), before);
  }

  const LockedAction* found = nullptr;
  std::string result;
  {
    TRY_ASSIGN(auto store, app.lock_store());
    TRY_ASSIGN(std::string owner, store->current_owner());
    for (const auto& a : locked_actions())
      if (a.name == call.action) found = &a;
    if (!found) return fail(ErrorCode::UnknownAction);
    LockedCall locked{app, *store, owner, payload};
    TRY_ASSIGN(result, found->run(locked));
  }  // the store lock is released before any event or snapshot

  std::optional<UpkeepAlongside> upkeep;
  switch (found->then) {
    case Then::Object:
      break;
    case Then::PendingChange:
      TRY_VOID(app.set_status({Status::Pending}));
      [[fallthrough]];
    case Then::EventAndSnapshot:
      if (!call.caller_announces) app.platform.emit_vault_changed();
      [[fallthrough]];
    case Then::Snapshot:
      // A process that answers one call reads the rows once, for the snapshot and the upkeep.
      if (app.one_call && call.window.empty()) {
        TRY_ASSIGN(upkeep, begin_maintenance(app));
      } else {
        TRY_VOID(run_maintenance(app));
      }
      break;
  }
  return answer(app, call, found->then, std::move(result), before, upkeep ? &*upkeep : nullptr);
}

}  // namespace

bool is_vault_action(std::string_view action) {
  const auto named = [&](const auto& a) { return a.name == action; };
  return std::ranges::any_of(unlocked_actions(), named) ||
         std::ranges::any_of(locked_actions(), named);
}

std::vector<std::string_view> vault_action_names() {
  std::vector<std::string_view> names;
  for (const auto& a : unlocked_actions()) names.push_back(a.name);
  for (const auto& a : locked_actions()) names.push_back(a.name);
  return names;
}

Result<VaultAnswer> call_vault(AppState& app, const VaultCall& call) {
  try {
    return dispatch(app, call);
  } catch (const std::exception& e) {
    // An abnormal failure: the store lock (when held) is now unusable.
    return fail(e.what());
  }
}

}  // namespace tessary
