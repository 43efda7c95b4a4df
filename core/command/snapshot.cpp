#include "core/command/snapshot.h"

#include "core/backup/backups_root.h"
#include "core/base/json_strict.h"
#include "core/command/app_state.h"
#include "core/command/automatic_backups.h"
#include "core/store/entry_operations.h"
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
  std::string warning = damaged_rows_warning(damaged);
  if (settings.backup) {
    const std::string backup_warning = AutomaticBackups::on_snapshot(*store, owner, entries);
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
  w.key("status"), w.string(status);
  w.key("update_supported"), w.boolean(app.platform.update_supported());
  w.key("user"), w.raw(user_json(user));
  w.key("warning"), w.string(warning);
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

namespace {
thread_local SnapshotCapture* capture = nullptr;
}  // namespace

SnapshotCapture::SnapshotCapture() { capture = this; }
SnapshotCapture::~SnapshotCapture() { capture = nullptr; }

Result<std::string> build_snapshot(AppState& app) {
  TRY_ASSIGN(SnapshotParts parts, build_snapshot_parts(app));
  std::string text = join_snapshot(parts);
  if (capture) capture->parts = std::move(parts);
  return text;
}

}  // namespace tessary
