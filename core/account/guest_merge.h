#pragma once
// Moving guest content into the signed-in account: every guest entry becomes a new entry of
// the account, pending, ready for the next sync.

#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/store/vault_store.h"

namespace tessary {

// Turns every guest row (trashed entries and tombstones included) into a new row of
// `owner` with a new id and operation id, revision and base revision 0 and no conflict_of,
// then deletes the guest rows; all in one transaction, so either everything moves or
// nothing does. This device's own bookkeeping of each entry (its copy count and last use,
// when it first saw it in the trash) follows it to its new id. Answers the new ids.
// Fails with ErrorCode::SignInFirst when owner is the guest.
Result<std::vector<std::string>> merge_guest(VaultStore& store, const std::string& owner);

}  // namespace tessary
