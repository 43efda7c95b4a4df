#include "core/backup/backup_writer.h"

#include <cstdio>
#include <system_error>

#include "core/backup/backups_root.h"
#include "core/backup/fingerprint.h"
#include "core/backup/readable_text.h"
#include "core/backup/restore_document.h"
#include "core/backup/retention.h"
#include "core/platform/atomic_write.h"
#include "core/platform/file_system.h"
#include "core/store/settings.h"

namespace tessary {

namespace fs = std::filesystem;

namespace {

// meta key prefix: the fingerprint of what the owner's last backup holds.
const std::string kContentKeyPrefix = "backup-content:";

// The backups root from the stored settings; a settings read failure is the error.
Result<fs::path> resolve_backups_root(VaultStore& store) {
  TRY_ASSIGN(Settings settings, read_settings(store));
  return backups_root(store.data_dir(), settings);
}

}  // namespace

std::string manual_folder_name(TimePoint t) {
  using namespace std::chrono;
  const auto ticks = floor<duration<int64_t, std::ratio<1, 10'000'000>>>(t);  // 100 ns
  const auto day = floor<days>(ticks);
  const year_month_day ymd{day};
  const hh_mm_ss<nanoseconds> hms{duration_cast<nanoseconds>(ticks - day)};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u_%02d-%02d-%02d-%09lld", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                int(hms.minutes().count()), int(hms.seconds().count()),
                static_cast<long long>(hms.subseconds().count()));
  return buf;
}

Result<fs::path> write_backup(VaultStore& store, const std::string& owner, BackupMode mode) {
  std::vector<DamagedRow> damaged;  // stay in the database; every other entry is saved
  TRY_ASSIGN(auto rows, store.load_entries(owner, damaged));
  return write_backup(store, owner, mode, rows);
}

namespace {

constexpr const char* kReadableName = "prompts.md";
constexpr const char* kRestoreName = "restore.json";

// A folder that does not exist yet is assembled under a temporary name and renamed into
// place, so the pair appears whole or not at all, and a failure leaves nothing behind.
Result<void> publish_new_folder(const fs::path& folder, std::string_view readable,
                                std::string_view document) {
  FileSystem& files = file_system();
  const fs::path assembling = temporary_path_for(folder);
  TRY_VOID(files.create_dirs(assembling));
  Result<void> r = write_file_atomically(assembling / kReadableName, readable);
  if (r) r = write_file_atomically(assembling / kRestoreName, document);
  if (r) r = files.rename(assembling, folder);
  if (!r) {
    (void)files.remove_all(assembling);
    return r;
  }
  return files.sync_dir(folder.parent_path());
}

// Today's automatic folder is rewritten in place (other files in it stay): both new files
// are complete on the disk before either replaces its old one.
Result<void> replace_in_folder(const fs::path& folder, std::string_view readable,
                               std::string_view document) {
  FileSystem& files = file_system();
  TRY_ASSIGN(fs::path readable_tmp, write_temporary(folder / kReadableName, readable));
  auto restore_tmp = write_temporary(folder / kRestoreName, document);
  if (!restore_tmp) {
    (void)files.remove(readable_tmp);
    return restore_tmp.take_error();
  }
  Result<void> r = files.rename(readable_tmp, folder / kReadableName);
  if (r) r = files.rename(*restore_tmp, folder / kRestoreName);
  if (!r) {
    (void)files.remove(readable_tmp);
    (void)files.remove(*restore_tmp);
    return r;
  }
  return files.sync_dir(folder);
}

}  // namespace

Result<fs::path> write_backup(VaultStore& store, const std::string& owner, BackupMode mode,
                              const std::vector<StoredEntry>& rows) {
  const std::string fingerprint = content_fingerprint(rows);
  const std::string today = format_date(store.now());
  TRY_ASSIGN(fs::path root, resolve_backups_root(store));
  const fs::path owner_dir = root / owner;
  const std::string content_key = kContentKeyPrefix + owner;

  const auto already_backed_up = [&]() -> Result<bool> {
    TRY_ASSIGN(auto recorded, store.meta_get(content_key));
    return recorded && *recorded == fingerprint;
  };
  if (mode == BackupMode::Automatic) {
    TRY_ASSIGN(bool unchanged, already_backed_up());
    if (unchanged) return owner_dir;
  }

  // Another process (the desktop program and tessary-vault share a vault) may back up the
  // same owner at the same moment: one writer per owner folder at a time.
  FileSystem& files = file_system();
  TRY_VOID(files.create_dirs(owner_dir));
  TRY_ASSIGN(auto lock, files.lock_dir(owner_dir));
  if (mode == BackupMode::Automatic) {
    TRY_ASSIGN(bool unchanged, already_backed_up());  // the other one just wrote it
    if (unchanged) return owner_dir;
  }

  const std::string name = mode == BackupMode::Manual ? manual_folder_name(store.now()) : today;
  const fs::path folder = owner_dir / name;
  const std::string readable = render_readable_text(rows, {});
  const std::string document = write_restore_document(rows, format_timestamp(store.now()));
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(folder, ec))) {
    TRY_VOID(replace_in_folder(folder, readable, document));
  } else {
    TRY_VOID(publish_new_folder(folder, readable, document));
  }

  // Recorded only now, for exactly what was written.
  TRY_VOID(store.meta_set("backup-day:" + owner, today));
  TRY_VOID(store.meta_set(content_key, fingerprint));
  TRY_VOID(apply_retention(owner_dir, name));
  return folder;
}

std::optional<Error> automatic_backup_warning(VaultStore& store, const std::string& owner,
                                              const std::vector<StoredEntry>& rows) {
  auto written = write_backup(store, owner, BackupMode::Automatic, rows);
  if (written) return std::nullopt;
  return fail(ErrorCode::AutomaticBackupFailed, written.take_error());
}

Result<std::optional<Error>> automatic_backup_warning(VaultStore& store, const std::string& owner,
                                                      const std::optional<std::string>& content) {
  std::vector<DamagedRow> damaged;
  std::string fingerprint;
  if (content) {
    fingerprint = *content;
  } else {
    ContentFingerprint taken;
    TRY_VOID(store.for_each_row(owner, damaged,
                                [&](VaultStore::LoadedRow&& row) { taken.add(row.entry); }));
    fingerprint = taken.finish();
  }
  auto recorded = store.meta_get(kContentKeyPrefix + owner);
  if (recorded && *recorded == fingerprint) return std::optional<Error>();

  damaged.clear();
  TRY_ASSIGN(auto rows, store.load_entries(owner, damaged));
  return automatic_backup_warning(store, owner, rows);
}

}  // namespace tessary
