#include "core/backup/backup_writer.h"

#include <cstdio>
#include <system_error>

#include "core/backup/backups_root.h"
#include "core/backup/file_output.h"
#include "core/backup/fingerprint.h"
#include "core/backup/readable_text.h"
#include "core/backup/restore_document.h"
#include "core/backup/retention.h"
#include "core/command/settings.h"

namespace tessary {

namespace fs = std::filesystem;

Result<fs::path> resolve_backups_root(VaultStore& store) {
  TRY_ASSIGN(Settings settings, read_settings(store));
  return backups_root(store.data_dir(), settings);
}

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
  TRY_ASSIGN(auto rows, store.load_entries(owner));
  return write_backup(store, owner, mode, rows);
}

Result<fs::path> write_backup(VaultStore& store, const std::string& owner, BackupMode mode,
                              const std::vector<StoredEntry>& rows) {
  const std::string fingerprint = content_fingerprint(rows);
  const std::string today = format_date(store.now());
  TRY_ASSIGN(fs::path root, resolve_backups_root(store));
  const fs::path owner_dir = root / owner;
  const std::string content_key = "backup-content:" + owner;

  std::string name;
  if (mode == BackupMode::Manual) {
    name = manual_folder_name(store.now());
  } else {
    TRY_ASSIGN(auto recorded, store.meta_get(content_key));
    if (recorded && *recorded == fingerprint) return owner_dir;
    name = today;
  }

  const fs::path folder = owner_dir / name;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());

  const std::string readable = render_readable_text(rows, {});
  const std::string document = write_restore_document(rows, format_timestamp(store.now()));
  TRY_VOID(write_file_atomically(folder / "prompts.md", readable));
  TRY_VOID(write_file_atomically(folder / "restore.json", document));

  TRY_VOID(store.meta_set("backup-day:" + owner, today));
  TRY_VOID(store.meta_set(content_key, fingerprint));
  TRY_VOID(apply_retention(owner_dir));
  return folder;
}

std::string automatic_backup_warning(VaultStore& store, const std::string& owner,
                                     const std::vector<StoredEntry>& rows) {
  auto written = write_backup(store, owner, BackupMode::Automatic, rows);
  if (written) return std::string();
  return "自动备份失败：" + written.error() + "。请检查备份目录，或从设置手动备份。";
}

}  // namespace tessary
