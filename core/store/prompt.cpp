/*
 * Writes and reads the JSON text of an entry's record. Writing goes through write_members, which
 * walks one of two member orders and can note where each value landed, so that a second text can
 * be built without escaping again. Reading goes through read_member, a template over two thin
 * views of a JSON value, one for simdjson and one for nlohmann, so both paths share the same type
 * rules and messages. After the members are read, check_required refuses a record that lacks a
 * required one. The limits at the end are separate: the readers do not apply them.
 */
#include "core/store/prompt.h"

#include <simdjson.h>

#include "core/store/record_element.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <span>

#include "core/base/json_strict.h"
#include "core/base/reuse_pool.h"
#include "core/base/text_rules.h"
#include "core/store/record_limits.h"
#include "core/store/tag_separators.h"

namespace tessary {

namespace {

// Every member a record's text may carry, in ascending byte order of name.
enum Member {
  // The values index kMemberNames and ValueSpans, so a new member goes in at the same place here
  // and in the names.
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
// Catches a name out of order, but not an enumerator that stands at a different place from its
// name.
static_assert(std::is_sorted(std::begin(kMemberNames), std::end(kMemberNames)));

// The row members come last, so the record's own eleven keep the same sequence whether or not the
// row members are written. A member missing from this list is silently left out of the text.
constexpr Member kRecordOrder[] = {
    kIdMember,        kTitleMember,       kBodyMember,         kTagsMember,     kCreatedAtMember,
    kUpdatedAtMember, kLastUsedAtMember,  kDeletedAtMember,    kPurgedAtMember, kConflictOfMember,
    kRevisionMember,  kOperationIdMember, kBaseRevisionMember, kPurgedMember};
constexpr Member kAscendingOrder[] = {
    kBaseRevisionMember, kBodyMember,       kConflictOfMember,  kCreatedAtMember, kDeletedAtMember,
    kIdMember,           kLastUsedAtMember, kOperationIdMember, kPurgedMember,    kPurgedAtMember,
    kRevisionMember,     kTagsMember,       kTitleMember,       kUpdatedAtMember};

// Decides which members are written, for both orders and for the copy in write_row_texts. The
// record's own members fall to the default and are always carried.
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

// Where each member's value lies in a text being written.
struct ValueSpan {
  // Half-open byte offsets rather than pointers, since the text may move in memory as it grows.
  size_t begin = 0, end = 0;
};
using ValueSpans = std::array<ValueSpan, kMemberCount>;

// `row` is only read for the row members, which `row_members` None leaves out. With
// `spans`, the values' places in `text`, the text `w` writes into, are noted.
void write_members(JsonWriter& w, const Prompt& p, const StoredEntry* row, KeyOrder order,
                   RowMembers row_members, const std::string* text = nullptr,
                   ValueSpans* spans = nullptr) {
  for (Member m : order == KeyOrder::Record ? std::span<const Member>(kRecordOrder)
                                            : std::span<const Member>(kAscendingOrder)) {
    if (!carried(m, row_members)) continue;
    w.key(kMemberNames[m]);
    // Taken after the key is written, so the span covers the value alone, quotes or brackets
    // included. `text` must be given whenever `spans` is.
    if (spans) (*spans)[m].begin = text->size();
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
        // Derived from `purged_at` at the time of writing, so the two cannot disagree.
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
    if (spans) (*spans)[m].end = text->size();
  }
}

}  // namespace

void write_record(JsonWriter& w, const Prompt& p, KeyOrder order) {
  w.begin_object();
  // The null row is never read: None makes the loop skip both members that would use it.
  write_members(w, p, nullptr, order, RowMembers::None);
  w.end_object();
}

void write_record(JsonWriter& w, const StoredEntry& e, KeyOrder order, RowMembers row_members) {
  w.begin_object();
  write_members(w, e.prompt, &e, order, row_members);
  w.end_object();
}

void write_record_members(JsonWriter& w, const StoredEntry& e, KeyOrder order,
                          RowMembers row_members) {
  write_members(w, e.prompt, &e, order, row_members);
}

void write_row_texts(JsonWriter& w, const StoredEntry& e, std::string& record) {
  ValueSpans spans;
  w.begin_object();
  // Offsets count from the start of the writer's whole text, so anything already in it does not
  // disturb them.
  write_members(w, e.prompt, &e, KeyOrder::Ascending, RowMembers::OutboxMark, &w.text(), &spans);
  w.end_object();
  const std::string& entry = w.text();
  // The compact layout JsonWriter gives, around values copied as they were written.
  record.clear();
  // Spans were filled in ascending order and are read back in record order. A value noted at 10 to
  // 15 is copied as those 5 bytes, already escaped. The operation id and base revision are in the
  // first text but skipped here.
  for (Member m : kRecordOrder) {
    if (!carried(m, RowMembers::None)) continue;
    // The text is empty only before the first member, which therefore gets the opening brace;
    // later ones get a comma. An id "a" and a title "b" start it as {"id":"a","title":"b".
    record += record.empty() ? "{\"" : ",\"";
    record += kMemberNames[m];
    record += "\":";
    record.append(entry, spans[m].begin, spans[m].end - spans[m].begin);
  }
  record += '}';
}

std::string write_record(const Prompt& p) {
  std::string out;
  // Only a starting size to spare reallocations; escapes or many tags may still make the text
  // grow.
  out.reserve(p.body.size() + p.title.size() + 256);
  JsonWriter w(out);
  write_record(w, p);
  return out;
}

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// The reading side's own numbering, without the row members. It indexes kNames and `seen`, so its
// order must match the names below; here kPurged stands for `purged_at`, not for the `purged`
// flag.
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

// The record is read from text (simdjson, the per-row path) or from an object a strict
// reader has already parsed (nlohmann, payloads and answers): one set of rules over two
// views of a value, so that neither needs the other's text.
struct TextValue {
  element v;

  const char* type_name() const {
    switch (v.type()) {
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
  bool is_null() const { return v.type() == element_type::NULL_VALUE; }
  bool string(std::string_view& s) const { return !v.get(s); }
  // simdjson gives the type UINT64 to integers above the signed range, so 9223372036854775808 is
  // refused here, as is 1.0, which is a double.
  bool int64(int64_t& i) const { return v.type() == element_type::INT64 && !v.get(i); }
  // Calls `add` with each string of an array; false when this is not an array of strings.
  template <class Add>
  bool strings(Add add) const {
    // `add` has already run for the strings before a wrong item, so on false the caller holds a
    // partial list.
    simdjson::dom::array items;
    if (v.get(items)) return false;
    for (element item : items) {
      std::string_view text;
      if (item.get(text)) return false;
      add(text);
    }
    return true;
  }
};

struct ParsedValue {
  // A reference, so the view must not outlive the parsed value.
  const Json& v;

  const char* type_name() const {
    switch (v.type()) {
      case Json::value_t::array: return "an array";
      case Json::value_t::object: return "an object";
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned: return "an integer";
      case Json::value_t::number_float: return "a floating point number";
      case Json::value_t::string: return "a string";
      case Json::value_t::boolean: return "a boolean";
      default: return "null";
    }
  }
  bool is_null() const { return v.is_null(); }
  bool string(std::string_view& s) const {
    if (!v.is_string()) return false;
    s = v.get_ref<const std::string&>();
    return true;
  }
  bool int64(int64_t& i) const {
    auto value = json_int64(v);
    if (value) i = *value;
    return value.has_value();
  }
  template <class Add>
  bool strings(Add add) const {
    if (!v.is_array()) return false;
    for (const Json& item : v) {
      if (!item.is_string()) return false;
      add(item.get_ref<const std::string&>());
    }
    return true;
  }
};

template <class Value>
Error wrong_type(int f, const char* expected, const Value& found) {
  return fail("invalid type for field `" + std::string(kNames[f]) + "`: expected " + expected +
              ", found " + found.type_name());
}

template <class Value>
Result<void> read_string(std::string& out, int f, const Value& v) {
  std::string_view s;
  if (!v.string(s)) return wrong_type(f, "a string", v);
  // Copies the text, because the view points into the parser's or the JSON object's own storage.
  out.assign(s);
  return ok();
}

template <class Value>
Result<void> read_optional(std::optional<std::string>& out, int f, const Value& v) {
  // Null and an absent member end up the same, as an empty optional, while an empty string stays a
  // set value.
  if (v.is_null()) {
    out.reset();
    return ok();
  }
  std::string_view s;
  if (!v.string(s)) return wrong_type(f, "a string or null", v);
  out.emplace(s);
  return ok();
}

// Reads one member into `p`, noting it in `seen`; members of other names are ignored.
template <class Value>
Result<void> read_member(Prompt& p, bool (&seen)[kFieldCount], std::string_view key,
                         const Value& v) {
  const int f = field_of(key);
  if (f < 0) return ok();
  // Marked by presence, before the value is checked; a wrong value ends the reading anyway.
  seen[f] = true;
  switch (f) {
    case kId: return read_string(p.id, f, v);
    case kTitle: return read_string(p.title, f, v);
    case kBody: return read_string(p.body, f, v);
    case kCreated: return read_string(p.created_at, f, v);
    case kUpdated: return read_string(p.updated_at, f, v);
    case kLastUsed: return read_optional(p.last_used_at, f, v);
    case kDeleted: return read_optional(p.deleted_at, f, v);
    case kPurged: return read_optional(p.purged_at, f, v);
    case kConflict: return read_optional(p.conflict_of, f, v);
    case kTags:
      p.tags.clear();
      // On failure the tags read so far stay in `p`, which the readers drop with the error.
      if (!v.strings([&](std::string_view tag) { p.tags.emplace_back(tag); }))
        return wrong_type(f, "an array of strings", v);
      return ok();
    case kRevision:
      if (v.is_null()) return ok();  // null: not set, so 0
      if (!v.int64(p.revision))
        return fail("invalid value for field `revision`: expected a signed 64-bit integer, "
                    "found " + std::string(v.type_name()));
      return ok();
  }
  return ok();
}

Result<void> check_required(const bool (&seen)[kFieldCount]) {
  // These six must be present; the rest keep their defaults. When several are missing, the error
  // names the first in this order.
  for (int f : {kId, kTitle, kBody, kTags, kCreated, kUpdated})
    if (!seen[f]) return fail("missing field `" + std::string(kNames[f]) + "`");
  return ok();
}

}  // namespace

namespace {

// A parser with its padded copy of the input, both kept for the next record.
struct RecordParser {
  // Parsed elements point into this parser's memory, so they are valid only until its next parse.
  simdjson::dom::parser parser;
  std::string padded;
};

}  // namespace

Result<Prompt> read_record(std::string_view json) {
  auto lease = process_pool<RecordParser>().take();
  std::string& padded = lease->padded;
  padded.assign(json);
  // simdjson may read past the end of its input by up to this many bytes, so they must exist. The
  // parse is given the length without them, and `false` tells it not to make a padded copy of its
  // own.
  padded.append(simdjson::SIMDJSON_PADDING, '\0');

  element doc;
  if (auto err = lease->parser.parse(padded.data(), json.size(), false).get(doc))
    return fail(simdjson::error_message(err));
  // The lease is still held while the element is read, and the Prompt that comes back owns its
  // strings, so the parser can then be reused.
  return read_record_element(doc);
}

Result<Prompt> read_record_element(simdjson::dom::element doc) {
  simdjson::dom::object object;
  if (doc.get(object))
    return fail(std::string("invalid type: expected a prompt record object, found ") +
                TextValue{doc}.type_name());

  Prompt p;
  bool seen[kFieldCount] = {};
  auto lease = process_pool<MemberNames>().take();
  MemberNames& names = *lease;
  // The pooled list may still hold the names of an earlier record.
  names.clear();
  for (auto member : object) {
    // Runs before the value is read and for unknown names too, since simdjson keeps repeated
    // members instead of refusing them.
    TRY_VOID(names.add(member.key));
    TRY_VOID(read_member(p, seen, member.key, TextValue{member.value}));
  }
  TRY_VOID(check_required(seen));
  return p;
}

Result<Prompt> read_record_object(const Json& object) {
  if (!object.is_object())
    return fail(std::string("invalid type: expected a prompt record object, found ") +
                ParsedValue{object}.type_name());
  Prompt p;
  bool seen[kFieldCount] = {};
  // There is no check for repeated names here, as an nlohmann object holds each key once; the
  // strict parse has to refuse them earlier.
  for (const auto& [key, value] : object.items())
    TRY_VOID(read_member(p, seen, key, ParsedValue{value}));
  TRY_VOID(check_required(seen));
  return p;
}

bool within_length_limits(const Prompt& p) {
  // Lengths are in UTF-16 units, not bytes or characters: an emoji outside the basic plane counts
  // as 2, so 100 of them fill a title limit of 200. A value exactly at its limit passes.
  if (utf16_length(p.title) > kMaxTitleLength || utf16_length(p.body) > kMaxBodyLength ||
      p.tags.size() > kMaxTagCount)
    return false;
  for (const auto& tag : p.tags)
    if (utf16_length(tag) > kMaxTagLength) return false;
  return true;
}

bool within_limits(const Prompt& p, bool check_tag_characters) {
  // A blank body is refused here, so a purged entry, whose body is cleared, passes only
  // within_length_limits.
  if (!within_length_limits(p) || is_blank(p.body)) return false;
  if (!check_tag_characters) return true;
  for (const auto& tag : p.tags) {
    if (tag.find_first_of("\n\r") != std::string::npos) return false;
    // Each separator is searched for as a whole string, since "、" takes several bytes in UTF-8 and
    // a search for single bytes would also hit parts of other characters.
    for (std::string_view separator : kTagSeparators)
      if (tag.find(separator) != std::string::npos) return false;
  }
  return true;
}

}  // namespace tessary
