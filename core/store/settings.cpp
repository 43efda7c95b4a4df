/*
 * Turns the preferences from JSON into a Settings value and back, and carries a change through to
 * the desktop. apply_settings decodes the payload, fills what it leaves out from the stored
 * record, brings the key text to one spelling, checks the values, writes the record and only then
 * calls the platform, so a refused payload changes neither the store nor the desktop.
 * read_settings shares the decoder but answers an undecodable record with defaults instead of an
 * error.
 */
#include "core/store/settings.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "core/base/json_strict.h"
#include "core/base/utf8_path.h"

namespace tessary {

namespace {

// `out` is written only on success. A member present as JSON null is a wrong type here, not a
// missing field.
Result<void> take_string(const Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return fail(std::string("missing field `") + key + "`");
  if (!it->is_string())
    return fail(std::string("invalid type for field `") + key + "`: expected a string, found " +
                json_type_name(*it));
  out = it->get<std::string>();
  return ok();
}

Result<void> take_bool(const Json& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return fail(std::string("missing field `") + key + "`");
  if (!it->is_boolean())
    return fail(std::string("invalid type for field `") + key + "`: expected a boolean, found " +
                json_type_name(*it));
  out = it->get<bool>();
  return ok();
}

// A backups root the page may set by itself: the default (empty) or an absolute path, free
// of "." and "..", to a folder that exists and is reached through no symbolic link. Anything
// else could steer the backup writer's folders and files to places the user never chose.
bool is_acceptable_backup_dir(const std::string& text) {
  if (text.empty()) return true;
  // System calls end a path at the first NUL, so the folder checked would not be the one the whole
  // text names.
  if (text.find('\0') != std::string::npos) return false;
  const std::filesystem::path dir = utf8_path(text);
  if (!dir.is_absolute()) return false;
  // Looks at the path as written: lexically_normal below folds "/a/../b" into "/b", and the dots
  // would no longer show.
  for (const auto& part : dir)
    if (part == "." || part == "..") return false;
  std::error_code ec;
  // canonical resolves each symbolic link and fails for a path that does not exist, so `ec` also
  // covers a missing folder.
  const std::filesystem::path real = std::filesystem::canonical(dir, ec);
  if (ec || !std::filesystem::is_directory(real, ec)) return false;
  // Normalizing never reads the disk, so `normal` differs from `real` as soon as one part is a
  // link. "/mnt/b/" keeps an empty last part, which parent_path drops to give "/mnt/b"; for "/"
  // parent_path returns "/" again.
  std::filesystem::path normal = dir.lexically_normal();
  if (!normal.has_filename()) normal = normal.parent_path();  // a trailing "/"
  return real == normal;
}

bool one_of(const std::string& v, std::initializer_list<const char*> allowed) {
  for (const char* a : allowed)
    if (v == a) return true;
  return false;
}

// std::tolower is undefined for negative values, which non-ASCII bytes are where char is signed;
// hence the inner cast.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// kKeyAliases uses this type too, but its second field is then a `name` to look up in kNamedKeys,
// not a keysym.
struct NamedKey {
  const char* name;    // as the key text spells it
  const char* keysym;  // the X keysym name
};

constexpr NamedKey kNamedKeys[] = {
    {"Space", "space"},   {"Enter", "Return"},  {"Tab", "Tab"},        {"Backspace", "BackSpace"},
    {"Insert", "Insert"}, {"Delete", "Delete"}, {"Home", "Home"},      {"End", "End"},
    {"PageUp", "Prior"},  {"PageDown", "Next"}, {"Up", "Up"},          {"Down", "Down"},
    {"Left", "Left"},     {"Right", "Right"},   {"`", "grave"},        {"-", "minus"},
    {"=", "equal"},       {"[", "bracketleft"}, {"]", "bracketright"}, {";", "semicolon"},
    {"'", "apostrophe"},  {",", "comma"},       {".", "period"},       {"/", "slash"},
    {"\\", "backslash"},
};

// Names a key may also go by.
constexpr NamedKey kKeyAliases[] = {
    {"return", "Enter"}, {"del", "Delete"},      {"ins", "Insert"},
    {"pgup", "PageUp"},  {"pgdown", "PageDown"}, {"pgdn", "PageDown"},
};

// The key's spelling in the key text and its keysym name; false for no key we know.
bool name_key(std::string_view text, Hotkey& key) {
  std::string word = lower(text);
  // "PgDn" becomes "pagedown", which the table below turns into key "PageDown" with keysym "Next".
  // No alias leads to another alias, so the order of the list does not matter.
  for (const auto& alias : kKeyAliases)
    if (word == alias.name) word = lower(alias.keysym);
  if (word.size() == 1 && std::isalnum(static_cast<unsigned char>(word[0]))) {
    key.key = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(word[0]))));
    key.keysym = word;
    return true;
  }
  // Three characters at most keep std::stoi far from overflow, and the test for '0' refuses "F0"
  // and "F05". "f12" gives "F12" for both fields; "f25" passes here but fails the limit of 24. A
  // lone "f" was already taken as a letter above.
  if (word.size() >= 2 && word.size() <= 3 && word[0] == 'f' &&
      std::all_of(word.begin() + 1, word.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      word[1] != '0') {
    const int n = std::stoi(word.substr(1));
    if (n > 24) return false;
    key.key = key.keysym = "F" + std::to_string(n);
    return true;
  }
  for (const auto& named : kNamedKeys) {
    if (word == lower(named.name)) {
      key.key = named.name;
      key.keysym = named.keysym;
      return true;
    }
  }
  return false;
}

}  // namespace

// parse_hotkey reads this text back to the same Hotkey, so two spellings of one key can be
// compared as strings once they have passed through here.
std::string Hotkey::text() const {
  std::string out;
  if (ctrl) out += "Ctrl+";
  if (alt) out += "Alt+";
  if (shift) out += "Shift+";
  if (super) out += "Super+";
  return out + key;
}

Result<Hotkey> parse_hotkey(std::string_view text) {
  // The error names the whole key text, then the part at fault.
  const auto refuse = [&](ErrorCode code, std::string_view part = {}) -> Result<Hotkey> {
    return Error{code, {}, {std::string(text), std::string(part)}};
  };
  Hotkey hotkey;
  std::vector<std::string_view> parts;
  // Empty parts are kept, because the checks below tell the mistakes apart by them: "Ctrl++K"
  // splits into "Ctrl", "" and "K", while "Ctrl+" ends in "". An empty text gives one empty part.
  for (size_t start = 0;;) {
    size_t plus = text.find('+', start);
    parts.push_back(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Tested before the modifiers, so "Ctrl+" and a lone "+" both report a missing key rather than
  // an extra plus.
  if (parts.back().empty()) return refuse(ErrorCode::HotkeyMissingKey);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i].empty()) return refuse(ErrorCode::HotkeyExtraPlus);
    const std::string word = lower(parts[i]);
    // Synonyms share one flag, so "Ctrl+Control+K" is refused as a repeated modifier.
    bool* flag = word == "ctrl" || word == "control"                  ? &hotkey.ctrl
                 : word == "alt"                                      ? &hotkey.alt
                 : word == "shift"                                    ? &hotkey.shift
                 : word == "super" || word == "meta" || word == "win" ? &hotkey.super
                                                                      : nullptr;
    if (!flag) return refuse(ErrorCode::HotkeyNotAModifier, parts[i]);
    if (*flag) return refuse(ErrorCode::HotkeyRepeatedModifier, parts[i]);
    *flag = true;
  }
  if (!name_key(parts.back(), hotkey)) return refuse(ErrorCode::HotkeyUnknownKey, parts.back());
  // The length separates F1 to F24 from the letter "F"; no name in kNamedKeys begins with "F".
  const bool function_key = hotkey.key.size() > 1 && hotkey.key[0] == 'F';
  // Shift alone is not enough, since Shift+K types a capital letter; "Shift+F5" passes.
  if (!hotkey.ctrl && !hotkey.alt && !hotkey.super && !function_key)
    return refuse(ErrorCode::HotkeyNeedsModifier);
  return hotkey;
}

namespace {

// Decodes a settings record: the six keys required with their JSON types, `hotkey` and
// `density` strings when present (the defaults otherwise); other keys are ignored. The error names the member at
// fault. The allowed values are not checked here.
Result<Settings> decode_settings(std::string_view json) {
  TRY_ASSIGN(Json obj, parse_json(json));
  if (!obj.is_object())
    return fail(std::string("invalid type: expected a settings object, found ") +
                json_type_name(obj));
  Settings s;
  TRY_VOID(take_bool(obj, "tray", s.tray));
  TRY_VOID(take_string(obj, "update_mode", s.update_mode));
  TRY_VOID(take_bool(obj, "backup", s.backup));
  TRY_VOID(take_string(obj, "backup_dir", s.backup_dir));
  TRY_VOID(take_string(obj, "theme", s.theme));
  TRY_VOID(take_string(obj, "locale", s.locale));
  // When absent, the default from Settings stays in `s`; when present with a wrong type, the whole
  // decode fails.
  if (obj.contains("hotkey")) TRY_VOID(take_string(obj, "hotkey", s.hotkey));
  if (obj.contains("density")) TRY_VOID(take_string(obj, "density", s.density));
  return s;
}

}  // namespace

std::string write_settings_record(const Settings& s) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("tray"), w.boolean(s.tray);
  w.key("update_mode"), w.string(s.update_mode);
  w.key("backup"), w.boolean(s.backup);
  w.key("backup_dir"), w.string(s.backup_dir);
  w.key("theme"), w.string(s.theme);
  w.key("locale"), w.string(s.locale);
  // The comma keeps key and value in one statement, so the `if` governs both; split by a
  // semicolon, the value would be written without its key. An empty hotkey differs from the
  // default and is stored, which keeps "no key" apart from "never changed".
  if (s.hotkey != kDefaultHotkey) w.key("hotkey"), w.string(s.hotkey);
  if (s.density != kDefaultDensity) w.key("density"), w.string(s.density);
  w.end_object();
  return out;
}

// Unlike the stored record, this writes hotkey and density even at their defaults. The order is
// kept by hand, so a new member must go in at its sorted place.
void write_settings_object(JsonWriter& w, const Settings& s) {
  w.begin_object();
  w.key("backup"), w.boolean(s.backup);
  w.key("backup_dir"), w.string(s.backup_dir);
  w.key("density"), w.string(s.density);
  w.key("hotkey"), w.string(s.hotkey);
  w.key("locale"), w.string(s.locale);
  w.key("theme"), w.string(s.theme);
  w.key("tray"), w.boolean(s.tray);
  w.key("update_mode"), w.string(s.update_mode);
  w.end_object();
}

Result<Settings> read_settings(VaultStore& store) {
  TRY_ASSIGN(auto stored, store.meta_get("settings"));
  if (!stored) return Settings{};
  auto decoded = decode_settings(*stored);
  // Nothing is salvaged from a record that fails to decode: one member of the wrong type gives the
  // defaults for all.
  return decoded ? std::move(decoded).value() : Settings{};
}

Result<void> apply_settings(Platform& platform, VaultStore& store, std::string_view payload) {
  TRY_ASSIGN(Settings s, decode_settings(payload));
  // Parsed a second time because `s` cannot tell an absent member from one sent with its default
  // value.
  TRY_ASSIGN(Json fields, parse_json(payload));
  if (!fields.contains("hotkey") || !fields.contains("density")) {
    TRY_ASSIGN(Settings stored, read_settings(store));
    if (!fields.contains("hotkey")) s.hotkey = stored.hotkey;
    if (!fields.contains("density")) s.density = stored.density;
  }
  // Only a key text from the payload is parsed; one kept from the store passes unchanged.
  // "control+alt+space" becomes "Ctrl+Alt+Space", which equals the default and is therefore left
  // out of the record.
  if (fields.contains("hotkey") && !s.hotkey.empty()) {
    TRY_ASSIGN(Hotkey hotkey, parse_hotkey(s.hotkey));
    s.hotkey = hotkey.text();
  }
  if (!one_of(s.update_mode, {"notify", "manual", "download"}) ||
      !one_of(s.density, {"compact", "comfortable"}) ||
      !one_of(s.theme, {"light", "dark", "system"}) || !one_of(s.locale, {"zh", "en"}))
    return fail(ErrorCode::InvalidSettings);
  // The folder picker (choose-backup) is the way to another root; a payload keeps the stored
  // root unless it names an acceptable one.
  if (!is_acceptable_backup_dir(s.backup_dir)) {
    // An unacceptable root is no error: the other members of the payload still take effect.
    TRY_ASSIGN(Settings stored, read_settings(store));
    s.backup_dir = stored.backup_dir;
  }
  // Stored before the platform is told, so a database failure returns with the desktop untouched.
  TRY_VOID(store.meta_set("settings", write_settings_record(s)));
  platform.set_global_hotkey(s.hotkey);
  platform.set_language(text_language(s));
  // A failure here is returned with the record already stored and the key and language already
  // handed over.
  TRY_VOID(platform.set_tray_visible(s.tray));
  if (!s.tray) platform.close_quick_window();
  return ok();
}

}  // namespace tessary
