// The key text as RegisterHotKey takes it, and registrations on the desktop of the Wine
// prefix the tests run in.
#include "shell/windows/hotkey_registration.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace tessary::windows {
namespace {

// The US layout's punctuation, as VkKeyScanW answers it there.
short us_layout(wchar_t c) {
  // VkKeyScanW puts the virtual key in the low byte and the shift state in the high byte, so a
  // bare VK_ value means the character needs no modifier. -1 means no key types it.
  switch (c) {
    case L'`':
      return VK_OEM_3;
    case L'-':
      return VK_OEM_MINUS;
    case L'=':
      return VK_OEM_PLUS;
    case L'[':
      return VK_OEM_4;
    case L']':
      return VK_OEM_6;
    case L';':
      return VK_OEM_1;
    case L'\'':
      return VK_OEM_7;
    case L',':
      return VK_OEM_COMMA;
    case L'.':
      return VK_OEM_PERIOD;
    case L'/':
      return VK_OEM_2;
    case L'\\':
      return VK_OEM_5;
    default:
      return -1;
  }
}

// A German-like layout: "/" is Shift+7, "[" is AltGr+8, ";" is on no key alone.
short german_layout(wchar_t c) {
  // In the high byte 1 is Shift, 2 is Ctrl and 4 is Alt. So "/" gives 0x0137, the 7 key with
  // Shift, and 0x0600 asks for Ctrl and Alt together, which is how AltGr shows up.
  switch (c) {
    case L'/':
      return 0x0100 | '7';
    case L'[':
      return 0x0600 | '8';
    case L'-':
      return VK_OEM_MINUS;
    default:
      return -1;
  }
}

// Uses EXPECT_TRUE because ASSERT_TRUE needs a function returning void. After a parse failure the
// test goes on with an empty Hotkey instead of dereferencing nothing.
Hotkey parsed(const char* text) {
  auto key = parse_hotkey(text);
  EXPECT_TRUE(key) << text;
  return key ? *key : Hotkey{};
}

TEST(HotkeyCode, ModifiersAndVirtualKeys) {
  struct Case {
    const char* text;
    // Answers in place of the system's lookup, so the expected codes don't depend on the machine's
    // keyboard layout.
    ScanCharacter layout;
    unsigned modifiers;  // MOD_NOREPEAT is added to each
    unsigned vk;
  } cases[] = {
      {"Ctrl+Alt+Space", us_layout, MOD_CONTROL | MOD_ALT, VK_SPACE},
      {"super+shift+k", us_layout, MOD_WIN | MOD_SHIFT, 'K'},
      {"Alt+7", us_layout, MOD_ALT, '7'},
      {"F12", us_layout, 0, VK_F12},
      {"Shift+F24", us_layout, MOD_SHIFT, VK_F24},
      {"Control+Meta+pgdn", us_layout, MOD_CONTROL | MOD_WIN, VK_NEXT},
      {"Ctrl+Return", us_layout, MOD_CONTROL, VK_RETURN},
      {"Ctrl+\\", us_layout, MOD_CONTROL, VK_OEM_5},
      {"Ctrl+Alt+`", us_layout, MOD_CONTROL | MOD_ALT, VK_OEM_3},
      // The key that types the character, whatever shift level it sits on.
      {"Ctrl+Alt+/", german_layout, MOD_CONTROL | MOD_ALT, '7'},
      {"Ctrl+-", german_layout, MOD_CONTROL, VK_OEM_MINUS},
  };
  for (const auto& c : cases) {
    auto code = hotkey_code(parsed(c.text), c.layout);
    ASSERT_TRUE(code) << c.text;
    // MOD_NOREPEAT keeps a key that is held down from sending further hotkey messages by
    // auto-repeat.
    EXPECT_EQ(code->modifiers, c.modifiers | MOD_NOREPEAT) << c.text;
    EXPECT_EQ(code->vk, c.vk) << c.text;
  }
}

TEST(HotkeyCode, PunctuationTheLayoutHasNoKeyForHasNoCode) {
  EXPECT_FALSE(hotkey_code(parsed("Ctrl+;"), german_layout));  // on no key
  // The answer 0x0638 needs Ctrl and Alt and is refused, while "/" at 0x0137 is accepted above as
  // the plain 7 key.
  EXPECT_FALSE(hotkey_code(parsed("Ctrl+["), german_layout));  // behind AltGr only
  // Letters, digits and named keys do not depend on the layout.
  EXPECT_TRUE(hotkey_code(parsed("Ctrl+Q"), german_layout));
  EXPECT_TRUE(hotkey_code(parsed("Ctrl+Home"), german_layout));
}

// Every key the settings accept has a code of its own on a US keyboard.
TEST(HotkeyCode, EveryAcceptedKeyHasItsOwnCode) {
  // 25 names and punctuation marks here, then 26 letters, 10 digits and 24 function keys: 85 codes
  // that must all differ.
  std::vector<std::string> keys = {
      "Space",    "Enter", "Tab",  "Backspace", "Insert", "Delete", "Home", "End", "PageUp",
      "PageDown", "Up",    "Down", "Left",      "Right",  "`",      "-",    "=",   "[",
      "]",        ";",     "'",    ",",         ".",      "/",      "\\"};
  for (char c = 'A'; c <= 'Z'; ++c) keys.emplace_back(1, c);
  for (char c = '0'; c <= '9'; ++c) keys.emplace_back(1, c);
  for (int n = 1; n <= 24; ++n) keys.push_back("F" + std::to_string(n));
  std::set<unsigned> codes;
  for (const auto& key : keys) {
    auto code = hotkey_code(parsed(("Ctrl+" + key).c_str()), us_layout);
    ASSERT_TRUE(code) << key;
    EXPECT_TRUE(codes.insert(code->vk).second) << key << " shares its code " << code->vk;
  }
}

TEST(HotkeyCode, ProblemsAreTheSettingsViewsWords) {
  using Outcome = HotkeyRegistration::Outcome;
  EXPECT_EQ(hotkey_problem(Outcome::registered), "");
  EXPECT_EQ(hotkey_problem(Outcome::held_elsewhere), "held");
  EXPECT_EQ(hotkey_problem(Outcome::no_such_key), "no-key");
  EXPECT_EQ(hotkey_problem(Outcome::failed), "failed");
}

// A combination nobody else would take.
const char* kKey = "Ctrl+Alt+Shift+F23";

// Sends the whole chord in one SendInput batch, so no other input comes between its events. The
// modifiers are fixed to Ctrl, Alt and Shift to match kKey; code.modifiers isn't read, so a key
// with other modifiers needs a change here.
void type_key(const HotkeyCode& code) {
  std::vector<INPUT> inputs;
  auto add = [&](WORD vk, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(input);
  };
  const WORD modifiers[] = {VK_CONTROL, VK_MENU, VK_SHIFT};
  for (WORD m : modifiers) add(m, false);
  add(static_cast<WORD>(code.vk), false);
  add(static_cast<WORD>(code.vk), true);
  // Without these releases the modifiers would stay down for whatever runs next.
  for (WORD m : modifiers) add(m, true);
  ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

TEST(HotkeyRegistration, TheKeyIsHeldUntilReleasedAndItsPressesArrive) {
  using Outcome = HotkeyRegistration::Outcome;
  // Declared before the registration whose callback refers to them, so they outlive it. Atomic
  // because this thread only sleeps while it waits and pumps no messages, so the press is reported
  // from another thread.
  std::atomic<int> presses{0};
  std::atomic<std::uint32_t> time{0};
  HotkeyRegistration first([&](std::uint32_t t) {
    // Stored before the count goes up, so once the loop below sees a press its time is there too.
    time = t;
    ++presses;
  });
  HotkeyRegistration second([](std::uint32_t) {});
  const Hotkey key = parsed(kKey);

  ASSERT_EQ(first.set(key), Outcome::registered);
  EXPECT_EQ(first.set(key), Outcome::registered);  // the same key again replaces itself
  EXPECT_EQ(second.set(key), Outcome::held_elsewhere);

  const std::uint32_t before = ::GetTickCount();
  type_key(*hotkey_code(key));
  // Waits at most 100 times 20 ms, 2 seconds, and stops at the first press.
  for (int i = 0; i < 100 && presses == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(presses, 1);
  EXPECT_GE(time, before);

  // The key changes hands: second, refused before, can now take it, and first is then the one
  // refused.
  first.release();
  EXPECT_EQ(second.set(key), Outcome::registered);
  EXPECT_EQ(first.set(key), Outcome::held_elsewhere);
}

TEST(HotkeyRegistration, AGoneRegistrationLeavesTheKeyFree) {
  const Hotkey key = parsed(kKey);
  {
    // The scope ends without a call to release(), so the destructor has to give the key back.
    HotkeyRegistration gone([](std::uint32_t) {});
    ASSERT_EQ(gone.set(key), HotkeyRegistration::Outcome::registered);
  }
  HotkeyRegistration next([](std::uint32_t) {});
  EXPECT_EQ(next.set(key), HotkeyRegistration::Outcome::registered);
}

}  // namespace
}  // namespace tessary::windows
