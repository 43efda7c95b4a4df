#include "core/backup/update_safeguards.h"

#include <SQLiteCpp/Backup.h>
#include <sqlite3.h>

#include <charconv>

#include "core/backup/backup_writer.h"
#include "core/base/json_strict.h"
#include "core/platform/file_system.h"
#include "core/platform/platform.h"

namespace tessary {

uint64_t build_number_of(std::string_view text) {
  // Scanning bytes is the same as scanning the text decoded with replacement: an ASCII
  // digit byte is never part of a multi-byte UTF-8 sequence.
  uint64_t largest = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    uint64_t value = 0;
    auto [stop, error] = std::from_chars(text.data() + i, text.data() + end, value);
    if (error == std::errc() && stop == text.data() + end) largest = std::max(largest, value);
    i = end;
  }
  return largest;
}

Result<std::string> check_update_compatible(Platform& platform, std::string_view payload) {
  TRY_ASSIGN(Json minimum, parse_json(payload));
#if defined(_WIN32)
  uint64_t required = 0;
  if (minimum.is_object()) {
    auto windows = minimum.find("windows");
    // Only a positive JSON integer is a requirement: not 0, -1, 1.5 or "22000".
    if (windows != minimum.end() && windows->is_number_unsigned())
      required = windows->get<uint64_t>();
  }
  if (required == 0) return std::string(R"({"compatible":true})");

  TRY_ASSIGN(std::string output, platform.run_command("cmd", {"/C", "ver"}));
  const uint64_t current = build_number_of(output);
  return std::string(R"({"compatible":)") + (current >= required ? "true" : "false") +
         R"(,"current":)" + std::to_string(current) + R"(,"required":)" + std::to_string(required) +
         "}";
#else
  // A Windows build number says nothing about this system, and whatever `cmd` is on PATH
  // here is not the Windows command interpreter: nothing is run.
  (void)platform, (void)minimum;
  return std::string(R"({"compatible":true})");
#endif
}

Result<void> prepare_update(VaultStore& store, const std::string& owner) {
  TRY_ASSIGN(auto pending, store.load_pending(owner));
  if (!pending.empty() && owner != kGuest) return fail(ErrorCode::PendingBeforeUpdate);
  TRY_VOID(write_backup(store, owner, BackupMode::Manual));

  const std::string copy = (store.data_dir() / "vault-before-update.sqlite3").string();
  // The copy holds every prompt: readable by the user alone, whatever the umask.
  FileSystem& files = file_system();
  if (auto created = files.create_new(copy, kPrivateFileMode))
    TRY_VOID((*created)->close());
  else
    TRY_VOID(files.set_mode(copy, kPrivateFileMode));
  try {
    SQLite::Database destination(copy, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    SQLite::Backup backup(destination, "main", store.db(), "main");
    for (;;) {
      const int step = backup.executeStep(100);
      if (step == SQLITE_DONE) break;
      // Another connection holding a lock ends the copy; it never spins waiting.
      if (step == SQLITE_BUSY || step == SQLITE_LOCKED) return fail(sqlite3_errstr(step));
    }
  } catch (const SQLite::Exception& e) {
    return fail(e.what());
  }
  return ok();
}

}  // namespace tessary
