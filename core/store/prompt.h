#pragma once
// The prompt record: the unit of content, its JSON form and its limits.

#include <cstdint>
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

// The compact record text, keys in record order; this is what the `data` column holds.
std::string write_prompt(const Prompt& p);
void write_prompt(JsonWriter& w, const Prompt& p);
// The eleven members without the braces, for writers that add members of their own.
void write_prompt_members(JsonWriter& w, const Prompt& p);

// One element of the snapshot's `entries`: the record plus `operation_id` and
// `base_revision`, keys in ascending byte order. A sync change also carries `purged`.
void write_stored_entry(JsonWriter& w, const StoredEntry& e, bool with_purged_flag = false);

// Reads a record from JSON text. Unknown members are ignored; a member given twice, a
// missing required member, a wrong type or a `revision` that is not an integer fitting
// 64 signed bits is an error whose text names the member.
Result<Prompt> read_prompt(std::string_view json);

// The record limits (title, body, tag count and tag lengths) and, when asked, the tag
// character rule (no line feed, carriage return, comma, "、" or "，" in a tag).
bool within_limits(const Prompt& p, bool check_tag_characters);
// The length limits alone (title, body, tag count, tag length): what a record from outside
// must keep even when it is a tombstone with an empty body.
bool within_length_limits(const Prompt& p);

}  // namespace tessary
