#pragma once
// The safety copies the core takes before an application update is installed.

#include <string>

#include "core/base/result.h"
#include "core/store/vault_store.h"

namespace tessary {

// The `before-update` action for owner, store lock held: refuses while a signed-in owner
// has pending changes, then writes a manual backup and copies the live database into
// vault-before-update.sqlite3 (replacing an earlier copy) with SQLite's online backup.
Result<void> prepare_update(VaultStore& store, const std::string& owner);

}  // namespace tessary
