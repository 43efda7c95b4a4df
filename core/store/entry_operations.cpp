#include "core/store/entry_operations.h"

#include "core/base/uuid.h"
#include "core/store/own_changes.h"
#include "core/store/trash_clock.h"

namespace tessary {

namespace {

Result<int64_t> save_base(VaultStore& store, const std::string& owner, const Prompt& p,
                          const std::optional<StoredEntry>& existing, bool revision_given) {
  if (!existing) return int64_t{0};
  // A pending row holds this device's own text: the save replaces it on the same base,
  // which an acknowledgement may have moved since the editor opened it.
  if (existing->operation_id) return existing->base_revision;
  const int64_t stored = existing->prompt.revision;
  if (!revision_given) return stored;
  if (p.revision < stored) {
    // Saved from a revision this device's own accepted changes have since replaced: the
    // editor still holds its own text, not someone else's.
    TRY_ASSIGN(bool own, own_line(store, owner, p.id, p.revision, stored));
    if (own) return stored;
  }
  return p.revision;
}

}  // namespace

Result<std::string> save_entry(VaultStore& store, const std::string& owner, Prompt p,
                               bool revision_given) {
  if (!within_limits(p, /*check_tag_characters=*/true)) return fail(ErrorCode::LimitsExceeded);
  TRY_ASSIGN(auto existing, store.load_entry(owner, p.id));
  if (existing && existing->prompt.purged_at) return fail(ErrorCode::SavePurgedEntry);
  TRY_ASSIGN(const int64_t revision, save_base(store, owner, p, existing, revision_given));
  if (p.id.empty()) p.id = new_uuid();
  if (p.created_at.empty()) p.created_at = format_timestamp(store.now());
  p.updated_at = format_timestamp(store.now());
  p.revision = revision;
  TRY_VOID(store.upsert_entry(owner, p, new_uuid(), revision));
  return std::move(p.id);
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
      TRY_VOID(note_trashed(store, p.id, *p.deleted_at));
      break;
    case EntryAction::Restore:
      if (!p.deleted_at) return fail(ErrorCode::EntryNotInTrash);
      p.deleted_at.reset();
      break;
    case EntryAction::Resolve:
      p.conflict_of.reset();
      break;
    case EntryAction::Purge:
    case EntryAction::Expire: {
      std::string now = format_timestamp(store.now());
      // An expiry keeps the time the entry went to the trash, which tells the service (and
      // anyone reading the tombstone) that the user did not purge it by hand.
      if (action == EntryAction::Purge || !p.deleted_at) p.deleted_at = now;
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

Result<bool> purge_expired_rows(VaultStore& store, const std::string& owner,
                                const std::vector<StoredEntry>& rows) {
  bool purged = false;
  for (const auto& row : rows) {
    const Prompt& p = row.prompt;
    if (!p.purged_at && trash_expired(store, p.id, p.deleted_at)) {
      TRY_VOID(apply_entry_action(store, owner, p.id, EntryAction::Expire));
      purged = true;
    }
  }
  return purged;
}

}  // namespace tessary
