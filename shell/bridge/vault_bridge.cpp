#include "shell/bridge/vault_bridge.h"

#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

#include "core/base/json_writer.h"
#include "core/command/vault_command.h"

namespace tessary {

namespace {
// The changes the action running on this thread announces, while a page's action runs.
thread_local std::vector<uint64_t>* own_changes = nullptr;
}  // namespace

VaultBridge::VaultBridge(AppState& app, QObject* parent) : QObject(parent), app_(app) {
  // Enough threads that long network waits (sync, sign-in) never starve the page's calls.
  pool_.setMaxThreadCount(8);
}

VaultBridge::~VaultBridge() { pool_.waitForDone(); }

QString envelope_ok(const std::string& json) { return QString::fromUtf8("{\"ok\":" + json + "}"); }

QString envelope_error(const std::string& text) {
  return QString::fromUtf8("{\"error\":" + json_quote(text) + "}");
}

QString envelope(const Result<std::string>& json) {
  return json ? envelope_ok(*json) : envelope_error(json.error());
}

QString envelope(const Result<void>& done) {
  return done ? envelope_ok("true") : envelope_error(done.error());
}

QFuture<QString> VaultBridge::vault(const QString& action, const QString& payload) {
  std::string a = action.toStdString();
  std::string p = payload.toStdString();
  return QtConcurrent::run(&pool_, [this, a = std::move(a), p = std::move(p)] {
    return envelope(tessary::vault(app_, a, p));
  });
}

QFuture<QString> VaultBridge::vaultUpdate(const QString& window, double since,
                                          const QString& action, const QString& payload) {
  std::string w = window.toStdString();
  std::string a = action.toStdString();
  std::string p = payload.toStdString();
  const uint64_t base = since >= 1 ? static_cast<uint64_t>(since) : 0;
  return QtConcurrent::run(
      &pool_, [this, w = std::move(w), base, a = std::move(a), p = std::move(p)] {
        // Every change announced before the action started is in its snapshot, and so is every
        // change the action makes (announced on this thread, before the snapshot is built).
        const uint64_t covers = changes_.load();
        std::vector<uint64_t> own;
        own_changes = &own;
        auto snapshot = tessary::vault(app_, a, p);
        own_changes = nullptr;
        if (!snapshot) return envelope_error(snapshot.error());
        auto update = updates_.update_for(w, base, *snapshot);
        if (!update) return envelope_error(update.error());
        std::string mark = "{\"covers\":" + std::to_string(covers) + ",\"own\":[";
        for (size_t i = 0; i < own.size(); ++i) mark += (i ? "," : "") + std::to_string(own[i]);
        mark += "],";
        return envelope_ok(mark + update->substr(1));
      });
}

void VaultBridge::notify_vault_changed() {
  const uint64_t change = ++changes_;
  if (own_changes) own_changes->push_back(change);
  QMetaObject::invokeMethod(
      this, [this, change] { emit vaultChanged(static_cast<double>(change)); },
      Qt::QueuedConnection);
}

void VaultBridge::wait_for_invocations() { pool_.waitForDone(); }

}  // namespace tessary
