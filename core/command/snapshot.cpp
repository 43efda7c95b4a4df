#include "core/command/snapshot.h"

#include "core/backup/backups_root.h"
#include "core/base/json_strict.h"
#include "core/command/app_state.h"
#include "core/command/automatic_backups.h"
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

thread_local SnapshotCapture* capture = nullptr;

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

Result<SnapshotParts> build_snapshot_parts(AppState& app) {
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
  std::vector<Error> warnings;
  if (auto damage = damaged_rows_warning(damaged)) warnings.push_back(std::move(*damage));
  if (settings.backup) {
    if (auto backup = AutomaticBackups::on_snapshot(*store, owner, entries))
      warnings.push_back(std::move(*backup));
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
  TRY_ASSIGN(Status status, app.status());
  const std::string backup_dir = backups_root(store->data_dir(), settings).string();

  SnapshotParts parts;
  parts.entries.reserve(entries.size());
  for (const auto& e : entries) {
    std::string text;
    text.reserve(e.prompt.body.size() + e.prompt.title.size() + 400);
    JsonWriter entry(text);
    write_stored_entry(entry, e);
    parts.entries.push_back({e.prompt.id, std::move(text)});
  }
  JsonWriter w(parts.members);
  w.begin_object();
  w.key("backup_dir"), w.string(backup_dir);
  parts.entries_at = parts.members.size();
  w.key("guest_count"), w.integer(guest_count);
  w.key("owner"), w.string(owner);
  w.key("settings"), write_settings_object(w, settings);
  // The page (the one who captures) reads the status and the warnings as codes with their
  // texts in both languages; everyone else reads the Chinese texts.
  w.key("status");
  if (capture) {
    w.begin_object();
    if (status.error) w.key("error"), write_user_error(w, *status.error);
    w.key("token"), w.string(status_token(status.token));
    w.end_object();
  } else {
    w.string(status_text(status));
  }
  w.key("update_supported"), w.boolean(app.platform.update_supported());
  w.key("user"), w.raw(user_json(user));
  w.key("warning");
  if (capture) {
    w.begin_array();
    for (const Error& e : warnings) write_user_error(w, e);
    w.end_array();
  } else {
    std::string text;
    for (const Error& e : warnings) text += (text.empty() ? "" : "\n") + error_text(e);
    w.string(text);
  }
  w.end_object();
  return parts;
}

std::string join_snapshot(const SnapshotParts& parts) {
  size_t size = parts.members.size() + 16;
  for (const auto& e : parts.entries) size += e.text.size() + 1;
  std::string out;
  out.reserve(size);
  out.append(parts.members, 0, parts.entries_at);
  out += ",\"entries\":[";
  for (size_t i = 0; i < parts.entries.size(); ++i) {
    if (i) out += ',';
    out += parts.entries[i].text;
  }
  out += ']';
  out.append(parts.members, parts.entries_at);
  return out;
}

SnapshotCapture::SnapshotCapture() { capture = this; }
SnapshotCapture::~SnapshotCapture() { capture = nullptr; }

Result<std::string> build_snapshot(AppState& app) {
  TRY_ASSIGN(SnapshotParts parts, build_snapshot_parts(app));
  std::string text = join_snapshot(parts);
  if (capture) capture->parts = std::move(parts);
  return text;
}

}  // namespace tessary
