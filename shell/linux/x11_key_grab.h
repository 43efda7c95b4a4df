#pragma once
// A global key on X11: a connection of its own to the X server, a passive grab of one key
// combination on the root window, and the presses the server then sends it, whatever
// window has the focus. Any thread, one at a time.

#include <memory>
#include <string>

struct xcb_connection_t;

namespace tessary {

struct Hotkey;

class X11KeyGrab {
 public:
  enum class Outcome { grabbed, held_elsewhere, no_such_key, failed };

  // Connects to the display $DISPLAY names; null when there is none to reach.
  static std::unique_ptr<X11KeyGrab> connect();
  ~X11KeyGrab();

  // Grabs `key` in place of the key grabbed before (which is released whatever happens).
  // The lock keys (Caps Lock, Num Lock) do not matter: the combination is grabbed with
  // each of them on and off. held_elsewhere: another program has the combination.
  Outcome grab(const Hotkey& key);
  // Releases the grabbed key, if any.
  void release();

  // The connection's file descriptor: readable when the server sent something.
  int fd() const;
  // Reads whatever the server sent; answers how many times the grabbed key was pressed
  // (a key held down and repeated by the server counts once).
  int take_presses();
  // The server's time of the last press counted, 0 before any: the user's request that a
  // window shown for the key may take the focus with.
  unsigned last_press_time() const { return last_press_time_; }

 private:
  explicit X11KeyGrab(xcb_connection_t* connection);

  xcb_connection_t* connection_;
  unsigned root_ = 0;
  unsigned keycode_ = 0;  // 0: nothing grabbed
  unsigned modifiers_ = 0;
  unsigned last_release_time_ = 0;
  unsigned last_press_time_ = 0;
  bool down_ = false;
};

}  // namespace tessary
