#pragma once
// When the daily automatic backup is written. By default in the maintenance step that an
// action runs before its snapshot, under the same hold of the store lock. The desktop program
// defers it to just after the answer: in a large library the backup writes every entry twice and
// syncs both files to the disk, which would hold up every change the user makes by seconds. The
// warning a deferred backup leaves is carried by the snapshots built after it. Thread-safe.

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
  // While one lives on a thread, maintenance steps run on that thread note their owner due
  // in `backups` instead of writing the backup, and answer the warning of its last run.
  class Deferral {
   public:
    explicit Deferral(AutomaticBackups& backups);
    ~Deferral();
    Deferral(const Deferral&) = delete;
    Deferral& operator=(const Deferral&) = delete;
  };

  // For the maintenance step, with the store lock held and the setting `backup` on: writes
  // the backup, or notes it due when a Deferral lives on this thread. Answers the warning
  // for the snapshots, if any. `content` is the owner's content fingerprint as it is now,
  // when the caller took it on its own read of the rows (ContentFingerprint).
  static std::optional<Error> check(VaultStore& store, const std::string& owner,
                                    const std::optional<std::string>& content = std::nullopt);

  bool any_due();

  // Backs up every owner noted due, each under its own hold of the store lock, unless the
  // setting `backup` is now off. An owner whose last backup here succeeded and whose entries
  // have not changed since is not read again: its content still matches the one recorded.
  // Answers true when an owner's warning changed, so that pages should fetch the snapshot
  // again.
  bool run_due(AppState& app);

 private:
  std::mutex mutex_;
  std::set<std::string> owners_due_;
  std::map<std::string, std::optional<Error>> warnings_;  // owner → warning of its last run
  std::map<std::string, uint64_t>
      backed_up_at_;  // owner → EntryTexts generation of its last success
};

}  // namespace tessary
