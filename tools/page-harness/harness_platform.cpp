/*
 * Answers the core's desktop calls from scripts that tests set, and logs what was asked. Calls for
 * a desktop facility go through record(), which logs the request and fetches the scripted answer
 * under one lock; answer_path() and answer_plain() turn that answer into a result. The same mutex
 * guards scripts, log and change handler.
 */
#include "tools/page-harness/harness_platform.h"

namespace tessary {

void HarnessPlatform::set_vault_changed_handler(std::function<void()> handler) {
  std::lock_guard l(mu_);
  vault_changed_ = std::move(handler);
}

void HarnessPlatform::script(const Json& answers) {
  std::lock_guard l(mu_);
  // Facilities not named here keep their earlier script.
  for (const auto& [facility, answer] : answers.items()) scripts_[facility] = answer;
}

Json HarnessPlatform::asked() const {
  std::lock_guard l(mu_);
  return asked_;
}

// The change handler and the updater flag are kept.
void HarnessPlatform::reset() {
  std::lock_guard l(mu_);
  scripts_ = Json::object();
  asked_ = Json::array();
}

// Logs the request even when nothing is scripted, and then returns null. The script is copied, not
// used up, so it answers every later call until it is replaced or reset.
Json HarnessPlatform::record(const char* facility, Json request) {
  std::lock_guard l(mu_);
  asked_.push_back(std::move(request));
  auto it = scripts_.find(facility);
  return it == scripts_.end() ? Json() : *it;
}

namespace {

std::string text_of(const Json& script, const char* key) {
  auto it = script.find(key);
  return it != script.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The object test matters for the null that record() returns when a facility has no script.
bool has(const Json& script, const char* key) { return script.is_object() && script.contains(key); }

}  // namespace

// An error wins over a path. With neither, as for {"cancel":true} or no script, the result is a
// success holding no path, which means cancelled.
Result<std::optional<std::filesystem::path>> HarnessPlatform::answer_path(const Json& script) {
  if (has(script, "error")) return fail(text_of(script, "error"));
  if (has(script, "path")) return std::optional<std::filesystem::path>(text_of(script, "path"));
  return std::optional<std::filesystem::path>();
}

Result<void> HarnessPlatform::answer_plain(const Json& script) {
  if (has(script, "error")) return fail(text_of(script, "error"));
  return ok();
}

void HarnessPlatform::emit_vault_changed() {
  // The handler is copied and called after the lock is released: if it led back into a method that
  // takes mu_, calling it under the lock would deadlock.
  std::function<void()> handler;
  {
    std::lock_guard l(mu_);
    handler = vault_changed_;
  }
  if (handler) handler();
}

Result<void> HarnessPlatform::set_tray_visible(bool visible) {
  return answer_plain(record("tray", {{"call", "set_tray_visible"}, {"visible", visible}}));
}

// Nothing is returned to the core, so only the log entry counts.
void HarnessPlatform::close_quick_window() { record("", {{"call", "close_quick_window"}}); }

void HarnessPlatform::show_main_window() { record("", {{"call", "show_main_window"}}); }

Result<void> HarnessPlatform::open_url(const std::string& url) {
  return answer_plain(record("open", {{"call", "open_url"}, {"url", url}}));
}

Result<void> HarnessPlatform::open_folder(const std::filesystem::path& folder) {
  return answer_plain(record("open", {{"call", "open_folder"}, {"folder", folder.string()}}));
}

Result<std::optional<std::filesystem::path>> HarnessPlatform::pick_folder(
    const std::string& title) {
  return answer_path(record("folder", {{"call", "pick_folder"}, {"title", title}}));
}

Result<std::optional<std::filesystem::path>> HarnessPlatform::pick_save_file(
    const std::string& default_name) {
  return answer_path(
      record("save_file", {{"call", "pick_save_file"}, {"default_name", default_name}}));
}

Result<std::string> HarnessPlatform::run_command(const std::string& program,
                                                 const std::vector<std::string>& args) {
  Json script =
      record("run_command", {{"call", "run_command"}, {"program", program}, {"args", args}});
  // Output wins over an error here. Unlike the pickers and openers, a command without a script
  // fails, so a test notices that it has to supply one.
  if (has(script, "output")) return text_of(script, "output");
  if (has(script, "error")) return fail(text_of(script, "error"));
  return fail("page-harness: run_command is not scripted");
}

}  // namespace tessary
