#pragma once
// An entry's content (`Prompt`), its row (`StoredEntry`), the reader and the writer of its
// record (the JSON text), and the record's limits.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_writer.h"
#include "core/base/result.h"

namespace tessary {

struct Prompt {
  std::string id;
  std::string title;
  std::string body;
  std::vector<std::string> tags;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> last_used_at;
  std::optional<std::string> deleted_at;
  std::optional<std::string> purged_at;
  std::optional<std::string> conflict_of;
  int64_t revision = 0;

  bool operator==(const Prompt&) const = default;
};

// One row of `entries`: the record plus its outbox mark.
struct StoredEntry {
  Prompt prompt;
  std::optional<std::string> operation_id;  // set while the change is pending
  int64_t base_revision = 0;

  bool operator==(const StoredEntry&) const = default;
};

// The order of the members in a record's text.
enum class KeyOrder {
  Record,     // as Prompt lists them: the `data` column, the service's records
  Ascending,  // ascending byte order of name: the snapshot's entries, restore.json
};

// What a record's text carries besides the record's eleven members.
enum class RowMembers {
  None,
  OutboxMark,           // the row's `operation_id` and `base_revision`
  OutboxMarkAndPurged,  // and `purged`, whether `purged_at` is set (a change sent to sync)
};

// The one writer of record texts: the record as a JSON object, its members in `order`
// (row members, in record order, after the record's own), laid out as `w` lays out.
void write_record(JsonWriter& w, const Prompt& p, KeyOrder order);
void write_record(JsonWriter& w, const StoredEntry& e, KeyOrder order, RowMembers row_members);
// The same members without the braces, into an object the caller opened and closes, for a
// text that carries members of its own after them.
void write_record_members(JsonWriter& w, const StoredEntry& e, KeyOrder order,
                          RowMembers row_members);

// The compact text in record order: what the `data` column holds.
std::string write_record(const Prompt& p);
inline void write_record(JsonWriter& w, const Prompt& p) { write_record(w, p, KeyOrder::Record); }

// One element of the snapshot's `entries`; a change sent to sync also carries `purged`.
inline void write_row_record(JsonWriter& w, const StoredEntry& e, bool with_purged_flag = false) {
  write_record(w, e, KeyOrder::Ascending,
               with_purged_flag ? RowMembers::OutboxMarkAndPurged : RowMembers::OutboxMark);
}

// Both texts of a row, each value escaped once: into `w` (compact) what write_row_record
// writes, and in place of `record`'s text the compact text of write_record(e.prompt). For a
// reader that needs both of every row (a snapshot and the backup's fingerprint).
void write_row_texts(JsonWriter& w, const StoredEntry& e, std::string& record);

// Reads a record from JSON text. Unknown members are ignored; a member given twice, a
// missing required member, a wrong type or a `revision` that is not an integer fitting
// 64 signed bits is an error whose text names the member.
Result<Prompt> read_record(std::string_view json);
// The same rules over an object a strict reader (parse_json, which refuses a member given
// twice) has already parsed, for records inside a payload: no second trip through text.
Result<Prompt> read_record_object(const nlohmann::json& object);

// The record limits (record_limits.h: title, body, tag count and tag lengths) and, when
// asked, the tag character rule (no line feed, carriage return, comma, "、" or "，" in a tag).
bool within_limits(const Prompt& p, bool check_tag_characters);
// The length limits alone (title, body, tag count, tag length): what a record from outside
// must keep even when it is a tombstone with an empty body.
bool within_length_limits(const Prompt& p);

}  // namespace tessary
