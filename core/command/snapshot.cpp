#include "core/command/snapshot.h"

#include "core/backup/backups_root.h"
#include "core/base/json_strict.h"
#include "core/command/app_state.h"
#include "core/command/maintenance.h"
#include "core/command/sync_run.h"
#include "core/store/settings.h"

namespace tessary {

namespace {

// meta `user` as JSON, or null when absent or not valid JSON.
std::string user_json(const std::optional<std::string>& stored) {
  if (!stored) return "null";
  try {
    return Json::parse(*stored).dump();
  } catch (const Json::exception&) {
    return "null";
  }
}

}  // namespace

namespace {

// What the snapshot shows besides `entries` and what its rows tell (the guest count, the
// damaged rows), read under the store lock.
struct StateRead {
  bool codes = false;
  std::optional<std::string> user;
  Settings settings;
  std::optional<Error> backup_warning;
  Status status;
  std::optional<std::string> synced_at;  // the page's form only
  std::string backup_dir;
};

Result<StateRead> read_state(AppState& app, VaultStore& store, const std::string& owner,
                             SnapshotForm form) {
  StateRead state;
  state.codes = form == SnapshotForm::Codes;
  TRY_ASSIGN(state.user, store.meta_get("user"));
  TRY_ASSIGN(state.settings, read_settings(store));
  if (state.settings.backup) state.backup_warning = app.backup_warnings[owner];
  TRY_ASSIGN(state.status, app.status());
  if (state.codes) {
    TRY_ASSIGN(state.synced_at, store.meta_get(synced_at_key(owner)));
  }
  state.backup_dir = utf8_text(backups_root(store.data_dir(), state.settings));
  return state;
}

// The members in key order after `entries`, into the object `w` has open.
void write_members_after_entries(JsonWriter& w, AppState& app, const StateRead& state,
                                 const StateFacts& facts) {
  std::vector<Error> warnings;
  if (auto damage = damaged_rows_warning(facts.damaged)) warnings.push_back(std::move(*damage));
  if (state.backup_warning) warnings.push_back(*state.backup_warning);

  w.key("guest_count"), w.integer(facts.guest_count);
  w.key("owner"), w.string(facts.owner);
  w.key("settings"), write_settings_object(w, state.settings);
  w.key("status");
  if (state.codes) {
    w.begin_object();
    if (state.status.error) w.key("error"), write_user_error(w, *state.status.error);
    w.key("token"), w.string(status_token(state.status.token));
    w.end_object();
    w.key("synced_at");
    if (state.synced_at)
      w.string(*state.synced_at);
    else
      w.null();
  } else {
    w.string(status_text(state.status));
  }
  w.key("update_supported"), w.boolean(app.platform.update_supported());
  w.key("user"), w.raw(user_json(state.user));
  w.key("warning");
  if (state.codes) {
    w.begin_array();
    for (const Error& e : warnings) write_user_error(w, e);
    w.end_array();
  } else {
    std::string text;
    for (const Error& e : warnings) text += (text.empty() ? "" : "\n") + error_text(e);
    w.string(text);
  }
}

// The guest's entries in the trash or not, not purged; damaged rows do not count.
Result<int64_t> count_live_guest_entries(VaultStore& store) {
  std::vector<DamagedRow> unread;  // shown when the guest's own library is open
  int64_t live = 0;
  TRY_VOID(store.for_each_row(kGuest, unread, [&](VaultStore::LoadedRow&& row) {
    live += row.entry.prompt.purged_at ? 0 : 1;
  }));
  return live;
}

// How much of the answer is gathered before it is handed on.
constexpr size_t kPieceSize = 64 * 1024;

}  // namespace

Result<void> write_state_members(AppState& app, VaultStore& store, const StateFacts& facts,
                                 SnapshotForm form, JsonWriter& w,
                                 const std::function<void(JsonWriter&)>& after_backup_dir) {
  TRY_ASSIGN(StateRead state, read_state(app, store, facts.owner, form));
  w.begin_object();
  w.key("backup_dir"), w.string(state.backup_dir);
  after_backup_dir(w);
  write_members_after_entries(w, app, state, facts);
  w.end_object();
  return ok();
}

Result<void> write_snapshot(AppState& app, SnapshotForm form, const AnswerSink& out,
                            UpkeepAlongside* upkeep) {
  TRY_ASSIGN(auto store, app.lock_store());
  TRY_ASSIGN(std::string owner, store->current_owner());
  if (upkeep && upkeep->owner() != owner) upkeep = nullptr;  // another process switched owners
  int64_t guest_count = 0;
  if (owner != kGuest) {
    TRY_ASSIGN(guest_count, count_live_guest_entries(*store));
  }
  TRY_ASSIGN(StateRead state, read_state(app, *store, owner, form));

  std::string piece;
  piece.reserve(kPieceSize + 64 * 1024);
  JsonWriter w(piece);
  w.begin_object();
  w.key("backup_dir"), w.string(state.backup_dir);
  w.key("data_dir"), w.string(store->data_dir().string());
  w.key("entries"), w.begin_array();
  // A damaged row is left out and named in the warning; every other entry still shows.
  std::vector<DamagedRow> damaged;
  int64_t live = 0;
  Result<void> handed_on = ok();
  std::string record;  // a row's record text, for the upkeep
  TRY_VOID(store->for_each_row(owner, damaged, [&](VaultStore::LoadedRow&& row) {
    if (!handed_on) return;
    live += row.entry.prompt.purged_at ? 0 : 1;
    if (upkeep) {
      write_row_texts(w, row.entry, record);
      upkeep->add(row.entry, record);
    } else {
      write_row_record(w, row.entry);
    }
    if (piece.size() < kPieceSize) return;
    handed_on = out(piece);
    piece.clear();
  }));
  TRY_VOID(std::move(handed_on));
  if (owner == kGuest) guest_count = live;
  w.end_array();
  if (upkeep) {
    upkeep->finish(app, *store);
    if (state.settings.backup) state.backup_warning = app.backup_warnings[owner];
  }
  write_members_after_entries(w, app, state, {owner, guest_count, damaged});
  w.end_object();
  return out(piece);
}

Result<std::string> build_snapshot(AppState& app, SnapshotForm form, UpkeepAlongside* upkeep) {
  if (app.one_call) {
    std::string text;
    TRY_VOID(write_snapshot(
        app, form,
        [&](std::string_view piece) -> Result<void> {
          text += piece;
          return ok();
        },
        upkeep));
    return text;
  }
  TRY_ASSIGN(auto store, app.lock_store());
  TRY_ASSIGN(std::string owner, store->current_owner());
  const auto count_live = [](const std::vector<const CachedEntry*>& rows) {
    int64_t live = 0;
    for (const CachedEntry* e : rows) live += e->purged ? 0 : 1;
    return live;
  };
  // Counted first: reading the guest's rows may move the cache's pointers to the owner's.
  int64_t guest_count = 0;
  if (owner != kGuest) {
    std::vector<DamagedRow> unread;  // shown when the guest's own library is open
    TRY_ASSIGN(auto guest_rows, app.entry_texts.rows(*store, kGuest, unread));
    guest_count = count_live(guest_rows);
  }
  // A damaged row is left out and named in the warning; every other entry still shows.
  std::vector<DamagedRow> damaged;
  TRY_ASSIGN(auto entries, app.entry_texts.rows(*store, owner, damaged));
  if (owner == kGuest) guest_count = count_live(entries);

  size_t size = 4096;
  for (const CachedEntry* e : entries) size += e->text->text.size() + 1;
  std::string out;
  out.reserve(size);
  JsonWriter w(out);
  TRY_VOID(write_state_members(app, *store, {owner, guest_count, damaged}, form, w,
                               [&](JsonWriter& w) {
                                 w.key("data_dir"), w.string(store->data_dir().string());
                                 w.key("entries"), w.begin_array();
                                 for (const CachedEntry* e : entries) w.raw(e->text->text);
                                 w.end_array();
                               }));
  return out;
}

}  // namespace tessary
