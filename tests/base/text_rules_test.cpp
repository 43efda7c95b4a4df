/*
 * Pins down three text rules on UTF-8 input: length in UTF-16 units, what counts as blank, and
 * cutting to a number of code points. The three count differently, so the cases mix characters of
 * one to four bytes.
 */
#include "core/base/text_rules.h"

#include <gtest/gtest.h>

namespace tessary {
namespace {

// A code point above U+FFFF takes a surrogate pair: "a", the emoji, "b" and "周" give 1 + 2 + 1 + 1
// = 5.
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

// The ellipsis counts towards the limit: 201 letters cut to 200 become 199 letters and "…", and
// "ab" cut to 1 leaves only "…". Text of exactly the limit stays whole.
TEST(TextRules, CutToCodePointsKeepsWholeCharacters) {
  // "周" is three bytes in UTF-8, hence the 199 * 3 in the expected cut below.
  const std::string a200(200, 'a'), zh200 = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "周";
    return s;
  }();
  struct Case {
    std::string text;
    size_t limit;
    std::string cut;
  } cases[] = {
      {"", 200, ""},
      {a200, 200, a200},
      {a200 + "b", 200, std::string(199, 'a') + "…"},
      {zh200, 200, zh200},
      {zh200 + "报", 200, zh200.substr(0, 199 * 3) + "…"},
      // Two-, three- and four-byte characters each count one.
      {"é周\U0001F600x", 4, "é周\U0001F600x"},
      {"é周\U0001F600xy", 4, "é周\U0001F600…"},
      {"\U0001F600\U0001F600\U0001F600", 2, "\U0001F600…"},
      {"ab", 1, "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_to_code_points(c.text, c.limit), c.cut) << c.text;
}

}  // namespace
}  // namespace tessary
