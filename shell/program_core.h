#pragma once
// What the desktop program and the page harness both are: the vault of one data folder
// with the state the core keeps, the updater, and the two objects the page talks to,
// published on one QWebChannel and torn down in one safe order. Windows, tray and global
// key (the program) and the WebSocket transport (the harness) are each one's own, so this
// piece needs Qt's core and WebChannel only.

#include <QWebChannel>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/base/result.h"
#include "core/update/updater.h"

namespace tessary {

class AppState;
class HttpClient;
class LibraryBuild;
class Platform;
class SyncLoop;
class UpdaterBridge;
class VaultBridge;

struct ProgramCoreConfig {
  std::filesystem::path data_dir;  // the vault's folder
  UpdaterConfig updater;
  // The client the updater asks; the one the vault syncs through (null: it never syncs).
  std::shared_ptr<HttpClient> update_client;
  std::shared_ptr<HttpClient> sync_client;
};

class ProgramCore {
 public:
  // The names under which the page finds the two objects on its channel.
  static constexpr const char* kVaultObjectName = "vault";
  static constexpr const char* kUpdaterObjectName = "updater";

  // Opens the vault of `config.data_dir` over `platform`, which outlives the answer.
  // `restart` runs when the page asks for a restart after installing an update.
  static Result<std::unique_ptr<ProgramCore>> open(ProgramCoreConfig config, Platform& platform,
                                                   std::function<void()> restart);
  ~ProgramCore();

  AppState& app() { return *app_; }
  VaultBridge& bridge() { return *bridge_; }
  const Updater& updater() const { return *updater_; }

  // Publishes both objects on `channel`; before the pages load.
  void publish(QWebChannel& channel);
  // The background sync: a run now, then 30 seconds after each run ends.
  void start_sync();
  // A sync run now rather than at the end of the pause (a sign-in has just completed).
  void sync_soon();
  // At exit, before anything the invocations use goes away: requests in flight are cut
  // short, the background sync stops, and every invocation of either object ends.
  void shut_down();

 private:
  ProgramCore() = default;

  std::unique_ptr<AppState> app_;
  std::unique_ptr<Updater> updater_;
  std::unique_ptr<VaultBridge> bridge_;
  std::unique_ptr<UpdaterBridge> updater_bridge_;
  std::unique_ptr<LibraryBuild> library_build_;
  std::unique_ptr<SyncLoop> sync_;
};

}  // namespace tessary
