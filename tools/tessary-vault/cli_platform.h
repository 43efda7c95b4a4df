#pragma once
// The desktop facilities as seen from a terminal: events have no window to reach, pickers
// answer from command-line options, and openers run xdg-open.

#include <optional>

#include "core/platform/platform.h"

namespace tessary {

class CliPlatform : public Platform {
 public:
  std::optional<std::filesystem::path> save_to;  // what the save picker answers

  void emit_vault_changed() override {}
  Result<void> set_tray_visible(bool) override { return ok(); }
  void close_quick_window() override {}
  void show_main_window() override {}
  Result<void> open_folder(const std::filesystem::path& folder) override;
  Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title) override;
  Result<std::optional<std::filesystem::path>> pick_save_file(
      const std::string& default_name) override;
};

}  // namespace tessary
