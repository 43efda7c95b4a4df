#include "core/backup/retention.h"

#include <algorithm>
#include <vector>

#include "core/platform/atomic_write.h"
#include "core/platform/file_system.h"

namespace tessary {

namespace fs = std::filesystem;

namespace {

bool digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What an earlier writer may have left inside a backup folder after a kill: its own
// temporaries, and those of versions that used the fixed names prompts.tmp and restore.tmp.
bool leftover_file(std::string_view name) {
  return name == "prompts.tmp" || name == "restore.tmp" || is_temporary_name(name, "prompts.md") ||
         is_temporary_name(name, "restore.json");
}

// Cleans one backup folder and answers whether it holds a complete backup. A folder left
// with nothing in it goes too.
bool tidy_and_check(FileSystem& files, const fs::path& folder) {
  auto entries = files.list(folder);
  if (!entries) return false;
  bool readable = false, restorable = false;
  size_t kept = 0;
  for (const auto& e : *entries) {
    if (e.is_regular && leftover_file(e.name) && files.remove(folder / e.name)) continue;
    ++kept;
    readable |= e.is_regular && e.name == "prompts.md";
    restorable |= e.is_regular && e.name == "restore.json";
  }
  if (kept == 0) (void)files.remove(folder);
  return readable && restorable;
}

}  // namespace

bool is_backup_folder_name(std::string_view n) {
  const auto is_date = [](std::string_view d) {
    return d.size() == 10 && digits(d.substr(0, 4)) && d[4] == '-' && digits(d.substr(5, 2)) &&
           d[7] == '-' && digits(d.substr(8, 2));
  };
  if (n.size() == 10) return is_date(n);
  // date _ HH - MM - SS - nnnnnnnnn
  return n.size() == 29 && is_date(n.substr(0, 10)) && n[10] == '_' && digits(n.substr(11, 2)) &&
         n[13] == '-' && digits(n.substr(14, 2)) && n[16] == '-' && digits(n.substr(17, 2)) &&
         n[19] == '-' && digits(n.substr(20, 9));
}

Result<void> apply_retention(const fs::path& owner_dir, const std::string& just_written,
                             size_t keep) {
  FileSystem& files = file_system();
  TRY_ASSIGN(auto entries, files.list(owner_dir));
  std::vector<std::string> complete;
  for (const auto& e : entries) {
    if (!e.is_directory) continue;  // files and links are never ours to touch
    if (is_temporary_name(e.name)) {
      // A folder being assembled by a writer that was killed (none is at work: the caller
      // holds the lock).
      if (is_backup_folder_name(temporary_target(e.name)))
        (void)files.remove_all(owner_dir / e.name);
      continue;
    }
    if (!is_backup_folder_name(e.name)) continue;
    if (tidy_and_check(files, owner_dir / e.name) && e.name != just_written)
      complete.push_back(e.name);
  }
  const size_t room = keep > 0 ? keep - 1 : 0;  // the one just written takes a place
  if (complete.size() <= room) return ok();
  std::sort(complete.begin(), complete.end());
  for (size_t i = 0; i + room < complete.size(); ++i) {
    // Renamed out of the way first: a kill halfway through deleting would otherwise leave a
    // half-emptied backup under its own name, which no later pass would count or remove.
    const fs::path doomed = temporary_path_for(owner_dir / complete[i]);
    TRY_VOID(files.rename(owner_dir / complete[i], doomed));
    TRY_VOID(files.remove_all(doomed));
  }
  return ok();
}

}  // namespace tessary
