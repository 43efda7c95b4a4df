#include "core/command/maintenance.h"

#include <algorithm>

#include "core/backup/fingerprint.h"
#include "core/command/app_state.h"
#include "core/command/automatic_backups.h"
#include "core/store/entry_operations.h"
#include "core/store/settings.h"
#include "core/store/trash_clock.h"

namespace tessary {

namespace {

struct Trashed {
  std::string id;
  std::optional<std::string> deleted_at;
  std::string updated_at;
};

// The owner's trash in the order the library's index lists it (last edited first), read
// row by row; damaged rows are left out. Each row read is also added to `content`, if any.
Result<std::vector<Trashed>> read_trash(VaultStore& store, const std::string& owner,
                                        ContentFingerprint* content) {
  std::vector<DamagedRow> damaged;
  std::vector<Trashed> trash;
  TRY_VOID(store.for_each_row(owner, damaged, [&](VaultStore::LoadedRow&& row) {
    if (content) content->add(row.entry);
    Prompt& p = row.entry.prompt;
    if (p.deleted_at && !p.purged_at)
      trash.push_back({std::move(p.id), std::move(p.deleted_at), std::move(p.updated_at)});
  }));
  std::ranges::stable_sort(trash, [](const Trashed& a, const Trashed& b) {
    return a.updated_at > b.updated_at;
  });
  return trash;
}

// Purges the entries of `trash` that expired; answers how many.
Result<size_t> expire(VaultStore& store, const std::string& owner,
                      const std::vector<Trashed>& trash) {
  std::vector<std::string> expired;
  for (const Trashed& e : trash)
    if (trash_expired(store, e.id, e.deleted_at)) expired.push_back(e.id);
  for (const std::string& id : expired)
    TRY_VOID(apply_entry_action(store, owner, id, EntryAction::Expire));
  return expired.size();
}

}  // namespace

Result<void> purge_expired_trash(AppState& app, VaultStore& store, const std::string& owner) {
  // Damaged rows are left as they are; the snapshot and the overview name them.
  if (app.one_call) {
    TRY_ASSIGN(auto trash, read_trash(store, owner, nullptr));
    TRY_VOID(expire(store, owner, trash));
    return ok();
  }
  TRY_ASSIGN(auto indexed,
             app.library.find(store, owner, LibraryView::Trash, LibraryOrder::Edited, ""));
  std::vector<Trashed> trash;
  for (const IndexedEntry* e : *indexed) trash.push_back({e->id, e->deleted_at, e->updated_at});
  TRY_VOID(expire(store, owner, trash));
  return ok();
}

Result<void> run_maintenance(AppState& app) {
  TRY_ASSIGN(auto store, app.lock_store());
  TRY_ASSIGN(std::string owner, store->current_owner());
  TRY_ASSIGN(Settings settings, read_settings(*store));
  if (app.one_call && settings.backup) {
    // One read of the rows serves both steps, unless an expiry changed them since.
    ContentFingerprint content;
    TRY_ASSIGN(auto trash, read_trash(*store, owner, &content));
    TRY_ASSIGN(size_t expired, expire(*store, owner, trash));
    app.backup_warnings[owner] =
        app.automatic_backups.check(*store, owner, expired ? std::nullopt : std::optional(content.finish()));
    return ok();
  }
  TRY_VOID(purge_expired_trash(app, *store, owner));
  if (settings.backup) app.backup_warnings[owner] = app.automatic_backups.check(*store, owner);
  return ok();
}

}  // namespace tessary
