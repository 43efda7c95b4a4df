#pragma once
// What the list's first screen and the header's counts need, answered from SQL before the
// library's index has read every row: a local table with each row's view, flags and times,
// kept in step with `entries` by triggers (so writes by any process, older versions
// included, keep it right), and indexes over it. Never synced or backed up. A row whose
// record is unreadable is listed as damaged and left out of every answer here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/store/vault_store.h"

namespace tessary {

// Creates the table, its triggers and indexes when missing, filling the table from the
// rows. A vault that cannot be written keeps none: the answers below are then nullopt.
Result<void> prepare_entry_listing(VaultStore& store);

// The three views of a library, and the orders a view is listed in.
enum class LibraryView { Library, Trash, Conflicts };
enum class LibraryOrder {
  Used,    // the later of this device's last copy and created_at, descending
  Edited,  // updated_at, descending
  Title,   // case-insensitive, digit runs as numbers, untitled last
};

// Counts of an owner's entries, as the overview shows them.
struct LibraryCounts {
  int64_t library = 0;
  int64_t trash = 0;
  int64_t conflicts = 0;
  int64_t pending = 0;  // not purged, with an operation id
  int64_t live = 0;     // not purged
};

struct ListedRow {
  int64_t rowid = 0;
  std::string id;  // the row's key
};

// The owner's counts; nullopt without a listing.
Result<std::optional<LibraryCounts>> listed_counts(VaultStore& store, const std::string& owner);

// The first `n` rows of the library or the trash in the "used" or "edited" order, ties in
// the store's order (id ascending); nullopt without a listing, and for the conflicts or the
// title order, which only the index answers.
Result<std::optional<std::vector<ListedRow>>> listed_first(VaultStore& store,
                                                           const std::string& owner,
                                                           LibraryView view, LibraryOrder order,
                                                           int64_t n);

// Whether the owner's entry `id` is in the library or the trash; nullopt without a listing
// and for the conflicts.
Result<std::optional<bool>> listed_in_view(VaultStore& store, const std::string& owner,
                                           LibraryView view, const std::string& id);

struct ListedTrash {
  std::string id;
  std::string deleted_at;
  std::string updated_at;
};
// The owner's trash, last edited first (ties in the store's order); nullopt without a
// listing.
Result<std::optional<std::vector<ListedTrash>>> listed_trash(VaultStore& store,
                                                             const std::string& owner);

// The row of the owner's `id` turned out unreadable, which the listing's own checks of the
// record cannot all see: it is listed as damaged until it is written again.
Result<void> mark_listed_damaged(VaultStore& store, const std::string& owner,
                                 const std::string& id);

}  // namespace tessary
