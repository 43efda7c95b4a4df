#pragma once
// How often and when this device copied each entry. The counts are local: they live in a
// table of their own (created on the first use), never touch an entry's record, its
// revision or its outbox mark, and are never synced, backed up or exported.

#include <string>

#include "core/base/result.h"
#include "core/store/vault_store.h"

namespace tessary {

// Counts one copy of the owner's entry `id` at the store's clock. An id the owner does not
// hold, or a purged entry, is refused.
Result<void> record_use(VaultStore& store, const std::string& owner, const std::string& id);

// The owner's counts as the JSON object {"uses":{id:{"count":n,"last_used_at":time},...}};
// entries never copied are absent.
Result<std::string> uses_json(VaultStore& store, const std::string& owner);

}  // namespace tessary
