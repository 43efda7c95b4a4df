#pragma once
// The desktop program from start to exit: the shell facilities, the application built
// from the configuration (the main window), the setup step, the event loop and a clean
// exit. Members are declared in the order they must be torn down in reverse.

#include <QStringList>
#include <QThreadPool>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <filesystem>
#include <memory>
#include <string>

#include "core/base/result.h"
#include "shell/deep_links.h"
#include "shell/page_scheme.h"
#include "shell/program_core.h"
#include "shell/qt_platform.h"

namespace tessary {

class Announcer;
class GlobalHotkey;
class SingleInstance;
class Tray;
class Windows;

// What differs from build to build of the program.
struct BuildInfo {
  std::string version;
  std::string update_public_key;     // base64 of a minisign public key file; may be empty
  std::filesystem::path executable;  // the program file, as it was at start
  // Test builds only: the pickers answer from the file TESSARY_SCRIPTED_PICKER names.
  bool scripted_pickers = false;
  // The launch's startup-notification id (DESKTOP_STARTUP_ID); may be empty.
  QString startup_id;
};

class Program {
 public:
  // `instance` has already claimed the primary role; `args` are the launch's arguments.
  Program(SingleInstance& instance, QStringList args, BuildInfo build);
  ~Program();

  // Builds the application: the page's origin, the shared channel, the main window.
  Result<void> build();
  // The setup step: store, settings, AppState, tray, deep links, background sync.
  Result<void> setup();
  // Runs the event loop; answers the exit code after a clean tear-down.
  int run();
  // Whether the page asked for a restart (after installing an update): the caller starts
  // the program file again once everything of this run has been torn down.
  bool restart_requested() const { return restart_requested_; }

 private:
  void on_second_launch(const QStringList& args, const QString& startup_id);
  bool main_hides_on_close();

  SingleInstance& instance_;
  QStringList args_;
  BuildInfo build_;
  bool restart_requested_ = false;
  DeepLinks deep_links_;
  QtPlatform platform_;
  PageSchemeHandler scheme_handler_;
  PageRequestGuard request_guard_;
  std::unique_ptr<QWebEngineProfile> profile_;
  QWebChannel channel_;
  std::unique_ptr<Windows> windows_;
  std::unique_ptr<ProgramCore> core_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<GlobalHotkey> hotkey_;
  std::unique_ptr<Announcer> announcer_;
  QThreadPool tasks_;  // sign-in completions
};

}  // namespace tessary
