/*
 * Answers the page's updater calls without holding up the thread they arrive on. The four update
 * operations go through one helper, which runs them on a private pool and turns the result into an
 * envelope there, while the caller gets a future. A restart is answered at once and carried out
 * later from the event loop.
 */
#include "shell/bridge/updater_bridge.h"

#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

#include "core/update/updater.h"
#include "shell/bridge/vault_bridge.h"

namespace tessary {

UpdaterBridge::UpdaterBridge(Updater& updater, std::function<void()> restart, QObject* parent)
    : QObject(parent), updater_(updater), restart_(std::move(restart)) {
  // Two operations can run side by side; a third waits in the pool's queue.
  pool_.setMaxThreadCount(2);
}

// Operations still queued or running use this object and its updater_, so they must finish before
// the bridge is gone.
UpdaterBridge::~UpdaterBridge() { pool_.waitForDone(); }

template <class Operation>
QFuture<QString> UpdaterBridge::on_pool(Operation operation) {
  return QtConcurrent::run(&pool_,
                           [operation = std::move(operation)] { return envelope(operation()); });
}

QFuture<QString> UpdaterBridge::check(int timeoutMs) {
  // Zero or a negative value means 15 seconds.
  const auto timeout = std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 15000);
  return on_pool([this, timeout] { return updater_.check(timeout); });
}

QFuture<QString> UpdaterBridge::download(qint64 handle) {
  return on_pool([this, handle] { return updater_.download(static_cast<uint64_t>(handle)); });
}

QFuture<QString> UpdaterBridge::install(qint64 handle) {
  return on_pool([this, handle] { return updater_.install(static_cast<uint64_t>(handle)); });
}

QFuture<QString> UpdaterBridge::release(qint64 handle) {
  return on_pool([this, handle] { return updater_.release(static_cast<uint64_t>(handle)); });
}

QString UpdaterBridge::restart() {
  // After the answer has gone out, so the page is not left waiting on a closing channel.
  QMetaObject::invokeMethod(
      this, [this] { restart_(); }, Qt::QueuedConnection);
  return envelope_ok("true");
}

QString UpdaterBridge::version() const {
  return QString::fromStdString(updater_.current_version());
}

void UpdaterBridge::wait_for_invocations() { pool_.waitForDone(); }

}  // namespace tessary
