#include "core/base/json_writer.h"

#include <gtest/gtest.h>

#include "core/base/json_strict.h"

namespace tessary {
namespace {

// Strings are scanned for escapes eight bytes at a time: a character needing one must be
// found at every offset in and across those words, next to text that needs none (ASCII and
// multi-byte UTF-8 alike). nlohmann/json's writer, independent of ours, is the reference.
TEST(JsonWriter, EscapesWhatNeedsItAtEveryOffset) {
  const std::string specials[] = {"\"", "\\", "\n", "\t", "\b", "\f", "\r",
                                  std::string(1, '\0'), "\x01", "\x1f"};
  for (const std::string& filler : {std::string("a"), std::string("é"), std::string("汉")}) {
    for (const std::string& special : specials) {
      for (int before = 0; before < 19; ++before) {
        std::string text;
        for (int i = 0; i < 19; ++i) text += (i == before ? special : "") + filler;
        text += special;  // and one at the very end
        EXPECT_EQ(json_quote(text), Json(text).dump()) << "after " << before;
      }
    }
  }
  EXPECT_EQ(json_quote("plain text, longer than a word: 请 ~ \x7f"),
            Json("plain text, longer than a word: 请 ~ \x7f").dump());
}

}  // namespace
}  // namespace tessary
