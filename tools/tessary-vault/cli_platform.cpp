/*
 * Answers desktop requests without a dialog, so both pickers return at once.
 */
#include "tools/tessary-vault/cli_platform.h"

#include "core/platform/process.h"

namespace tessary {

Result<void> CliPlatform::open_folder(const std::filesystem::path& folder) {
  return spawn_detached("xdg-open", {folder.string()});
}

Result<std::optional<std::filesystem::path>> CliPlatform::pick_folder(const std::string&) {
  return std::optional<std::filesystem::path>();  // no picker in a terminal: cancelled
}

// With save_to unset this succeeds with an empty optional, the same result pick_folder gives, not
// an error.
Result<std::optional<std::filesystem::path>> CliPlatform::pick_save_file(const std::string&) {
  return save_to;
}

}  // namespace tessary
