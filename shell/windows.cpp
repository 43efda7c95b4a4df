#include "shell/windows.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "shell/linux/x11_activation.h"

namespace tessary {

namespace {

// Runs `then` each time the window it watches comes on screen.
class ExposeWatch : public QObject {
 public:
  ExposeWatch(QWindow* window, std::function<void()> then)
      : QObject(window), then_(std::move(then)) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) then_();
    return false;
  }

 private:
  std::function<void()> then_;
};

// Qt's own requests (the map of a window just shown, its unmap) reach the server before
// ours, which go through another connection.
void flush_qt_requests() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 && x11->connection()) xcb_flush(x11->connection());
}

}  // namespace

Windows::Windows(QWebEngineProfile* profile, QWebChannel* channel)
    : profile_(profile), channel_(channel) {
  if (QGuiApplication::platformName() == QLatin1String("xcb")) x11_ = X11Activation::connect();
}

Windows::~Windows() = default;

void Windows::create_main_window() {
  main_ = std::make_unique<AppWindow>(
      config::kMainWindow, language_, profile_, channel_,
      [this](AppWindow& w) { on_close_request(w); }, chooser_folder_);
  main_->show();
}

void Windows::show_main_window(uint32_t user_time) {
  if (!main_) return;
  main_->show();
  main_->setWindowState(main_->windowState() & ~Qt::WindowMinimized);
  main_->raise();
  focus_when_exposed(*main_, user_time);
}

namespace {

// The middle of the screen the pointer is on (the primary one when that is not known).
void centre_on_pointer_screen(QWidget& window) {
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect frame(QPoint(0, 0), window.size());
  frame.moveCenter(screen->availableGeometry().center());
  window.move(frame.topLeft());
}

}  // namespace

void Windows::open_quick_window(uint32_t user_time) {
  // Created centred where the user is looking; hidden and shown again, it stays where the
  // user left it.
  if (!quick_) {
    quick_ = std::make_unique<AppWindow>(
        config::kQuickWindow, language_, profile_, channel_,
        [this](AppWindow& w) { on_close_request(w); }, chooser_folder_);
    centre_on_pointer_screen(*quick_);
  }
  if (x11_) {
    const uint32_t focused = x11_->focused_window();
    if (!quick_->isVisible() || focused != static_cast<uint32_t>(quick_->winId()))
      focus_before_quick_ = focused;
  }
  quick_->show();
  quick_->raise();
  focus_when_exposed(*quick_, user_time);
}

void Windows::focus_when_exposed(AppWindow& window, uint32_t user_time) {
  if (!x11_) {
    window.activateWindow();
    return;
  }
  // Qt's own request would carry the time of the last event its connection saw, which a
  // window manager may refuse as older than the user's last action elsewhere; and a window
  // not yet mapped cannot take the focus at all.
  QWindow* handle = window.windowHandle();
  auto focus = [this, &window](uint32_t time) {
    flush_qt_requests();
    x11_->activate(static_cast<uint32_t>(window.winId()), time);
    // Qt may still count a window it hid as the focused one (seen without a window
    // manager): the focus-in that follows then changes nothing for Qt, and the window's
    // widgets, the page among them, would never hear that they have the focus.
    if (QGuiApplication::focusWindow() == window.windowHandle() && !window.isActiveWindow())
      QApplication::setActiveWindow(&window);
  };
  if (handle->isExposed()) {
    focus(user_time);
    return;
  }
  pending_focus_[&window] = user_time;
  if (!watched_.contains(&window)) {
    watched_.insert(&window);
    new ExposeWatch(handle, [this, &window, focus] {
      auto pending = pending_focus_.find(&window);
      if (pending == pending_focus_.end()) return;
      const uint32_t time = pending->second;
      pending_focus_.erase(pending);
      focus(time);
    });
  }
}

void Windows::close_quick_window() {
  // Goes through the window's own close request, so on_close_request hides it and quick_ stays
  // set.
  if (quick_) quick_->close();
}

void Windows::toggle_quick_window(uint32_t user_time) {
  if (quick_ && quick_->isVisible() && quick_->isActiveWindow())
    close_quick_window();
  else
    open_quick_window(user_time);
}

AppWindow* Windows::find(const QString& label) const {
  if (main_ && main_->label() == label) return main_.get();
  if (quick_ && quick_->label() == label) return quick_.get();
  return nullptr;
}

void Windows::set_language(Language language) {
  language_ = language;
  for (AppWindow* w : {main_.get(), quick_.get()})
    if (w) w->set_language(language);
}

void Windows::hide_quick_window() {
  pending_focus_.erase(quick_.get());
  const bool had_focus = quick_->isActiveWindow();
  quick_->hide();
  // Without a window manager nothing gives the focus back; with one, its own choice
  // stands, and this only fills in when it made none.
  if (x11_ && had_focus && focus_before_quick_ != 0) {
    flush_qt_requests();
    x11_->give_back(focus_before_quick_, static_cast<uint32_t>(quick_->winId()), 0);
  }
  focus_before_quick_ = 0;
}

void Windows::on_close_request(AppWindow& window) {
  // Hiding keeps the page loaded: showing the window again does not reload it.
  if (&window == quick_.get()) {
    hide_quick_window();
    return;
  }
  if (main_hides_ && main_hides_()) {
    pending_focus_.erase(&window);
    window.hide();
    return;
  }
  request_exit(0);
}

void request_exit(int code) { QCoreApplication::exit(code); }

}  // namespace tessary
