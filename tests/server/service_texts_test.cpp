// The service's text table: complete in both languages, and its placeholders filled.
#include "server/service_texts.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "server/storage.h"

namespace tessary::server {
namespace {

std::set<std::string> placeholders(std::string_view text) {
  static const std::regex placeholder(R"(\{[1-9]\})");
  std::set<std::string> found;
  const std::string s(text);
  for (std::sregex_iterator it(s.begin(), s.end(), placeholder), end; it != end; ++it)
    found.insert(it->str());
  return found;
}

TEST(ServiceTexts, EveryTextHasBothLanguagesWithTheSamePlaceholders) {
  for (const ServiceTextEntry& e : service_texts()) {
    const int which = static_cast<int>(e.which);
    EXPECT_FALSE(e.zh.empty()) << which;
    EXPECT_FALSE(e.en.empty()) << which;
    EXPECT_EQ(placeholders(e.zh), placeholders(e.en)) << which;
  }
}

TEST(ServiceTexts, FillsPlaceholdersAndKeepsTheSentinelTexts) {
  EXPECT_EQ(service_text(ServiceText::TooManyAttempts, Language::Chinese, {"60"}),
            "尝试次数过多，请在 60 秒后再试");
  EXPECT_EQ(service_text(ServiceText::ChangeUnreadable, Language::English, {"2", "{1} stays"}),
            "Change 2: {1} stays");
  // Storage failures are recognised by this text, so the table must say it the same way.
  EXPECT_EQ(service_text(ServiceText::StorageFull, Language::Chinese), kStorageFullText);
}

}  // namespace
}  // namespace tessary::server
