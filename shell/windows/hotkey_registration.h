#pragma once
// The global key of the quick window on Windows: RegisterHotKey on a thread of its own,
// which owns a message-only window and calls back for every press. Qt-free, so that it is
// built and tested without a Windows Qt; the shell turns the callback into its signal.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>

#include "core/store/settings.h"

namespace tessary::windows {

// A key as RegisterHotKey takes it: MOD_* flags and a virtual-key code.
struct HotkeyCode {
  unsigned modifiers = 0;
  unsigned vk = 0;
  bool operator==(const HotkeyCode&) const = default;
};

// VkKeyScanW's answer for a character: the virtual key in the low byte, the shift state it
// needs in the high byte (1 Shift, 2 Ctrl, 4 Alt), -1 when no key of the layout types it.
using ScanCharacter = short (*)(wchar_t c);
// VkKeyScanW, on the calling thread's keyboard layout.
short scan_on_layout(wchar_t c);

// `key`'s modifiers (with MOD_NOREPEAT: a held key is one press) and virtual key; none
// when the layout has no key of its own for the punctuation it names. Letters, digits,
// F1 to F24 and the named keys have the same code on every layout.
std::optional<HotkeyCode> hotkey_code(const Hotkey& key, ScanCharacter scan = scan_on_layout);

class HotkeyRegistration {
 public:
  enum class Outcome { registered, held_elsewhere, no_such_key, failed };

  // Starts the thread. `pressed` runs on it, with the message time of the press
  // (GetMessageTime's milliseconds since the system started); it must neither wait for a
  // thread that may be in set() nor destroy this object.
  explicit HotkeyRegistration(std::function<void(std::uint32_t time)> pressed);
  // Releases the key and ends the thread.
  ~HotkeyRegistration();
  HotkeyRegistration(const HotkeyRegistration&) = delete;
  HotkeyRegistration& operator=(const HotkeyRegistration&) = delete;

  // Registers `key` in place of the key registered before (which is released whatever
  // happens) and waits for the thread's answer. The key is looked up on the calling
  // thread's keyboard layout. held_elsewhere: another program, or another registration,
  // has the combination. Any thread.
  Outcome set(const Hotkey& key);
  // Releases the registered key, if any. Any thread.
  void release();

 private:
  std::thread thread_;
  void* window_ = nullptr;  // the message-only window (HWND), which thread_ owns
};

// The problem the settings view is told of: "" | "held" | "no-key" | "failed".
std::string_view hotkey_problem(HotkeyRegistration::Outcome outcome);

}  // namespace tessary::windows
