// Sign-in against tessary-server with the program's own sign-in code: the page, the deep
// link it sends the browser to, the token exchange, sessions and their end.

#include "core/account/sign_in.h"

#include "server/credentials.h"
#include "tests/server/server_fixture.h"

namespace tessary::testing {
namespace {

class SignInTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped()) return;
    account = add_user("ann@example.com");
  }
  int exchange(const std::string& token) {
    httplib::Client c(url);
    auto r = c.Post("/api/auth/client-exchange", Json{{"token", token}}.dump(), "application/json");
    return r ? r->status : -1;
  }
  int pull_status(const std::string& session) {
    httplib::Client c(url);
    auto r = c.Get("/api/prompts/sync", {{"Authorization", "Bearer " + session}});
    return r ? r->status : -1;
  }
  std::string account;
};

TEST_P(SignInTest, TheProgramSignsInSyncsAndSignsOut) {
  start();
  Device device(url);
  sign_in(device, " Ann@Example.com ");
  EXPECT_EQ(device.meta("owner"), account);
  EXPECT_EQ(Json::parse(device.meta("user")),
            (Json{{"email", "ann@example.com"}, {"id", account}}));
  EXPECT_EQ(device.meta("login-state"), "");
  device.add("first");
  EXPECT_EQ(device.call("sync")["status"], "synced");

  device.call("logout", R"({"clear":false})");
  EXPECT_EQ(device.meta("owner"), "guest");
  sign_in(device, "ann@example.com");
  EXPECT_EQ(device.call("sync")["status"], "synced");
}

TEST_P(SignInTest, AOneTimeTokenWorksOnceAndOnlyWhileFresh) {
  start();
  Browser browser(url);
  auto done = post_sign_in(browser, "mirabo://auth?state=0123456789abcdef0123", "ann@example.com",
                           "correct horse");
  ASSERT_TRUE(done && done->status == 303);
  const std::string link = done->get_header_value("Location");
  ASSERT_TRUE(link.starts_with("mirabo://auth?state=0123456789abcdef0123&token=")) << link;
  const std::string token = link.substr(link.find("&token=") + 7);
  EXPECT_EQ(exchange(token), 200);
  EXPECT_EQ(exchange(token), 401);
  EXPECT_EQ(exchange("not-a-token"), 401);

  stop();
  options.sign_in_token_lifetime = std::chrono::seconds(-1);
  start();
  Browser late(url);
  done = post_sign_in(late, "mirabo://auth?state=0123456789abcdef0123", "ann@example.com",
                      "correct horse");
  const std::string stale = done->get_header_value("Location");
  EXPECT_EQ(exchange(stale.substr(stale.find("&token=") + 7)), 401);
}

TEST_P(SignInTest, SessionsAreStoredOnlyAsHashesAndEndAtLogout) {
  start();
  const std::string session = session_for("ann@example.com");
  EXPECT_EQ(pull_status(session), 200);
  auto held = storage->session_account(server::token_hash(session), 0);
  ASSERT_TRUE(held && *held);
  EXPECT_FALSE(*storage->session_account(session, 0)) << "a session must not be kept in the clear";

  httplib::Client c(url);
  auto out = c.Post("/api/auth/logout", {{"Authorization", "Bearer " + session}}, "", "");
  ASSERT_TRUE(out);
  EXPECT_EQ(pull_status(session), 401);
}

TEST_P(SignInTest, TheSignInPageGuardsWhereItSendsTheBrowser) {
  start();
  Browser browser(url);
  auto page = browser.get("/login/?return=mirabo%3A%2F%2Fauth%3Fstate%3D0123456789abcdef0123");
  ASSERT_TRUE(page && page->status == 200);
  const std::string policy = page->get_header_value("Content-Security-Policy");
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
  EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_EQ(page->body.find("<script"), std::string::npos);
  EXPECT_EQ(page->body.find("http"), std::string::npos) << "no remote assets";

  // Anything but the program's own deep link is refused, before and after the password.
  for (const std::string bad :
       {"https://evil.example/", "mirabo://auth?state=0123456789abcdef0123&token=x",
        "mirabo://auth/x?state=0123456789abcdef0123", "mirabo://evil?state=0123456789abcdef0123",
        "mirabo://auth?state=short", "mirabo://auth?state=0123456789abcdef0123#x",
        "javascript:alert(1)"}) {
    auto r = browser.get("/login/?return=" + httplib::detail::encode_query_param(bad));
    EXPECT_EQ(r->status, 400) << bad;
    auto posted = browser.post_form("/login/", {{"csrf", browser.csrf()},
                                                {"return", bad},
                                                {"email", "ann@example.com"},
                                                {"password", "correct horse"}});
    EXPECT_EQ(posted->status, 400) << bad;
    EXPECT_EQ(posted->get_header_value("Location"), "") << bad;
  }

  // A form without the browser's CSRF token is refused.
  auto forged = browser.post_form("/login/", {{"csrf", std::string(64, 'a')},
                                              {"email", "ann@example.com"},
                                              {"password", "correct horse"}});
  EXPECT_EQ(forged->status, 403);
  Browser stranger(url);
  auto no_cookie = stranger.post_form(
      "/login/",
      {{"csrf", browser.csrf()}, {"email", "ann@example.com"}, {"password", "correct horse"}});
  EXPECT_EQ(no_cookie->status, 403);
}

TEST_P(SignInTest, WrongPasswordsAreLimitedPerAccountAndFormsPerAddress) {
  options.wrong_passwords_per_account = 3;
  options.form_posts_per_address = 8;
  start();
  Browser browser(url);
  const std::string back = "mirabo://auth?state=0123456789abcdef0123";
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(post_sign_in(browser, back, "ann@example.com", "wrong password")->status, 401);
  // The account now waits, even for the right password; another account does not.
  auto waits = post_sign_in(browser, back, "ANN@example.com", "correct horse");
  EXPECT_EQ(waits->status, 429);
  EXPECT_NE(waits->body.find("尝试次数过多，请稍后再试"), std::string::npos);
  add_user("bob@example.com");
  EXPECT_EQ(post_sign_in(browser, back, "bob@example.com", "correct horse")->status, 303);
  EXPECT_EQ(post_sign_in(browser, back, "nobody@example.com", "correct horse")->status, 401);
  for (int i = 0; i < 3; ++i) post_sign_in(browser, back, "bob@example.com", "correct horse");
  // The address has used its allowance of forms.
  EXPECT_EQ(post_sign_in(browser, back, "bob@example.com", "correct horse")->status, 429);
}

TEST_P(SignInTest, SignUpLeadsBackToTheProgramUnlessSwitchedOff) {
  start();
  Browser browser(url);
  const std::string back = "mirabo://auth?state=0123456789abcdef0123";
  browser.get("/signup/?return=" + httplib::detail::encode_query_param(back));
  auto form = [&](const std::string& email, const std::string& pw, const std::string& confirm) {
    return browser.post_form("/signup/", {{"csrf", browser.csrf()},
                                          {"return", back},
                                          {"email", email},
                                          {"password", pw},
                                          {"confirm", confirm}});
  };
  EXPECT_EQ(form("new@example.com", "short", "short")->status, 400);
  EXPECT_EQ(form("new@example.com", "long enough 1", "long enough 2")->status, 400);
  EXPECT_EQ(form("not-an-address", "long enough", "long enough")->status, 400);
  EXPECT_EQ(form("ann@example.com", "long enough", "long enough")->status, 400);
  auto made = form("new@example.com", "long enough", "long enough");
  ASSERT_EQ(made->status, 303);
  EXPECT_TRUE(made->get_header_value("Location").starts_with(back + "&token="));

  stop();
  options.signup = false;
  start();
  Browser closed(url);
  EXPECT_EQ(closed.get("/signup/")->status, 404);
  EXPECT_EQ(closed.get("/login/")->body.find("/signup/"), std::string::npos);
  EXPECT_EQ(closed.post_form("/signup/", {{"email", "x@example.com"}})->status, 404);
}

TEST_P(SignInTest, APasswordChangeOrADisabledAccountEndsEverySession) {
  start();
  Device device(url);
  sign_in(device, "ann@example.com");
  device.add("kept");

  Browser browser(url);
  browser.get("/account/password/");
  auto changed = browser.post_form("/account/password/", {{"csrf", browser.csrf()},
                                                          {"email", "ann@example.com"},
                                                          {"password", "correct horse"},
                                                          {"new_password", "battery staple"},
                                                          {"confirm", "battery staple"}});
  ASSERT_EQ(changed->status, 200) << changed->body;
  EXPECT_EQ(device.failure_of("sync"), "登录已过期，请重新登录。本地修改已保留。");
  EXPECT_EQ(device.library().size(), 1u);

  device.call("logout", R"({"clear":false})");
  sign_in(device, "ann@example.com", "battery staple");
  EXPECT_EQ(device.call("sync")["status"], "synced");
  ASSERT_TRUE(storage->set_disabled(account, true));
  EXPECT_EQ(device.failure_of("sync"), "登录已过期，请重新登录。本地修改已保留。");
  EXPECT_EQ(post_sign_in(browser, "mirabo://auth?state=0123456789abcdef0123", "ann@example.com",
                         "battery staple")
                ->status,
            401);
}

INSTANTIATE_TEST_SUITE_P(Storage, SignInTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres), backend_name);

}  // namespace
}  // namespace tessary::testing
