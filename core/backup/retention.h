#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tessary {

inline constexpr size_t kBackupsKept = 30;

// Whether `name` is one the writer gives a folder: "2025-01-31" (automatic) or
// "2025-01-31_14-03-27-120458300" (manual).
bool is_backup_folder_name(std::string_view name);

// Keeps the `keep` newest complete backups of `owner_dir` (`just_written` counts as one and
// is never deleted) and deletes older complete ones, oldest first. Only real directories
// with a writer's name holding both prompts.md and restore.json count: a folder the user
// put there, a link, or a half-written backup is never counted and never deleted. What
// killed writers left (temporary files and folders, empty backup folders) is removed.
// Expects the caller to hold the lock on `owner_dir`. The first failed deletion ends the
// pass with its error; the rest waits for the next write.
Result<void> apply_retention(const std::filesystem::path& owner_dir,
                             const std::string& just_written, size_t keep = kBackupsKept);

}  // namespace tessary
