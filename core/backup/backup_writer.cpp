#include "core/backup/backup_writer.h"

#include <cstdio>
#include <functional>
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

namespace {

constexpr const char* kReadableName = "prompts.md";
constexpr const char* kRestoreName = "restore.json";

// Hands the rows to a visitor one at a time, in ascending id order, damaged rows left out.
using RowVisitor = std::function<void(const StoredEntry&)>;
using RowSource = std::function<Result<void>(const RowVisitor&)>;

RowSource stored_rows(VaultStore& store, const std::string& owner) {
  return [&store, &owner](const RowVisitor& visit) -> Result<void> {
    std::vector<DamagedRow> damaged;  // stay in the database; every other entry is saved
    return store.for_each_row(owner, damaged,
                              [&](VaultStore::LoadedRow&& row) { visit(row.entry); });
  };
}

RowSource given_rows(const std::vector<StoredEntry>& rows) {
  return [&rows](const RowVisitor& visit) -> Result<void> {
    for (const auto& e : rows) visit(e);
    return ok();
  };
}

// The two files complete under temporary names in `folder`.
struct WrittenPair {
  fs::path readable;
  fs::path document;
};

// Writes both files in one pass over the rows, each row read once and dropped before the
// next: nothing here grows with the library. `fingerprint` is set to that of what was
// written.
Result<WrittenPair> write_pair(const fs::path& folder, const RowSource& rows,
                               std::string_view created_at, std::string& fingerprint) {
  TRY_ASSIGN(TemporaryFile readable, TemporaryFile::create(folder / kReadableName));
  TRY_ASSIGN(TemporaryFile document, TemporaryFile::create(folder / kRestoreName));
  const std::vector<std::string> all;
  ReadableTextStream text(all);
  RestoreDocumentStream restore(created_at);
  ContentFingerprint content;
  // Hands on what each stream holds; after the first failure the rest is only read past.
  Result<void> written = ok();
  const auto drain = [&] {
    if (written) written = readable.append(text.pending());
    if (written) written = document.append(restore.pending());
    text.pending().clear();
    restore.pending().clear();
  };
  TRY_VOID(rows([&](const StoredEntry& e) {
    if (!written) return;
    content.add(e);
    text.add(e);
    restore.add(e);
    drain();
  }));
  restore.finish();
  drain();
  TRY_VOID(written);
  fingerprint = content.finish();
  WrittenPair pair;
  TRY_ASSIGN(pair.readable, readable.finish());
  auto finished = document.finish();
  if (!finished) {
    (void)file_system().remove(pair.readable);
    return finished.take_error();
  }
  pair.document = std::move(finished).value();
  return pair;
}

// A folder that does not exist yet is assembled under a temporary name and renamed into
// place, so the pair appears whole or not at all, and a failure leaves nothing behind.
Result<void> publish_new_folder(const fs::path& folder, const RowSource& rows,
                                std::string_view created_at, std::string& fingerprint) {
  FileSystem& files = file_system();
  const fs::path assembling = temporary_path_for(folder);
  TRY_VOID(files.create_dirs(assembling));
  auto pair = write_pair(assembling, rows, created_at, fingerprint);
  Result<void> r = pair ? ok() : Result<void>(pair.take_error());
  if (r) r = files.rename(pair->readable, assembling / kReadableName);
  if (r) r = files.rename(pair->document, assembling / kRestoreName);
  if (r) r = files.sync_dir(assembling);
  if (r) r = files.rename(assembling, folder);
  if (!r) {
    (void)files.remove_all(assembling);
    return r;
  }
  return files.sync_dir(folder.parent_path());
}

// Today's automatic folder is rewritten in place (other files in it stay): both new files
// are complete on the disk before either replaces its old one.
Result<void> replace_in_folder(const fs::path& folder, const RowSource& rows,
                               std::string_view created_at, std::string& fingerprint) {
  FileSystem& files = file_system();
  TRY_ASSIGN(WrittenPair pair, write_pair(folder, rows, created_at, fingerprint));
  Result<void> r = files.rename(pair.readable, folder / kReadableName);
  if (r) r = files.rename(pair.document, folder / kRestoreName);
  if (!r) {
    (void)files.remove(pair.readable);
    (void)files.remove(pair.document);
    return r;
  }
  return files.sync_dir(folder);
}

// `known`: the rows' fingerprint when the caller already took it on this hold of the lock.
Result<fs::path> write_backup_from(VaultStore& store, const std::string& owner, BackupMode mode,
                                   const RowSource& rows, std::optional<std::string> known) {
  const std::string today = format_date(store.now());
  TRY_ASSIGN(fs::path root, resolve_backups_root(store));
  const fs::path owner_dir = root / owner;
  const std::string content_key = kContentKeyPrefix + owner;

  if (mode == BackupMode::Automatic && !known) {
    ContentFingerprint content;
    TRY_VOID(rows([&](const StoredEntry& e) { content.add(e); }));
    known = content.finish();
  }
  const auto already_backed_up = [&]() -> Result<bool> {
    TRY_ASSIGN(auto recorded, store.meta_get(content_key));
    return recorded && *recorded == *known;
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
  const std::string created_at = format_timestamp(store.now());
  std::string fingerprint;
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(folder, ec))) {
    TRY_VOID(replace_in_folder(folder, rows, created_at, fingerprint));
  } else {
    TRY_VOID(publish_new_folder(folder, rows, created_at, fingerprint));
  }

  // Recorded only now, for exactly what was written.
  TRY_VOID(store.meta_set("backup-day:" + owner, today));
  TRY_VOID(store.meta_set(content_key, fingerprint));
  TRY_VOID(apply_retention(owner_dir, name));
  return folder;
}

}  // namespace

Result<fs::path> write_backup(VaultStore& store, const std::string& owner, BackupMode mode) {
  return write_backup_from(store, owner, mode, stored_rows(store, owner), std::nullopt);
}

Result<fs::path> write_backup(VaultStore& store, const std::string& owner, BackupMode mode,
                              const std::vector<StoredEntry>& rows) {
  return write_backup_from(store, owner, mode, given_rows(rows), std::nullopt);
}

std::optional<Error> automatic_backup_warning(VaultStore& store, const std::string& owner,
                                              const std::vector<StoredEntry>& rows) {
  auto written = write_backup(store, owner, BackupMode::Automatic, rows);
  if (written) return std::nullopt;
  return fail(ErrorCode::AutomaticBackupFailed, written.take_error());
}

Result<std::optional<Error>> automatic_backup_warning(VaultStore& store, const std::string& owner,
                                                      const std::optional<std::string>& content) {
  const RowSource rows = stored_rows(store, owner);
  std::string fingerprint;
  if (content) {
    fingerprint = *content;
  } else {
    // A failure to read the rows is the caller's, not the backup's.
    ContentFingerprint taken;
    TRY_VOID(rows([&](const StoredEntry& e) { taken.add(e); }));
    fingerprint = taken.finish();
  }
  auto recorded = store.meta_get(kContentKeyPrefix + owner);
  if (recorded && *recorded == fingerprint) return std::optional<Error>();

  auto written = write_backup_from(store, owner, BackupMode::Automatic, rows, fingerprint);
  if (written) return std::optional<Error>();
  return std::optional<Error>(fail(ErrorCode::AutomaticBackupFailed, written.take_error()));
}

}  // namespace tessary
