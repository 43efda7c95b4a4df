// The actions a window shows the library through, all run under the store lock: overview
// (the header: counts, settings, status, warnings), rows (a stretch of one view for a
// search, in an order) and entry (one whole entry, for the editor).
#include <algorithm>
#include <array>
#include <utility>

#include "core/base/json_strict.h"
#include "core/base/json_writer.h"
#include "core/command/action_table.h"
#include "core/command/app_state.h"
#include "core/command/snapshot.h"
#include "core/store/entry_listing.h"

namespace tessary {

namespace {

// The highest `limit` a caller may ask for. A larger one is refused, not cut down: 500 passes, 501
// fails.
constexpr int64_t kMostRows = 500;

Error bad_query(std::string_view member) {
  return Error{ErrorCode::BadListQuery, {}, {std::string(member)}};
}

// Maps a member's text to its enum value by exact match. There is no fallback: a missing member,
// one that is not a string and an unknown name all fail with the member's name in the error. So
// `view` and `order` are required, and the defaults in RowsQuery never stand in for them.
template <typename T>
Result<T> named(const Json& v, const char* member,
                const std::initializer_list<std::pair<std::string_view, T>>& names) {
  auto it = v.find(member);
  if (it == v.end() || !it->is_string()) return bad_query(member);
  for (const auto& [name, value] : names)
    if (it->get<std::string>() == name) return value;
  return bad_query(member);
}

// Only a missing member takes the value of `absent`; a null, a fraction, a negative number or one
// above `most` is an error.
Result<int64_t> count_member(const Json& v, const char* member, int64_t absent, int64_t most) {
  auto it = v.find(member);
  if (it == v.end()) return absent;
  if (!it->is_number_integer() || it->get<int64_t>() < 0 || it->get<int64_t>() > most)
    return bad_query(member);
  return it->get<int64_t>();
}

struct RowsQuery {
  LibraryView view = LibraryView::Library;
  LibraryOrder order = LibraryOrder::Used;
  std::string query;
  int64_t offset = 0;
  int64_t limit = 100;
  std::optional<std::string> find;
  bool ids_only = false;
};

Result<RowsQuery> read_rows_query(std::string_view payload) {
  TRY_ASSIGN(Json v, parse_json(payload));
  if (!v.is_object()) return bad_query("rows");
  RowsQuery q;
  TRY_ASSIGN(q.view, named<LibraryView>(v, "view",
                                        {{"library", LibraryView::Library},
                                         {"trash", LibraryView::Trash},
                                         {"conflicts", LibraryView::Conflicts}}));
  TRY_ASSIGN(q.order, named<LibraryOrder>(v, "order",
                                          {{"used", LibraryOrder::Used},
                                           {"edited", LibraryOrder::Edited},
                                           {"title", LibraryOrder::Title}}));
  if (auto it = v.find("query"); it != v.end()) {
    if (!it->is_string()) return bad_query("query");
    q.query = it->get<std::string>();
  }
  TRY_ASSIGN(q.offset, count_member(v, "offset", 0, INT64_MAX));
  TRY_ASSIGN(q.limit, count_member(v, "limit", 100, kMostRows));
  // Unlike the other members, `find` may be null, which means the same as leaving it out.
  if (auto it = v.find("find"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return bad_query("find");
    q.find = it->get<std::string>();
  }
  if (auto it = v.find("ids_only"); it != v.end()) {
    if (!it->is_boolean()) return bad_query("ids_only");
    q.ids_only = it->get<bool>();
  }
  return q;
}

// The first rows of the library or the trash, in the "used" or "edited" order and
// without a search, answered from the store's listing while the index is not yet built:
// the window's first screen. nullopt for any other question, which the index answers.
Result<std::optional<std::string>> listed_rows(LockedCall& c, const RowsQuery& q) {
  using Answer = std::optional<std::string>;
  if (!q.query.empty() || q.ids_only || q.offset != 0 || q.view == LibraryView::Conflicts ||
      q.order == LibraryOrder::Title)
    return Answer();
  const LibraryView view = q.view;
  const LibraryOrder order = q.order;
  std::vector<StoredEntry> rows;
  // Lists, loads and, if a row proved unreadable, lists again, so that the answer is filled up
  // with the rows that come after it. Each repeated pass follows at least one newly marked row,
  // and one pass marks every damaged row it meets. Rows loaded by an earlier pass are dropped
  // first.
  for (bool whole = false; !whole;) {
    TRY_ASSIGN(auto listed, listed_first(c.store, c.owner, view, order, q.limit));
    if (!listed) return Answer();
    rows.clear();
    whole = true;
    for (const ListedRow& r : *listed) {
      std::vector<DamagedRow> damaged;
      TRY_ASSIGN(auto stored, c.store.load_row(r.rowid, c.owner, damaged));
      if (stored) {
        rows.push_back(std::move(*stored));
        continue;
      }
      // Unreadable in a way the listing cannot see: left out from now on, as the index
      // leaves it out, and the rows asked again.
      if (damaged.empty() || !mark_listed_damaged(c.store, c.owner, r.id)) return Answer();
      whole = false;
    }
  }
  // Stays -1 when the entry sought is not in this view at all. Since the offset is 0 here, an
  // index into the loaded rows is also the position in the whole view.
  int64_t position = -1;
  if (q.find) {
    const auto at = std::ranges::find_if(rows, [&](const StoredEntry& e) { return e.prompt.id == *q.find; });
    if (at != rows.end()) {
      position = at - rows.begin();
    } else {
      // Further down the list: only the index knows where.
      TRY_ASSIGN(auto listed, listed_in_view(c.store, c.owner, view, *q.find));
      // Only a definite "not in this view" keeps the -1; an entry listed further down, or a
      // listing that cannot tell, goes to the index.
      if (!listed || *listed) return Answer();
    }
  }
  TRY_ASSIGN(auto counts, listed_counts(c.store, c.owner));
  if (!counts) return Answer();
  std::string out;
  out.reserve(static_cast<size_t>(q.limit) * 600 + 64);
  JsonWriter w(out);
  w.begin_object();
  // Two cases are enough, since the conflicts view was turned away at the top.
  w.key("total"), w.integer(view == LibraryView::Trash ? counts->trash : counts->library);
  w.key("offset"), w.integer(q.offset);
  if (q.find) w.key("position"), w.integer(position);
  w.key("rows"), w.begin_array();
  for (const StoredEntry& e : rows) write_row(w, e);
  w.end_array();
  w.end_object();
  return Answer(std::move(out));
}

// Answers from the listing while the index has never been built and the question allows it,
// otherwise from the index. The index gives the full ordered result, of which only the requested
// stretch is loaded from the store.
Result<std::string> rows(LockedCall& c) {
  TRY_ASSIGN(RowsQuery q, read_rows_query(c.payload));
  if (c.app.library.never_built()) {
    TRY_ASSIGN(auto listed, listed_rows(c, q));
    // Set even when the listing had no answer, because the background build waits for this flag.
    // An error in listed_rows returns before it.
    c.app.first_rows_answered = true;
    if (listed) return std::move(*listed);
  }
  TRY_ASSIGN(const auto* found, c.app.library.find(c.store, c.owner, q.view, q.order, q.query));
  const auto total = static_cast<int64_t>(found->size());
  std::string out;
  out.reserve(q.ids_only ? found->size() * 40 : static_cast<size_t>(q.limit) * 600 + 64);
  JsonWriter w(out);
  w.begin_object();
  // Gives the ids of the whole result: `offset`, `limit` and `find` play no part in this form.
  if (q.ids_only) {
    w.key("total"), w.integer(total);
    w.key("ids"), w.begin_array();
    for (const IndexedEntry* e : *found) w.string(e->id());
    w.end_array();
    w.end_object();
    return out;
  }
  w.key("total"), w.integer(total);
  w.key("offset"), w.integer(q.offset);
  if (q.find) {
    // Counted from the start of the whole result, not of the stretch asked for: with offset 100,
    // an entry in the first row answered has position 100. It is -1 when the search or view leaves
    // the entry out.
    int64_t position = -1;
    for (int64_t i = 0; i < total; ++i)
      if ((*found)[static_cast<size_t>(i)]->id() == *q.find) {
        position = i;
        break;
      }
    w.key("position"), w.integer(position);
  }
  w.key("rows"), w.begin_array();
  std::vector<DamagedRow> damaged;  // the index already knows them
  // The test against total must come first: with an offset near INT64_MAX the sum would overflow,
  // but then i is already past total and the sum is not computed. With total 120, offset 100 and
  // limit 50, rows 100 to 119 are written.
  for (int64_t i = q.offset; i < total && i < q.offset + q.limit; ++i) {
    const IndexedEntry& e = *(*found)[static_cast<size_t>(i)];
    // The index entry supplies the row and the store only the body. A row that yields no entry is
    // still written, with an empty body, so the stretch keeps its length and later positions do
    // not shift.
    TRY_ASSIGN(auto stored, c.store.load_row(e.rowid, c.owner, damaged));
    write_row(w, e, stored ? std::string_view(stored->prompt.body) : std::string_view());
  }
  w.end_array();
  w.end_object();
  return out;
}

Result<std::string> overview(LockedCall& c) {
  // Until the index is built the counts come from the store's listing, and damaged rows
  // are named once it is (the build announces it).
  const std::vector<DamagedRow> none;
  const std::vector<DamagedRow>* damaged = &none;
  LibraryCounts counts;
  std::optional<LibraryCounts> listed;
  if (c.app.library.never_built()) {
    TRY_ASSIGN(listed, listed_counts(c.store, c.owner));
  }
  // Empty when the index has been built, or when the listing could not give the counts; both cases
  // ask the index, which also knows the damaged rows.
  if (listed) {
    counts = *listed;
  } else {
    TRY_ASSIGN(counts, c.app.library.counts(c.store, c.owner));
    damaged = &c.app.library.damaged();
  }
  // When the guest is the current owner, the live count at hand is already the guest's, which
  // saves a query.
  int64_t guest_count = counts.live;
  if (c.owner != kGuest) {
    TRY_ASSIGN(guest_count, c.store.count_live_rows(kGuest));
  }
  std::string out;
  JsonWriter w(out);
  // The callback only adds `counts` and `data_dir` to the members written by write_state_members.
  TRY_VOID(write_state_members(c.app, c.store, {c.owner, guest_count, *damaged},
                               SnapshotForm::Codes, w, [&](JsonWriter& w) {
                                 w.key("counts"), w.begin_object();
                                 w.key("conflicts"), w.integer(counts.conflicts);
                                 w.key("library"), w.integer(counts.library);
                                 w.key("pending"), w.integer(counts.pending);
                                 w.key("trash"), w.integer(counts.trash);
                                 w.end_object();
                                 w.key("data_dir"), w.string(c.store.data_dir().string());
                               }));
  return out;
}

Result<std::string> entry(LockedCall& c) {
  TRY_ASSIGN(Json v, parse_json(c.payload));
  // find is called only on an object; any other JSON value gets the end iterator and fails below
  // as a missing id.
  auto it = v.is_object() ? v.find("id") : v.end();
  if (!v.is_object() || it == v.end() || !it->is_string()) return fail(ErrorCode::MissingEntryId);
  TRY_ASSIGN(auto stored, c.store.load_entry(c.owner, it->get<std::string>()));
  // An unknown id is not an error: the answer is the JSON text null.
  if (!stored) return std::string("null");
  std::string out;
  JsonWriter w(out);
  write_row_record(w, *stored);
  return out;
}

}  // namespace

// All three are Then::Object: they answer their own JSON and cause no event or status change, so a
// window can ask as often as it likes without setting off another refresh.
std::vector<LockedAction> library_actions() {
  return {
      {"overview", Then::Object, overview},
      {"rows", Then::Object, rows},
      {"entry", Then::Object, entry},
  };
}

}  // namespace tessary
