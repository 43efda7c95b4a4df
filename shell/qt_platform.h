#pragma once
// The core's desktop facilities over Qt.
//
// Deadlock rule: the core calls set_tray_visible, set_global_hotkey, close_quick_window,
// show_main_window, open_url and open_folder from worker threads while holding the store lock, and
// the main window's close handler takes the store lock on the UI thread. So none of those calls
// ever waits for the UI thread: window and tray requests are queued to it, openers are
// started directly with an argument vector. Only the pickers, which the core calls
// without the store lock, block their worker until the dialog on the UI thread closes.
// With that rule the UI thread's wait for the store lock is always short and finite.

#include <QObject>
#include <QString>
#include <atomic>

#include "core/platform/platform.h"

namespace tessary {

class GlobalHotkey;
class VaultBridge;
class Windows;
class Tray;
class Updater;

class QtPlatform : public QObject, public Platform {
 public:
  // Lives on the UI thread.
  explicit QtPlatform(QObject* parent = nullptr);

  // UI thread, before any invocation can run. Any of them may stay null.
  void attach(VaultBridge* bridge, Windows* windows, Tray* tray);
  // UI thread, before any invocation can run.
  void set_hotkey(GlobalHotkey* hotkey) { hotkey_ = hotkey; }
  // UI thread, before any invocation can run.
  void set_updater(const Updater* updater) { updater_ = updater; }
  // Test builds: the pickers take their answers from this file instead of showing a dialog
  // (see scripted_pick); an empty path shows the real dialogs.
  void set_picker_script(QString path) { picker_script_ = std::move(path); }

  // At exit, before waiting for the bridge's invocations: pickers answer "cancelled"
  // from now on, and pickers already waiting for the UI thread are served.
  void shut_down();

  void emit_vault_changed() override;
  Result<void> set_tray_visible(bool visible) override;
  void set_global_hotkey(const std::string& key) override;
  // On the UI thread it applies at once (the start-up's settings); from a worker it is
  // queued like the other window requests.
  void set_language(Language language) override;
  void close_quick_window() override;
  void show_main_window() override;
  Result<void> open_folder(const std::filesystem::path& folder) override;
  Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title) override;
  Result<std::optional<std::filesystem::path>> pick_save_file(
      const std::string& default_name) override;
  bool update_supported() const override;

 private:
  template <class F>
  void queue(F&& f);
  // Runs a picker on the UI thread and waits for it.
  Result<std::optional<std::filesystem::path>> pick(bool folder, const std::string& text);
  std::optional<std::filesystem::path> pick_on_ui(bool folder, const std::string& text);

  QString picker_script_;
  VaultBridge* bridge_ = nullptr;
  Windows* windows_ = nullptr;
  Tray* tray_ = nullptr;
  GlobalHotkey* hotkey_ = nullptr;
  const Updater* updater_ = nullptr;
  std::atomic<bool> closing_{false};
  // The save picker's title speaks it.
  std::atomic<Language> language_{Language::Chinese};
  std::atomic<int> pickers_waiting_{0};
};

}  // namespace tessary
