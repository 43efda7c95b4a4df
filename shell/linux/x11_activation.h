#pragma once
// The keyboard focus on X11, taken and given back as a window manager lets a program have
// it. A window manager (and the server itself, for SetInputFocus) refuses a request whose
// time is older than the user's last change of focus, so every request carries the time of
// the user's own action: the key press, or the launch that asked for the window. A
// connection of its own to the X server. One thread at a time.

#include <cstdint>
#include <memory>
#include <string>

struct xcb_connection_t;

namespace tessary {

class X11Activation {
 public:
  // Connects to the display $DISPLAY names; null when there is none to reach.
  static std::unique_ptr<X11Activation> connect();
  ~X11Activation();

  // The server's time now (a property change on a window of its own, answered with it).
  uint32_t server_time();

  // The window that has the keyboard focus; 0 when none of a client has it (the root,
  // nothing, or the pointer's window).
  uint32_t focused_window();

  // Gives `window` the keyboard focus, as asked by the user at `time` (0: the server's time
  // now): through the window manager when one runs, else directly.
  void activate(uint32_t window, uint32_t time);

  // Gives the focus back to `window`, taken from it at `time`: only when it still is mapped
  // and no other window has taken the focus meanwhile from `from`.
  void give_back(uint32_t window, uint32_t from, uint32_t time);

 private:
  explicit X11Activation(xcb_connection_t* connection);
  uint32_t atom(const char* name);
  bool window_manager_active();

  xcb_connection_t* connection_;
  uint32_t root_ = 0;
  uint32_t clock_window_ = 0;  // an unmapped window whose property changes give the time
};

// The time in a startup-notification id ("..._TIME<n>", as launchers set DESKTOP_STARTUP_ID);
// 0 when it names none.
uint32_t startup_id_time(const std::string& startup_id);

}  // namespace tessary
