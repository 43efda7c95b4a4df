// The language a request is answered in, and the pages and errors that follow it.
#include "server/request_language.h"

#include "tests/server/server_fixture.h"

namespace tessary::testing {
namespace {

using server::HttpRequest;

// The order is the address, then the form, then the header, and Chinese when none of them decides.
// In "fr, en;q=0.5, zh;q=0.8" French is not offered and 0.8 beats 0.5, so Chinese wins. A weight
// of 0 rules a language out, and "english" or "zhx" does not count as a longer form of en or zh.
TEST(RequestLanguage, ALangChoiceBeatsTheBrowsersPreferences) {
  const struct {
    std::string query_lang, form_lang, accept;
    Language expected;
  } cases[] = {
      {"", "", "", Language::Chinese},
      {"en", "", "zh-CN", Language::English},
      {"zh", "", "en", Language::Chinese},
      {"", "en", "zh", Language::English},
      {"zh", "en", "", Language::Chinese},              // the address wins over the form
      {"fr", "", "en-GB,en;q=0.9", Language::English},  // an unknown lang is ignored
      {"", "", "EN-us", Language::English},
      {"", "", "fr, en;q=0.5, zh;q=0.8", Language::Chinese},
      {"", "", "zh-TW;q=0.3, en;q=0.9", Language::English},
      {"", "", "en;q=0, zh;q=0.1", Language::Chinese},
      {"", "", "de, fr;q=0.9", Language::Chinese},
      {"", "", "english, eng, zhx", Language::Chinese},
  };
  for (const auto& c : cases) {
    HttpRequest req;
    req.method = "POST";
    // An empty string in the table means that the part is left out of the request, not sent empty.
    if (!c.query_lang.empty()) req.query = {{"lang", c.query_lang}};
    if (!c.accept.empty()) req.headers = {{"Accept-Language", c.accept}};
    if (!c.form_lang.empty()) {
      // This has to come after the Accept-Language line, which assigns the whole header list and
      // would wipe the content type.
      req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
      req.body = "email=a%40b&lang=" + c.form_lang;
    }
    EXPECT_EQ(server::language_of(req), c.expected)
        << c.query_lang << " / " << c.form_lang << " / " << c.accept;
  }
}

class LanguageTest : public ServerTest {};

// Percent-encoded, so that the link's own "?" and "=" stay inside the return parameter and a
// following "&lang=en" is read as a parameter of the page.
constexpr const char* kReturn = "mirabo%3A%2F%2Fauth%3Fstate%3D0123456789abcdef0123";

// Both the document's language attribute and the visible heading must be English; a request that
// got no answer counts as not English.
bool english(const httplib::Result& page) {
  return page && page->body.find("<html lang=\"en\">") != std::string::npos &&
         page->body.find("<h1>Sign in to Tessary</h1>") != std::string::npos;
}

TEST_P(LanguageTest, TheSignInFlowSpeaksTheLanguageItIsAskedIn) {
  start();
  httplib::Client c(url);
  EXPECT_TRUE(english(c.Get(std::string("/login/?return=") + kReturn + "&lang=en")));
  // French is not offered, so en-US at 0.8 is weighed against zh at 0.5. In the next request zh-CN
  // has no weight, which means 1, and beats en at 0.5.
  EXPECT_TRUE(english(c.Get("/login/", {{"Accept-Language", "fr, en-US;q=0.8, zh;q=0.5"}})));
  auto chinese = c.Get("/login/", {{"Accept-Language", "en;q=0.5, zh-CN"}});
  ASSERT_TRUE(chinese);
  EXPECT_NE(chinese->body.find("<html lang=\"zh-CN\">"), std::string::npos);
  EXPECT_NE(chinese->body.find("<h1>登录 Tessary</h1>"), std::string::npos);

  // The choice travels with the form and the links: a failed sign-in answers in it too.
  add_user("ann@example.com");
  Browser browser(url);
  auto page = browser.get(std::string("/login/?return=") + kReturn + "&lang=en");
  ASSERT_TRUE(english(page));
  EXPECT_EQ(browser.field("lang"), "en");
  EXPECT_NE(page->body.find("/signup/?return=mirabo%3A%2F%2F"), std::string::npos);
  // The ampersand must be escaped inside the link's attribute, hence "&amp;" in the page source.
  EXPECT_NE(page->body.find("&amp;lang=en\""), std::string::npos);
  // The address has no lang here and Browser sends no Accept-Language, so only the form field can
  // make this refusal English.
  auto refused =
      browser.post_form("/login/", {{"csrf", browser.csrf()},
                                    {"return", "mirabo://auth?state=0123456789abcdef0123"},
                                    {"lang", "en"},
                                    {"email", "ann@example.com"},
                                    {"password", "wrong password"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_TRUE(english(refused));
  EXPECT_NE(refused->body.find("Wrong email or password"), std::string::npos);
}

// Neither request carries a session, so both are refused with 401 and only the wording differs.
// Without the header the answer falls back to Chinese.
TEST_P(LanguageTest, JsonErrorsFollowAcceptLanguage) {
  start();
  httplib::Client c(url);
  auto english = c.Get("/api/prompts/sync", {{"Accept-Language", "en"}});
  ASSERT_TRUE(english);
  EXPECT_EQ(english->status, 401);
  EXPECT_EQ(Json::parse(english->body)["error"], "Your sign-in has expired; please sign in again");
  auto chinese = c.Get("/api/prompts/sync");
  ASSERT_TRUE(chinese);
  EXPECT_EQ(Json::parse(chinese->body)["error"], "登录已过期，请重新登录");
}

INSTANTIATE_TEST_SUITE_P(Storage, LanguageTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres), backend_name);

}  // namespace
}  // namespace tessary::testing
