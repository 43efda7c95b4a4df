#pragma once
// The upkeep an action runs before it answers a snapshot (the snapshot itself only reads):
// entries 30 days in the trash are purged, and the day's automatic backup is written, or
// noted due when the program defers it (AutomaticBackups).

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/backup/fingerprint.h"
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

// The same for a process that answers one call (AppState::one_call) with a snapshot, taken
// on the snapshot's own read of the rows instead of a read of its own: the trash is seen and
// the backup's fingerprint taken as each row is written out, the backup checked after the
// last one (its warning comes after the entries). Only when no entry in the trash is due to
// expire, since an expiry changes rows the snapshot shows: then the whole step runs here
// first and nothing is left to do alongside.
class UpkeepAlongside {
 public:
  // Each of the owner's rows as the snapshot reads it, damaged rows left out, with its
  // record's text (write_row_texts).
  void add(const StoredEntry& e, std::string_view record);
  // After the last row, under the same hold of the store lock: records the trash's
  // sightings and runs the backup check, leaving its warning in AppState::backup_warnings.
  void finish(AppState& app, VaultStore& store);

  const std::string& owner() const { return owner_; }

 private:
  friend Result<std::optional<UpkeepAlongside>> begin_maintenance(AppState& app);
  std::string owner_;
  bool backup_ = false;
  ContentFingerprint content_;
  std::vector<std::pair<std::string, std::string>> trash_;  // id, deleted_at
};
Result<std::optional<UpkeepAlongside>> begin_maintenance(AppState& app);

}  // namespace tessary
