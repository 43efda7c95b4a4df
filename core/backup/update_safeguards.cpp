/*
 * Takes the steps before an update in order, each failure returning before the next step begins:
 * the pending check, the manual backup, then the copy of the database.
 */
#include "core/backup/update_safeguards.h"

#include "core/backup/backup_writer.h"
#include "core/base/json_strict.h"
#include "core/platform/file_system.h"

namespace tessary {

Result<void> prepare_update(VaultStore& store, const std::string& owner) {
  TRY_ASSIGN(auto pending, store.load_pending(owner));
  if (!pending.empty() && owner != kGuest) return fail(ErrorCode::PendingBeforeUpdate);
  TRY_VOID(write_backup(store, owner, BackupMode::Manual));

  const std::string copy = (store.data_dir() / "vault-before-update.sqlite3").string();
  // The copy holds every prompt: readable by the user alone, whatever the umask.
  FileSystem& files = file_system();
  // The mode is settled before copy_to writes the prompts; when the file cannot be created anew,
  // set_mode is applied to the path instead.
  if (auto created = files.create_new(copy, kPrivateFileMode))
    TRY_VOID((*created)->close());
  else
    TRY_VOID(files.set_mode(copy, kPrivateFileMode));
  return store.copy_to(copy);
}

}  // namespace tessary
