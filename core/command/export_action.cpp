#include "core/command/export_action.h"

#include "core/backup/readable_text.h"
#include "core/base/json_strict.h"
#include "core/base/json_writer.h"
#include "core/command/app_state.h"

namespace tessary {

namespace {

struct ExportRequest {
  std::vector<std::string> ids;  // empty: everything
  std::string format = "md";
  Language language = Language::Chinese;  // of the labels; the page sends its own
  bool set_aside = true;                  // the trash and the conflict copies too
};

// Lenient on purpose: anything but a list of strings means "all entries", anything but
// the text "txt" means Markdown, anything but a `locale` of "en" means Chinese labels.
ExportRequest read_request(const Json& payload) {
  ExportRequest request;
  if (!payload.is_object()) return request;
  if (auto ids = payload.find("ids"); ids != payload.end() && ids->is_array()) {
    for (const auto& id : *ids) {
      if (!id.is_string()) {
        request.ids.clear();
        break;
      }
      request.ids.push_back(id.get<std::string>());
    }
  }
  if (auto format = payload.find("format");
      format != payload.end() && format->is_string() && *format == "txt")
    request.format = "txt";
  if (auto locale = payload.find("locale"); locale != payload.end() && *locale == "en")
    request.language = Language::English;
  // Only a JSON false leaves them out: a caller that does not say gets everything.
  if (auto aside = payload.find("trash_and_conflicts"); aside != payload.end() && *aside == false)
    request.set_aside = false;
  return request;
}

}  // namespace

Result<std::string> export_entries(AppState& app, std::string_view payload) {
  TRY_ASSIGN(Json parsed, parse_json(payload));
  const ExportRequest request = read_request(parsed);

  std::string owner, date;
  {
    TRY_ASSIGN(auto store, app.lock_store());
    TRY_ASSIGN(owner, store->current_owner());
    date = format_date(store->now());
  }  // the picker waits for the user: never while holding the store lock

  TRY_ASSIGN(auto chosen, app.platform.pick_save_file("Tessary-" + date + "." + request.format));
  if (!chosen) return std::string(R"({"saved":false})");
  // Written as the rows are read, so the library is never held whole for it.
  TRY_ASSIGN(auto store, app.lock_store());
  TRY_VOID(write_readable_text(*store, owner, request.ids, request.format, request.language,
                               *chosen, request.set_aside));
  app.last_export = *chosen;
  // Where it went, for the page to name it and offer its folder.
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("path"), w.string(chosen->string());
  w.key("saved"), w.boolean(true);
  w.end_object();
  return out;
}

}  // namespace tessary
