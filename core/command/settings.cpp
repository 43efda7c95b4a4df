#include "core/command/settings.h"

#include "core/base/json_strict.h"
#include "core/command/app_state.h"

namespace tessary {

namespace {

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

bool one_of(const std::string& v, std::initializer_list<const char*> allowed) {
  for (const char* a : allowed)
    if (v == a) return true;
  return false;
}

}  // namespace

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
    return fail("无效设置");
  TRY_VOID(store.meta_set("settings", write_settings_record(s)));
  TRY_VOID(app.platform.set_tray_visible(s.tray));
  if (!s.tray) app.platform.close_quick_window();
  return ok();
}

}  // namespace tessary
