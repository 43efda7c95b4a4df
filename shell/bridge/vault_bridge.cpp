#include "shell/bridge/vault_bridge.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

#include "core/backup/restore.h"
#include "core/base/json_writer.h"
#include "core/command/app_state.h"
#include "core/command/snapshot.h"
#include "core/store/tag_separators.h"

namespace tessary {

namespace {
// An answer this long (a whole snapshot is tens of megabytes, in several copies on its way
// to the page) is followed by handing the memory freed since back to the system, which
// the allocator would otherwise keep for good.
constexpr size_t kLargeAnswer = 1 << 20;
}  // namespace

VaultBridge::VaultBridge(AppState& app, QObject* parent) : QObject(parent), app_(app) {
  // Enough threads that long network waits (sync, sign-in) never starve the page's calls.
  pool_.setMaxThreadCount(8);
  backup_timer_.setSingleShot(true);
  backup_timer_.setInterval(3000);
  connect(&backup_timer_, &QTimer::timeout, this, [this] {
    (void)QtConcurrent::run(&pool_, [this] {
      write_backups_due();
      trim_soon();
    });
  });
  trim_timer_.setSingleShot(true);
  trim_timer_.setInterval(2000);
  connect(&trim_timer_, &QTimer::timeout, this, [] {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
  });
}

void VaultBridge::trim_soon() {
  QMetaObject::invokeMethod(
      this, [this] { trim_timer_.start(); }, Qt::QueuedConnection);
}

VaultBridge::~VaultBridge() { pool_.waitForDone(); }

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
  if (!changes.all)
    for (const std::string& id : changes.ids) w.string(id);
  w.end_array();
  w.key("state"), w.boolean(changes.state);
  w.end_object();
  return out;
}

QFuture<QString> VaultBridge::call(const QString& window, const QString& action,
                                   const QString& payload) {
  return QtConcurrent::run(&pool_, [this, w = window.toStdString(), a = action.toStdString(),
                                    p = payload.toStdString()] {
    QString answer = envelope(run({.action = a, .payload = p, .window = w}));
    if (static_cast<size_t>(answer.size()) > kLargeAnswer) trim_soon();
    return answer;
  });
}

QFuture<QString> VaultBridge::vault(const QString& action, const QString& payload) {
  return call(QString(), action, payload);
}

QFuture<QString> VaultBridge::vaultUpdate(const QString& window, double since,
                                          const QString& action, const QString& payload) {
  std::string w = window.toStdString();
  std::string a = action.toStdString();
  std::string p = payload.toStdString();
  const uint64_t base = since >= 1 ? static_cast<uint64_t>(since) : 0;
  return QtConcurrent::run(
      &pool_, [this, w = std::move(w), base, a = std::move(a), p = std::move(p)] {
        // Every change announced before the action started is in the snapshot built after
        // it, and so is the change the action itself made.
        const uint64_t covers = announced_.load();
        auto done = call_vault(app_, {.action = a,
                                      .payload = p,
                                      .window = w.empty() ? std::string_view("page") : w,
                                      .defer_backups = defer_backups_});
        if (!done) return envelope_error(done.take_error());
        if (defer_backups_) backups_may_be_due();
        const uint64_t own = announce(done->changes, w);
        // The snapshot's own action answers it; every other action that answers a window
        // with its changes answers everyone else with the snapshot.
        if (a != "snapshot" && done->json.rfind("{\"changes\":", 0) != 0)
          return envelope_error(fail(ErrorCode::NotASnapshotAction));
        auto parts = build_snapshot_parts(app_, SnapshotForm::Codes);
        if (!parts) return envelope_error(parts.take_error());
        std::string mark = "\"covers\":" + std::to_string(covers) + ",\"own\":[";
        if (own) mark += std::to_string(own);
        mark += "],";
        std::string update = updates_.update_for(w, base, *parts, mark);
        if (update.size() <= kLargeAnswer) return envelope_ok(update);
        trim_soon();
        if (!handed_) return envelope_ok(update);
        const QString path = handed_->keep(std::move(update));
        return envelope_ok("{\"fetch\":" + json_quote(path.toStdString()) + "}");
      });
}

QFuture<QString> VaultBridge::restorePreview(const QString& payload) {
  std::string p = payload.toStdString();
  return QtConcurrent::run(&pool_, [this, p = std::move(p)]() -> QString {
    auto store = app_.lock_store();
    if (!store) return envelope_error(store.take_error());
    auto owner = (*store)->current_owner();
    if (!owner) return envelope_error(owner.take_error());
    return envelope(preview_restore(**store, *owner, p));
  });
}

QString VaultBridge::rules() const {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("tag_separators"), w.begin_array();
  for (std::string_view separator : kTagSeparators) w.string(separator);
  w.end_array();
  w.end_object();
  return QString::fromUtf8(out);
}

Result<std::string> VaultBridge::run(VaultCall call) {
  call.defer_backups = defer_backups_;
  auto done = call_vault(app_, call);
  if (defer_backups_) backups_may_be_due();
  if (!done) return done.take_error();
  announce(done->changes, call.window);
  return std::move(done->json);
}

uint64_t VaultBridge::announce(const Changes& changes, std::string_view window) {
  if (!changes.any()) return 0;
  const uint64_t n = ++announced_;
  QString change = QString::fromStdString(change_json(n, window, changes));
  QMetaObject::invokeMethod(
      this, [this, change = std::move(change)] { emit vaultChanged(change); },
      Qt::QueuedConnection);
  return n;
}

void VaultBridge::defer_automatic_backups() { defer_backups_ = true; }

void VaultBridge::hand_large_answers_to(HandedAnswers* answers) { handed_ = answers; }

void VaultBridge::backups_may_be_due() {
  if (!app_.automatic_backups.any_due()) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Three quiet seconds after the last change, but never more than thirty after the
        // first: a user saving as they go does not wait for a backup between saves.
        if (!backup_timer_.isActive()) first_due_.start();
        if (first_due_.elapsed() < 30000) backup_timer_.start();
      },
      Qt::QueuedConnection);
}

void VaultBridge::write_backups_due() {
  Changes changed;
  changed.state = app_.automatic_backups.run_due(app_);  // a warning came or went
  announce(changed);
}

void VaultBridge::wait_for_invocations() {
  pool_.waitForDone();
  backup_timer_.stop();
  write_backups_due();
}

}  // namespace tessary
