/*
 * Reads the rules handed to the page as JSON and feeds their values back into the core's own
 * checks, so the two cannot drift apart unnoticed. Each limit is tried at its value and one above
 * it, and each separator is tried inside a tag.
 */
#include "core/store/page_rules.h"

#include <gtest/gtest.h>

#include "core/base/json_strict.h"
#include "core/store/prompt.h"

namespace tessary {
namespace {

// The page limits its fields by the numbers it is handed: each must be exactly where the
// core starts refusing, counted in UTF-16 units ("😀" is two).
TEST(PageRules, LimitsAreWhereTheCoreStartsRefusing) {
  auto rules = parse_json(page_rules_json());
  ASSERT_TRUE(rules) << rules.error();
  const Json& limits = (*rules)["limits"];
  // A fifth limit would fail here until it also gets a row in the table below.
  ASSERT_EQ(limits.size(), 4u);

  // Builds text of exactly `units` UTF-16 units: 5 gives two emoji (4 units) and one CJK character
  // (1 unit). That is 3 characters and 11 bytes, so counting either of those would miss the
  // boundary.
  auto string_of = [](size_t units) {
    std::string s;
    for (size_t i = 0; i + 2 <= units; i += 2) s += "\U0001F600";
    if (units % 2) s += "字";
    return s;
  };
  struct Case {
    const char* name;
    void (*fill)(Prompt&, size_t n, const std::string& text);
  };
  const Case cases[] = {
      {"title", [](Prompt& p, size_t, const std::string& t) { p.title = t; }},
      {"body", [](Prompt& p, size_t, const std::string& t) { p.body = t; }},
      {"tags", [](Prompt& p, size_t n, const std::string&) { p.tags.assign(n, "t"); }},
      {"tag", [](Prompt& p, size_t, const std::string& t) { p.tags = {t}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(limits[c.name].is_number_unsigned());
    const size_t n = limits[c.name].get<size_t>();
    Prompt at, over;
    // A blank body is refused by itself, so both records need visible text for the tested field to
    // decide. The body case overwrites it.
    at.body = over.body = "x";
    c.fill(at, n, string_of(n));
    c.fill(over, n + 1, string_of(n + 1));
    EXPECT_TRUE(within_limits(at, /*check_tag_characters=*/true));
    EXPECT_FALSE(within_length_limits(over));
  }
}

TEST(PageRules, SeparatorsAreTheCharactersATagMayNotHold) {
  auto rules = parse_json(page_rules_json());
  ASSERT_TRUE(rules);
  const Json& separators = (*rules)["tag_separators"];
  ASSERT_EQ(separators.size(), 3u);
  for (const Json& s : separators) {
    Prompt p;
    p.body = "x";
    p.tags = {"a" + s.get<std::string>() + "b"};
    EXPECT_FALSE(within_limits(p, /*check_tag_characters=*/true)) << s;
  }
}

}  // namespace
}  // namespace tessary
