/*
 * Keeps the JSON text of entries by rowid, so that repeated reads serialize just the rows that
 * changed. Each call first takes the change feed, which drops outdated texts through rows_changed,
 * then lists the owner's rows and loads those not cached.
 */
#include "core/command/entry_texts.h"

#include <functional>

#include "core/base/json_writer.h"
#include "core/command/snapshot.h"

namespace tessary {

namespace {
// With more rows than this to write, one pass over the owner's rows beats a lookup each.
constexpr size_t kRowByRow = 64;
}  // namespace

EntryText make_entry_text(std::string id, std::string text) {
  // Hashed first, because the return statement moves the text away.
  const uint64_t hash = std::hash<std::string>{}(text);
  return {std::move(id), std::move(text), hash};
}

void EntryTexts::keep(int64_t rowid, const std::string& owner, const std::string& id,
                      const StoredEntry& e) {
  std::string text;
  text.reserve(e.prompt.body.size() + e.prompt.title.size() + 400);
  JsonWriter w(text);
  write_row_record(w, e);
  by_rowid_[rowid] = {
      owner, id, std::make_shared<const EntryText>(make_entry_text(e.prompt.id, std::move(text))),
      e.prompt.deleted_at, e.prompt.purged_at.has_value()};
}

void EntryTexts::rows_changed(const VaultStore::ChangedRows& changed) {
  // A change to row 7 alone raises the generation by one and drops one text; after a read inside a
  // transaction everything goes.
  if (changed.all || in_transaction_ || !changed.rowids.empty()) ++generation_;
  if (changed.all || in_transaction_) by_rowid_.clear();
  in_transaction_ = false;
  for (int64_t rowid : changed.rowids) by_rowid_.erase(rowid);
}

Result<uint64_t> EntryTexts::generation(VaultStore& store) {
  TRY_VOID(feed_.take(store));
  return generation_;
}

Result<std::vector<const CachedEntry*>> EntryTexts::rows(VaultStore& store,
                                                         const std::string& owner,
                                                         std::vector<DamagedRow>& damaged) {
  TRY_VOID(generation(store));

  TRY_ASSIGN(auto listed, store.list_rows(owner));
  const auto cached = [&](const VaultStore::RowRef& r) -> const CachedEntry* {
    auto it = by_rowid_.find(r.rowid);
    // The rowid alone is not enough: a text kept for another owner or id counts as missing.
    if (it == by_rowid_.end() || it->second.owner != owner || it->second.row_id != r.id)
      return nullptr;
    return &it->second;
  };
  std::vector<const VaultStore::RowRef*> missing;
  for (const auto& r : listed)
    if (!cached(r)) missing.push_back(&r);

  // 64 missing rows are loaded singly, 65 in one pass. Rows that yield no entry are never cached,
  // so the next call tries them again.
  if (missing.size() > kRowByRow) {
    TRY_ASSIGN(auto loaded, store.load_rows(owner, damaged));
    for (const auto& row : loaded)
      if (!cached({row.rowid, row.id})) keep(row.rowid, owner, row.id, row.entry);
  } else {
    for (const auto* r : missing) {
      TRY_ASSIGN(auto row, store.load_row(r->rowid, owner, damaged));
      if (row) keep(r->rowid, owner, r->id, *row);
    }
  }

  // Pointers are gathered once loading is over, in the order listed, leaving out rows that could
  // not be loaded.
  std::vector<const CachedEntry*> out;
  out.reserve(listed.size());
  for (const auto& r : listed)
    if (const CachedEntry* c = cached(r)) out.push_back(c);

  // Inside a transaction the rows read may not be committed yet, and a rollback is not
  // reported: the next call starts over (the answer's pointers must stay valid until then).
  in_transaction_ = store.transaction_open();
  return out;
}

}  // namespace tessary
