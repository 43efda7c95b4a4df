#include "shell/bridge/vault_bridge.h"

#include <optional>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

#include "core/backup/restore.h"
#include "core/base/json_writer.h"
#include "core/command/app_state.h"
#include "core/command/snapshot.h"
#include "core/command/vault_command.h"
#include "core/store/page_rules.h"

namespace tessary {

namespace {
// An answer this long (a whole snapshot is tens of megabytes, in several copies on its way
// to the page) is followed by handing the memory freed since back to the system, which
// the allocator would otherwise keep for good.
constexpr size_t kLargeAnswer = 1 << 20;

// The changes the action running on this thread announces, while a page's action runs.
thread_local std::vector<uint64_t>* own_changes = nullptr;
}  // namespace

VaultBridge::VaultBridge(AppState& app, QObject* parent) : QObject(parent), app_(app) {
  // Enough threads that long network waits (sync, sign-in) never starve the page's calls.
  pool_.setMaxThreadCount(8);
  backup_timer_.setSingleShot(true);
  backup_timer_.setInterval(3000);
  connect(&backup_timer_, &QTimer::timeout, this, [this] {
    (void)QtConcurrent::run(&pool_, [this] {
      if (backups_.run_due(app_)) notify_vault_changed();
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

QFuture<QString> VaultBridge::vault(const QString& action, const QString& payload) {
  std::string a = action.toStdString();
  std::string p = payload.toStdString();
  return QtConcurrent::run(&pool_, [this, a = std::move(a), p = std::move(p)] {
    QString answer = envelope(run_vault(a, p));
    if (static_cast<size_t>(answer.size()) > kLargeAnswer) trim_soon();
    return answer;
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
        SnapshotCapture capture;  // the answer's snapshot, already taken apart
        auto snapshot = run_vault(a, p);
        own_changes = nullptr;
        if (!snapshot) return envelope_error(snapshot.take_error());
        if (!capture.parts) return envelope_error(fail(ErrorCode::NotASnapshotAction));
        std::string mark = "\"covers\":" + std::to_string(covers) + ",\"own\":[";
        for (size_t i = 0; i < own.size(); ++i) mark += (i ? "," : "") + std::to_string(own[i]);
        mark += "],";
        std::string update = updates_.update_for(w, base, *capture.parts, mark);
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

QString VaultBridge::rules() const { return QString::fromUtf8(page_rules_json()); }

void VaultBridge::notify_vault_changed() {
  const uint64_t change = ++changes_;
  if (own_changes) own_changes->push_back(change);
  QMetaObject::invokeMethod(
      this, [this, change] { emit vaultChanged(static_cast<double>(change)); },
      Qt::QueuedConnection);
}

void VaultBridge::defer_automatic_backups() { defer_backups_ = true; }

void VaultBridge::hand_large_answers_to(HandedAnswers* answers) { handed_ = answers; }

Result<std::string> VaultBridge::run_vault(const std::string& action, const std::string& payload) {
  std::optional<Result<std::string>> answer;
  run_deferring_backups([&] { answer.emplace(tessary::vault(app_, action, payload)); });
  return std::move(*answer);
}

void VaultBridge::run_deferring_backups(const std::function<void()>& work) {
  if (!defer_backups_) {
    work();
    return;
  }
  {
    AutomaticBackups::Deferral deferral(backups_);
    work();
  }
  if (backups_.any_due()) {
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
}

void VaultBridge::wait_for_invocations() {
  pool_.waitForDone();
  backup_timer_.stop();
  (void)backups_.run_due(app_);
}

}  // namespace tessary
