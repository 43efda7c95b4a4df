/*
 * Turns a key description into the codes RegisterHotKey takes and keeps one key at a time
 * registered through a hidden window on its own thread. Construction waits until that thread has
 * answered with its window; set() and release() then send the window private messages, because
 * Windows lets only the thread that owns a window register hot keys for it. SendMessageW returns
 * once the window procedure has answered, so the registered flag is touched by that one thread and
 * needs no lock. Presses arrive in the same message loop, which runs the callback.
 */
#include "shell/windows/hotkey_registration.h"

#include <windows.h>

#include <future>
#include <string>

namespace tessary::windows {

namespace {

constexpr UINT kSetKey = WM_APP + 1;  // lParam: the HotkeyCode to register
constexpr UINT kRelease = WM_APP + 2;
constexpr int kHotkeyId = 1;
constexpr wchar_t kWindowClass[] = L"TessaryHotkeyWindow";

struct NamedKey {
  const char* name;  // as the key text spells it
  unsigned vk;
};

constexpr NamedKey kNamedKeys[] = {
    {"Space", VK_SPACE},   {"Enter", VK_RETURN},  {"Tab", VK_TAB},   {"Backspace", VK_BACK},
    {"Insert", VK_INSERT}, {"Delete", VK_DELETE}, {"Home", VK_HOME}, {"End", VK_END},
    {"PageUp", VK_PRIOR},  {"PageDown", VK_NEXT}, {"Up", VK_UP},     {"Down", VK_DOWN},
    {"Left", VK_LEFT},     {"Right", VK_RIGHT},
};

// What the window's thread keeps: the callback and whether a key is registered.
struct WindowState {
  std::function<void(std::uint32_t)> pressed;
  bool registered = false;

  // Clearing the flag makes a repeated release harmless, so each path that drops the key can call
  // this unconditionally.
  void release(HWND window) {
    if (registered) ::UnregisterHotKey(window, kHotkeyId);
    registered = false;
  }
};

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* state = reinterpret_cast<WindowState*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // CreateWindowExW sends messages before it returns, when no state is attached yet; those get the
  // default handling.
  if (!state) return ::DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_HOTKEY:
      if (wparam == kHotkeyId) state->pressed(static_cast<std::uint32_t>(::GetMessageTime()));
      return 0;
    case kSetKey: {
      // The old key goes first because both use the same id. If the new registration then fails,
      // no key is left registered.
      state->release(window);
      const auto* code = reinterpret_cast<const HotkeyCode*>(lparam);
      if (::RegisterHotKey(window, kHotkeyId, code->modifiers, code->vk)) {
        state->registered = true;
        return static_cast<LRESULT>(HotkeyRegistration::Outcome::registered);
      }
      return static_cast<LRESULT>(::GetLastError() == ERROR_HOTKEY_ALREADY_REGISTERED
                                      ? HotkeyRegistration::Outcome::held_elsewhere
                                      : HotkeyRegistration::Outcome::failed);
    }
    case kRelease:
      state->release(window);
      return 0;
    case WM_CLOSE:
      // The owning thread must destroy the window itself. That brings WM_DESTROY, whose quit
      // message ends the GetMessageW loop and so the thread.
      state->release(window);
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

// The window's thread: makes the window, answers with it (null when it could not), then
// delivers messages until the window is closed.
void run_window(std::function<void(std::uint32_t)> pressed, std::promise<HWND> made) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = kWindowClass;
  ::RegisterClassExW(&window_class);  // fails harmlessly when a registration before did it
  HWND window = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance, nullptr);
  WindowState state{std::move(pressed)};
  // The window borrows this stack variable, which lives until the loop ends. The pointer is
  // attached before the promise is answered, so no set() can reach a window without state.
  if (window) ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
  made.set_value(window);
  if (!window) return;
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
}

}  // namespace

short scan_on_layout(wchar_t c) { return ::VkKeyScanW(c); }

std::optional<HotkeyCode> hotkey_code(const Hotkey& key, ScanCharacter scan) {
  HotkeyCode code;
  code.modifiers = MOD_NOREPEAT;
  if (key.ctrl) code.modifiers |= MOD_CONTROL;
  if (key.alt) code.modifiers |= MOD_ALT;
  if (key.shift) code.modifiers |= MOD_SHIFT;
  if (key.super) code.modifiers |= MOD_WIN;

  const std::string& name = key.key;
  if (name.size() == 1 &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= '0' && name[0] <= '9'))) {
    code.vk = static_cast<unsigned char>(name[0]);  // VK_A… and VK_0… are the characters
    return code;
  }
  // A lone "F" was already taken as a letter above. "F12" gives n = 12 and VK_F1 + 11; "F0" fails
  // the digit test and "F25" the range test.
  if (name.size() >= 2 && name[0] == 'F' && name[1] >= '1' && name[1] <= '9') {
    const int n = std::stoi(name.substr(1));
    if (n < 1 || n > 24) return std::nullopt;
    code.vk = VK_F1 + static_cast<unsigned>(n - 1);
    return code;
  }
  for (const auto& named : kNamedKeys) {
    if (name == named.name) {
      code.vk = named.vk;
      return code;
    }
  }
  if (name.size() != 1) return std::nullopt;
  // Punctuation sits where the layout puts it. A key that needs Shift is still the key
  // that types it (as on X11); one behind AltGr (Ctrl+Alt) is not a key of its own.
  const short scanned = scan(static_cast<wchar_t>(static_cast<unsigned char>(name[0])));
  // On a US layout "?" scans with high byte 1 (Shift) and passes, giving the same key as "/"; the
  // Shift is not added to the modifiers. An AltGr character has 2 + 4 = 6 there and is refused.
  if (scanned == -1 || (HIBYTE(scanned) & (2 | 4))) return std::nullopt;
  code.vk = LOBYTE(scanned);
  return code;
}

HotkeyRegistration::HotkeyRegistration(std::function<void(std::uint32_t)> pressed) {
  std::promise<HWND> made;
  std::future<HWND> window = made.get_future();
  thread_ = std::thread(run_window, std::move(pressed), std::move(made));
  // Blocks until the window exists or could not be made; a null here makes every later set()
  // answer failed.
  window_ = window.get();
}

HotkeyRegistration::~HotkeyRegistration() {
  if (window_) ::SendMessageW(static_cast<HWND>(window_), WM_CLOSE, 0, 0);
  // Needed without a window too: the thread has then returned by itself, but destroying a
  // std::thread that was not joined ends the program.
  thread_.join();
}

HotkeyRegistration::Outcome HotkeyRegistration::set(const Hotkey& key) {
  if (!window_) return Outcome::failed;
  const std::optional<HotkeyCode> code = hotkey_code(key);
  if (!code) {
    // Without this the previous key would stay active although the new choice was refused.
    release();
    return Outcome::no_such_key;
  }
  // The message carries a pointer to a local, valid because SendMessageW waits for the reply; a
  // posted message could be read after it is gone.
  return static_cast<Outcome>(
      ::SendMessageW(static_cast<HWND>(window_), kSetKey, 0, reinterpret_cast<LPARAM>(&*code)));
}

void HotkeyRegistration::release() {
  if (window_) ::SendMessageW(static_cast<HWND>(window_), kRelease, 0, 0);
}

std::string_view hotkey_problem(HotkeyRegistration::Outcome outcome) {
  switch (outcome) {
    case HotkeyRegistration::Outcome::registered:
      return "";
    case HotkeyRegistration::Outcome::held_elsewhere:
      return "held";
    case HotkeyRegistration::Outcome::no_such_key:
      return "no-key";
    case HotkeyRegistration::Outcome::failed:
      break;
  }
  return "failed";
}

}  // namespace tessary::windows
