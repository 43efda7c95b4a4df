/*
 * Carries the core's desktop requests to the Qt objects that live on the UI thread. Window, tray
 * and hotkey requests are posted to that thread and return before they take effect, while a picker
 * called from a worker blocks it until the UI thread has an answer. The attached pointers are
 * tested when a request runs, so one whose target is null does nothing. At exit, a closing flag
 * and a count of waiting pickers let the UI thread serve blocked workers before it moves on.
 */
#include "shell/qt_platform.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QThread>
#include <QUrl>

#include "core/platform/process.h"
#include "core/update/updater.h"
#include "shell/bridge/vault_bridge.h"
#include "shell/global_hotkey.h"
#include "shell/tray.h"
#include "shell/windows.h"

namespace tessary {

QtPlatform::QtPlatform(QObject* parent) : QObject(parent) {}

void QtPlatform::attach(VaultBridge* bridge, Windows* windows, Tray* tray) {
  bridge_ = bridge;
  windows_ = windows;
  tray_ = tray;
}

// Posts even when the caller is already on the UI thread, so `f` runs in a later turn of the event
// loop and must own what it captures.
template <class F>
void QtPlatform::queue(F&& f) {
  QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::QueuedConnection);
}

void QtPlatform::emit_vault_changed() {
  if (bridge_) bridge_->announce({.all = true, .state = true});
}

Result<void> QtPlatform::set_tray_visible(bool visible) {
  queue([this, visible] {
    if (tray_) tray_->set_visible(visible);
  });
  // Success means only that the request was queued.
  return ok();
}

void QtPlatform::set_global_hotkey(const std::string& key) {
  // The key is copied into the lambda because the caller's string may be gone when it runs.
  queue([this, key = QString::fromStdString(key)] {
    if (hotkey_) hotkey_->set_key(key);
  });
}

void QtPlatform::set_language(Language language) {
  // Stored before the windows are told, so a save picker opened in between already has the new
  // language's title.
  language_ = language;
  auto apply = [this, language] {
    if (windows_) windows_->set_language(language);
    if (tray_) tray_->set_language(language);
  };
  if (QThread::currentThread() == thread())
    apply();
  else
    queue(apply);
}

void QtPlatform::close_quick_window() {
  queue([this] {
    if (windows_) windows_->close_quick_window();
  });
}

void QtPlatform::show_main_window() {
  queue([this] {
    if (windows_) windows_->show_main_window();
  });
}

Result<void> QtPlatform::open_folder(const std::filesystem::path& folder) {
  // As a file: URL, a folder named like an option ("-x") can never reach xdg-open as one.
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  if (ec) return fail(ec.message());
  QUrl url = QUrl::fromLocalFile(QString::fromStdString(absolute.string()));
  return spawn_detached("xdg-open", {url.toString(QUrl::FullyEncoded).toStdString()});
}

namespace {

// Tests drive the pickers of a test build through a file named by TESSARY_SCRIPTED_PICKER
// (set_picker_script): each picker call takes its first line (an empty line is "cancelled", no line
// too) and appends the dialog's title or default name to the same path plus ".log".
std::optional<std::filesystem::path> scripted_pick(const QString& script,
                                                   const std::string& asked) {
  QFile log(script + ".log");
  if (log.open(QIODevice::Append)) log.write(QByteArray::fromStdString(asked) + '\n');
  QFile file(script);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray all = file.readAll();
  file.close();
  // With "/a\n\n/b" the calls answer "/a", cancelled, "/b", and then cancelled for good, as the
  // last line without a newline empties the file.
  qsizetype end = all.indexOf('\n');
  QByteArray line = end < 0 ? all : all.left(end);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    file.write(end < 0 ? QByteArray() : all.mid(end + 1));
  if (line.isEmpty()) return std::nullopt;
  return std::filesystem::path(line.toStdString());
}

}  // namespace

// `text` is the dialog's title for a folder but the suggested name for a save.
std::optional<std::filesystem::path> QtPlatform::pick_on_ui(bool folder, const std::string& text) {
  if (!picker_script_.isEmpty()) return scripted_pick(picker_script_, text);
  const std::string_view save_title = shell_text(ShellText::SaveFileTitle, language_);
  QString chosen =
      folder ? QFileDialog::getExistingDirectory(QApplication::activeWindow(),
                                                 QString::fromStdString(text))
             : QFileDialog::getSaveFileName(
                   QApplication::activeWindow(),
                   QString::fromUtf8(save_title.data(), static_cast<qsizetype>(save_title.size())),
                   QString::fromStdString(text));
  if (chosen.isEmpty()) return std::nullopt;
  return std::filesystem::path(chosen.toStdString());
}

Result<std::optional<std::filesystem::path>> QtPlatform::pick(bool folder,
                                                              const std::string& text) {
  // A blocking queued call to one's own thread would deadlock, so the UI thread asks directly.
  if (QThread::currentThread() == thread()) return pick_on_ui(folder, text);
  std::optional<std::filesystem::path> out;
  // Counted before the closing check, so shut_down either sees this call or this call
  // sees shut_down.
  ++pickers_waiting_;
  // The flag is tested again inside the lambda, as shut_down may begin while the call is queued;
  // capturing by reference works because this frame waits.
  if (!closing_)
    QMetaObject::invokeMethod(
        this, [&] { out = closing_ ? std::nullopt : pick_on_ui(folder, text); },
        Qt::BlockingQueuedConnection);
  --pickers_waiting_;
  return out;
}

Result<std::optional<std::filesystem::path>> QtPlatform::pick_folder(const std::string& title) {
  return pick(true, title);
}

Result<std::optional<std::filesystem::path>> QtPlatform::pick_save_file(
    const std::string& default_name) {
  return pick(false, default_name);
}

void QtPlatform::shut_down() {
  // Set before the count is read, matching the opposite order in pick. The loop must keep
  // processing events, because the blocked workers' lambdas run on this very thread.
  closing_ = true;
  while (pickers_waiting_ > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// False until an updater has been set.
bool QtPlatform::update_supported() const { return updater_ && updater_->supported(); }

}  // namespace tessary
