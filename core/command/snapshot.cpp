#include "core/command/snapshot.h"

#include "core/backup/backups_root.h"
#include "core/base/json_strict.h"
#include "core/command/app_state.h"
#include "core/store/settings.h"

namespace tessary {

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

Result<SnapshotParts> build_snapshot_parts(AppState& app, SnapshotForm form) {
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

  SnapshotParts parts;
  parts.entries.reserve(entries.size());
  for (const CachedEntry* e : entries) parts.entries.push_back(e->text);
  TRY_VOID(write_state_members(app, *store, {owner, guest_count, damaged}, form, parts.members,
                               parts.entries_at));
  return parts;
}

Result<void> write_state_members(AppState& app, VaultStore& store, const StateFacts& facts,
                                 SnapshotForm form, std::string& members, size_t& entries_at) {
  const bool codes = capture || form == SnapshotForm::Codes;
  const std::string& owner = facts.owner;
  const std::vector<DamagedRow>& damaged = facts.damaged;
  TRY_ASSIGN(auto user, store.meta_get("user"));
  TRY_ASSIGN(Settings settings, read_settings(store));
  std::vector<Error> warnings;
  if (auto damage = damaged_rows_warning(damaged)) warnings.push_back(std::move(*damage));
  if (settings.backup) {
    if (const std::optional<Error>& backup = app.backup_warnings[owner]) warnings.push_back(*backup);
  }
  TRY_ASSIGN(Status status, app.status());
  const std::string backup_dir = backups_root(store.data_dir(), settings).string();

  JsonWriter w(members);
  w.begin_object();
  w.key("backup_dir"), w.string(backup_dir);
  entries_at = members.size();
  w.key("guest_count"), w.integer(facts.guest_count);
  w.key("owner"), w.string(owner);
  w.key("settings"), write_settings_object(w, settings);
  w.key("status");
  if (codes) {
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
  if (codes) {
    w.begin_array();
    for (const Error& e : warnings) write_user_error(w, e);
    w.end_array();
  } else {
    std::string text;
    for (const Error& e : warnings) text += (text.empty() ? "" : "\n") + error_text(e);
    w.string(text);
  }
  w.end_object();
  return ok();
}

std::string join_snapshot(const SnapshotParts& parts) {
  size_t size = parts.members.size() + 16;
  for (const auto& e : parts.entries) size += e->text.size() + 1;
  std::string out;
  out.reserve(size);
  out.append(parts.members, 0, parts.entries_at);
  out += ",\"entries\":[";
  for (size_t i = 0; i < parts.entries.size(); ++i) {
    if (i) out += ',';
    out += parts.entries[i]->text;
  }
  out += ']';
  out.append(parts.members, parts.entries_at);
  return out;
}

SnapshotCapture::SnapshotCapture() { capture = this; }
SnapshotCapture::~SnapshotCapture() { capture = nullptr; }

Result<std::string> build_snapshot(AppState& app, SnapshotForm form) {
  TRY_ASSIGN(SnapshotParts parts, build_snapshot_parts(app, form));
  if (capture) {
    capture->parts = std::move(parts);
    return std::string();
  }
  return join_snapshot(parts);
}

}  // namespace tessary
