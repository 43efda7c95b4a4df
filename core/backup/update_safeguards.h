#pragma once
// What the core does around installing an application update: tell whether the system
// meets the update's minimum version, and take the safety copies before installing.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/store/vault_store.h"

namespace tessary {

class Platform;


// The build number in the output of `ver`: the largest run of ASCII digits that fits 64
// unsigned bits, or 0 when there is none.
uint64_t build_number_of(std::string_view ver_output);

// The `update-compatible` action. Only the running system's own minimum counts: on Windows a
// positive integer `windows` runs `cmd /C ver` and answers
// {"compatible":…,"current":…,"required":…} (a command interpreter that cannot be started
// fails with the system's text). Every other minimum, and every minimum on Linux (none is
// defined there), answers {"compatible":true} and starts nothing.
Result<std::string> check_update_compatible(Platform& platform, std::string_view payload);

// The `before-update` action for owner, store lock held: refuses while a signed-in owner
// has pending changes, then writes a manual backup and copies the live database into
// vault-before-update.sqlite3 (replacing an earlier copy) with SQLite's online backup.
Result<void> prepare_update(VaultStore& store, const std::string& owner);

}  // namespace tessary
