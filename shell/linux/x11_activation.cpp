/*
 * Moves the X11 keyboard focus between windows over a private xcb connection. A request goes to
 * the window manager as a client message when one is found running, and otherwise straight to the
 * server. Either way it carries a timestamp, which server_time() supplies when the caller has none
 * by touching a property on a small window made in the constructor. give_back() checks the current
 * focus and the target window before it goes through activate(). Queries wait for the server's
 * reply, so callers block for a round trip, and a failed query yields 0 or false.
 */
#include "shell/linux/x11_activation.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace tessary {

namespace {

constexpr uint32_t kPointerRoot = 1;        // SetInputFocus's PointerRoot
constexpr uint32_t kSourceApplication = 1;  // _NET_ACTIVE_WINDOW: asked by an application

}  // namespace

std::unique_ptr<X11Activation> X11Activation::connect() {
  if (!std::getenv("DISPLAY")) return nullptr;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  // xcb_connect returns a connection object even when it fails, so the error is asked for
  // separately and the failed object still has to be disconnected.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  return std::unique_ptr<X11Activation>(new X11Activation(c));
}

X11Activation::X11Activation(xcb_connection_t* connection) : connection_(connection) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  root_ = screen->root;
  clock_window_ = xcb_generate_id(connection_);
  // Without this mask the server would send no PropertyNotify, and server_time() would wait
  // forever.
  const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, clock_window_, root_, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  xcb_flush(connection_);
}

X11Activation::~X11Activation() {
  xcb_destroy_window(connection_, clock_window_);
  xcb_disconnect(connection_);
}

uint32_t X11Activation::atom(const char* name) {
  auto* reply = xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name),
      nullptr);
  if (!reply) return 0;
  const uint32_t found = reply->atom;
  std::free(reply);
  return found;
}

uint32_t X11Activation::server_time() {
  const uint32_t clock = atom("_TESSARY_CLOCK");
  // Appending nothing changes nothing, but the server still reports the change, with its time.
  xcb_change_property(connection_, XCB_PROP_MODE_APPEND, clock_window_, clock, XCB_ATOM_STRING, 8,
                      0, nullptr);
  // The request must leave the output buffer before the wait below, or no event would ever come.
  xcb_flush(connection_);
  uint32_t time = 0;
  // Events other than the clock window's are dropped. A broken connection ends the loop with a
  // null event, and the time stays 0.
  while (xcb_generic_event_t* event = xcb_wait_for_event(connection_)) {
    // The mask strips the top bit, which marks events sent by another client.
    const bool ours =
        (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
        reinterpret_cast<xcb_property_notify_event_t*>(event)->window == clock_window_;
    if (ours) time = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
    std::free(event);
    if (ours) break;
  }
  return time;
}

uint32_t X11Activation::focused_window() {
  auto* reply = xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
  if (!reply) return 0;
  const uint32_t focus = reply->focus;
  std::free(reply);
  return focus == XCB_NONE || focus == kPointerRoot || focus == root_ ? 0 : focus;
}

bool X11Activation::window_manager_active() {
  // A window manager that follows the EWMH names a window of its own on the root.
  const uint32_t check = atom("_NET_SUPPORTING_WM_CHECK");
  auto* reply = xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, root_, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
  if (!reply) return false;
  // One 32-bit window id is 4 bytes; a property that is absent or of another type gives length 0.
  const bool named = xcb_get_property_value_length(reply) == 4;
  uint32_t wm_window = named ? *static_cast<uint32_t*>(xcb_get_property_value(reply)) : 0;
  std::free(reply);
  if (!wm_window) return false;
  // A window manager that ended leaves its name behind: its window must still exist.
  auto* attributes = xcb_get_window_attributes_reply(
      connection_, xcb_get_window_attributes(connection_, wm_window), nullptr);
  std::free(attributes);
  return attributes != nullptr;
}

void X11Activation::activate(uint32_t window, uint32_t time) {
  if (time == 0) time = server_time();
  if (window_manager_active()) {
    // The window's own record of the user's last action, which focus-stealing prevention
    // reads, and the request itself.
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_USER_TIME"),
                        XCB_ATOM_CARDINAL, 32, 1, &time);
    xcb_client_message_event_t message;
    // Clears the data words not filled in below, which go to the window manager too.
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("_NET_ACTIVE_WINDOW");
    message.data.data32[0] = kSourceApplication;
    message.data.data32[1] = time;
    // Sent to the root with the substructure masks, since that is where a window manager listens
    // for such requests.
    xcb_send_event(connection_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
  } else {
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_PARENT, window, time);
  }
  xcb_flush(connection_);
}

// A focus of 0 counts as free, so `window` also gets the focus back when `from` has already
// closed.
void X11Activation::give_back(uint32_t window, uint32_t from, uint32_t time) {
  const uint32_t now = focused_window();
  // Someone else has it already: the window manager's own choice, or the user's.
  if (now != 0 && now != from) return;
  auto* attributes = xcb_get_window_attributes_reply(
      connection_, xcb_get_window_attributes(connection_, window), nullptr);
  // The reply is null when the window has been destroyed. Focusing a window that is not viewable
  // is an error in X11.
  const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(attributes);
  if (viewable) activate(window, time);
}

uint32_t startup_id_time(const std::string& startup_id) {
  const size_t at = startup_id.rfind("_TIME");
  if (at == std::string::npos) return 0;
  // Skips the 5 characters of "_TIME": in "app_TIME1234" the marker is at 3 and the digits start
  // at 8, giving 1234.
  const char* digits = startup_id.c_str() + at + 5;
  char* end = nullptr;
  const unsigned long time = std::strtoul(digits, &end, 10);
  // Refuses a marker without digits, text after the number ("_TIME12x") and values beyond the 32
  // bits of an X11 time.
  if (end == digits || *end != '\0' || time > 0xffffffffUL) return 0;
  return static_cast<uint32_t>(time);
}

}  // namespace tessary
