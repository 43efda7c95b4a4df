#pragma once
// One copy of the current owner's library for every window: per entry what a row of the
// list shows and a lower-cased text to search (SearchTexts), and each view in each order, kept until a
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
#include "core/command/search_texts.h"
#include "core/store/entry_listing.h"
#include "core/store/vault_store.h"

namespace tessary {

// What a row of the list shows of an entry, and what it is found and ordered by. Its
// texts sit packed in one block: an entry costs its bytes, not a dozen strings.
class IndexedEntry {
 public:
  // `used_key`: the later of this device's last copy and created_at.
  IndexedEntry(int64_t rowid, const StoredEntry& stored, std::string_view used_key,
               SearchTexts::Slot text);

  int64_t rowid = 0;
  SearchTexts::Slot text = 0;  // what it is found by
  bool purged = false;
  bool pending = false;  // has an operation id: not yet accepted by the service

  std::string_view id() const { return field(kId); }
  std::string_view title() const { return field(kTitle); }
  // The lower-cased title.
  std::string_view title_key() const { return title_key_is_title_ ? title() : field(kTitleKey); }
  std::string_view created_at() const { return field(kCreatedAt); }
  std::string_view updated_at() const { return field(kUpdatedAt); }
  std::string_view used_key() const { return used_is_created_ ? created_at() : field(kUsedKey); }
  std::optional<std::string_view> conflict_of() const {
    if (!has_conflict_of_) return std::nullopt;
    return field(kConflictOf);
  }
  std::optional<std::string_view> deleted_at() const {
    if (!has_deleted_at_) return std::nullopt;
    return field(kDeletedAt);
  }
  bool deleted() const { return has_deleted_at_; }
  bool conflict() const { return has_conflict_of_; }
  size_t tag_count() const { return tags_; }
  std::string_view tag(size_t i) const { return field(kTags + i); }

  void set_used_key(std::string_view key);

 private:
  enum : size_t { kId, kTitle, kTitleKey, kCreatedAt, kUpdatedAt, kUsedKey, kConflictOf,
                  kDeletedAt, kTags };
  std::string_view field(size_t i) const;
  void pack(const std::vector<std::string_view>& fields);

  std::unique_ptr<char[]> data_;  // each field's end (uint32), then the fields' bytes
  uint16_t tags_ = 0;
  bool has_conflict_of_ = false;
  bool has_deleted_at_ = false;
  // Fields equal to another are kept once.
  bool title_key_is_title_ = false;
  bool used_is_created_ = false;
};

inline constexpr size_t kPreviewLength = 300;

// The row as the `rows` action answers it. The preview (the body's first kPreviewLength
// code points) is not kept here: it is read from the store for the rows asked for, which
// keeps most of each body out of memory.
void write_row(JsonWriter& w, const IndexedEntry& e, std::string_view body);
// The same row straight from the store, for answers given before the index is built.
void write_row(JsonWriter& w, const StoredEntry& e);

// Title order: case-insensitive, digit runs compared as numbers ("note 2" before
// "note 10"), untitled last. False when equal, so that ties keep their order.
bool title_before(const IndexedEntry& a, const IndexedEntry& b);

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

  // Whether the owner's whole library has been read (the rows changed since are read by
  // the next query): until then find and counts read what is left first.
  bool built_for(const std::string& owner) const {
    return loaded_ && !stale_all_ && owner == owner_;
  }
  // Whether the library has never yet been read whole (the program's start): until then
  // the store's listing answers what it can. Later reads (another owner, another process's
  // writes) are whole before they answer, as they always were.
  bool never_built() const { return !built_once_; }
  // Reads at most `rows` more rows of the owner's library, in the store's order, and the
  // rows changed since that it had read already; answers whether the library is whole.
  // Between steps the store may change: the feed tells which rows to read again.
  Result<bool> build_step(VaultStore& store, const std::string& owner, int64_t rows);

  // The ids of the entries whose rows changed since the last call, or `all`; reloads
  // what changed first.
  struct Announced {
    bool all = false;
    std::vector<std::string> ids;
  };
  Result<Announced> take_announced(VaultStore& store, const std::string& owner);

 private:
  Result<void> refresh(VaultStore& store, const std::string& owner);
  Result<void> begin_build(VaultStore& store, const std::string& owner);
  void finish_build();
  Result<void> read_stale(VaultStore& store, const std::string& owner);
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
  // While the library is read in steps: the key of the last row read. Entries hold only
  // rows up to it; later ones are read by the steps to come.
  bool building_ = false;
  std::string cursor_;
  bool built_once_ = false;
  std::unordered_set<int64_t> stale_;
  // Entries in the store's order (the rows' keys ascending); rowid → the same entries.
  std::vector<std::unique_ptr<IndexedEntry>> entries_;
  std::vector<std::string> keys_;  // each entry's row key, parallel to entries_
  std::unordered_map<int64_t, IndexedEntry*> by_rowid_;
  std::unordered_map<std::string, std::string> uses_;  // id → this device's last copy
  std::vector<DamagedRow> damaged_;
  SearchTexts texts_;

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
