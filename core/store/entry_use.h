#pragma once
// How often and when this device copied each entry. The counts are local: they live in a
// table of their own (created on the first use), never touch an entry's record, its
// revision or its outbox mark, and are never synced, backed up or exported.

#include <string>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/store/vault_store.h"

namespace tessary {

// Counts one copy of the owner's entry `id` at the store's clock. An id the owner does not
// hold, or a purged entry, is refused.
Result<void> record_use(VaultStore& store, const std::string& owner, const std::string& id);

// The owner's counts as the JSON object {"uses":{id:{"count":n,"last_used_at":time},...}};
// entries never copied are absent.
Result<std::string> uses_json(VaultStore& store, const std::string& owner);

// Moves the counts of entry `from` to the entry `to` (the same content under a new id, as a
// guest merge makes it); nothing when `from` was never copied.
Result<void> carry_use(VaultStore& store, const std::string& from, const std::string& to);

// When this device last copied each of the owner's entries: (id, last_used_at) pairs.
Result<std::vector<std::pair<std::string, std::string>>> last_uses(VaultStore& store,
                                                                   const std::string& owner);

}  // namespace tessary
