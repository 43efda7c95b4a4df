/*
 * Checks that parse_json refuses what a lenient parser lets through: a name repeated within one
 * object, and nesting beyond kMaxJsonDepth. MemberNames, which keeps the names met in one object,
 * is also tested directly, with few names and with many.
 */
#include "core/base/json_strict.h"

#include <gtest/gtest.h>

namespace tessary {
namespace {

// `count` members "k0", "k1", ... with `extra` members after them.
std::string many_members(int count, const std::string& extra) {
  // Each counted member ends in a comma, so `extra` must hold at least one member or the text is
  // not valid JSON.
  std::string text = "{";
  for (int i = 0; i < count; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return text + extra + "}";
}

TEST(StrictJson, RefusesANameGivenTwiceInOneObject) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  } cases[] = {
      {R"({"a":1,"a":1})", "duplicate field `a`"},
      {R"({"a":1,"\u0061":2})", "duplicate field `a`"},  // the same name, escaped
      {R"({"a":1,"b":{"c":1,"c":2}})", "duplicate field `c`"},
      {R"([{"x":1},{"y":[{"z":1,"z":1}]}])", "duplicate field `z`"},
      {R"({"b":1,"b":2,"a":1,"a":2})", "duplicate field `b`"},  // the first one met
      {R"({"a":{"a":1},"b":[{"a":1},{"a":1}]})", ""},            // one name, several objects
      {many_members(40, R"("k3":0)"), "duplicate field `k3`"},    // past the first few names
      {many_members(40, R"("k39":0)"), "duplicate field `k39`"},
      {many_members(40, R"("other":0)"), ""},
      {R"({"a":1,"a":2)", "syntax"},  // bad syntax is told before a duplicate
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed) << c.text << ": " << parsed.error();
    } else {
      ASSERT_FALSE(parsed) << c.text;
      // Looks for a part of the message only, so the parser may put more text around it.
      EXPECT_NE(parsed.error().find(c.error), std::string::npos) << c.text << ": " << parsed.error();
    }
  }
}

TEST(StrictJson, NamesStartOverForEachObject) {
  MemberNames names;
  EXPECT_TRUE(names.add("a"));
  EXPECT_EQ(names.add("a").error(), "duplicate field `a`");
  names.clear();
  EXPECT_TRUE(names.add("a"));
  // Forty names take the set well past a handful; after clear() the same forty must be accepted
  // again, which fails if any of them survived.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(names.add("k" + std::to_string(i)));
  names.clear();
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(names.add("k" + std::to_string(i)));
  EXPECT_FALSE(names.add("k0"));
}

TEST(StrictJson, RefusesNestingDeeperThanTheLimit) {
  // Exactly kMaxJsonDepth arrays inside each other are still accepted; the one extra pair of
  // brackets below is the first depth refused.
  const std::string deepest = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(parse_json(deepest));
  const std::string deeper = "[" + deepest + "]";
  EXPECT_EQ(parse_json(deeper).error(), kJsonTooDeepText);
  // The same error must come out when the deep part sits inside an object's member.
  EXPECT_EQ(parse_json("{\"a\":" + deeper + "}").error(), kJsonTooDeepText);
}

}  // namespace
}  // namespace tessary
