#pragma once
// The upkeep an action runs before it answers a snapshot (the snapshot itself only reads):
// entries 30 days in the trash are purged, and the day's automatic backup is written, or
// noted due when the program defers it (AutomaticBackups).

#include <string>

#include "core/base/result.h"
#include "core/store/vault_store.h"

namespace tessary {

class AppState;

// Purges every entry of owner that has been in the trash for 30 days or more, reading the
// trash from the library's index (row by row for AppState::one_call). The caller holds the
// store lock. Rows purged before a failure stay purged.
Result<void> purge_expired_trash(AppState& app, VaultStore& store, const std::string& owner);

// Both steps for the current owner, under one hold of the store lock. A failed backup is
// no failure here: its warning goes into the next snapshots.
Result<void> run_maintenance(AppState& app);

}  // namespace tessary
