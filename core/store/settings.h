#pragma once
// The user preferences, stored as one compact JSON record under meta `settings`: six that
// every record holds, and the global key of the quick window and the list's density,
// each stored only once the user has changed it (so the record of a user who never did
// keeps its six members).

#include <string>
#include <string_view>

#include "core/base/json_writer.h"
#include "core/base/result.h"
#include "core/platform/platform.h"
#include "core/store/vault_store.h"

namespace tessary {

inline constexpr const char* kDefaultHotkey = "Ctrl+Alt+Space";
inline constexpr const char* kDefaultDensity = "compact";

// A global key: modifiers and one key. `key` is its name in the key text ("Space", "K",
// "F5", "PageUp"); `keysym` the X keysym name the desktop knows it by ("space", "k",
// "F5", "Prior").
struct Hotkey {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  std::string key;
  std::string keysym;

  // The key text in its one spelling: modifiers in the order Ctrl, Alt, Shift, Super.
  std::string text() const;
};

// Reads a key text such as "Ctrl+Alt+Space": modifiers (Ctrl, Alt, Shift, Super; any
// case, Control/Meta/Win also understood) and one key (a letter, a digit, F1 to F24, a
// named key, or one of ` - = [ ] ; ' , . / \), joined by "+". A key other than F1 to F24
// needs Ctrl, Alt or Super, so the key alone still types. The error says what is wrong.
Result<Hotkey> parse_hotkey(std::string_view text);

struct Settings {
  bool tray = true;
  std::string update_mode = "download";
  bool backup = true;
  std::string backup_dir;
  std::string theme = "system";
  std::string locale = "zh";
  // The key that shows or hides the quick window from any program: a key text that
  // parse_hotkey accepts, or empty for none.
  std::string hotkey = kDefaultHotkey;
  // How much a row of the list shows: "compact" (one line of title, one of preview) or
  // "comfortable" (two lines of preview, the tags on a line of their own).
  std::string density = kDefaultDensity;

  bool operator==(const Settings&) const = default;
};

// The language the settings choose for every text the user reads.
inline Language text_language(const Settings& s) {
  return s.locale == "en" ? Language::English : Language::Chinese;
}

// The stored form: compact, keys in field order.
std::string write_settings_record(const Settings& s);
// The snapshot's form: keys in ascending byte order.
void write_settings_object(JsonWriter& w, const Settings& s);

// The stored settings, or the defaults when absent or unreadable (silently). Only a
// database error fails.
Result<Settings> read_settings(VaultStore& store);

// The `settings` action, store lock held: validates, stores, then applies the tray setting
// and hands the global key and the language to the platform. A payload without `hotkey` keeps
// the stored one; a present one must be empty or parse (and is stored in its one spelling).
// The same for `density`, which must be "compact" or "comfortable".
// `backup_dir` takes the payload's value only when it is empty or an absolute path to an
// existing folder reached through no symbolic link; otherwise the stored value stays.
Result<void> apply_settings(Platform& platform, VaultStore& store, std::string_view payload);

}  // namespace tessary
