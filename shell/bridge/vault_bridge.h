#pragma once
// The one object the page talks to, over QWebChannel: the desktop program publishes it to
// its web views, the page harness over a WebSocket. Each invocation runs on the bridge's
// own thread pool, so a sync waiting on the network never delays another invocation.

#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <string>

#include "core/base/result.h"
#include "core/command/snapshot_updates.h"

namespace tessary {

class AppState;

class VaultBridge : public QObject {
  Q_OBJECT
 public:
  explicit VaultBridge(AppState& app, QObject* parent = nullptr);
  ~VaultBridge() override;

  // Runs vault(action, payload). payload is JSON text (empty means null). The answer is a
  // JSON envelope: {"ok":<result>} on success, {"error":"<text>"} on failure.
  Q_INVOKABLE QFuture<QString> vault(const QString& action, const QString& payload);

  // For an action whose result is the snapshot: runs it and answers only what changed
  // since the copy numbered `since` that the page `window` holds (0: it holds none), as
  // SnapshotUpdates describes. Pages use this; the `vault` contract stays as it is.
  // The update also says which changes it covers: "covers" (every change numbered up to
  // it) and "own" (the changes the action itself made), so a page skips the refresh that
  // their vaultChanged would otherwise cause.
  Q_INVOKABLE QFuture<QString> vaultUpdate(const QString& window, double since,
                                           const QString& action, const QString& payload);

  // Safe from any thread: numbers the change and delivers vaultChanged(number) on the
  // bridge's own thread.
  void notify_vault_changed();

  // Waits for every running invocation (for a clean exit).
  void wait_for_invocations();

 signals:
  void vaultChanged(double change);

 private:
  AppState& app_;
  SnapshotUpdates updates_;
  std::atomic<uint64_t> changes_{0};  // changes announced so far
  QThreadPool pool_;
};

// The envelope for one result, as the page expects it.
QString envelope_ok(const std::string& json);
QString envelope_error(const std::string& text);
// {"ok":<json>} or {"error":"<text>"}; a Result<void> answers {"ok":true}.
QString envelope(const Result<std::string>& json);
QString envelope(const Result<void>& done);

}  // namespace tessary
