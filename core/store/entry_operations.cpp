#include "core/store/entry_operations.h"

#include "core/base/uuid.h"

namespace tessary {

Result<void> save_entry(VaultStore& store, const std::string& owner, Prompt p) {
  if (!within_limits(p, /*check_tag_characters=*/true)) return fail(ErrorCode::LimitsExceeded);
  TRY_ASSIGN(auto existing, store.load_entry(owner, p.id));
  if (existing && existing->prompt.purged_at) return fail(ErrorCode::SavePurgedEntry);
  const int64_t revision = existing ? p.revision : 0;
  if (p.id.empty()) p.id = new_uuid();
  if (p.created_at.empty()) p.created_at = format_timestamp(store.now());
  p.updated_at = format_timestamp(store.now());
  p.revision = revision;
  return store.upsert_entry(owner, p, new_uuid(), revision);
}

Result<void> apply_entry_action(VaultStore& store, const std::string& owner, const std::string& id,
                                EntryAction action) {
  TRY_ASSIGN(auto row, store.load_entry(owner, id));
  if (!row) return fail(ErrorCode::EntryNotFound);
  Prompt& p = row->prompt;
  if (p.purged_at) return fail(ErrorCode::EntryPurged);
  switch (action) {
    case EntryAction::Delete:
      p.deleted_at = format_timestamp(store.now());
      break;
    case EntryAction::Restore:
      if (!p.deleted_at) return fail(ErrorCode::EntryNotInTrash);
      p.deleted_at.reset();
      break;
    case EntryAction::Resolve:
      p.conflict_of.reset();
      break;
    case EntryAction::Purge: {
      std::string now = format_timestamp(store.now());
      p.deleted_at = now;
      p.purged_at = now;
      p.title.clear();
      p.body.clear();
      p.tags.clear();
      break;
    }
  }
  p.updated_at = format_timestamp(store.now());
  return store.upsert_entry(owner, p, new_uuid(), row->base_revision);
}

Result<void> purge_expired(VaultStore& store, const std::string& owner) {
  std::vector<DamagedRow> damaged;  // left as they are; the snapshot names them
  TRY_ASSIGN(auto rows, store.load_entries(owner, damaged));
  TRY_VOID(purge_expired_rows(store, owner, rows));
  return ok();
}

bool trash_expired(const VaultStore& store, const std::optional<std::string>& deleted_at) {
  constexpr int64_t kThirtyDays = 30 * 86400;
  if (!deleted_at) return false;
  auto deleted = parse_rfc3339(*deleted_at);
  if (!deleted) return false;
  auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(store.now() - *deleted);
  return whole_seconds.count() >= kThirtyDays;
}

Result<bool> purge_expired_rows(VaultStore& store, const std::string& owner,
                                const std::vector<StoredEntry>& rows) {
  bool purged = false;
  for (const auto& row : rows) {
    const Prompt& p = row.prompt;
    if (!p.purged_at && trash_expired(store, p.deleted_at)) {
      TRY_VOID(apply_entry_action(store, owner, p.id, EntryAction::Purge));
      purged = true;
    }
  }
  return purged;
}

}  // namespace tessary
