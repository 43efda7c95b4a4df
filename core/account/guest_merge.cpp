/*
 * Copies each guest row to the account under a fresh id, moves its local bookkeeping across, then
 * clears the guest rows.
 */
#include "core/account/guest_merge.h"

#include "core/base/uuid.h"
#include "core/store/entry_use.h"
#include "core/store/trash_clock.h"

namespace tessary {

Result<std::vector<std::string>> merge_guest(VaultStore& store, const std::string& owner) {
  // With the guest as owner, the copies would themselves be guest rows and go in the final delete.
  if (owner == kGuest) return fail(ErrorCode::SignInFirst);
  TRY_ASSIGN(auto rows, store.load_entries(kGuest));
  std::vector<std::string> ids;
  TRY_VOID(store.in_transaction([&]() -> Result<void> {
    for (const auto& row : rows) {
      Prompt merged = row.prompt;
      merged.id = new_uuid();
      merged.conflict_of.reset();  // the guest id it named no longer exists
      merged.revision = 0;
      TRY_VOID(store.insert_new_entry(owner, merged, new_uuid()));
      TRY_VOID(carry_use(store, row.prompt.id, merged.id));
      TRY_VOID(carry_trash_sighting(store, row.prompt.id, merged.id));
      // Moving the id out leaves merged.id unspecified, so this comes after both carry calls.
      ids.push_back(std::move(merged.id));
    }
    return store.delete_guest_rows();
  }));
  return ids;
}

}  // namespace tessary
