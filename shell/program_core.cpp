#include "shell/program_core.h"

#include <optional>

#include "core/command/app_state.h"
#include "core/command/library_build.h"
#include "core/command/sync_loop.h"
#include "core/net/http_client.h"
#include "core/store/vault_store.h"
#include "shell/bridge/updater_bridge.h"
#include "shell/bridge/vault_bridge.h"

namespace tessary {

Result<std::unique_ptr<ProgramCore>> ProgramCore::open(ProgramCoreConfig config, Platform& platform,
                                                       std::function<void()> restart) {
  TRY_ASSIGN(VaultStore store, open_store(config.data_dir));
  std::unique_ptr<ProgramCore> core(new ProgramCore);
  core->updater_ = std::make_unique<Updater>(std::move(config.updater), config.update_client);
  core->app_ =
      std::make_unique<AppState>(std::move(store), platform, std::move(config.sync_client));
  core->bridge_ = std::make_unique<VaultBridge>(*core->app_);
  core->updater_bridge_ = std::make_unique<UpdaterBridge>(*core->updater_, std::move(restart));
  // The first screen is answered from the store's listing while the library's index is
  // read behind it; once whole, the windows ask again for what changed with it (the
  // damaged rows' warning).
  VaultBridge* bridge = core->bridge_.get();
  core->library_build_ =
      std::make_unique<LibraryBuild>(*core->app_, [bridge] { bridge->announce({.state = true}); });
  core->library_build_->start();
  // Made here, started later: a sign-in completing before the start may already ask for a run.
  core->sync_ = std::make_unique<SyncLoop>(*core->app_);
  return core;
}

ProgramCore::~ProgramCore() = default;

void ProgramCore::publish(QWebChannel& channel) {
  channel.registerObject(kVaultObjectName, bridge_.get());
  channel.registerObject(kUpdaterObjectName, updater_bridge_.get());
}

namespace {

// A number that moves whenever an entry may have changed; nullopt when the store cannot say.
std::optional<uint64_t> entries_generation(AppState& app) {
  auto store = app.lock_store();
  if (!store) return std::nullopt;
  auto generation = app.entry_texts.generation(**store);
  return generation ? std::optional(*generation) : std::nullopt;
}

}  // namespace

void ProgramCore::start_sync() {
  sync_->wrap_runs([this](const auto& run) {
    // A run answers nothing; what it pulled or purged shows as entries that moved on, and
    // is announced to every window. Its status goes out as it changes, through Platform.
    const auto before = entries_generation(*app_);
    if (!bridge_->defers_backups()) {
      run();
    } else {
      // Its maintenance step leaves the daily backup to the bridge, as the pages' calls do.
      run();
      bridge_->backups_may_be_due();
    }
    const auto after = entries_generation(*app_);
    bridge_->announce({.all = !before || !after || *before != *after});
  });
  sync_->start();
}

void ProgramCore::sync_soon() { sync_->run_soon(); }

void ProgramCore::shut_down() {
  if (app_->client) app_->client->abort_all();
  if (sync_) sync_->stop();
  library_build_->stop();
  bridge_->wait_for_invocations();
  updater_bridge_->wait_for_invocations();
}

}  // namespace tessary
