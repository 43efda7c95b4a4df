#include "shell/linux/x11_key_grab.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <iterator>

#include "core/store/settings.h"

// Last: its macros (Status, None, True...) must not reach other headers. Only for
// XStringToKeysym, a table look-up that needs no connection.
// clang-format off
#include <X11/Xlib.h>
// clang-format on

namespace tessary {

namespace {

// The lock keys' modifier bits, with which the combination is grabbed too.
constexpr unsigned kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                      XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
constexpr uint8_t kBadAccess = 10;

unsigned modifier_mask(const Hotkey& key) {
  unsigned mask = 0;
  if (key.ctrl) mask |= XCB_MOD_MASK_CONTROL;
  if (key.alt) mask |= XCB_MOD_MASK_1;
  if (key.shift) mask |= XCB_MOD_MASK_SHIFT;
  if (key.super) mask |= XCB_MOD_MASK_4;
  return mask;
}

// The first keycode whose keyboard mapping holds `keysym`; 0 for none.
unsigned keycode_of(xcb_connection_t* c, unsigned keysym) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto* reply = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
  if (!reply) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  const int per_code = reply->keysyms_per_keycode;
  unsigned found = 0;
  for (int i = 0; i < count * per_code && !found; ++i)
    if (syms[i] == keysym) found = setup->min_keycode + i / per_code;
  std::free(reply);
  return found;
}

}  // namespace

std::unique_ptr<X11KeyGrab> X11KeyGrab::connect() {
  if (!std::getenv("DISPLAY")) return nullptr;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  return std::unique_ptr<X11KeyGrab>(new X11KeyGrab(c));
}

X11KeyGrab::X11KeyGrab(xcb_connection_t* connection) : connection_(connection) {
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
}

X11KeyGrab::~X11KeyGrab() {
  release();
  xcb_disconnect(connection_);
}

X11KeyGrab::Outcome X11KeyGrab::grab(const Hotkey& key) {
  release();
  const KeySym keysym = XStringToKeysym(key.keysym.c_str());
  const unsigned keycode = keysym == NoSymbol ? 0 : keycode_of(connection_, keysym);
  if (keycode == 0) return Outcome::no_such_key;
  const unsigned modifiers = modifier_mask(key);
  xcb_void_cookie_t cookies[std::size(kLockVariants)];
  for (size_t i = 0; i < std::size(kLockVariants); ++i)
    cookies[i] = xcb_grab_key_checked(connection_, 0, root_, modifiers | kLockVariants[i], keycode,
                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  // Every request is answered before the outcome is known; a partial grab is undone.
  Outcome outcome = Outcome::grabbed;
  for (auto cookie : cookies) {
    if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
      if (outcome == Outcome::grabbed)
        outcome = error->error_code == kBadAccess ? Outcome::held_elsewhere : Outcome::failed;
      std::free(error);
    }
  }
  keycode_ = keycode;
  modifiers_ = modifiers;
  down_ = false;
  if (outcome != Outcome::grabbed) release();
  return outcome;
}

void X11KeyGrab::release() {
  if (keycode_ == 0) return;
  // Ungrabbing a combination another client holds does not touch that client's grab.
  for (unsigned lock : kLockVariants)
    xcb_ungrab_key(connection_, static_cast<xcb_keycode_t>(keycode_), root_, modifiers_ | lock);
  xcb_flush(connection_);
  keycode_ = 0;
}

int X11KeyGrab::fd() const { return xcb_get_file_descriptor(connection_); }

int X11KeyGrab::take_presses() {
  int presses = 0;
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
      auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
      if (keycode_ != 0 && key->detail == keycode_) {
        // The server repeats a held key as a release and a press at the same instant.
        const bool repeat = type == XCB_KEY_PRESS && key->time == last_release_time_;
        if (type == XCB_KEY_RELEASE) {
          last_release_time_ = key->time;
          down_ = false;
        } else if (!repeat && !down_) {
          down_ = true;
          last_press_time_ = key->time;
          ++presses;
        } else {
          down_ = true;
        }
      }
    }
    std::free(event);
  }
  return presses;
}

}  // namespace tessary
