#include "core/command/maintenance.h"

#include <algorithm>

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
// row by row; damaged rows are left out.
Result<std::vector<Trashed>> read_trash(VaultStore& store, const std::string& owner) {
  std::vector<DamagedRow> damaged;
  std::vector<Trashed> trash;
  TRY_VOID(store.for_each_row(owner, damaged, [&](VaultStore::LoadedRow&& row) {
    Prompt& p = row.entry.prompt;
    if (p.deleted_at && !p.purged_at)
      trash.push_back({std::move(p.id), std::move(p.deleted_at), std::move(p.updated_at)});
  }));
  std::ranges::stable_sort(trash, [](const Trashed& a, const Trashed& b) {
    return a.updated_at > b.updated_at;
  });
  return trash;
}

}  // namespace

Result<void> purge_expired_trash(AppState& app, VaultStore& store, const std::string& owner) {
  // Damaged rows are left as they are; the snapshot and the overview name them.
  std::vector<std::string> expired;
  if (app.one_call) {
    TRY_ASSIGN(auto trash, read_trash(store, owner));
    for (const Trashed& e : trash)
      if (trash_expired(store, e.id, e.deleted_at)) expired.push_back(e.id);
  } else {
    TRY_ASSIGN(auto trash,
               app.library.find(store, owner, LibraryView::Trash, LibraryOrder::Edited, ""));
    for (const IndexedEntry* e : *trash)
      if (trash_expired(store, e->id, e->deleted_at)) expired.push_back(e->id);
  }
  for (const std::string& id : expired)
    TRY_VOID(apply_entry_action(store, owner, id, EntryAction::Expire));
  return ok();
}

Result<void> run_maintenance(AppState& app) {
  TRY_ASSIGN(auto store, app.lock_store());
  TRY_ASSIGN(std::string owner, store->current_owner());
  TRY_VOID(purge_expired_trash(app, *store, owner));
  TRY_ASSIGN(Settings settings, read_settings(*store));
  if (settings.backup) app.backup_warnings[owner] = AutomaticBackups::check(*store, owner);
  return ok();
}

}  // namespace tessary
