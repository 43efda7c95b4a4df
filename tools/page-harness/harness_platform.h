#pragma once
// The desktop facilities as the page harness offers them: nothing native is shown or
// opened. Tests script what each facility answers and read back what the core asked.
// Every method may run on a bridge worker thread.

#include <atomic>
#include <functional>
#include <mutex>

#include "core/base/json_strict.h"
#include "core/platform/platform.h"

namespace tessary {

class HarnessPlatform : public Platform {
 public:
  // Called for emit_vault_changed (the harness hands it to the bridge).
  void set_vault_changed_handler(std::function<void()> handler);

  // Replaces the scripted answers of the facilities named in `answers`, for example
  // {"save_file":{"path":"/tmp/a.md"},"folder":{"cancel":true},"open":{"error":"t"},
  //  "run_command":{"output":"10.0.19045"},"tray":{"error":"t"}}.
  // A facility without a script answers: pickers cancelled, openers and tray ok,
  // run_command an error.
  void script(const Json& answers);
  // What the core asked, oldest first: [{"call":"pick_save_file","default_name":...}, ...].
  Json asked() const;
  // Forgets the scripts and what was asked.
  void reset();

  void emit_vault_changed() override;
  Result<void> set_tray_visible(bool visible) override;
  void close_quick_window() override;
  void show_main_window() override;
  Result<void> open_url(const std::string& url) override;
  Result<void> open_folder(const std::filesystem::path& folder) override;
  Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title) override;
  Result<std::optional<std::filesystem::path>> pick_save_file(
      const std::string& default_name) override;
  Result<std::string> run_command(const std::string& program,
                                  const std::vector<std::string>& args) override;
  bool update_supported() const override { return update_supported_; }
  // What snapshots say of the updater (true until a test says otherwise).
  void set_update_supported(bool supported) { update_supported_ = supported; }

 private:
  // Records the request and answers the script of `facility` (an object or null).
  Json record(const char* facility, Json request);
  Result<std::optional<std::filesystem::path>> answer_path(const Json& script);
  Result<void> answer_plain(const Json& script);

  mutable std::mutex mu_;
  Json scripts_ = Json::object();
  Json asked_ = Json::array();
  std::function<void()> vault_changed_;
  std::atomic<bool> update_supported_{true};
};

}  // namespace tessary
