#pragma once
// Each entry's snapshot text, written once and kept until its row changes, so that a
// snapshot costs what changed since the last one rather than the size of the library.
// Not thread-safe: AppState keeps one behind the store lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/result.h"
#include "core/command/row_feed.h"
#include "core/store/vault_store.h"

namespace tessary {

// One element of the snapshot's `entries` as JSON text (see write_row_record), with a
// hash of that text for comparing copies.
struct EntryText {
  std::string id;
  std::string text;
  uint64_t hash = 0;
};

EntryText make_entry_text(std::string id, std::string text);

// What the core itself needs of an entry besides its text.
struct CachedEntry {
  std::string owner;
  std::string row_id;  // the row's key, which the record's own `id` may not match
  std::shared_ptr<const EntryText> text;
  std::optional<std::string> deleted_at;
  bool purged = false;
};

class EntryTexts : public RowFollower {
 public:
  explicit EntryTexts(RowFeed& feed) : feed_(feed) { feed.follow(*this); }
  EntryTexts(const EntryTexts&) = delete;
  EntryTexts& operator=(const EntryTexts&) = delete;

  // The owner's rows as load_entries(owner, damaged) reads them, in the same order, each
  // written once while its row is unchanged (see VaultStore::take_changed_rows). The
  // pointers stay valid until the next call.
  Result<std::vector<const CachedEntry*>> rows(VaultStore& store, const std::string& owner,
                                               std::vector<DamagedRow>& damaged);

  // A number that grows whenever rows of the entries may have changed (in this process or
  // another) since it was last asked; equal numbers mean no entry changed in between.
  Result<uint64_t> generation(VaultStore& store);

  void rows_changed(const VaultStore::ChangedRows& changed) override;

 private:
  void keep(int64_t rowid, const std::string& owner, const std::string& id, const StoredEntry& e);

  RowFeed& feed_;
  std::unordered_map<int64_t, CachedEntry> by_rowid_;
  bool in_transaction_ = false;  // the last call read inside a transaction
  uint64_t generation_ = 0;
};

}  // namespace tessary
