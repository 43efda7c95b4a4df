#include "shell/bridge/updater_bridge.h"

#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

#include "core/update/updater.h"
#include "shell/bridge/vault_bridge.h"

namespace tessary {

namespace {

QString envelope(const Result<void>& r) {
  return r ? envelope_ok("true") : envelope_error(r.error());
}

}  // namespace

UpdaterBridge::UpdaterBridge(Updater& updater, std::function<void()> restart, QObject* parent)
    : QObject(parent), updater_(updater), restart_(std::move(restart)) {
  pool_.setMaxThreadCount(2);
}

UpdaterBridge::~UpdaterBridge() { pool_.waitForDone(); }

QFuture<QString> UpdaterBridge::check(int timeoutMs) {
  const auto timeout = std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 15000);
  return QtConcurrent::run(&pool_, [this, timeout] {
    auto r = updater_.check(timeout);
    return r ? envelope_ok(*r) : envelope_error(r.error());
  });
}

QFuture<QString> UpdaterBridge::download(qint64 handle) {
  return QtConcurrent::run(&pool_, [this, handle] {
    return envelope(updater_.download(static_cast<uint64_t>(handle)));
  });
}

QFuture<QString> UpdaterBridge::install(qint64 handle) {
  return QtConcurrent::run(&pool_, [this, handle] {
    return envelope(updater_.install(static_cast<uint64_t>(handle)));
  });
}

QFuture<QString> UpdaterBridge::release(qint64 handle) {
  return QtConcurrent::run(&pool_, [this, handle] {
    return envelope(updater_.release(static_cast<uint64_t>(handle)));
  });
}

QString UpdaterBridge::restart() {
  // After the answer has gone out, so the page is not left waiting on a closing channel.
  QMetaObject::invokeMethod(this, [this] { restart_(); }, Qt::QueuedConnection);
  return envelope_ok("true");
}

void UpdaterBridge::wait_for_invocations() { pool_.waitForDone(); }

}  // namespace tessary
