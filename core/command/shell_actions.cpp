// The actions that reach outside the database into the desktop: bring the main window
// forward, open the backups folder or an export's, open the downloads page, choose the
// backups folder.
// They only use the Platform interface, so every front end (desktop, CLI) has them.

#include <filesystem>

#include "core/backup/backups_root.h"
#include "core/command/action_table.h"
#include "core/command/app_state.h"
#include "core/command/maintenance.h"
#include "core/command/snapshot.h"
#include "core/net/service_config.h"
#include "core/platform/file_system.h"
#include "core/store/settings.h"

namespace tessary {

namespace {

Result<std::string> ok_object() { return std::string("{\"ok\":true}"); }

Result<std::string> open_backups(LockedCall& c) {
  TRY_ASSIGN(Settings settings, read_settings(c.store));
  std::filesystem::path root = backups_root(c.store.data_dir(), settings);
  // The opener gets a folder and nothing else: a relative value (say "https://host/x")
  // would otherwise turn into a folder under whatever the current directory is.
  if (!root.is_absolute()) return fail(ErrorCode::BadBackupRoot, root.string());
  // Made like every folder the program makes: through the seam, for the user alone.
  TRY_VOID(file_system().create_dirs(root));
  TRY_VOID(c.app.platform.open_folder(root));
  return ok_object();
}

// The folder of the file the last export wrote (the page offers it after an export only).
Result<std::string> open_export_folder(LockedCall& c) {
  if (!c.app.last_export) return ok_object();
  TRY_VOID(c.app.platform.open_folder(c.app.last_export->parent_path()));
  return ok_object();
}

// The language of the page, which the dialogs the core opens speak too. Chinese when the
// settings cannot be read: the picker still opens, and the store's failure shows after it.
Language settings_language(AppState& app) {
  auto store = app.lock_store();
  if (!store) return Language::Chinese;
  auto settings = read_settings(**store);
  return settings && settings->locale == "en" ? Language::English : Language::Chinese;
}

// Shows the folder picker without the store lock (a dialog may stay open for minutes),
// then stores the chosen folder as the backups root.
Result<std::string> choose_backup(AppState& app, std::string_view) {
  const std::string title(dialog_text(DialogText::BackupFolderTitle, settings_language(app)));
  TRY_ASSIGN(auto chosen, app.platform.pick_folder(title));
  if (chosen) {
    TRY_ASSIGN(auto store, app.lock_store());
    TRY_ASSIGN(Settings settings, read_settings(*store));
    settings.backup_dir = utf8_text(*chosen);
    TRY_VOID(store->meta_set("settings", write_settings_record(settings)));
  }
  TRY_VOID(run_maintenance(app));
  return std::string();
}

}  // namespace

std::vector<LockedAction> shell_actions() {
  return {
      {"open-main", Then::Object,
       [](LockedCall& c) -> Result<std::string> {
         c.app.platform.show_main_window();
         return ok_object();
       }},
      {"open-backups", Then::Object, open_backups},
      {"open-export-folder", Then::Object, open_export_folder},
      {"downloads", Then::Object,
       [](LockedCall& c) -> Result<std::string> {
         TRY_VOID(c.app.platform.open_url(service_base_url(c.app.client.get()) + "/download/"));
         return ok_object();
       }},
  };
}

std::vector<UnlockedAction> shell_unlocked_actions() { return {{"choose-backup", Then::Snapshot, choose_backup}}; }

}  // namespace tessary
