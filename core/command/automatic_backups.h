#pragma once
// When the daily automatic backup is written. By default in the maintenance step that an
// action runs before its snapshot, under the same hold of the store lock. The desktop program
// defers it to just after its answers: in a large library the backup writes every entry twice
// and syncs both files to the disk, which would hold up every change the user makes by
// seconds. The warning a deferred backup leaves is carried by the snapshots built after it.
// Thread-safe.

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/store/vault_store.h"

namespace tessary {

class AppState;

class AutomaticBackups {
 public:
  // From now on maintenance steps note their owner due instead of writing the backup, and
  // answer the warning of its last run; whoever deferred calls run_due soon after. For the
  // life of the process: a program either answers first or writes first.
  void defer() { deferred_ = true; }
  bool deferred() const { return deferred_; }

  // For the maintenance step, with the store lock held and the setting `backup` on: writes
  // the backup, or notes it due when deferred. Answers the warning for the snapshots, if
  // any. `content` is the owner's content fingerprint as it is now, when the caller took it
  // on its own read of the rows (ContentFingerprint).
  std::optional<Error> check(VaultStore& store, const std::string& owner,
                             const std::optional<std::string>& content = std::nullopt);

  bool any_due();

  // Backs up every owner noted due, each under its own hold of the store lock, unless the
  // setting `backup` is now off. An owner whose last backup here succeeded and whose entries
  // have not changed since is not read again: its content still matches the one recorded.
  // Answers true when an owner's warning changed, so that pages should fetch the snapshot
  // again.
  bool run_due(AppState& app);

 private:
  std::atomic<bool> deferred_ = false;
  std::mutex mutex_;
  std::set<std::string> owners_due_;
  std::map<std::string, std::optional<Error>> warnings_;  // owner → warning of its last run
  std::map<std::string, uint64_t>
      backed_up_at_;  // owner → EntryTexts generation of its last success
};

}  // namespace tessary
