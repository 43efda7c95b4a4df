/*
 * Holds one owner's entries in memory, sorted by row key, and answers list, search, count and
 * announcement requests from them. Change reports only note row ids; find, counts and
 * take_announced then bring the index up to date, either by finishing the stepwise build or by
 * reading the noted rows again. entries_ owns the entries, while by_rowid_, the ordered lists and
 * the kept searches hold bare pointers to them, so code that replaces or removes an entry must
 * also mend or empty those lists before they are read. keys_ and entries_ are parallel and must
 * change together.
 */
#include "core/command/library_index.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/base/text_case.h"
#include "core/store/entry_use.h"

namespace tessary {

namespace {

// Views overlap: an undeleted conflict is in both Library and Conflicts, a deleted one only in
// Trash, and a purged entry in none.
bool in_view(const IndexedEntry& e, LibraryView view) {
  if (e.purged) return false;
  switch (view) {
    case LibraryView::Library:
      return !e.deleted();
    case LibraryView::Trash:
      return e.deleted();
    case LibraryView::Conflicts:
      return !e.deleted() && e.conflict();
  }
  // Reached only by a value outside the three enumerators, as each case returns.
  return false;
}

// The first `n` code points of UTF-8 text (a stray byte counts as one).
std::string_view first_code_points(std::string_view text, size_t n) {
  // i stops only at the start of a code point, so the cut never splits one. With n = 1 and the
  // bytes C3 A9 31, i goes to 1, skips the continuation byte A9 and ends at 2.
  size_t i = 0;
  for (size_t count = 0; i < text.size() && count < n; ++count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Compares lower-cased titles with digit runs as numbers: <0, 0 or >0.
int compare_titles(std::string_view a, std::string_view b) {
  // "note 2" against "note 10": the first five bytes match, then the runs "2" and "10" have
  // lengths 1 and 2, so the answer is -1.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      size_t ie = i, je = j;
      while (ie < a.size() && is_digit(a[ie])) ++ie;
      while (je < b.size() && is_digit(b[je])) ++je;
      // The skip stops before the last digit, so "000" is compared as "0" and not as an empty run.
      size_t is = i, js = j;  // leading zeros do not count
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      // Without leading zeros the longer run is the larger number. Nothing is converted to an
      // integer, so a run of any length compares without overflow.
      if (ie - is != je - js) return ie - is < je - js ? -1 : 1;
      // For runs of equal length, text order is numeric order.
      if (int c = a.substr(is, ie - is).compare(b.substr(js, je - js)); c != 0) return c;
      // Equal numbers may differ in length, as "007" and "7" do, so each side moves to the end of
      // its own run.
      i = ie, j = je;
      continue;
    }
    // Compared as unsigned bytes, so that non-ASCII UTF-8 text sorts after ASCII even where char
    // is signed.
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
    ++i, ++j;
  }
  // One text has run out: the one with something left comes later, and 0 means both ended. "note"
  // against "note 2" gives 0 - 1 = -1.
  return (i < a.size()) - (j < b.size());
}

// Whether `a` comes before `b` in `order`: the order's own rule, and for ties the store's
// order (ids ascending), as the stable sort of the store's order in find leaves them.
bool comes_before(LibraryOrder order, const IndexedEntry* a, const IndexedEntry* b) {
  // Must agree with the sorts in find, because insert_in_order places entries by this rule into
  // lists that find sorted. Used and Edited put the greater text first, which is why they compare
  // with >.
  switch (order) {
    case LibraryOrder::Used:
      if (a->used_key() != b->used_key()) return a->used_key() > b->used_key();
      break;
    case LibraryOrder::Edited:
      if (a->updated_at() != b->updated_at()) return a->updated_at() > b->updated_at();
      break;
    case LibraryOrder::Title:
      // title_before is asked both ways because false alone may mean equal. Titles such as "01"
      // and "1" are neither before the other and fall through to the ids.
      if (title_before(*a, *b)) return true;
      if (title_before(*b, *a)) return false;
      break;
  }
  return a->id() < b->id();
}

// The list must already be sorted by `order`, must not hold e, and e must already carry its final
// keys, or the binary search lands in the wrong place.
void insert_in_order(std::vector<const IndexedEntry*>& list, LibraryOrder order,
                     const IndexedEntry* e) {
  list.insert(std::ranges::lower_bound(
                  list, e, [order](auto* a, auto* b) { return comes_before(order, a, b); }),
              e);
}

}  // namespace

// The views gathered here point into `stored`, `used_key` and the local title_key; pack copies
// their bytes before the constructor returns, so the entry keeps none of them.
IndexedEntry::IndexedEntry(int64_t rowid, const StoredEntry& stored, std::string_view used_key,
                           SearchTexts::Slot text)
    : rowid(rowid),
      text(text),
      purged(stored.prompt.purged_at.has_value()),
      pending(stored.operation_id.has_value()) {
  const Prompt& p = stored.prompt;
  has_conflict_of_ = p.conflict_of.has_value();
  has_deleted_at_ = p.deleted_at.has_value();
  // Capped before the cast: 65536 tags would otherwise wrap to 0. The loop below packs this same
  // number, which field() relies on to find where the texts start.
  tags_ = static_cast<uint16_t>(std::min<size_t>(p.tags.size(), UINT16_MAX));
  const std::string title_key = lower_case(p.title);
  title_key_is_title_ = title_key == p.title;
  used_is_created_ = used_key == p.created_at;
  // The order must match the enum in the header, since a field is found by position alone. A
  // missing or duplicated value still takes its place as an empty field, so later positions do not
  // shift.
  std::vector<std::string_view> fields = {
      p.id, p.title, title_key_is_title_ ? std::string_view() : std::string_view(title_key),
      p.created_at, p.updated_at, used_is_created_ ? std::string_view() : used_key,
      p.conflict_of ? std::string_view(*p.conflict_of) : std::string_view(),
      p.deleted_at ? std::string_view(*p.deleted_at) : std::string_view()};
  for (size_t i = 0; i < tags_; ++i) fields.push_back(p.tags[i]);
  pack(fields);
}

// Lays out a table of end offsets, then the texts without separators. The fields "ab", "" and
// "cde" give the ends 2, 2, 5 after a 12-byte table, 17 bytes in all.
void IndexedEntry::pack(const std::vector<std::string_view>& fields) {
  const size_t head = fields.size() * sizeof(uint32_t);
  size_t size = head;
  for (std::string_view f : fields) size += f.size();
  auto data = std::make_unique_for_overwrite<char[]>(size);
  // Ends are counted from the first text byte, not from the start of the block.
  uint32_t end = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    // An empty field may have no data at all, which memcpy must not be given.
    if (!fields[i].empty()) memcpy(data.get() + head + end, fields[i].data(), fields[i].size());
    end += static_cast<uint32_t>(fields[i].size());
    memcpy(data.get() + i * sizeof(uint32_t), &end, sizeof end);
  }
  // The old block is freed only here, after the last copy, so `fields` may point into it. Views
  // that the accessors gave out earlier dangle from now on.
  data_ = std::move(data);
}

// A field begins where the one before it ends. With the ends 2, 2, 5, field 1 is empty and field 2
// is the three bytes from 2 to 5.
std::string_view IndexedEntry::field(size_t i) const {
  const char* const data = data_.get();
  uint32_t begin = 0, end = 0;
  if (i > 0) memcpy(&begin, data + (i - 1) * sizeof(uint32_t), sizeof begin);
  memcpy(&end, data + i * sizeof(uint32_t), sizeof end);
  return {data + (kTags + tags_) * sizeof(uint32_t) + begin, end - begin};
}

// Packs the whole block again, since a key of another length shifts the texts after it. `key` may
// be a view of this entry's own created_at, as used() can pass: the old block lives until pack has
// copied it.
void IndexedEntry::set_used_key(std::string_view key) {
  const bool is_created = key == created_at();
  std::vector<std::string> copies;
  copies.reserve(kTags + tags_);
  for (size_t i = 0; i < kTags + tags_; ++i)
    copies.emplace_back(i != kUsedKey ? field(i) : is_created ? std::string_view() : key);
  used_is_created_ = is_created;
  pack(std::vector<std::string_view>(copies.begin(), copies.end()));
}

// When just one is untitled, the answer is whether that one is b; two untitled entries compare as
// equal.
bool title_before(const IndexedEntry& a, const IndexedEntry& b) {
  const bool untitled_a = a.title_key().empty(), untitled_b = b.title_key().empty();
  if (untitled_a != untitled_b) return untitled_b;
  return compare_titles(a.title_key(), b.title_key()) < 0;
}

namespace {

// What a row of the list shows, wherever it is read from.
struct ListRow {
  // Borrows its texts, so it must not outlive the entry or stored row it was made from. Tags come
  // through a function because the two sources keep them differently.
  std::string_view id, title, body;
  size_t tag_count;
  std::function<std::string_view(size_t)> tag;
  std::optional<std::string_view> conflict_of, deleted_at;
  bool pending;
  std::string_view created_at, updated_at;
};

// Both write_row overloads end here, so a row answered from the store has the same keys in the
// same order as one from the index.
void write_list_row(JsonWriter& w, const ListRow& r) {
  const auto optional = [&](const std::optional<std::string_view>& s) {
    if (s) w.string(*s); else w.null();
  };
  w.begin_object();
  w.key("id"), w.string(r.id);
  w.key("title"), w.string(r.title);
  w.key("preview"), w.string(first_code_points(r.body, kPreviewLength));
  w.key("tags"), w.begin_array();
  for (size_t i = 0; i < r.tag_count; ++i) w.string(r.tag(i));
  w.end_array();
  w.key("conflict_of"), optional(r.conflict_of);
  w.key("deleted_at"), optional(r.deleted_at);
  w.key("pending"), w.boolean(r.pending);
  w.key("created_at"), w.string(r.created_at);
  w.key("updated_at"), w.string(r.updated_at);
  w.end_object();
}

}  // namespace

void write_row(JsonWriter& w, const IndexedEntry& e, std::string_view body) {
  write_list_row(w, {e.id(), e.title(), body, e.tag_count(), [&](size_t i) { return e.tag(i); },
                     e.conflict_of(), e.deleted_at(), e.pending, e.created_at(), e.updated_at()});
}

void write_row(JsonWriter& w, const StoredEntry& stored) {
  const Prompt& p = stored.prompt;
  // Takes the string by reference: with a copy, the view returned would point at a string already
  // destroyed.
  const auto view = [](const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
  };
  write_list_row(w, {p.id, p.title, p.body, p.tags.size(),
                     [&](size_t i) { return std::string_view(p.tags[i]); }, view(p.conflict_of),
                     view(p.deleted_at), stored.operation_id.has_value(), p.created_at,
                     p.updated_at});
}

// Only takes notes, without touching entries or lists. stale_ holds what to read again and
// announce_rows_ what to name to the windows; they are emptied at different times.
void LibraryIndex::rows_changed(const VaultStore::ChangedRows& changed) {
  if (changed.all) {
    stale_all_ = announce_all_ = true;
    return;
  }
  for (int64_t rowid : changed.rowids) {
    stale_.insert(rowid);
    announce_rows_.insert(rowid);
  }
}

// The time is kept even when no entry has this id yet, so that put applies it once the row is
// read.
void LibraryIndex::used(const std::string& id, const std::string& at) {
  uses_[id] = at;
  announce_.insert(id);
  for (auto& e : entries_) {
    if (e->id() != id) continue;
    // Only the "used" orders move: the entry leaves its place in them (and in their
    // searches, which it still matches) and takes its new one.
    std::vector<std::vector<const IndexedEntry*>*> lists;
    // Orders that are not valid are left out, as find sorts them afresh from the new key.
    for (auto& [key, ordered] : ordered_) {
      if (key.second != LibraryOrder::Used || !ordered.valid) continue;
      lists.push_back(&ordered.all);
      for (Search& s : ordered.searches) lists.push_back(&s.found);
    }
    // Remembers which lists held the entry, so it returns only to the views and searches it
    // belonged to.
    std::vector<std::vector<const IndexedEntry*>*> holding;
    for (auto* list : lists)
      if (std::erase(*list, e.get()) > 0) holding.push_back(list);
    // Set while the entry is out of the lists: the insertions below search by this key. A copy
    // time earlier than created_at does not count.
    e->set_used_key(std::max(std::string_view(at), e->created_at()));
    for (auto* list : holding) insert_in_order(*list, LibraryOrder::Used, e.get());
  }
}

bool LibraryIndex::reordered(const std::vector<const IndexedEntry*>& gone,
                             const std::vector<const IndexedEntry*>& added) {
  // Each change moves the pointers after it once: beyond a few, one sort is cheaper.
  constexpr size_t kMostMoved = 64;
  // Returns before anything is touched, so on false the lists still hold the gone pointers and the
  // caller must call changed().
  if (gone.size() > kMostMoved || added.size() > kMostMoved) return false;
  for (auto& [key, ordered] : ordered_) {
    // Dropped for each order, valid or not, because a changed row may match a search it did not
    // match before, or the reverse.
    ordered.searches.clear();
    if (!ordered.valid) continue;
    const auto [view, order] = key;
    // Gone entries are compared by address only: they may be freed already.
    std::erase_if(ordered.all,
                  [&](const IndexedEntry* e) { return std::ranges::find(gone, e) != gone.end(); });
    // An entry just moved to the trash has left the Library list above and joins only the lists
    // whose view now takes it.
    for (const IndexedEntry* e : added)
      if (in_view(*e, view)) insert_in_order(ordered.all, order, e);
  }
  return true;
}

void LibraryIndex::changed() {
  for (auto& [key, ordered] : ordered_) {
    ordered.valid = false;
    ordered.all.clear();
    ordered.searches.clear();
  }
}

// Files an entry under its key, replacing one with the same key. The ordered lists are not updated
// here: callers see to that with reordered or changed.
void LibraryIndex::put(int64_t rowid, const std::string& row_key, const StoredEntry& stored) {
  const Prompt& p = stored.prompt;
  auto use = uses_.find(p.id);
  const std::string_view used_key = use != uses_.end()
                                        ? std::max(std::string_view(use->second), std::string_view(p.created_at))
                                        : std::string_view(p.created_at);
  auto e = std::make_unique<IndexedEntry>(rowid, stored, used_key, texts_.add(p.title, p.body, p.tags));

  // Written before the old entry goes: under the same rowid this replaces the pointer to it, and
  // under another rowid the old mapping is erased below.
  by_rowid_[rowid] = e.get();
  if (keys_.empty() || keys_.back() < row_key) {  // the whole library's load comes in key order
    keys_.push_back(row_key);
    entries_.push_back(std::move(e));
    return;
  }
  // Relies on keys_ being sorted. With the keys a, c, e, a new "d" goes in at index 2 of both
  // vectors.
  auto at = std::lower_bound(keys_.begin(), keys_.end(), row_key);
  const size_t i = static_cast<size_t>(at - keys_.begin());
  if (at != keys_.end() && *at == row_key) {
    // The key's row under another rowid (written again since): that rowid is gone.
    if (entries_[i]->rowid != rowid) by_rowid_.erase(entries_[i]->rowid);
    texts_.remove(entries_[i]->text);
    entries_[i] = std::move(e);
  } else {
    keys_.insert(at, row_key);
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(i), std::move(e));
  }
}

// Does nothing for an unknown rowid, so read_stale can call it for new rows too. The text slot is
// released first, while the entry that names it still exists.
void LibraryIndex::drop(int64_t rowid) {
  auto it = by_rowid_.find(rowid);
  if (it == by_rowid_.end()) return;
  const IndexedEntry* gone = it->second;
  by_rowid_.erase(it);
  texts_.remove(gone->text);
  auto at = std::lower_bound(keys_.begin(), keys_.end(), gone->id());
  // The address is checked as well as the key, since the place found by id may hold another entry.
  // If it does, the scan below looks for this one by address.
  if (at != keys_.end() && entries_[static_cast<size_t>(at - keys_.begin())].get() == gone) {
    const auto i = at - keys_.begin();
    entries_.erase(entries_.begin() + i);
    keys_.erase(at);
    return;
  }
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].get() != gone) continue;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

Result<void> LibraryIndex::begin_build(VaultStore& store, const std::string& owner) {
  entries_.clear();
  keys_.clear();
  by_rowid_.clear();
  // Rows noted so far need no second reading, as the build starts from the beginning.
  // announce_rows_ is kept, for finish_build to name them.
  stale_.clear();
  uses_.clear();
  TRY_ASSIGN(auto uses, last_uses(store, owner));
  for (auto& [id, at] : uses) uses_[std::move(id)] = std::move(at);
  damaged_.clear();
  texts_.reset(store.data_dir());
  owner_ = owner;
  cursor_.clear();
  building_ = true;
  loaded_ = false;
  stale_all_ = false;
  changed();
  return ok();
}

void LibraryIndex::finish_build() {
  // Rows changed since the last announcement are named now that they are read; one gone
  // since cannot be named.
  for (int64_t rowid : announce_rows_) {
    if (auto it = by_rowid_.find(rowid); it != by_rowid_.end())
      announce_.insert(std::string(it->second->id()));
    else
      announce_all_ = true;
  }
  announce_rows_.clear();
  building_ = false;
  loaded_ = true;
  // Never set back, so never_built stays false through later rebuilds.
  built_once_ = true;
  changed();
}

Result<bool> LibraryIndex::build_step(VaultStore& store, const std::string& owner,
                                      int64_t rows) {
  // Taken before anything is decided, so that changes made between steps count in this one.
  TRY_VOID(feed_.take(store));
  // Starts over when everything is stale, when the owner is another one, or when nothing is loaded
  // or under way. Otherwise the step goes on from cursor_.
  if (stale_all_ || owner != owner_ || (!loaded_ && !building_)) TRY_VOID(begin_build(store, owner));
  if (!building_) return true;
  // Comes before the cursor moves: read_stale compares with it to tell rows already passed from
  // rows still to come.
  TRY_VOID(read_stale(store, owner));
  // Row by row, in key order: the whole library is never held twice.
  TRY_ASSIGN(auto read, store.for_each_row_after(owner, cursor_, rows, damaged_,
                                                 [&](VaultStore::LoadedRow&& row) {
                                                   put(row.rowid, row.id, row.entry);
                                                 }));
  if (read.rows > 0) cursor_ = std::move(read.last_id);
  // Fewer rows than asked for means the end. With 200 per step, a library of 400 rows needs a
  // third step, which reads none and finishes.
  if (read.rows < rows) finish_build();
  return !building_;
}

Result<void> LibraryIndex::read_stale(VaultStore& store, const std::string& owner) {
  if (stale_.empty()) return ok();
  // Collected before any drop, because afterwards the rowids no longer lead to the old entries.
  // The pointers serve only as addresses to take out of the lists.
  std::vector<const IndexedEntry*> gone;
  for (int64_t rowid : stale_)
    if (auto it = by_rowid_.find(rowid); it != by_rowid_.end()) gone.push_back(it->second);
  const size_t held = entries_.size();
  std::vector<int64_t> read;
  for (auto rowid_at = stale_.begin(); rowid_at != stale_.end();) {
    const int64_t rowid = *rowid_at;
    const bool known = by_rowid_.contains(rowid);
    // Named by its old id while that is still known: after the drop, a deleted row has no id to
    // announce.
    if (known) announce_.insert(std::string(by_rowid_[rowid]->id()));
    std::vector<DamagedRow> damaged;
    TRY_ASSIGN(auto row, store.load_row(rowid, owner, damaged));
    // A row past the build's cursor is read by a step to come, and named when the build
    // ends.
    const std::string key = row ? row->prompt.id : damaged.empty() ? std::string() : damaged[0].id;
    // With the cursor at "m", a new row "p" is left to a later step, but a new row "c" must be
    // read now, as no step goes back to it. A row that is gone has an empty key and goes on to the
    // drop.
    if (building_ && !known && !key.empty() && key > cursor_) {
      rowid_at = stale_.erase(rowid_at);
      continue;
    }
    drop(rowid);
    // A damaged row deleted since is no longer named.
    std::erase_if(damaged_, [&](const DamagedRow& known) { return known.rowid == rowid; });
    // The id may have been listed under another rowid, so older notes with the same id make way
    // and each damaged id is listed once.
    for (const DamagedRow& d : damaged) {
      std::erase_if(damaged_, [&](const DamagedRow& known) { return known.id == d.id; });
      damaged_.push_back(d);
    }
    if (row) {
      std::erase_if(damaged_, [&](const DamagedRow& known) { return known.id == row->prompt.id; });
      announce_.insert(row->prompt.id);
      put(rowid, row->prompt.id, *row);
    }
    announce_rows_.erase(rowid);  // named above
    read.push_back(rowid);
    rowid_at = stale_.erase(rowid_at);
  }
  // Looked up after the loop, since a later row with the same key may have replaced an entry put
  // earlier in it. With 100 entries and one edited row, gone and added are both 1 and the size
  // must still be 100 for the lists to be mended in place.
  std::vector<const IndexedEntry*> added;
  for (int64_t rowid : read)
    if (auto it = by_rowid_.find(rowid); it != by_rowid_.end()) added.push_back(it->second);
  // No order is kept while the index is being read; an entry replaced under a rowid not
  // reported (none is expected) leaves the count other than this: the orders are then
  // sorted again.
  if (building_ || entries_.size() != held - gone.size() + added.size() || !reordered(gone, added))
    changed();
  return ok();
}

Result<void> LibraryIndex::refresh(VaultStore& store, const std::string& owner) {
  // Comes before built_for is asked, because a report that everything changed makes the index
  // stale.
  TRY_VOID(feed_.take(store));
  // What the background steps have not read yet is read here, at once.
  for (bool whole = built_for(owner) && !building_; !whole;) {
    TRY_ASSIGN(whole, build_step(store, owner, INT64_MAX));
  }
  // When the index was already whole, the loop above did not run and the changed rows are read
  // here.
  TRY_VOID(read_stale(store, owner));
  // Rows read inside a transaction may yet be rolled back, unreported: read them again.
  if (store.transaction_open()) stale_all_ = true;
  return ok();
}

Result<const std::vector<const IndexedEntry*>*> LibraryIndex::find(VaultStore& store,
                                                                   const std::string& owner,
                                                                   LibraryView view,
                                                                   LibraryOrder order,
                                                                   std::string_view query) {
  TRY_VOID(refresh(store, owner));
  Ordered& o = ordered_[{view, order}];
  // entries_ is in ascending key order, and a stable sort keeps that order among equal entries.
  if (!o.valid) {
    o.all.clear();
    for (const auto& e : entries_)
      if (in_view(*e, view)) o.all.push_back(e.get());
    switch (order) {
      case LibraryOrder::Used:
        std::ranges::stable_sort(o.all, [](auto* a, auto* b) { return a->used_key() > b->used_key(); });
        break;
      case LibraryOrder::Edited:
        std::ranges::stable_sort(o.all,
                                 [](auto* a, auto* b) { return a->updated_at() > b->updated_at(); });
        break;
      case LibraryOrder::Title:
        std::ranges::stable_sort(o.all, [](auto* a, auto* b) { return title_before(*a, *b); });
        break;
    }
    o.valid = true;
  }
  // Points into the index itself: the next call may sort, clear or free what it leads to.
  if (query.empty()) return &o.all;

  std::string needle = lower_case(query);
  for (size_t i = 0; i < o.searches.size(); ++i) {
    if (o.searches[i].needle != needle) continue;
    // Moves the hit to the end as the most recent: a, b, c with a hit on b becomes a, c, b.
    std::rotate(o.searches.begin() + static_cast<std::ptrdiff_t>(i),
                o.searches.begin() + static_cast<std::ptrdiff_t>(i) + 1, o.searches.end());
    return &o.searches.back().found;
  }
  // The narrowest earlier result that every match of this query is in.
  const std::vector<const IndexedEntry*>* base = &o.all;
  // For "report" with "re" and "rep" searched before, the result of "rep" is the base: a text
  // containing "report" contains "rep" too, and the longer needle leaves fewer entries to scan.
  size_t base_length = 0;
  for (const Search& s : o.searches)
    if (s.needle.size() > base_length && needle.find(s.needle) != std::string::npos)
      base = &s.found, base_length = s.needle.size();
  // Parallel to *base, so that hit i belongs to entry i.
  std::vector<SearchTexts::Slot> slots;
  slots.reserve(base->size());
  for (const IndexedEntry* e : *base) slots.push_back(e->text);
  auto hits = texts_.find(needle, slots);
  if (!hits) {
    // The texts went with their file: read the library again, into memory this time.
    stale_all_ = true;
    // The retry begins with a full rebuild, so `base` and `slots` must not be used after this
    // point.
    return find(store, owner, view, order, query);
  }
  // Filled before the oldest search is dropped below, because `base` may point into that very
  // search.
  Search s{needle, {}};
  for (size_t i = 0; i < slots.size(); ++i)
    if ((*hits)[i]) s.found.push_back((*base)[i]);
  constexpr size_t kSearchesKept = 8;
  if (o.searches.size() >= kSearchesKept) o.searches.erase(o.searches.begin());
  o.searches.push_back(std::move(s));
  return &o.searches.back().found;
}

// The numbers overlap. A plain entry, a conflict and a deleted conflict give live 3, library 2,
// trash 1 and conflicts 1; pending is counted across both library and trash.
Result<LibraryCounts> LibraryIndex::counts(VaultStore& store, const std::string& owner) {
  TRY_VOID(refresh(store, owner));
  LibraryCounts c;
  for (const auto& e : entries_) {
    if (e->purged) continue;
    ++c.live;
    c.pending += e->pending ? 1 : 0;
    c.library += in_view(*e, LibraryView::Library) ? 1 : 0;
    c.trash += in_view(*e, LibraryView::Trash) ? 1 : 0;
    c.conflicts += in_view(*e, LibraryView::Conflicts) ? 1 : 0;
  }
  return c;
}

Result<LibraryIndex::Announced> LibraryIndex::take_announced(VaultStore& store,
                                                             const std::string& owner) {
  Announced a;
  // While a build is under way loaded_ is false, so asking for announcements does not force the
  // rest of the library to be read at once.
  if (loaded_) {
    TRY_VOID(refresh(store, owner));
  } else {
    // Not loaded yet: the changed rows are named by reading them; a row gone since cannot
    // be named.
    TRY_VOID(feed_.take(store));
    // Discarded: this pass only needs ids, and a row that yields no entry turns the answer into
    // `all`.
    std::vector<DamagedRow> damaged;
    for (int64_t rowid : announce_rows_) {
      TRY_ASSIGN(auto row, store.load_row(rowid, owner, damaged));
      if (row)
        announce_.insert(row->prompt.id);
      else
        announce_all_ = true;
    }
  }
  // Reset only once the reads have succeeded: after an early return the notes remain, and the next
  // call names those changes.
  a.all = std::exchange(announce_all_, false);
  if (!a.all) a.ids.assign(announce_.begin(), announce_.end());
  // The set has no order of its own; sorting makes the answer the same for the same ids.
  std::ranges::sort(a.ids);
  announce_.clear();
  announce_rows_.clear();
  return a;
}

}  // namespace tessary
