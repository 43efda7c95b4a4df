#pragma once
// The store's changed-row feed (VaultStore::take_changed_rows) has one reader: what it
// reports is handed to every cache derived from the rows, so that each one learns of every
// change, whichever of them asked first. Not thread-safe: AppState keeps it behind the
// store lock.

#include <vector>

#include "core/base/result.h"
#include "core/store/vault_store.h"

namespace tessary {

class RowFollower {
 public:
  virtual void rows_changed(const VaultStore::ChangedRows& changed) = 0;

 protected:
  ~RowFollower() = default;
};

class RowFeed {
 public:
  void follow(RowFollower& follower) { followers_.push_back(&follower); }

  // Takes what changed since the last call and hands it to every follower.
  Result<void> take(VaultStore& store) {
    TRY_ASSIGN(auto changed, store.take_changed_rows());
    for (RowFollower* f : followers_) f->rows_changed(changed);
    return ok();
  }

 private:
  std::vector<RowFollower*> followers_;
};

}  // namespace tessary
