/*
 * Carries page calls to the core and their results back. An invocation runs on the pool through
 * run, which calls the vault, looks for due backups, announces the changes and leaves the answer
 * to be wrapped in an envelope. Signals and the backup timer belong to the bridge's own thread, so
 * pool threads reach them by queued calls. The timer in turn sends the backup writing back to the
 * pool.
 */
#include "shell/bridge/vault_bridge.h"

#include <QMetaObject>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <QtConcurrent/QtConcurrentRun>

#include "core/backup/restore.h"
#include "core/base/json_writer.h"
#include "core/command/app_state.h"
#include "core/store/page_rules.h"

namespace tessary {

VaultBridge::VaultBridge(AppState& app, QObject* parent) : QObject(parent), app_(app) {
  // Enough threads that long network waits (sync, sign-in) never starve the page's calls.
  pool_.setMaxThreadCount(8);
  backup_timer_.setSingleShot(true);
  backup_timer_.setInterval(3000);
  connect(&backup_timer_, &QTimer::timeout, this, [this] {
    (void)QtConcurrent::run(&pool_, [this] { write_backups_due(); });
  });
}

VaultBridge::~VaultBridge() { pool_.waitForDone(); }

// The answer is pasted in unescaped, so json must already be a JSON text: [1] becomes {"ok":[1]}.
QString envelope_ok(const std::string& json) { return QString::fromUtf8("{\"ok\":" + json + "}"); }

QString envelope_error(const Error& error) {
  std::string out = "{\"error\":";
  JsonWriter w(out);
  write_user_error(w, error);
  return QString::fromUtf8(out + "}");
}

QString envelope(const Result<std::string>& json) {
  return json ? envelope_ok(*json) : envelope_error(json.take_error());
}

QString envelope(const Result<void>& done) {
  return done ? envelope_ok("true") : envelope_error(done.take_error());
}

std::string change_json(uint64_t n, std::string_view window, const Changes& changes) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("n"), w.integer(static_cast<int64_t>(n));
  w.key("window"), w.string(window);
  w.key("all"), w.boolean(changes.all);
  w.key("ids"), w.begin_array();
  // With all set the ids say nothing more, so the array is written empty.
  if (!changes.all)
    for (const std::string& id : changes.ids) w.string(id);
  w.end_array();
  w.key("state"), w.boolean(changes.state);
  w.end_object();
  return out;
}

QFuture<QString> VaultBridge::call(const QString& window, const QString& action,
                                   const QString& payload) {
  // The texts are converted first and owned by the task, which can still be running after this
  // function has returned.
  return QtConcurrent::run(&pool_, [this, w = window.toStdString(), a = action.toStdString(),
                                    p = payload.toStdString()] {
    return envelope(run({.action = a, .payload = p, .window = w}));
  });
}

QFuture<QString> VaultBridge::vault(const QString& action, const QString& payload) {
  return call(QString(), action, payload);
}

QFuture<QString> VaultBridge::restorePreview(const QString& payload) {
  std::string p = payload.toStdString();
  return QtConcurrent::run(&pool_, [this, p = std::move(p)]() -> QString {
    // store is held until the preview is built, since the owner and the preview are both read
    // through it.
    auto store = app_.lock_store();
    if (!store) return envelope_error(store.take_error());
    auto owner = (*store)->current_owner();
    if (!owner) return envelope_error(owner.take_error());
    return envelope(preview_restore(**store, *owner, p));
  });
}

QString VaultBridge::rules() const { return QString::fromUtf8(page_rules_json()); }

Result<std::string> VaultBridge::run(VaultCall call) {
  call.caller_announces = true;
  auto done = call_vault(app_, call);
  // Stands before the failure check, so backups already noted due start their wait even when this
  // call fails.
  if (app_.automatic_backups.deferred()) backups_may_be_due();
  if (!done) return done.take_error();
  announce(done->changes, call.window);
  return std::move(done->json);
}

uint64_t VaultBridge::announce(const Changes& changes, std::string_view window) {
  if (!changes.any()) return 0;
  // Atomic because pool threads announce at the same time; counting starts at 1, which leaves 0 to
  // mean that nothing was announced.
  const uint64_t n = ++announced_;
  QString change = QString::fromStdString(change_json(n, window, changes));
  QMetaObject::invokeMethod(
      this, [this, change = std::move(change)] { emit vaultChanged(change); },
      Qt::QueuedConnection);
  return n;
}

void VaultBridge::defer_automatic_backups() { app_.automatic_backups.defer(); }

bool VaultBridge::defers_backups() const { return app_.automatic_backups.deferred(); }

void VaultBridge::backups_may_be_due() {
  if (!app_.automatic_backups.any_due()) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Three quiet seconds after the last change, but never more than thirty after the
        // first: a user saving as they go does not wait for a backup between saves.
        if (!backup_timer_.isActive()) first_due_.start();
        // Starting a running timer sets it back to its full three seconds: changes at 0, 2 and 4 s
        // put the writing at 7 s. Once thirty seconds have passed the timer is left to run out.
        if (first_due_.elapsed() < 30000) backup_timer_.start();
      },
      Qt::QueuedConnection);
}

void VaultBridge::write_backups_due() {
  Changes changed;
  changed.state = app_.automatic_backups.run_due(app_);  // a warning came or went
  announce(changed);
#ifdef __GLIBC__
  // A backup reads the whole library and writes it out twice; the allocator keeps what it
  // freed on this pool thread's arena for good unless told to hand it back.
  malloc_trim(0);
#endif
}

void VaultBridge::wait_for_invocations() {
  // Calls finish first, since each may note another backup due. What is due is then written on the
  // calling thread instead of waiting for the timer.
  pool_.waitForDone();
  backup_timer_.stop();
  write_backups_due();
}

}  // namespace tessary
