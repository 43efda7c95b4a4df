#pragma once
// Backup folders: copies of one owner's library outside the database, as files a person
// can open without the program (prompts.md) and the program can read back (restore.json).
// Every function here expects the caller to hold the store lock for the whole call, so the
// content cannot change between reading it and recording its fingerprint.

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/base/timestamp.h"
#include "core/store/vault_store.h"

namespace tessary {

enum class BackupMode {
  // Writes only when the content changed since the owner's last backup, into a folder
  // named after the UTC date, so later changes on the same day rewrite that folder.
  Automatic,
  // Always writes a new folder named after the UTC time to the 100 ns.
  Manual,
};


// "%Y-%m-%d_%H-%M-%S-" then the fraction of the second as nine digits; the clock counts
// in steps of 100 ns, so the last two digits are always 00.
std::string manual_folder_name(TimePoint t);

// Writes a backup of `owner` and then keeps the 30 newest folders of the owner; both files
// are written as the rows are read, so the library is never held whole for it. Answers
// the folder written (in automatic mode with nothing to write, the owner's directory).
// What a failure leaves: before the folder exists, nothing; while writing the two files,
// the folder with possibly one complete file or a leftover .tmp, and the fingerprint not
// recorded, so the next automatic attempt tries again; at retention, a complete backup.
Result<std::filesystem::path> write_backup(VaultStore& store, const std::string& owner,
                                           BackupMode mode);
// The same over the owner's rows already read under this hold of the lock.
Result<std::filesystem::path> write_backup(VaultStore& store, const std::string& owner,
                                           BackupMode mode, const std::vector<StoredEntry>& rows);

// The snapshot's automatic backup over the owner's rows: the empty text when it succeeds,
// otherwise the warning the page shows. It never fails the snapshot.
std::optional<Error> automatic_backup_warning(VaultStore& store, const std::string& owner,
                                              const std::vector<StoredEntry>& rows);
// The same reading the rows itself as the snapshot shows them (a damaged row stays out);
// fails only when they cannot be read to compare. Most days the content is what the last
// backup recorded: that is found out row by row (or from `content`, the rows'
// content_fingerprint as they are now, when the caller has it). A backup that is due reads
// them once more, writing both files as it goes.
Result<std::optional<Error>> automatic_backup_warning(
    VaultStore& store, const std::string& owner,
    const std::optional<std::string>& content = std::nullopt);

}  // namespace tessary
