#pragma once
// What this device itself sent to the service, kept beside the entries so that its own
// changes are never taken for someone else's:
// - the service's versions of an entry that came from this device's own accepted changes
//   (an unbroken line from one revision to the current one), so that an editor still
//   holding the revision it opened with saves on top of its own accepted text rather than
//   against it;
// - the operations sent for a pending entry whose answers never came, so that the next
//   push can tell the service that the new change replaces them, and so that a deletion of
//   an entry the service never heard of need not be sent at all.
// Both live in tables of their own, created on first use: older versions still open the
// vault, and nothing here is synced, backed up or exported.

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/store/vault_store.h"

namespace tessary {

// The service accepted this device's change of `id`, made from `base_revision`, as
// `revision`.
Result<void> note_own_version(VaultStore& store, const std::string& owner, const std::string& id,
                              int64_t base_revision, int64_t revision);

// Whether every version of `id` from `from` up to `current` came from this device's own
// accepted changes (false when this device never had one accepted).
Result<bool> own_line(VaultStore& store, const std::string& owner, const std::string& id,
                      int64_t from, int64_t current);

// Records that the batch's operations were sent (their answers may be lost).
Result<void> note_sent(VaultStore& store, const std::string& owner,
                       const std::vector<StoredEntry>& batch);

// The operations sent for `id` since its last acknowledged change, oldest first (at most
// the last 20).
Result<std::vector<std::string>> sent_operations(VaultStore& store, const std::string& owner,
                                                 const std::string& id);

// The entry's change was acknowledged: nothing sent for it is unanswered any more.
Result<void> forget_sent(VaultStore& store, const std::string& owner, const std::string& id);

}  // namespace tessary
