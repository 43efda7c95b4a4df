#pragma once
// The local changes a user makes to entries. Each ends in one single-row write that marks
// the row pending with a fresh operation id; nothing is ever removed from the table here.

#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/store/vault_store.h"

namespace tessary {

// Saves a new (empty id) or edited entry for owner and answers its id. Title, body and tags are stored as sent.
// The change is based on the record's `revision` when `revision_given`, else on the stored
// row's (the caller edited what is stored). A save over this device's own pending or
// accepted text is based on that text's revision, so a device never conflicts with itself.
Result<std::string> save_entry(VaultStore& store, const std::string& owner, Prompt p,
                               bool revision_given = true);

enum class EntryAction { Delete, Restore, Resolve, Purge, Expire };

// Moves an entry to the trash, back out of it, marks a conflict copy resolved, or deletes it
// permanently (leaving a tombstone so the deletion can reach the service): by the user's
// choice (Purge: `deleted_at` and `purged_at` both now), or because its time in the trash
// ran out (Expire: `deleted_at` kept from the trashing).
Result<void> apply_entry_action(VaultStore& store, const std::string& owner, const std::string& id,
                                EntryAction action);

// Purges every entry of owner whose trash time expired (trash_clock.h). Rows purged
// before a failure stay purged.
Result<void> purge_expired(VaultStore& store, const std::string& owner);

// The same pass over rows already read from load_entries(owner); answers whether any row
// was purged (the caller's copy is then stale).
Result<bool> purge_expired_rows(VaultStore& store, const std::string& owner,
                                const std::vector<StoredEntry>& rows);

}  // namespace tessary
