#include "core/command/maintenance.h"

#include "core/command/app_state.h"
#include "core/command/automatic_backups.h"
#include "core/store/entry_operations.h"
#include "core/store/settings.h"
#include "core/store/trash_clock.h"

namespace tessary {

Result<void> purge_expired_trash(AppState& app, VaultStore& store, const std::string& owner) {
  // Damaged rows are left as they are; the snapshot and the overview name them.
  TRY_ASSIGN(auto trash, app.library.find(store, owner, LibraryView::Trash, LibraryOrder::Edited, ""));
  std::vector<std::string> expired;
  for (const IndexedEntry* e : *trash)
    if (trash_expired(store, e->id, e->deleted_at)) expired.push_back(e->id);
  for (const std::string& id : expired)
    TRY_VOID(apply_entry_action(store, owner, id, EntryAction::Expire));
  return ok();
}

Result<void> run_maintenance(AppState& app) {
  TRY_ASSIGN(auto store, app.lock_store());
  TRY_ASSIGN(std::string owner, store->current_owner());
  TRY_VOID(purge_expired_trash(app, *store, owner));
  TRY_ASSIGN(Settings settings, read_settings(*store));
  if (settings.backup) app.backup_warnings[owner] = app.automatic_backups.check(*store, owner);
  return ok();
}

}  // namespace tessary
