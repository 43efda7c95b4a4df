// The actions of backups and exchange: backup, import and before-update run under the
// store lock; export and update-compatible take it themselves (or not at all), because
// they wait for a dialog or a process.
#include "core/backup/backup_writer.h"
#include "core/backup/restore.h"
#include "core/backup/update_safeguards.h"
#include "core/base/json_writer.h"
#include "core/command/action_table.h"
#include "core/command/app_state.h"
#include "core/command/export_action.h"
#include "core/update/system_requirements.h"

namespace tessary {

std::vector<LockedAction> backup_actions() {
  return {
      {"backup", Then::Object,
       [](LockedCall& c) -> Result<std::string> {
         TRY_ASSIGN(auto folder, write_backup(c.store, c.owner, BackupMode::Manual));
         return R"({"path":)" + json_quote(folder.string()) + "}";
       }},
      {"import", Then::Object,
       [](LockedCall& c) -> Result<std::string> {
         TRY_ASSIGN(int64_t count, restore_backup(c.store, c.owner, c.payload));
         return R"({"count":)" + std::to_string(count) + "}";
       }},
      {"before-update", Then::Object,
       [](LockedCall& c) -> Result<std::string> {
         TRY_VOID(prepare_update(c.store, c.owner));
         return std::string(R"({"ok":true})");
       }},
  };
}

std::vector<UnlockedAction> backup_unlocked_actions() {
  return {
      {"export", Then::Object, export_entries},
      {"update-compatible", Then::Object,
       [](AppState& app, std::string_view payload) {
         return check_update_compatible(app.platform, payload);
       }},
  };
}

}  // namespace tessary
