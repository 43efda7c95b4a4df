#pragma once
// The program's two windows: `main`, created at start-up, and `quick`, created on first
// demand and afterwards only hidden and shown. UI thread only.

#include <QObject>
#include <functional>
#include <memory>

#include "shell/app_window.h"

namespace tessary {

class Windows {
 public:
  Windows(QWebEngineProfile* profile, QWebChannel* channel);
  ~Windows();

  // Creates and shows the main window.
  void create_main_window();

  // Shows, un-minimises and focuses `main`, when it exists.
  void show_main_window();
  // Shows and focuses `quick`, creating it first when needed.
  void open_quick_window();
  // Sends `quick`, when it exists, a close request (which hides it).
  void close_quick_window();
  // The global hotkey's work: hides `quick` when it is shown and has the focus, otherwise
  // shows and focuses it.
  void toggle_quick_window();

  AppWindow* find(const QString& label) const;

  // Decides what a close request on the main window does: true hides it and the program
  // keeps running; false ends the program. Until set, closing ends the program.
  void set_main_hides_on_close(std::function<bool()> decide) { main_hides_ = std::move(decide); }
  // Where the windows' file choosers open; before the windows are made.
  void set_chooser_folder(ChooserFolder folder) { chooser_folder_ = std::move(folder); }

 private:
  void on_close_request(AppWindow& window);

  QWebEngineProfile* profile_;
  QWebChannel* channel_;
  std::unique_ptr<AppWindow> main_;
  std::unique_ptr<AppWindow> quick_;
  std::function<bool()> main_hides_;
  ChooserFolder chooser_folder_;
};

// Asks the event loop to end with `code` (the program's clean exit path).
void request_exit(int code);

}  // namespace tessary
