#include "core/command/snapshot.h"

#include "core/backup/backup_writer.h"
#include "core/backup/backups_root.h"
#include "core/base/json_strict.h"
#include "core/command/app_state.h"
#include "core/command/settings.h"
#include "core/store/entry_operations.h"

namespace tessary {

void write_stored_entry(JsonWriter& w, const StoredEntry& e, bool with_purged_flag) {
  const Prompt& p = e.prompt;
  w.begin_object();
  w.key("base_revision"), w.integer(e.base_revision);
  w.key("body"), w.string(p.body);
  w.key("conflict_of"), w.optional_string(p.conflict_of);
  w.key("created_at"), w.string(p.created_at);
  w.key("deleted_at"), w.optional_string(p.deleted_at);
  w.key("id"), w.string(p.id);
  w.key("last_used_at"), w.optional_string(p.last_used_at);
  w.key("operation_id"), w.optional_string(e.operation_id);
  if (with_purged_flag) w.key("purged"), w.boolean(p.purged_at.has_value());
  w.key("purged_at"), w.optional_string(p.purged_at);
  w.key("revision"), w.integer(p.revision);
  w.key("tags"), w.string_array(p.tags);
  w.key("title"), w.string(p.title);
  w.key("updated_at"), w.string(p.updated_at);
  w.end_object();
}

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

Result<std::string> build_snapshot(AppState& app) {
  TRY_ASSIGN(auto store, app.lock_store());
  TRY_ASSIGN(std::string owner, store->current_owner());

  // A damaged row is left out and named in the warning; every other entry still shows.
  std::vector<DamagedRow> damaged;
  TRY_ASSIGN(auto entries, store->load_entries(owner, damaged));
  TRY_ASSIGN(bool purged, purge_expired_rows(*store, owner, entries));
  if (purged) {
    damaged.clear();
    TRY_ASSIGN(entries, store->load_entries(owner, damaged));
  }

  TRY_ASSIGN(auto user, store->meta_get("user"));
  TRY_ASSIGN(Settings settings, read_settings(*store));
  std::string warning = damaged_rows_warning(damaged);
  if (settings.backup) {
    const std::string backup_warning = automatic_backup_warning(*store, owner, entries);
    if (!backup_warning.empty()) warning += (warning.empty() ? "" : "\n") + backup_warning;
  }

  int64_t guest_count = 0;
  auto count_live = [&](const std::vector<StoredEntry>& rows) {
    for (const auto& e : rows)
      if (!e.prompt.purged_at) ++guest_count;
  };
  if (owner == kGuest) {
    count_live(entries);
  } else {
    std::vector<DamagedRow> unread;  // shown when the guest's own library is open
    TRY_ASSIGN(auto guest_rows, store->load_entries(kGuest, unread));
    count_live(guest_rows);
  }
  TRY_ASSIGN(std::string status, app.status());
  const std::string backup_dir = backups_root(store->data_dir(), settings).string();

  std::string out;
  size_t estimate = 512;
  for (const auto& e : entries) estimate += e.prompt.body.size() + e.prompt.title.size() + 400;
  out.reserve(estimate);
  JsonWriter w(out);
  w.begin_object();
  w.key("backup_dir"), w.string(backup_dir);
  w.key("entries"), w.begin_array();
  for (const auto& e : entries) write_stored_entry(w, e);
  w.end_array();
  w.key("guest_count"), w.integer(guest_count);
  w.key("owner"), w.string(owner);
  w.key("settings"), write_settings_object(w, settings);
  w.key("status"), w.string(status);
  w.key("update_supported"), w.boolean(app.platform.update_supported());
  w.key("user"), w.raw(user_json(user));
  w.key("warning"), w.string(warning);
  w.end_object();
  return out;
}

}  // namespace tessary
