/*
 * Checks form encoding byte by byte, decoding of well-formed and broken input, and the splitting
 * of a query into pairs. Encoding followed by decoding must give back any valid UTF-8 text.
 */
#include "core/net/form_urlencoding.h"

#include <gtest/gtest.h>

namespace tessary {
namespace {

TEST(FormUrlencoding, EncodesEveryByteButTheUnreservedSet) {
  EXPECT_EQ(form_urlencode("AZaz09*-._"), "AZaz09*-._");
  EXPECT_EQ(form_urlencode("a b"), "a+b");
  EXPECT_EQ(form_urlencode("mirabo://auth?state=ab12"), "mirabo%3A%2F%2Fauth%3Fstate%3Dab12");
  EXPECT_EQ(form_urlencode("~!'()+&%\n"), "%7E%21%27%28%29%2B%26%25%0A");
  EXPECT_EQ(form_urlencode("提示"), "%E6%8F%90%E7%A4%BA");
  // The explicit length keeps the NUL byte, which would otherwise end the string.
  EXPECT_EQ(form_urlencode(std::string("\0\xff", 2)), "%00%FF");
}

TEST(FormUrlencoding, DecodesPlusAndEscapes) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Decoding never fails. In "%C3%28" only the lead byte is replaced and "(" survives, while each
  // of the three surrogate bytes gets its own replacement.
  const Case cases[] = {
      {"a+b", "a b"},
      {"%41%2b%2B", "A++"},
      {"%e6%8F%90", "提"},
      {"100%", "100%"},  // an escape cut short stays as written
      {"%4", "%4"},
      {"%zz%4g", "%zz%4g"},
      {"%FF", "\xEF\xBF\xBD"},  // not UTF-8: the replacement character
      {"%C3%28", "\xEF\xBF\xBD("},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
      {"caf%C3%A9", "café"},
  };
  for (const auto& c : cases) EXPECT_EQ(form_urldecode(c.in), c.out) << c.in;
  const std::string all_bytes = [] {
    std::string s;
    for (int b = 0; b < 128; ++b) s.push_back(static_cast<char>(b));
    return s + "提示 ✓";
  }();
  EXPECT_EQ(form_urldecode(form_urlencode(all_bytes)), all_bytes);
}

TEST(FormUrlencoding, PairsSplitOnAmpersandAndTheFirstEquals) {
  using Pairs = std::map<std::string, std::string>;
  EXPECT_EQ(form_urldecode_pairs(""), Pairs());
  // The empty piece between "&&" is dropped, and the later a=2 replaces a=1.
  EXPECT_EQ(form_urldecode_pairs("a=1&&b&c=x=y&a=2"), (Pairs{{"a", "2"}, {"b", ""}, {"c", "x=y"}}));
  // Splitting comes before decoding, so "%26" stays inside the value as "&". An empty name is
  // kept.
  EXPECT_EQ(form_urldecode_pairs("st%61te=a%26b&=v"), (Pairs{{"state", "a&b"}, {"", "v"}}));
}

}  // namespace
}  // namespace tessary
