#pragma once
// A program window: a web view that shows the page and nothing else. Whether a close
// request hides the window or ends the program is decided by its owner.

#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>

#include "shell/app_config.h"

class QWebChannel;
class QWebEngineProfile;

namespace tessary {

// Where the page's file chooser opens (the page has one: a backup to restore); empty for
// the dialog's own default.
using ChooserFolder = std::function<QString()>;

// Refuses every navigation away from the program's origin, and every new window.
class AppPage : public QWebEnginePage {
 public:
  AppPage(QWebEngineProfile* profile, QObject* parent, ChooserFolder chooser_folder = {});

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  QStringList chooseFiles(FileSelectionMode mode, const QStringList& old_files,
                          const QStringList& accepted_types) override;

 private:
  ChooserFolder chooser_folder_;
};

class AppWindow : public QWebEngineView {
 public:
  using CloseRequestHandler = std::function<void(AppWindow&)>;

  // Loads tessary://app/<address> with the shared channel; not yet shown.
  AppWindow(const config::WindowConfig& config, Language language, QWebEngineProfile* profile,
            QWebChannel* channel, CloseRequestHandler on_close_request,
            ChooserFolder chooser_folder = {});

  const QString& label() const { return label_; }
  // Titles the window in `language`.
  void set_language(Language language);

 protected:
  // Every close request (the window manager's, or the page's window.close()) goes to the
  // owner's handler; the window itself never closes on its own.
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QString label_;
  ShellText title_;
  CloseRequestHandler on_close_request_;
};

}  // namespace tessary
