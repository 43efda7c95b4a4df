/*
 * Copies guest rows into an account under fresh ids and then deletes the originals, in one
 * transaction so that a failed insert loses no guest content.
 */
#include "core/account/guest_merge.h"

#include "core/base/uuid.h"

namespace tessary {

Result<void> merge_guest(VaultStore& store, const std::string& owner) {
  // With the guest as owner, the final delete would also remove the new copies.
  if (owner == kGuest) return fail(ErrorCode::SignInFirst);
  TRY_ASSIGN(auto rows, store.load_entries(kGuest));
  return store.in_transaction([&]() -> Result<void> {
    for (const auto& row : rows) {
      Prompt merged = row.prompt;
      merged.id = new_uuid();
      merged.conflict_of.reset();  // the guest id it named no longer exists
      merged.revision = 0;
      TRY_VOID(store.insert_new_entry(owner, merged, new_uuid()));
    }
    return store.delete_guest_rows();
  });
}

}  // namespace tessary
