/*
 * Stands in for the desktop in tests. A test fills the scripted fields, runs the core, and then
 * reads the recorded lists and counters. Requests that carry data are appended to a list under one
 * mutex, while plain events only raise an atomic counter, so the overrides can be called from
 * several threads. The mutex is taken inside the overrides alone; direct access to the public
 * fields does not lock it.
 */
#pragma once
// A Platform that records what the core asked of it and answers what the test scripted.

#include <atomic>
#include <deque>
#include <mutex>

#include "core/platform/platform.h"

namespace tessary::testing {

class FakePlatform : public Platform {
 public:
  std::atomic<int> vault_changed{0};
  std::atomic<int> quick_closes{0};
  std::atomic<int> main_shown{0};

  // Scripted answers.
  std::optional<std::string> tray_error;    // set_tray_visible fails with this text
  std::optional<std::string> opener_error;  // open_url and open_folder fail with this text
  // Left empty, pick_folder still succeeds but answers no path; save_answer works the same way for
  // pick_save_file.
  std::optional<std::filesystem::path> folder_answer;
  std::optional<std::filesystem::path> save_answer;
  // Commands fail until a test scripts an answer.
  Result<std::string> command_answer = fail("No such file or directory");
  bool updates_supported = true;

  // Recorded requests.
  std::vector<bool> tray_visibility;
  std::vector<std::string> hotkeys;
  std::vector<Language> languages;
  std::vector<std::string> opened_urls;
  std::vector<std::filesystem::path> opened_folders;
  std::vector<std::string> folder_titles;
  std::vector<std::string> save_names;
  // One entry for each run: the program first, then its arguments.
  std::vector<std::vector<std::string>> commands;

  void emit_vault_changed() override { ++vault_changed; }
  Result<void> set_tray_visible(bool visible) override {
    std::lock_guard l(mu_);
    // Recorded before the scripted error is looked at, so a failed attempt appears in the list
    // too. open_url and open_folder keep the same order.
    tray_visibility.push_back(visible);
    if (tray_error) return fail(*tray_error);
    return ok();
  }
  void set_global_hotkey(const std::string& key) override {
    std::lock_guard l(mu_);
    hotkeys.push_back(key);
  }
  void set_language(Language language) override {
    std::lock_guard l(mu_);
    languages.push_back(language);
  }
  void close_quick_window() override { ++quick_closes; }
  void show_main_window() override { ++main_shown; }
  Result<void> open_url(const std::string& url) override {
    std::lock_guard l(mu_);
    opened_urls.push_back(url);
    if (opener_error) return fail(*opener_error);
    return ok();
  }
  Result<void> open_folder(const std::filesystem::path& folder) override {
    std::lock_guard l(mu_);
    opened_folders.push_back(folder);
    if (opener_error) return fail(*opener_error);
    return ok();
  }
  Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title) override {
    std::lock_guard l(mu_);
    folder_titles.push_back(title);
    return folder_answer;
  }
  Result<std::optional<std::filesystem::path>> pick_save_file(
      const std::string& default_name) override {
    std::lock_guard l(mu_);
    save_names.push_back(default_name);
    return save_answer;
  }
  Result<std::string> run_command(const std::string& program,
                                  const std::vector<std::string>& args) override {
    std::lock_guard l(mu_);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    commands.push_back(argv);
    return command_answer;
  }
  bool update_supported() const override { return updates_supported; }

 private:
  std::mutex mu_;
};

}  // namespace tessary::testing
