#pragma once
// The desktop facilities the core calls. The desktop program implements them over Qt,
// tessary-vault over the terminal, and tests with a recording fake. Every method may be
// called from any worker thread; implementations marshal to their UI thread themselves.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/base/user_texts.h"

namespace tessary {

class Platform {
 public:
  virtual ~Platform() = default;

  // Tells every window that the vault changed (the event carries no data).
  virtual void emit_vault_changed() = 0;
  // Shows or hides the tray icon when one exists; no tray is not an error.
  virtual Result<void> set_tray_visible(bool visible) = 0;
  // Asks the quick window, when it exists, to close (which hides it).
  virtual void close_quick_window() = 0;
  // Takes `key` (a text parse_hotkey accepts, or empty for none) as the global key of the
  // quick window, in place of the previous one. Whether the desktop lets the program have
  // it is the platform's to tell the user; it is not the caller's error.
  virtual void set_global_hotkey(const std::string& key) { (void)key; }
  // The language of the settings, which the desktop's own windows, menus and dialogs
  // speak from now on, as the page does.
  virtual void set_language(Language language) { (void)language; }
  // Brings the main window to the front.
  virtual void show_main_window() = 0;
  // Opens a URL in the default browser (by default through xdg-open), or a folder in the
  // file manager.
  virtual Result<void> open_url(const std::string& url);
  virtual Result<void> open_folder(const std::filesystem::path& folder) = 0;
  // Native pickers; nullopt when the user cancels.
  virtual Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title) = 0;
  virtual Result<std::optional<std::filesystem::path>> pick_save_file(
      const std::string& default_name) = 0;
  // Runs a program with an argument vector (never through a shell) and answers what it
  // wrote to standard output. By default the program really runs; tests script it.
  virtual Result<std::string> run_command(const std::string& program,
                                          const std::vector<std::string>& args);
  // Whether the program's own updater can replace this copy of the program; without an
  // updater (or for a copy the system's package manager owns) the user updates from the
  // downloads page.
  virtual bool update_supported() const { return false; }
};

}  // namespace tessary
