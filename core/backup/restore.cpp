#include "core/backup/restore.h"

#include <simdjson.h>

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "core/backup/backup_writer.h"
#include "core/backup/restore_document.h"
#include "core/base/json_strict.h"
#include "core/base/json_writer.h"
#include "core/base/uuid.h"
#include "core/store/record_element.h"

namespace tessary {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// The payload readers elsewhere refuse a member name given twice in one object; so does
// this one, at any depth.
Result<void> refuse_duplicate_keys(element v) {
  simdjson::dom::array array;
  simdjson::dom::object object;
  if (!v.get(array)) {
    for (element item : array) TRY_VOID(refuse_duplicate_keys(item));
  } else if (!v.get(object)) {
    MemberNames names;
    for (auto member : object) {
      TRY_VOID(names.add(member.key));
      TRY_VOID(refuse_duplicate_keys(member.value));
    }
  }
  return ok();
}

// The format tag, and the version as a JSON integer (1.0 is refused, as is "1").
bool is_backup_header(simdjson::dom::object doc) {
  std::string_view format;
  element version;
  int64_t number = 0;
  return !doc["format"].get(format) && format == kBackupFormat && !doc["version"].get(version) &&
         version.type() == element_type::INT64 && !version.get(number) && number == kBackupVersion;
}

// Reads the payload; `not_a_backup`, when given, is set where the text is no backup at all.
Result<BackupPayload> read_payload(std::string_view payload, bool* not_a_backup) {
  const auto refuse = [&](Error error) -> Result<BackupPayload> {
    if (not_a_backup) *not_a_backup = true;
    return error;
  };
  simdjson::dom::parser parser;
  std::string padded;
  padded.reserve(payload.size() + simdjson::SIMDJSON_PADDING);
  padded.assign(payload);
  padded.append(simdjson::SIMDJSON_PADDING, '\0');
  element root;
  if (auto err = parser.parse(padded.data(), payload.size(), false).get(root))
    return fail(simdjson::error_message(err));
  TRY_VOID(refuse_duplicate_keys(root));

  simdjson::dom::object doc;
  if (root.get(doc) || !is_backup_header(doc)) return refuse(fail(ErrorCode::NotABackup));

  element prompts;
  if (doc["prompts"].get(prompts)) return refuse(fail("missing field `prompts`"));
  simdjson::dom::array list;
  if (prompts.get(list)) return refuse(fail("invalid type for field `prompts`: expected an array"));
  std::vector<Prompt> records;
  records.reserve(std::min(list.size(), kMaxRestoreRecords + 1));
  for (element item : list) {
    TRY_ASSIGN(Prompt p, read_record_element(item));
    records.push_back(std::move(p));
  }
  if (records.size() > kMaxRestoreRecords) return fail(ErrorCode::TooManyRecords);
  int64_t part = 1;
  if (element p; !doc["part"].get(p)) {
    if (p.get(part) || part < 1)
      return fail("invalid type for field `part`: expected a positive integer");
  }
  return BackupPayload{std::move(records), part};
}

bool all_within_limits(const std::vector<Prompt>& records) {
  for (const Prompt& r : records)
    if (!within_limits(r, /*check_tag_characters=*/false)) return false;
  return true;
}

// The library a restore matches against: id → record, null for a damaged row (which a
// record with its id never equals).
using LocalRecords = std::unordered_map<std::string_view, const Prompt*>;

LocalRecords local_records(const std::vector<StoredEntry>& rows,
                           const std::vector<DamagedRow>& damaged) {
  LocalRecords local;
  local.reserve(rows.size() + damaged.size());
  for (const auto& row : rows) local.emplace(row.prompt.id, &row.prompt);
  for (const auto& row : damaged) local.emplace(row.id, nullptr);
  return local;
}

// Equal for a restore: same title, body, tags (in order) and trash state.
bool same_content(const Prompt& local, const Prompt& backup) {
  return local.title == backup.title && local.body == backup.body && local.tags == backup.tags &&
         local.deleted_at == backup.deleted_at;
}

// What same_content compares, as one text: equal records give equal keys.
std::string content_key(const Prompt& p) {
  std::string key = p.title;
  key += '\x1f';
  key += p.body;
  for (const auto& tag : p.tags) key += '\x1e' + tag;
  key += p.deleted_at ? '\x1d' + *p.deleted_at : std::string("\x1c");
  return key;
}

// The owner's entries by their content, to find a record's text under another id (a guest
// merge gives every entry a new one). Keeps a hash and a rowid per entry, never the library;
// a hash that matches is checked against the row itself.
class ContentIndex {
 public:
  static Result<ContentIndex> read(VaultStore& store, const std::string& owner) {
    ContentIndex index;
    std::vector<DamagedRow> unread;  // a damaged row has no content to match
    TRY_VOID(store.for_each_row(owner, unread, [&](VaultStore::LoadedRow&& row) {
      if (row.entry.prompt.purged_at) return;
      index.rows_.emplace(hash_of(row.entry.prompt), row.rowid);
    }));
    return index;
  }

  Result<bool> holds(VaultStore& store, const std::string& owner, const Prompt& r) const {
    auto [first, last] = rows_.equal_range(hash_of(r));
    for (auto it = first; it != last; ++it) {
      std::vector<DamagedRow> unread;
      TRY_ASSIGN(auto row, store.load_row(it->second, owner, unread));
      if (row && !row->prompt.purged_at && same_content(row->prompt, r)) return true;
    }
    return false;
  }

 private:
  static size_t hash_of(const Prompt& p) { return std::hash<std::string>()(content_key(p)); }
  std::unordered_multimap<size_t, int64_t> rows_;
};

enum class Match { Fresh, Identical, Conflict };

// A record is matched by its id; one whose id the library does not hold but whose content
// it does (under another id) is identical too: restoring it would only add a duplicate.
Result<Match> match(VaultStore& store, const std::string& owner, const LocalRecords& local,
                    const ContentIndex& contents, const Prompt& r) {
  auto found = local.find(r.id);
  if (found != local.end())
    return found->second && same_content(*found->second, r) ? Match::Identical : Match::Conflict;
  TRY_ASSIGN(bool held, contents.holds(store, owner, r));
  return held ? Match::Identical : Match::Fresh;
}

}  // namespace

Result<BackupPayload> read_backup_payload(std::string_view payload) {
  return read_payload(payload, nullptr);
}

Result<int64_t> restore_backup(VaultStore& store, const std::string& owner,
                               std::string_view payload) {
  TRY_ASSIGN(BackupPayload read, read_backup_payload(payload));
  std::vector<Prompt>& records = read.records;
  if (!all_within_limits(records)) return fail(ErrorCode::InvalidRecord);

  // One read serves both the pre-restore backup and the matching: nothing can change in
  // between while the caller holds the store lock. A damaged local row stays as it is; a
  // record with its id is added beside it as a conflict copy.
  std::vector<DamagedRow> damaged;
  std::vector<StoredEntry> rows;
  if (read.part == 1) {
    TRY_ASSIGN(rows, store.load_entries(owner, damaged));
    TRY_VOID(write_backup(store, owner, BackupMode::Manual, rows));
  } else {
    // A later part reads only the rows its records name: by then the library may hold a
    // million entries, and a part at most 10,000.
    for (const Prompt& r : records) {
      TRY_ASSIGN(auto row, store.load_entry(owner, r.id, damaged));
      if (row) rows.push_back(std::move(*row));
    }
  }

  const LocalRecords local = local_records(rows, damaged);
  TRY_ASSIGN(const ContentIndex contents, ContentIndex::read(store, owner));

  const std::string now = format_timestamp(store.now());
  int64_t count = 0;
  TRY_VOID(store.in_transaction([&]() -> Result<void> {
    for (Prompt& r : records) {
      if (r.purged_at) continue;
      TRY_ASSIGN(const Match m, match(store, owner, local, contents, r));
      if (m == Match::Identical) continue;
      if (m == Match::Conflict) r.conflict_of = r.id;
      r.id = new_uuid();
      r.updated_at = now;
      r.revision = 0;
      TRY_VOID(store.insert_new_entry(owner, r, new_uuid()));
      ++count;
    }
    return ok();
  }));
  return count;
}

Result<std::string> preview_restore(VaultStore& store, const std::string& owner,
                                    std::string_view payload) {
  bool not_a_backup = false;
  auto read = read_payload(payload, &not_a_backup);
  if (!read)
    return not_a_backup ? Result<std::string>(std::string("{\"backup\":false}"))
                        : read.take_error();
  std::vector<DamagedRow> damaged;
  TRY_ASSIGN(auto rows, store.load_entries(owner, damaged));
  const LocalRecords local = local_records(rows, damaged);
  TRY_ASSIGN(const ContentIndex contents, ContentIndex::read(store, owner));
  int64_t counts[3] = {0, 0, 0};       // by Match
  std::vector<std::string> titles[3];  // by Match, the first 12 of each
  for (const Prompt& r : read->records) {
    if (r.purged_at) continue;
    TRY_ASSIGN(const Match found, match(store, owner, local, contents, r));
    const int m = static_cast<int>(found);
    ++counts[m];
    if (titles[m].size() < 12) titles[m].push_back(r.title);
  }
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("backup"), w.boolean(true);
  w.key("total"), w.integer(counts[0] + counts[1] + counts[2]);
  w.key("fresh"), w.integer(counts[static_cast<int>(Match::Fresh)]);
  w.key("conflicts"), w.integer(counts[static_cast<int>(Match::Conflict)]);
  w.key("identical"), w.integer(counts[static_cast<int>(Match::Identical)]);
  w.key("valid"), w.boolean(all_within_limits(read->records));
  w.key("titles"), w.begin_object();
  w.key("conflicts"), w.string_array(titles[static_cast<int>(Match::Conflict)]);
  w.key("fresh"), w.string_array(titles[static_cast<int>(Match::Fresh)]);
  w.key("identical"), w.string_array(titles[static_cast<int>(Match::Identical)]);
  w.end_object();
  w.end_object();
  return out;
}

}  // namespace tessary
