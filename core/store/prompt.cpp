#include "core/store/prompt.h"

#include <simdjson.h>

#include <algorithm>
#include <iterator>
#include <span>

#include "core/base/json_strict.h"
#include "core/base/text_rules.h"
#include "core/store/tag_separators.h"

namespace tessary {

namespace {

// Every member a record's text may carry, in ascending byte order of name.
enum Member {
  kBaseRevisionMember,
  kBodyMember,
  kConflictOfMember,
  kCreatedAtMember,
  kDeletedAtMember,
  kIdMember,
  kLastUsedAtMember,
  kOperationIdMember,
  kPurgedMember,
  kPurgedAtMember,
  kRevisionMember,
  kTagsMember,
  kTitleMember,
  kUpdatedAtMember,
  kMemberCount
};
constexpr std::string_view kMemberNames[kMemberCount] = {
    "base_revision", "body",   "conflict_of", "created_at", "deleted_at", "id",    "last_used_at",
    "operation_id",  "purged", "purged_at",   "revision",   "tags",       "title", "updated_at"};
static_assert(std::is_sorted(std::begin(kMemberNames), std::end(kMemberNames)));

constexpr Member kRecordOrder[] = {
    kIdMember,        kTitleMember,       kBodyMember,         kTagsMember,     kCreatedAtMember,
    kUpdatedAtMember, kLastUsedAtMember,  kDeletedAtMember,    kPurgedAtMember, kConflictOfMember,
    kRevisionMember,  kOperationIdMember, kBaseRevisionMember, kPurgedMember};
constexpr Member kAscendingOrder[] = {
    kBaseRevisionMember, kBodyMember,       kConflictOfMember,  kCreatedAtMember, kDeletedAtMember,
    kIdMember,           kLastUsedAtMember, kOperationIdMember, kPurgedMember,    kPurgedAtMember,
    kRevisionMember,     kTagsMember,       kTitleMember,       kUpdatedAtMember};

bool carried(Member m, RowMembers row_members) {
  switch (m) {
    case kOperationIdMember:
    case kBaseRevisionMember:
      return row_members != RowMembers::None;
    case kPurgedMember:
      return row_members == RowMembers::OutboxMarkAndPurged;
    default:
      return true;
  }
}

// `row` is only read for the row members, which `row_members` None leaves out.
void write_members(JsonWriter& w, const Prompt& p, const StoredEntry* row, KeyOrder order,
                   RowMembers row_members) {
  w.begin_object();
  for (Member m : order == KeyOrder::Record ? std::span<const Member>(kRecordOrder)
                                            : std::span<const Member>(kAscendingOrder)) {
    if (!carried(m, row_members)) continue;
    w.key(kMemberNames[m]);
    switch (m) {
      case kBaseRevisionMember:
        w.integer(row->base_revision);
        break;
      case kBodyMember:
        w.string(p.body);
        break;
      case kConflictOfMember:
        w.optional_string(p.conflict_of);
        break;
      case kCreatedAtMember:
        w.string(p.created_at);
        break;
      case kDeletedAtMember:
        w.optional_string(p.deleted_at);
        break;
      case kIdMember:
        w.string(p.id);
        break;
      case kLastUsedAtMember:
        w.optional_string(p.last_used_at);
        break;
      case kOperationIdMember:
        w.optional_string(row->operation_id);
        break;
      case kPurgedMember:
        w.boolean(p.purged_at.has_value());
        break;
      case kPurgedAtMember:
        w.optional_string(p.purged_at);
        break;
      case kRevisionMember:
        w.integer(p.revision);
        break;
      case kTagsMember:
        w.string_array(p.tags);
        break;
      case kTitleMember:
        w.string(p.title);
        break;
      case kUpdatedAtMember:
        w.string(p.updated_at);
        break;
      case kMemberCount:
        break;
    }
  }
  w.end_object();
}

}  // namespace

void write_record(JsonWriter& w, const Prompt& p, KeyOrder order) {
  write_members(w, p, nullptr, order, RowMembers::None);
}

void write_record(JsonWriter& w, const StoredEntry& e, KeyOrder order, RowMembers row_members) {
  write_members(w, e.prompt, &e, order, row_members);
}

std::string write_prompt(const Prompt& p) {
  std::string out;
  out.reserve(p.body.size() + p.title.size() + 256);
  JsonWriter w(out);
  write_prompt(w, p);
  return out;
}

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

enum Field { kId, kTitle, kBody, kTags, kCreated, kUpdated, kLastUsed, kDeleted, kPurged,
             kConflict, kRevision, kFieldCount };
constexpr std::string_view kNames[kFieldCount] = {
    "id",         "title",     "body",      "tags",        "created_at", "updated_at",
    "last_used_at", "deleted_at", "purged_at", "conflict_of", "revision"};

int field_of(std::string_view key) {
  for (int i = 0; i < kFieldCount; ++i)
    if (kNames[i] == key) return i;
  return -1;
}

const char* type_name(element_type t) {
  switch (t) {
    case element_type::ARRAY: return "an array";
    case element_type::OBJECT: return "an object";
    case element_type::INT64:
    case element_type::UINT64: return "an integer";
    case element_type::DOUBLE: return "a floating point number";
    case element_type::STRING: return "a string";
    case element_type::BOOL: return "a boolean";
    default: return "null";
  }
}

Error wrong_type(int f, const char* expected, element_type found) {
  return fail("invalid type for field `" + std::string(kNames[f]) + "`: expected " + expected +
              ", found " + type_name(found));
}

Result<std::string> read_string(int f, element v) {
  std::string_view s;
  if (v.get(s)) return wrong_type(f, "a string", v.type());
  return std::string(s);
}

Result<std::optional<std::string>> read_optional(int f, element v) {
  if (v.type() == element_type::NULL_VALUE) return std::optional<std::string>();
  std::string_view s;
  if (v.get(s)) return wrong_type(f, "a string or null", v.type());
  return std::optional<std::string>(std::string(s));
}

}  // namespace

Result<Prompt> read_prompt(std::string_view json) {
  thread_local simdjson::dom::parser parser;
  thread_local std::string padded;
  padded.assign(json);
  padded.append(simdjson::SIMDJSON_PADDING, '\0');

  element doc;
  if (auto err = parser.parse(padded.data(), json.size(), false).get(doc))
    return fail(simdjson::error_message(err));
  simdjson::dom::object object;
  if (doc.get(object))
    return fail(std::string("invalid type: expected a prompt record object, found ") +
                type_name(doc.type()));

  Prompt p;
  bool seen[kFieldCount] = {};
  thread_local MemberNames names;
  names.clear();
  for (auto member : object) {
    TRY_VOID(names.add(member.key));
    int f = field_of(member.key);
    if (f < 0) continue;
    seen[f] = true;
    element v = member.value;
    switch (f) {
      case kId: {
        TRY_ASSIGN(p.id, read_string(f, v));
        break;
      }
      case kTitle: {
        TRY_ASSIGN(p.title, read_string(f, v));
        break;
      }
      case kBody: {
        TRY_ASSIGN(p.body, read_string(f, v));
        break;
      }
      case kCreated: {
        TRY_ASSIGN(p.created_at, read_string(f, v));
        break;
      }
      case kUpdated: {
        TRY_ASSIGN(p.updated_at, read_string(f, v));
        break;
      }
      case kLastUsed: {
        TRY_ASSIGN(p.last_used_at, read_optional(f, v));
        break;
      }
      case kDeleted: {
        TRY_ASSIGN(p.deleted_at, read_optional(f, v));
        break;
      }
      case kPurged: {
        TRY_ASSIGN(p.purged_at, read_optional(f, v));
        break;
      }
      case kConflict: {
        TRY_ASSIGN(p.conflict_of, read_optional(f, v));
        break;
      }
      case kTags: {
        simdjson::dom::array tags;
        if (v.get(tags)) return wrong_type(f, "an array of strings", v.type());
        for (element tag : tags) {
          std::string_view text;
          if (tag.get(text)) return wrong_type(f, "an array of strings", tag.type());
          p.tags.emplace_back(text);
        }
        break;
      }
      case kRevision:
        if (v.type() == element_type::NULL_VALUE) break;  // null: not set, so 0
        if (v.type() != element_type::INT64 || v.get(p.revision))
          return fail("invalid value for field `revision`: expected a signed 64-bit integer, "
                      "found " + std::string(type_name(v.type())));
        break;
    }
  }
  for (int f : {kId, kTitle, kBody, kTags, kCreated, kUpdated})
    if (!seen[f]) return fail("missing field `" + std::string(kNames[f]) + "`");
  return p;
}

bool within_length_limits(const Prompt& p) {
  if (utf16_length(p.title) > 200 || utf16_length(p.body) > 50000 || p.tags.size() > 20)
    return false;
  for (const auto& tag : p.tags)
    if (utf16_length(tag) > 50) return false;
  return true;
}

bool within_limits(const Prompt& p, bool check_tag_characters) {
  if (!within_length_limits(p) || is_blank(p.body)) return false;
  if (!check_tag_characters) return true;
  for (const auto& tag : p.tags) {
    if (tag.find_first_of("\n\r") != std::string::npos) return false;
    for (std::string_view separator : kTagSeparators)
      if (tag.find(separator) != std::string::npos) return false;
  }
  return true;
}

}  // namespace tessary
