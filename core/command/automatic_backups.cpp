#include "core/command/automatic_backups.h"

#include "core/backup/backup_writer.h"
#include "core/command/app_state.h"
#include "core/store/settings.h"

namespace tessary {

std::optional<Error> AutomaticBackups::check(VaultStore& store, const std::string& owner,
                                             const std::optional<std::string>& content) {
  if (!deferred_) {
    auto warning = automatic_backup_warning(store, owner, content);
    return warning ? *warning : std::nullopt;  // unreadable: the snapshot fails with the same text
  }
  std::lock_guard lock(mutex_);
  owners_due_.insert(owner);
  return warnings_[owner];
}

bool AutomaticBackups::any_due() {
  std::lock_guard lock(mutex_);
  return !owners_due_.empty();
}

bool AutomaticBackups::run_due(AppState& app) {
  std::set<std::string> owners;
  {
    std::lock_guard lock(mutex_);
    owners.swap(owners_due_);
  }
  bool changed = false;
  for (const std::string& owner : owners) {
    auto store = app.lock_store();
    if (!store) break;
    auto settings = read_settings(**store);
    if (!settings || !settings->backup) continue;
    auto generation = app.entry_texts.generation(**store);
    if (!generation) continue;  // the next snapshot fails with the same text
    {
      std::lock_guard lock(mutex_);
      auto done = backed_up_at_.find(owner);
      if (done != backed_up_at_.end() && done->second == *generation) continue;
    }
    // As the snapshot shows them: a damaged row stays out of the backup.
    auto checked = automatic_backup_warning(**store, owner);
    if (!checked) continue;
    std::optional<Error> warning = std::move(checked).value();
    // What the pages read next (overview, snapshot) carries it at once, not only after the
    // next maintenance step.
    app.backup_warnings[owner] = warning;
    std::lock_guard lock(mutex_);
    if (warning)
      backed_up_at_.erase(owner);
    else
      backed_up_at_[owner] = *generation;
    std::optional<Error>& last = warnings_[owner];
    const auto text = [](const std::optional<Error>& e) { return e ? error_text(*e) : ""; };
    changed = changed || text(last) != text(warning);
    last = std::move(warning);
  }
  return changed;
}

}  // namespace tessary
