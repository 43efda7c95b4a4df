#pragma once
// The one object the page talks to, over QWebChannel: the desktop program publishes it to
// its web views, the page harness over a WebSocket. Each invocation runs on the bridge's
// own thread pool, so a sync waiting on the network never delays another invocation.
//
// Every answer is a JSON envelope: {"ok":<answer>} on success, or on failure
// {"error":{"code":"<name>","en":"<text>","zh":"<text>"}}.
//
// Whatever a call or a background run changes is announced once, to every window, as
// vaultChanged(change) with change = {"n":N,"window":"<caller, or empty>","all":bool,
// "ids":[...],"state":bool}: N counts the announcements, `window` names the page whose call
// made the change (empty for a background run or a caller without a window), `all` says
// anything may have changed, `ids` the entries whose rows changed otherwise, and `state`
// that the status, settings, owner, warnings or counts did. A call that changes nothing
// announces nothing.

#include <QElapsedTimer>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/command/vault_call.h"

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

  // Runs `action` with `payload` (JSON text; empty means null) for the page `window` (a
  // name the page chose for itself), and announces what it changed, naming `window`.
  Q_INVOKABLE QFuture<QString> call(const QString& window, const QString& action,
                                    const QString& payload);

  // The same for a caller without a window: answers exactly what vault(action, payload)
  // answers the command line, the snapshot included.
  Q_INVOKABLE QFuture<QString> vault(const QString& action, const QString& payload);

  // The core's preview of a restore of `payload` (preview_restore), for the current owner.
  Q_INVOKABLE QFuture<QString> restorePreview(const QString& payload);

  QString rules() const;

  // Runs `call` on the calling thread, with the program's backup deferral, and announces
  // what it changed. For the invocations above, and for callers that are not pages (the
  // page harness's control endpoint).
  Result<std::string> run(VaultCall call);

  // Safe from any thread: numbers `changes` (made by the call of `window`; empty for
  // background work) and delivers them as vaultChanged on the bridge's own thread, unless
  // they are empty. Answers the number given, or 0 for none.
  uint64_t announce(const Changes& changes, std::string_view window = {});

  // From now on the automatic backup of every call is noted due instead of written, and
  // written on the bridge's pool once the calls pause for three seconds (at most thirty
  // after the first); a warning it changes is announced. Set before the pages load.
  void defer_automatic_backups();
  bool defers_backups() const;
  // After background work that ran with the deferral: starts the wait for the backups due.
  void backups_may_be_due();

  // Waits for every running invocation and writes the backups still due (for a clean exit).
  void wait_for_invocations();

 signals:
  void vaultChanged(const QString& change);

 private:
  // Writes the automatic backups noted due, and announces a warning they changed.
  void write_backups_due();

  AppState& app_;
  std::atomic<uint64_t> announced_{0};  // changes announced so far
  QThreadPool pool_;
  QTimer backup_timer_;
  QElapsedTimer first_due_;  // since the first backup due of those the timer waits for
};

// The envelope for one result, as the page expects it.
QString envelope_ok(const std::string& json);
QString envelope_error(const Error& error);
// {"ok":<json>} or {"error":{"code","en","zh"}}; a Result<void> answers {"ok":true}.
QString envelope(const Result<std::string>& json);
QString envelope(const Result<void>& done);

// The JSON of one announcement: {"n","window","all","ids","state"}.
std::string change_json(uint64_t n, std::string_view window, const Changes& changes);

}  // namespace tessary
