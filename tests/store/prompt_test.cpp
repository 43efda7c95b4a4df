/*
 * Checks how a prompt is written as JSON and read back, and which prompts fit the size limits. One
 * filled-in sample feeds the round-trip, row and limit tests, which compare it whole or change one
 * part of it. Bad input goes to the text reader and, where it is valid JSON, also to the reader
 * that takes a parsed object; both must give the same error. The limit tests put values on either
 * side of a boundary.
 */
#include "core/store/prompt.h"

#include <gtest/gtest.h>

#include "core/base/json_strict.h"

namespace tessary {
namespace {

// n counts copies of s, not bytes: 200 copies of "周" are 600 bytes of UTF-8 but 200 characters.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Filled to exercise the writer: quotes, a backslash, control characters, an emoji and a repeated
// tag. last_used_at and purged_at stay unset, so that null is written as well. It is also within
// the limits, which the limit tests rely on.
Prompt sample() {
  Prompt p;
  p.id = "0b7c6f1e-2a44-4d3e-9a55-1c2d3e4f5a6b";
  p.title = "周报 \"quoted\" \\ back";
  p.body = "请把以下要点整理成周报：\n- 进展\t\u0001\U0001F600";
  p.tags = {"工作", "写作", "工作"};
  p.created_at = "2024-05-01T08:30:00.000Z";
  p.updated_at = "2024-05-01T08:30:00.000Z";
  p.deleted_at = "2024-05-02T08:30:00.000Z";
  p.conflict_of = "other";
  // The lowest 64-bit value. It is built by subtraction because 9223372036854775808 doesn't fit a
  // long long before the minus sign applies.
  p.revision = -9223372036854775807LL - 1;
  return p;
}

TEST(PromptRecord, WritesCompactTextInRecordOrderAndReadsItBack) {
  Prompt p = sample();
  std::string text = write_record(p);
  EXPECT_EQ(text,
            "{\"id\":\"0b7c6f1e-2a44-4d3e-9a55-1c2d3e4f5a6b\",\"title\":\"周报 \\\"quoted\\\" "
            "\\\\ back\",\"body\":\"请把以下要点整理成周报：\\n- 进展\\t\\u0001\U0001F600\","
            "\"tags\":[\"工作\",\"写作\",\"工作\"],\"created_at\":\"2024-05-01T08:30:00.000Z\","
            "\"updated_at\":\"2024-05-01T08:30:00.000Z\",\"last_used_at\":null,\"deleted_at\":"
            "\"2024-05-02T08:30:00.000Z\",\"purged_at\":null,\"conflict_of\":\"other\","
            "\"revision\":-9223372036854775808}");
  auto back = read_record(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, p);
  auto parsed = parse_json(text);
  ASSERT_TRUE(parsed);
  auto from_object = read_record_object(*parsed);
  ASSERT_TRUE(from_object) << from_object.error();
  EXPECT_EQ(*from_object, p);
}

// Both texts at once must be, byte for byte, what the two writers give one at a time.
TEST(PromptRecord, RowTextsAreTheRowRecordAndTheRecord) {
  // The quotes inside the operation id make the row text escape a row field too, not just the
  // prompt's own.
  StoredEntry full{sample(), "op-\"1\"", 7};
  full.prompt.last_used_at = "2024-05-03T08:30:00.000Z";
  StoredEntry bare;  // empty texts and tags, every optional member null
  StoredEntry purged{sample(), std::nullopt, 0};
  purged.prompt.title.clear();
  purged.prompt.body.clear();
  purged.prompt.tags.clear();
  purged.prompt.purged_at = "2024-06-01T08:30:00.000Z";
  // Into an array already holding an element, as a snapshot's rows go.
  std::string entries, expected_entries, record = "left over";
  // Each writer appends to the string it is given, so both texts grow through the loop and can be
  // compared after every row. The arrays are never closed, as only equal text matters.
  JsonWriter both(entries), one(expected_entries);
  both.begin_array(), one.begin_array();
  // With an element already in the array, the first row needs a comma before it.
  both.integer(1), one.integer(1);
  for (const StoredEntry* e : {&full, &bare, &purged}) {
    std::string expected_record;
    JsonWriter r(expected_record);
    write_record(r, e->prompt);
    write_row_record(one, *e);
    // record still holds the text of the previous pass, or "left over" on the first, so the call
    // has to replace it, while the row is appended to the array.
    write_row_texts(both, *e, record);
    EXPECT_EQ(entries, expected_entries);
    EXPECT_EQ(record, expected_record);
  }
}

TEST(PromptRecord, ReadsTheSixRequiredKeysAloneWithDefaults) {
  // Empty texts and tags are accepted here; reading a record doesn't apply the size and blank-body
  // limits.
  auto p = read_record(
      R"({"id":"","title":"","body":"x","tags":[],"created_at":"","updated_at":""})");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->revision, 0);
  EXPECT_FALSE(p->last_used_at || p->deleted_at || p->purged_at || p->conflict_of);
}

TEST(PromptRecord, IgnoresUnknownMembersSuchAsTheRowFields) {
  // A null revision counts as absent and reads as 0, and an unknown member is skipped even when
  // its value is nested.
  auto p = read_record(
      R"({"operation_id":"op","base_revision":4,"id":"a","title":"t","body":"b","tags":["x"],)"
      R"("created_at":"c","updated_at":"u","revision":null,"future":{"a":[1,{"b":2}]}})");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->id, "a");
  EXPECT_EQ(p->revision, 0);
}

TEST(PromptRecord, ReadErrorsNameTheField) {
  // Has no closing brace, so that a case can append one more member; used alone it is the
  // truncated record.
  const std::string head = R"({"id":"a","title":"t","body":"b","tags":[],"created_at":"","updated_at":"")";
  struct Case {
    std::string json;
    // An empty string is found in any message, so those cases only ask for a refusal with some
    // error text.
    std::string error_contains;
  } cases[] = {
      {R"({"title":"t","body":"b","tags":[],"created_at":"","updated_at":""})", "`id`"},
      {R"({"id":"a","body":"b","tags":[],"created_at":"","updated_at":""})", "`title`"},
      {R"({"id":"a","title":"t","tags":[],"created_at":"","updated_at":""})", "`body`"},
      {R"({"id":"a","title":"t","body":"b","created_at":"","updated_at":""})", "`tags`"},
      {R"({"id":"a","title":"t","body":"b","tags":[],"updated_at":""})", "`created_at`"},
      {R"({"id":"a","title":"t","body":"b","tags":[],"created_at":""})", "`updated_at`"},
      {head + R"(,"revision":1.5})", "`revision`"},
      {head + R"(,"revision":1.0})", "`revision`"},
      {head + R"(,"revision":1e2})", "`revision`"},
      {head + R"(,"revision":"3"})", "`revision`"},
      {head + R"(,"revision":9223372036854775808})", ""},
      {head + R"(,"revision":1,"revision":2})", "duplicate field `revision`"},
      {head + R"(,"x":1,"x":1})", "duplicate field `x`"},
      {R"({"id":"a","id":"a","title":"t","body":"b","tags":[],"created_at":"","updated_at":""})",
       "duplicate field `id`"},
      {head + R"(,"deleted_at":5})", "`deleted_at`"},
      {R"({"id":7,"title":"t","body":"b","tags":[],"created_at":"","updated_at":""})", "`id`"},
      {R"({"id":"a","title":"t","body":"b","tags":["a",1],"created_at":"","updated_at":""})",
       "`tags`"},
      {R"({"id":"a","title":"t","body":"b","tags":"a","created_at":"","updated_at":""})", "`tags`"},
      {"[]", "object"},
      {"null", "object"},
      {head + "}}", ""},
      {head, ""},
      {"", ""},
      {"{\"id\":\"\xff\",\"title\":\"t\",\"body\":\"b\",\"tags\":[],\"created_at\":\"\",\"updated_at\":\"\"}",
       ""},
  };
  for (const auto& c : cases) {
    auto p = read_record(c.json);
    ASSERT_FALSE(p) << c.json;
    EXPECT_NE(p.error().find(c.error_contains), std::string::npos) << c.json << " -> " << p.error();
    EXPECT_FALSE(p.error().empty());
    // A record inside a payload that the strict reader took is refused for the same reason.
    if (auto parsed = parse_json(c.json)) {
      // Input that isn't valid JSON never gets here, since parse_json already refuses it.
      auto q = read_record_object(*parsed);
      ASSERT_FALSE(q) << c.json;
      EXPECT_EQ(q.error(), p.error()) << c.json;
    }
  }
}

TEST(PromptRecord, LimitsAtTheirBoundaries) {
  // Starts from a fresh sample each time, so a case can fail only through the one part it changes.
  auto with = [](auto change) {
    Prompt p = sample();
    change(p);
    return p;
  };
  // Lengths count UTF-16 units, so an emoji is two: 100 of them fill a 200-unit title, 49,998
  // letters and one emoji make a body of 50,000, and 49 characters and one emoji make a 51-unit
  // tag.
  struct Case {
    const char* name;
    Prompt p;
    bool passes;
  } cases[] = {
      {"200 CJK title", with([](Prompt& p) { p.title = repeat("周", 200); }), true},
      {"201 CJK title", with([](Prompt& p) { p.title = repeat("周", 201); }), false},
      {"100 emoji title", with([](Prompt& p) { p.title = repeat("\U0001F600", 100); }), true},
      {"101 emoji title", with([](Prompt& p) { p.title = repeat("\U0001F600", 101); }), false},
      {"blank body", with([](Prompt& p) { p.body = "  \t\u3000 \n"; }), false},
      {"empty body", with([](Prompt& p) { p.body = ""; }), false},
      {"one visible character", with([](Prompt& p) { p.body = "\n\nx\n"; }), true},
      {"50000 units", with([](Prompt& p) { p.body = repeat("a", 49998) + "\U0001F600"; }), true},
      {"50001 units", with([](Prompt& p) { p.body = repeat("a", 49999) + "\U0001F600"; }), false},
      {"20 tags", with([](Prompt& p) { p.tags.assign(20, "t"); }), true},
      {"21 tags", with([](Prompt& p) { p.tags.assign(21, "t"); }), false},
      {"50-unit tag", with([](Prompt& p) { p.tags = {repeat("标", 50)}; }), true},
      {"51-unit tag", with([](Prompt& p) { p.tags = {repeat("标", 49) + "\U0001F600"}; }), false},
      {"empty tag", with([](Prompt& p) { p.tags = {""}; }), true},
      {"semicolon tag", with([](Prompt& p) { p.tags = {"a;b"}; }), true},
  };
  for (const auto& c : cases) {
    // The flag only adds the tag character rule, which none of these tags break, so both calls
    // must agree.
    EXPECT_EQ(within_limits(c.p, true), c.passes) << c.name;
    EXPECT_EQ(within_limits(c.p, false), c.passes) << c.name;
  }
}

TEST(PromptRecord, TagCharacterRuleIsSeparateFromTheRecordLimits) {
  // Line breaks and the three comma-like marks are refused only with the flag set; the semicolon
  // in the test above passes either way.
  for (const char* tag : {"a\nb", "a\rb", "a,b", "a、b", "a，b"}) {
    Prompt p = sample();
    p.tags = {tag};
    EXPECT_FALSE(within_limits(p, true)) << tag;
    EXPECT_TRUE(within_limits(p, false)) << tag;
  }
}

}  // namespace
}  // namespace tessary
