// The actions on entries and preferences, all run under the store lock: snapshot, save,
// delete, restore, resolve, purge, settings, record-use and uses.
#include "core/base/json_strict.h"
#include "core/base/timestamp.h"
#include "core/command/action_table.h"
#include "core/command/app_state.h"
#include "core/command/maintenance.h"
#include "core/store/entry_operations.h"
#include "core/store/entry_use.h"
#include "core/store/settings.h"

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
            TRY_VOID(purge_expired_trash(c.app, c.store, c.owner));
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
         TRY_ASSIGN(Prompt p, read_record(c.payload));
         // Without a `revision` the caller edits what is stored (the command line's form).
         TRY_ASSIGN(Json payload, parse_json(c.payload));
         const bool revision_given = payload.contains("revision");
         // The saved entry's id, for a window (which is answered the changes, not a snapshot).
         return save_entry(c.store, c.owner, std::move(p), revision_given);
       }},
      entry_action("delete", EntryAction::Delete),
      entry_action("restore", EntryAction::Restore),
      entry_action("resolve", EntryAction::Resolve),
      entry_action("purge", EntryAction::Purge),
      {"settings", Then::EventAndSnapshot,
       [](LockedCall& c) -> Result<std::string> {
         TRY_VOID(apply_settings(c.app.platform, c.store, c.payload));
         return done();
       }},
      // Copy counts are local and change no record: no event, no pending mark.
      {"record-use", Then::Object,
       [](LockedCall& c) -> Result<std::string> {
         TRY_ASSIGN(std::string id, entry_id(c.payload));
         TRY_VOID(record_use(c.store, c.owner, id));
         c.app.library.used(id, format_timestamp(c.store.now()));
         return uses_json(c.store, c.owner);
       }},
      {"uses", Then::Object, [](LockedCall& c) { return uses_json(c.store, c.owner); }},
  };
}

}  // namespace tessary
