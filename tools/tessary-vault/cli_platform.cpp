#include "tools/tessary-vault/cli_platform.h"

#include "core/platform/process.h"

namespace tessary {

Result<void> CliPlatform::open_url(const std::string& url) {
  return spawn_detached("xdg-open", {url});
}

Result<void> CliPlatform::open_folder(const std::filesystem::path& folder) {
  return spawn_detached("xdg-open", {folder.string()});
}

Result<std::optional<std::filesystem::path>> CliPlatform::pick_folder(const std::string&) {
  return std::optional<std::filesystem::path>();  // no picker in a terminal: cancelled
}

Result<std::optional<std::filesystem::path>> CliPlatform::pick_save_file(const std::string&) {
  return save_to;
}

Result<std::string> CliPlatform::run_command(const std::string& program,
                                             const std::vector<std::string>& args) {
  return run_program(program, args);
}

}  // namespace tessary
