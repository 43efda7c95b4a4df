#pragma once
// When the trash expires. An entry's `deleted_at` may come from any device, and a device
// whose clock runs weeks ahead (or one that trashed the entry with a clock weeks behind)
// would otherwise purge, for every device, an entry trashed moments ago. So the 30 days
// are also counted on this device's own clock from the moment it first saw the entry in
// the trash; a wrong clock can then only make an entry expire late.
//
// The first sightings live in a table of their own (created on first use), keyed by id
// like the copy counts; they are never synced, backed up or exported.

#include <chrono>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/store/vault_store.h"

namespace tessary {

// How long an entry stays in the trash before it is purged.
inline constexpr std::chrono::seconds kTrashLifetime{30 * 86400};

// Records that this device has the entry `id` in the trash since now (its own deletion).
Result<void> note_trashed(VaultStore& store, const std::string& id, const std::string& deleted_at);

// Moves the sighting of entry `from` to the entry `to` (the same entry under a new id, as a
// guest merge makes it), so that its 30 days go on rather than start again.
Result<void> carry_trash_sighting(VaultStore& store, const std::string& from,
                                  const std::string& to);

// Whether the entry `id`, in the trash since `deleted_at`, has been there for 30 days by
// both its `deleted_at` and this device's clock since it first saw it there. Every check
// of an entry not yet seen in the trash (or trashed again since) records the sighting; a sighting
// in this clock's future (the clock went back) starts again from now. A failure to record reads as
// not expired.
bool trash_expired(VaultStore& store, const std::string& id,
                   const std::optional<std::string>& deleted_at);

// Whether trash_expired would now find some entry of `owner` expired, told from the
// sightings and the rows they name, without reading the library. A row that cannot be
// read answers true: whoever then reads the whole trash knows what to leave out.
Result<bool> any_trash_expired(VaultStore& store, const std::string& owner);

}  // namespace tessary
