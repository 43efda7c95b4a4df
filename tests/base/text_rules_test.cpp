#include "core/base/text_rules.h"

#include <gtest/gtest.h>

namespace tessary {
namespace {

TEST(TextRules, Utf16LengthCountsAstralCharactersTwice) {
  struct Case {
    const char* text;
    size_t units;
  } cases[] = {
      {"", 0},       {"abc", 3},        {"周报", 2},
      {"é", 1},      {"\U0001F600", 2}, {"a\U0001F600b周", 5},
      {"\u3000", 1}, {"\U00020000", 2},  // a CJK ideograph outside the BMP
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_length(c.text), c.units) << c.text;
}

TEST(TextRules, BlankMeansOnlyWhiteSpace) {
  const char* blank[] = {"", " \t\n\v\f\r", "\u0085\u00A0\u1680",
                         "\u2000\u2005\u200A\u2028\u2029\u202F\u205F\u3000"};
  for (const char* s : blank) EXPECT_TRUE(is_blank(s)) << s;
  // Zero-width space and BOM are not White_Space; neither is any visible character.
  const char* not_blank[] = {"\u200B", "\uFEFF", "\n\nx\n", " 。", "\u180E"};
  for (const char* s : not_blank) EXPECT_FALSE(is_blank(s)) << s;
}

}  // namespace
}  // namespace tessary
