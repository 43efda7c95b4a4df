#pragma once
// The local changes a user makes to entries. Each ends in one single-row write that marks
// the row pending with a fresh operation id; nothing is ever removed from the table here.

#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/store/vault_store.h"

namespace tessary {

// Saves a new (empty id) or edited entry for owner. Title, body and tags are stored as sent.
Result<void> save_entry(VaultStore& store, const std::string& owner, Prompt p);

enum class EntryAction { Delete, Restore, Resolve, Purge };

// Moves an entry to the trash, back out of it, marks a conflict copy resolved, or deletes it
// permanently (leaving a tombstone so the deletion can reach the service).
Result<void> apply_entry_action(VaultStore& store, const std::string& owner, const std::string& id,
                                EntryAction action);

// Purges every entry of owner that has been in the trash for 30 days or more. Rows purged
// before a failure stay purged.
Result<void> purge_expired(VaultStore& store, const std::string& owner);

// True for an entry moved to the trash at `deleted_at` (an RFC 3339 text) 30 days or more
// before the store's clock.
bool trash_expired(const VaultStore& store, const std::optional<std::string>& deleted_at);

// The same pass over rows already read from load_entries(owner); answers whether any row
// was purged (the caller's copy is then stale).
Result<bool> purge_expired_rows(VaultStore& store, const std::string& owner,
                                const std::vector<StoredEntry>& rows);

}  // namespace tessary
