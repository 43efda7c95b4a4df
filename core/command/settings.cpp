/*
 * Moves the settings between JSON and `Settings`, and keeps them as one text under the store's
 * "settings" key. Incoming payloads and the stored record share one strict decoder, but a bad
 * payload is an error while a bad record reads as the defaults. Applying a payload checks it
 * completely before storing it, and turns to the platform last.
 */
#include "core/command/settings.h"

#include <filesystem>
#include <system_error>

#include "core/base/json_strict.h"
#include "core/command/app_state.h"

namespace tessary {

namespace {

// Writes `out` only on success. A null value counts as the wrong type, not as missing.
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
  // System calls end a path at the first NUL, so the folder checked would differ from the text
  // stored.
  if (text.find('\0') != std::string::npos) return false;
  const std::filesystem::path dir(text);
  if (!dir.is_absolute()) return false;
  for (const auto& part : dir)
    if (part == "." || part == "..") return false;
  std::error_code ec;
  // Resolves every link and fails if the folder does not exist. If /home/a links to /data/a,
  // "/home/a/backups" resolves to "/data/a/backups", differs from its own normal form and is
  // refused.
  const std::filesystem::path real = std::filesystem::canonical(dir, ec);
  if (ec || !std::filesystem::is_directory(real, ec)) return false;
  std::filesystem::path normal = dir.lexically_normal();
  if (!normal.has_filename()) normal = normal.parent_path();  // a trailing "/"
  return real == normal;
}

bool one_of(const std::string& v, std::initializer_list<const char*> allowed) {
  for (const char* a : allowed)
    if (v == a) return true;
  return false;
}

}  // namespace

// All six fields are required, so a record lacking one reads as the defaults in read_settings;
// keep this in mind when adding a field. Values are not checked here: apply_settings does that.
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
  return s;
}

// Has to write every field decode_settings requires, or the record could not be read back; the
// order is free, as fields are looked up by key.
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
  w.end_object();
  return out;
}

// Members stay in key order, as in the snapshot around them.
void write_settings_object(JsonWriter& w, const Settings& s) {
  w.begin_object();
  w.key("backup"), w.boolean(s.backup);
  w.key("backup_dir"), w.string(s.backup_dir);
  w.key("locale"), w.string(s.locale);
  w.key("theme"), w.string(s.theme);
  w.key("tray"), w.boolean(s.tray);
  w.key("update_mode"), w.string(s.update_mode);
  w.end_object();
}

// Only a failing store read is an error.
Result<Settings> read_settings(VaultStore& store) {
  TRY_ASSIGN(auto stored, store.meta_get("settings"));
  if (!stored) return Settings{};
  auto decoded = decode_settings(*stored);
  return decoded ? std::move(decoded).value() : Settings{};
}

Result<void> apply_settings(AppState& app, VaultStore& store, std::string_view payload) {
  TRY_ASSIGN(Settings s, decode_settings(payload));
  if (!one_of(s.update_mode, {"notify", "manual", "download"}) ||
      !one_of(s.theme, {"light", "dark", "system"}) || !one_of(s.locale, {"zh", "en"}))
    return fail(ErrorCode::InvalidSettings);
  // The folder picker (choose-backup) is the way to another root; a payload keeps the stored
  // root unless it names an acceptable one.
  if (!is_acceptable_backup_dir(s.backup_dir)) {
    // A refused folder does not fail the call: the other fields are still saved. A picked root
    // that is reached through a link or is currently absent therefore survives a payload that
    // repeats it.
    TRY_ASSIGN(Settings stored, read_settings(store));
    s.backup_dir = stored.backup_dir;
  }
  TRY_VOID(store.meta_set("settings", write_settings_record(s)));
  // Runs after the write, so a tray failure is answered with the new settings already stored.
  TRY_VOID(app.platform.set_tray_visible(s.tray));
  if (!s.tray) app.platform.close_quick_window();
  return ok();
}

}  // namespace tessary
