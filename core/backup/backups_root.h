#pragma once
#include <filesystem>

#include "core/base/utf8_path.h"
#include "core/store/settings.h"

namespace tessary {

// Where backup folders go: the setting backup_dir, used unchanged when not empty,
// otherwise the folder `backups` in the application data directory.
inline std::filesystem::path backups_root(const std::filesystem::path& data_dir,
                                          const Settings& settings) {
  if (!settings.backup_dir.empty()) return utf8_path(settings.backup_dir);
  return data_dir / "backups";
}

}  // namespace tessary
