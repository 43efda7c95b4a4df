#pragma once
// The one object the page talks to, over QWebChannel: the desktop program publishes it to
// its web views, the page harness over a WebSocket. Each invocation runs on the bridge's
// own thread pool, so a sync waiting on the network never delays another invocation.

#include <QElapsedTimer>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <functional>
#include <string>

#include "core/base/result.h"
#include "core/command/automatic_backups.h"
#include "core/command/snapshot_updates.h"
#include "shell/bridge/handed_answers.h"

namespace tessary {

class AppState;

class VaultBridge : public QObject {
  Q_OBJECT
  // The core's rules that the page applies as the user types, as JSON (page_rules_json):
  // {"tag_separators":[...],"limits":{"title":200,"body":50000,"tags":20,"tag":50}}.
  Q_PROPERTY(QString rules READ rules CONSTANT)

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

  // The core's preview of a restore of `payload` (preview_restore), for the current owner.
  Q_INVOKABLE QFuture<QString> restorePreview(const QString& payload);

  QString rules() const;

  // Safe from any thread: numbers the change and delivers vaultChanged(number) on the
  // bridge's own thread.
  void notify_vault_changed();

  // From now on the automatic backup of the snapshots the pages' calls build is written
  // on the bridge's pool once the calls pause for three seconds (at most thirty after the
  // first), not inside them (see AutomaticBackups); a changed warning is announced as a
  // change.
  // Set before the pages load.
  void defer_automatic_backups();

  // Runs `work` on the calling thread with the automatic backup deferred as the pages'
  // calls defer it, once defer_automatic_backups has been called (for the background
  // sync's maintenance step).
  void run_deferring_backups(const std::function<void()>& work);

  // From now on a whole snapshot that vaultUpdate answers is kept in `answers` and the
  // answer says where the page fetches it: {"ok":{"fetch":"<path>"}}. Set before the
  // pages load; `answers` outlives the bridge.
  void hand_large_answers_to(HandedAnswers* answers);

  // Waits for every running invocation and writes the backups still due (for a clean exit).
  void wait_for_invocations();

 signals:
  void vaultChanged(double change);

 private:
  // vault(action, payload), its automatic backup deferred when the program asked for that.
  Result<std::string> run_vault(const std::string& action, const std::string& payload);
  // Hands the memory freed by a large answer back to the system once the answer has gone.
  void trim_soon();

  AppState& app_;
  SnapshotUpdates updates_;
  std::atomic<uint64_t> changes_{0};  // changes announced so far
  QThreadPool pool_;
  bool defer_backups_ = false;
  HandedAnswers* handed_ = nullptr;
  AutomaticBackups backups_;
  QTimer backup_timer_;
  QElapsedTimer first_due_;  // since the first backup due of those the timer waits for
  QTimer trim_timer_;
};

// The envelope for one result, as the page expects it.
QString envelope_ok(const std::string& json);
QString envelope_error(const Error& error);
// {"ok":<json>} or {"error":"<text>"}; a Result<void> answers {"ok":true}.
QString envelope(const Result<std::string>& json);
QString envelope(const Result<void>& done);

}  // namespace tessary
