#include "core/command/vault_command.h"

#include <algorithm>
#include <iterator>

#include "core/base/json_strict.h"
#include "core/command/action_table.h"
#include "core/command/app_state.h"
#include "core/command/settings.h"
#include "core/command/snapshot.h"
#include "core/store/entry_operations.h"
#include "core/store/entry_use.h"

namespace tessary {

namespace {

Result<std::string> done() { return std::string(); }

// The entry actions' payload: an object whose `id` is a JSON string, used unchanged.
Result<std::string> entry_id(std::string_view payload) {
  auto parsed = parse_json(payload);
  if (!parsed) return parsed.take_error();
  const Json& v = *parsed;
  if (!v.is_object()) return fail(ErrorCode::MissingEntryId);
  auto it = v.find("id");
  if (it == v.end() || !it->is_string()) return fail(ErrorCode::MissingEntryId);
  return it->get<std::string>();
}

LockedAction entry_action(std::string_view name, EntryAction action) {
  return {name, Then::PendingChange, [action](LockedCall& c) -> Result<std::string> {
            TRY_VOID(purge_expired(c.store, c.owner));
            TRY_ASSIGN(std::string id, entry_id(c.payload));
            TRY_VOID(apply_entry_action(c.store, c.owner, id, action));
            return done();
          }};
}

}  // namespace

std::vector<LockedAction> entry_actions() {
  return {
      {"snapshot", Then::Snapshot, [](LockedCall&) { return done(); }},
      {"save", Then::PendingChange,
       [](LockedCall& c) -> Result<std::string> {
         TRY_ASSIGN(Prompt p, read_prompt(c.payload));
         TRY_VOID(save_entry(c.store, c.owner, std::move(p)));
         return done();
       }},
      entry_action("delete", EntryAction::Delete),
      entry_action("restore", EntryAction::Restore),
      entry_action("resolve", EntryAction::Resolve),
      entry_action("purge", EntryAction::Purge),
      {"settings", Then::EventAndSnapshot,
       [](LockedCall& c) -> Result<std::string> {
         TRY_VOID(apply_settings(c.app, c.store, c.payload));
         return done();
       }},
      // Copy counts are local and change no record: no event, no pending mark.
      {"record-use", Then::Object,
       [](LockedCall& c) -> Result<std::string> {
         TRY_ASSIGN(std::string id, entry_id(c.payload));
         TRY_VOID(record_use(c.store, c.owner, id));
         return uses_json(c.store, c.owner);
       }},
      {"uses", Then::Object, [](LockedCall& c) { return uses_json(c.store, c.owner); }},
  };
}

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
