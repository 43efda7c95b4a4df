#pragma once
// One copy of the current owner's library for every window: per entry what a row of the
// list shows and a lower-cased text to search, and each view in each order, kept until a
// row changes. A window asks for the rows it shows; nobody holds the whole library but
// this. Not thread-safe: AppState keeps it behind the store lock.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/json_writer.h"
#include "core/base/result.h"
#include "core/command/row_feed.h"
#include "core/store/vault_store.h"

namespace tessary {

enum class LibraryView { Library, Trash, Conflicts };
enum class LibraryOrder { Used, Edited, Title };

// What a row of the list shows of an entry, and what it is found and ordered by.
struct IndexedEntry {
  int64_t rowid = 0;
  std::string id;
  std::string title;
  std::vector<std::string> tags;
  std::optional<std::string> conflict_of;
  std::optional<std::string> deleted_at;
  bool purged = false;
  bool pending = false;  // has an operation id: not yet accepted by the service
  std::string created_at;
  std::string updated_at;
  std::string used_key;   // the later of this device's last copy and created_at
  std::string title_key;  // the lower-cased title
  std::string search;     // the lower-cased title, body and tags, one per line
};

inline constexpr size_t kPreviewLength = 300;

// The row as the `rows` action answers it. The preview (the body's first kPreviewLength
// code points) is not kept here: it is read from the store for the rows asked for, which
// keeps most of each body out of memory.
void write_row(JsonWriter& w, const IndexedEntry& e, std::string_view body);

// Title order: case-insensitive, digit runs compared as numbers ("note 2" before
// "note 10"), untitled last. False when equal, so that ties keep their order.
bool title_before(const IndexedEntry& a, const IndexedEntry& b);

// Counts of the current owner's entries, as the overview shows them.
struct LibraryCounts {
  int64_t library = 0;
  int64_t trash = 0;
  int64_t conflicts = 0;
  int64_t pending = 0;  // not purged, with an operation id
  int64_t live = 0;     // not purged
};

class LibraryIndex : public RowFollower {
 public:
  explicit LibraryIndex(RowFeed& feed) : feed_(feed) { feed.follow(*this); }
  LibraryIndex(const LibraryIndex&) = delete;
  LibraryIndex& operator=(const LibraryIndex&) = delete;

  void rows_changed(const VaultStore::ChangedRows& changed) override;
  // A copy made on this device moves the entry in the "used" order; copies live outside
  // the entries' rows, so the feed does not report them.
  void used(const std::string& id, const std::string& at);

  // The entries of `view` whose text contains `query` (any case), in `order`; ties keep
  // the store's order. Valid until the next call on this index.
  Result<const std::vector<const IndexedEntry*>*> find(VaultStore& store,
                                                       const std::string& owner,
                                                       LibraryView view, LibraryOrder order,
                                                       std::string_view query);
  Result<LibraryCounts> counts(VaultStore& store, const std::string& owner);
  // The owner's rows that could not be read (as of the last query or count).
  const std::vector<DamagedRow>& damaged() const { return damaged_; }

  // The ids of the entries whose rows changed since the last call, or `all`; reloads
  // what changed first.
  struct Announced {
    bool all = false;
    std::vector<std::string> ids;
  };
  Result<Announced> take_announced(VaultStore& store, const std::string& owner);

 private:
  Result<void> refresh(VaultStore& store, const std::string& owner);
  Result<void> load_all(VaultStore& store, const std::string& owner);
  void put(int64_t rowid, const std::string& row_key, const StoredEntry& e);
  void drop(int64_t rowid);
  void changed();
  // After a few rows changed: the entries `gone` leave each order kept and `added` take
  // their places in it; false when so many changed that sorting again is cheaper.
  bool reordered(const std::vector<const IndexedEntry*>& gone,
                 const std::vector<const IndexedEntry*>& added);

  RowFeed& feed_;
  std::string owner_;
  bool loaded_ = false;
  bool stale_all_ = true;
  std::unordered_set<int64_t> stale_;
  // Entries in the store's order (the rows' keys ascending); rowid → the same entries.
  std::vector<std::unique_ptr<IndexedEntry>> entries_;
  std::vector<std::string> keys_;  // each entry's row key, parallel to entries_
  std::unordered_map<int64_t, IndexedEntry*> by_rowid_;
  std::unordered_map<std::string, std::string> uses_;  // id → this device's last copy
  std::vector<DamagedRow> damaged_;
  std::array<uint64_t, 256> bytes_seen_{};  // how often each byte occurs, in a sample of texts

  // What changed since take_announced was last called.
  bool announce_all_ = false;
  std::unordered_set<std::string> announce_;
  std::unordered_set<int64_t> announce_rows_;

  // Each view in each order, and the last searches in it: a query that contains an
  // earlier one narrows that one's result instead of scanning the view again.
  struct Search {
    std::string needle;
    std::vector<const IndexedEntry*> found;
  };
  struct Ordered {
    bool valid = false;
    std::vector<const IndexedEntry*> all;
    std::vector<Search> searches;  // most recent last
  };
  std::map<std::pair<LibraryView, LibraryOrder>, Ordered> ordered_;
};

}  // namespace tessary
