#include "shell/windows.h"

#include <QCoreApplication>

namespace tessary {

Windows::Windows(QWebEngineProfile* profile, QWebChannel* channel)
    : profile_(profile), channel_(channel) {}

Windows::~Windows() = default;

void Windows::create_main_window() {
  main_ = std::make_unique<AppWindow>(
      config::kMainWindow, profile_, channel_, [this](AppWindow& w) { on_close_request(w); },
      chooser_folder_);
  main_->show();
}

void Windows::show_main_window() {
  if (!main_) return;
  main_->show();
  main_->setWindowState(main_->windowState() & ~Qt::WindowMinimized);
  main_->raise();
  main_->activateWindow();
}

void Windows::open_quick_window() {
  if (!quick_)
    quick_ = std::make_unique<AppWindow>(
        config::kQuickWindow, profile_, channel_, [this](AppWindow& w) { on_close_request(w); },
        chooser_folder_);
  quick_->show();
  quick_->raise();
  quick_->activateWindow();
}

void Windows::close_quick_window() {
  if (quick_) quick_->close();
}

void Windows::toggle_quick_window() {
  if (quick_ && quick_->isVisible() && quick_->isActiveWindow())
    close_quick_window();
  else
    open_quick_window();
}

AppWindow* Windows::find(const QString& label) const {
  if (main_ && main_->label() == label) return main_.get();
  if (quick_ && quick_->label() == label) return quick_.get();
  return nullptr;
}

void Windows::on_close_request(AppWindow& window) {
  // Hiding keeps the page loaded: showing the window again does not reload it.
  if (&window == quick_.get() || (main_hides_ && main_hides_())) {
    window.hide();
    return;
  }
  request_exit(0);
}

void request_exit(int code) { QCoreApplication::exit(code); }

}  // namespace tessary
