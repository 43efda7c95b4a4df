#pragma once
// How an action of the vault command is declared. Each subsystem lists its actions in a
// table of its own; vault_command.cpp joins the tables and dispatches on the exact name.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/store/vault_store.h"

namespace tessary {

class AppState;

// What an action run under the store lock can see.
struct LockedCall {
  AppState& app;
  VaultStore& store;
  const std::string& owner;  // the current owner, read under the same hold of the lock
  std::string_view payload;  // JSON text
};

// What follows a successful action run under the store lock (after the lock is released).
enum class Then {
  Snapshot,          // answer a snapshot
  EventAndSnapshot,  // emit vault-changed, answer a snapshot
  PendingChange,     // status "等待同步", emit vault-changed, answer a snapshot
  Object,            // answer the action's own result object; no event, no status change
};

struct LockedAction {
  std::string_view name;
  Then then;
  // Answers the result object (JSON text) for Then::Object; the text is ignored otherwise.
  std::function<Result<std::string>(LockedCall&)> run;
};

// An action that takes the store lock itself, where and when it needs it. With
// Then::Object it answers its own result object; with Then::Snapshot it has run the
// maintenance step itself and the snapshot (or, for a window, its changes) follows.
struct UnlockedAction {
  std::string_view name;
  Then then;
  std::function<Result<std::string>(AppState&, std::string_view payload)> run;
};

// The tables of each subsystem.
std::vector<LockedAction>
entry_actions();  // snapshot, save, delete, restore, resolve, purge, settings, record-use, uses
std::vector<LockedAction> backup_actions();             // backup, import, before-update
std::vector<UnlockedAction> backup_unlocked_actions();  // export, update-compatible
std::vector<LockedAction> shell_actions();              // open-main, open-backups, downloads
std::vector<UnlockedAction> shell_unlocked_actions();   // choose-backup
std::vector<UnlockedAction> account_actions();          // sync, login, logout
std::vector<LockedAction> guest_merge_actions();        // merge-guest
std::vector<LockedAction> library_actions();            // overview, rows, entry

}  // namespace tessary
