#pragma once
// The program's two windows: `main`, created at start-up, and `quick`, created on first
// demand and afterwards only hidden and shown. UI thread only.

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "shell/app_window.h"

namespace tessary {

class X11Activation;

class Windows {
 public:
  Windows(QWebEngineProfile* profile, QWebChannel* channel);
  ~Windows();

  // Creates and shows the main window.
  void create_main_window();

  // The focus goes to a window once it is on screen (before, the window system cannot give
  // it), asked for with `user_time`: the window system's time of the user's request (the
  // key press, the launch), 0 for "now". A window manager refuses a request older than the
  // user's last action elsewhere.

  // Shows, un-minimises and focuses `main`, when it exists.
  void show_main_window(uint32_t user_time = 0);
  // Shows and focuses `quick`, creating it first when needed.
  void open_quick_window(uint32_t user_time = 0);
  // Sends `quick`, when it exists, a close request (which hides it and gives the focus back
  // to the window that had it before `quick` took it).
  void close_quick_window();
  // The global hotkey's work: hides `quick` when it is shown and has the focus, otherwise
  // shows and focuses it.
  void toggle_quick_window(uint32_t user_time = 0);

  AppWindow* find(const QString& label) const;

  // The language of both windows' titles, the quick window's too when it is made later.
  void set_language(Language language);

  // Decides what a close request on the main window does: true hides it and the program
  // keeps running; false ends the program. Until set, closing ends the program.
  void set_main_hides_on_close(std::function<bool()> decide) { main_hides_ = std::move(decide); }
  // Where the windows' file choosers open; before the windows are made.
  void set_chooser_folder(ChooserFolder folder) { chooser_folder_ = std::move(folder); }

 private:
  void on_close_request(AppWindow& window);
  void focus_when_exposed(AppWindow& window, uint32_t user_time);
  void hide_quick_window();

  QWebEngineProfile* profile_;
  QWebChannel* channel_;
  std::unique_ptr<AppWindow> main_;
  std::unique_ptr<AppWindow> quick_;
  std::function<bool()> main_hides_;
  Language language_ = Language::Chinese;
  std::unique_ptr<X11Activation> x11_;            // null off X11: Qt's own activation there
  uint32_t focus_before_quick_ = 0;               // the X window `quick` took the focus from
  std::map<AppWindow*, uint32_t> pending_focus_;  // shown, to be focused once on screen
  std::set<AppWindow*> watched_;                  // whose coming on screen is watched
  ChooserFolder chooser_folder_;
};

// Asks the event loop to end with `code` (the program's clean exit path).
void request_exit(int code);

}  // namespace tessary
