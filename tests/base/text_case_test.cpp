#include "core/base/text_case.h"

#include <gtest/gtest.h>

namespace tessary {
namespace {

TEST(TextCase, SimpleLowerCaseMappingOverUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"ABC xyz 09", "abc xyz 09"},
      {"ÄÖÜ ÀÉÎ", "äöü àéî"},
      {"ΑΒΓ Σ", "αβγ σ"},            // Greek; the final sigma needs context, which simple mapping has not
      {"ДОМ", "дом"},                // Cyrillic
      {"ĀĂĄ", "āăą"},                // a run where every other code point is upper case
      {"İ", "i"},                    // the one whose full mapping is longer: its simple form
      {"ß", "ß"},                    // no simple upper/lower pair
      {"K", "k"},                    // KELVIN SIGN, three bytes to one
      {"ＡＢ", "ａｂ"},              // full width
      {"𐐀", "𐐨"},                   // four bytes (Deseret)
      {"中文 汉字", "中文 汉字"},
      {std::string("a\xFF" "B\xC3", 4), std::string("a\xFF" "b\xC3", 4)},  // stray bytes stay
      {std::string("\xED\xA0\x80", 3), std::string("\xED\xA0\x80", 3)},    // a surrogate is no text
  };
  for (const auto& [text, lower] : cases) EXPECT_EQ(lower_case(text), lower) << text;
}

}  // namespace
}  // namespace tessary
