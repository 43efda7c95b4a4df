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
    // A skip raised in the base SetUp returns only from that function, so without this check the
    // account would still be added for a test that is not going to run.
    if (IsSkipped()) return;
    account = add_user("ann@example.com");
  }
  // Answers the HTTP status, or -1 when no response came, so a dead connection shows up as a
  // failed comparison instead of a dereferenced empty result. A 200 uses the token up.
  int exchange(const std::string& token) {
    httplib::Client c(url);
    auto r = c.Post("/api/auth/client-exchange", Json{{"token", token}}.dump(), "application/json");
    return r ? r->status : -1;
  }
  // Probes whether a session is still accepted: a plain pull answers 200 for a live one and 401
  // for one that has ended.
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
  // The state kept while a sign-in is pending must be gone once it completes.
  EXPECT_EQ(device.meta("login-state"), "");
  device.add("first");
  EXPECT_EQ(device.call("sync")["status"], "synced");

  // With clear false the device goes back to the guest owner, and the same account must then be
  // able to sign in and sync again.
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
  // The 7 is the length of "&token=", so the token is whatever follows it to the end of the link.
  const std::string token = link.substr(link.find("&token=") + 7);
  EXPECT_EQ(exchange(token), 200);
  // Same token, second time: the exchange above consumed it. The next line shows that an unknown
  // token gets the same answer.
  EXPECT_EQ(exchange(token), 401);
  EXPECT_EQ(exchange("not-a-token"), 401);

  stop();
  // A lifetime of minus one second makes a token stale the moment it is issued, so the test need
  // not sleep. The service is stopped first so that the new option is in place when it starts.
  options.sign_in_token_lifetime = std::chrono::seconds(-1);
  start();
  Browser late(url);
  done = post_sign_in(late, "mirabo://auth?state=0123456789abcdef0123", "ann@example.com",
                      "correct horse");
  const std::string stale = done->get_header_value("Location");
  EXPECT_EQ(exchange(stale.substr(stale.find("&token=") + 7)), 401);
}

TEST_P(SignInTest, ATokenIssuedForAChallengeIsWorthNothingWithoutItsVerifier) {
  start();
  // The pair of RFC 7636's example.
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
  // Pins challenge_of to the S256 method, the unpadded base64url form of a SHA-256 digest: 32
  // bytes become 43 characters.
  EXPECT_EQ(server::challenge_of(verifier), challenge);
  const std::string back = "mirabo://auth?state=0123456789abcdef0123";
  // Signs in with a new browser on each call and answers a token bound to the challenge. Every
  // case below that needs an unused token calls it again, since even a refused exchange spends
  // one.
  auto token_for = [&]() {
    Browser browser(url);
    browser.get("/login/?return=" + httplib::detail::encode_query_param(back) +
                "&challenge=" + challenge);
    // The page must carry the challenge in its form, because the token is issued by the later
    // POST, which sees only what the form sends back.
    EXPECT_EQ(browser.field("challenge"), challenge);
    auto done = browser.post_form("/login/", {{"csrf", browser.csrf()},
                                              {"return", back},
                                              {"challenge", browser.field("challenge")},
                                              {"email", "ann@example.com"},
                                              {"password", "correct horse"}});
    const std::string link = done->get_header_value("Location");
    return link.substr(link.find("&token=") + 7);
  };
  httplib::Client c(url);
  // An empty optional leaves the verifier out of the JSON altogether, which is a different request
  // from sending a wrong one.
  auto exchange_with = [&](const std::string& token, const std::optional<std::string>& v) {
    Json body{{"token", token}};
    if (v) body["verifier"] = *v;
    return c.Post("/api/auth/client-exchange", body.dump(), "application/json")->status;
  };
  // A leaked link: whoever holds it without the verifier gets nothing, and burns it.
  const std::string leaked = token_for();
  EXPECT_EQ(exchange_with(leaked, std::nullopt), 401);
  // The verifier is right this time, yet the answer is 401 because the refused attempt above
  // already used the token up.
  EXPECT_EQ(exchange_with(leaked, verifier), 401);
  // A fresh token, so the refusal can only come from the verifier.
  EXPECT_EQ(exchange_with(token_for(), "another verifier"), 401);
  EXPECT_EQ(exchange_with(token_for(), verifier), 200);
  // A malformed challenge is refused outright rather than dropped.
  Browser browser(url);
  // Dropping the bad challenge silently would yield a token that needs no verifier, like those in
  // the one-time token test.
  EXPECT_EQ(browser.get("/login/?return=" + httplib::detail::encode_query_param(back) +
                        "&challenge=short")
                ->status,
            400);
}

TEST_P(SignInTest, SessionsAreStoredOnlyAsHashesAndEndAtLogout) {
  start();
  const std::string session = session_for("ann@example.com");
  EXPECT_EQ(pull_status(session), 200);
  // Two levels are checked: the outer value says the storage lookup worked, the inner one that an
  // account was found under the hash.
  auto held = storage->session_account(server::token_hash(session), 0);
  ASSERT_TRUE(held && *held);
  // Looking up the raw token must find nothing; if it found the account, the token itself would be
  // the stored key.
  EXPECT_FALSE(*storage->session_account(session, 0)) << "a session must not be kept in the clear";

  httplib::Client c(url);
  auto out = c.Post("/api/auth/logout", {{"Authorization", "Bearer " + session}}, "", "");
  ASSERT_TRUE(out);
  // The token text is unchanged, so the 401 shows that logout ended the session on the service and
  // not just in the client.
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
  // A deep link with the mirabo scheme does not contain "http", so a plain search of the body is
  // enough.
  EXPECT_EQ(page->body.find("http"), std::string::npos) << "no remote assets";

  // Anything but the program's own deep link is refused, before and after the password.
  for (const std::string bad :
       {"https://evil.example/", "mirabo://auth?state=0123456789abcdef0123&token=x",
        "mirabo://auth/x?state=0123456789abcdef0123", "mirabo://evil?state=0123456789abcdef0123",
        "mirabo://auth?state=short", "mirabo://auth?state=0123456789abcdef0123#x",
        "javascript:alert(1)"}) {
    // Encoding keeps the whole link inside the return parameter. Unencoded, "&token=x" would
    // become a parameter of its own and "#x" would be cut off as a fragment.
    auto r = browser.get("/login/?return=" + httplib::detail::encode_query_param(bad));
    EXPECT_EQ(r->status, 400) << bad;
    // The CSRF field and the password are both good here, so 400 can only be about the return
    // link.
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
  // The reverse case: a field value the service did issue, sent by a browser that holds no
  // matching cookie.
  Browser stranger(url);
  auto no_cookie = stranger.post_form(
      "/login/",
      {{"csrf", browser.csrf()}, {"email", "ann@example.com"}, {"password", "correct horse"}});
  EXPECT_EQ(no_cookie->status, 403);
  // An equal cookie and field the service never issued prove nothing.
  httplib::Client raw(url);
  const std::string made_up(64, 'b');
  // A bare client lets the test choose the cookie itself. The address and password are correct, so
  // only the CSRF check can refuse this.
  auto equal_pair = raw.Post("/login/", {{"Cookie", "tessary_csrf=" + made_up}},
                             "csrf=" + made_up + "&email=ann%40example.com&password=correct+horse",
                             "application/x-www-form-urlencoded");
  EXPECT_EQ(equal_pair->status, 403);
  // Forms come as forms, within their size, or not at all.
  EXPECT_EQ(raw.Post("/login/", "csrf=x", "text/plain")->status, 415);
  // The content type is right this time, leaving the 65536-byte body as the reason for the
  // refusal.
  EXPECT_EQ(raw.Post("/login/", std::string(64 * 1024, 'a'), "application/x-www-form-urlencoded")
                ->status,
            413);
}

TEST_P(SignInTest, WrongPasswordsSlowTheirSourcesButNeverLockOutTheOwnersBrowser) {
  // Test requests arrive from loopback. Trusting it as a proxy makes X-Forwarded-For count as the
  // client address, which lets one process play several sources.
  options.trusted_proxies = {"127.0.0.1"};
  start();
  const std::string back = "mirabo://auth?state=0123456789abcdef0123";
  Browser owner(url);
  owner.forwarded_for = "198.51.100.1";
  // Has to come before the failures: this success is what later sets the owner's browser apart
  // from strangers.
  ASSERT_EQ(post_sign_in(owner, back, "ann@example.com", "correct horse")->status, 303);

  // Five wrong passwords for ann, from five addresses: ann's account now asks strangers to
  // wait, whichever way her address is written.
  Browser stranger(url);
  for (int i = 0; i < 5; ++i) {
    stranger.forwarded_for = "203.0.113." + std::to_string(i + 1);
    EXPECT_EQ(post_sign_in(stranger, back, " Ann@Example.com", "wrong password")->status, 401);
  }
  // Even the correct password gets 429, so a waiting stranger cannot learn whether a guess was
  // right.
  auto waits = post_sign_in(stranger, back, "ann@example.com", "correct horse");
  EXPECT_EQ(waits->status, 429);
  EXPECT_NE(waits->body.find("60 秒后再试"), std::string::npos) << waits->body;
  // The browser ann signed in with before is not held to the account's count.
  EXPECT_EQ(post_sign_in(owner, back, "ann@example.com", "correct horse")->status, 303);

  // One address's failures slow that address, whatever account it tries, and no other.
  add_user("bob@example.com");
  Browser noisy(url);
  noisy.forwarded_for = "203.0.113.77";
  // Ten different unknown names fail once each, so no single account builds up a count; only the
  // address does.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(post_sign_in(noisy, back, "nobody" + std::to_string(i) + "@example.com", "x")->status,
              401);
  EXPECT_EQ(post_sign_in(noisy, back, "bob@example.com", "correct horse")->status, 429);
  Browser elsewhere(url);
  elsewhere.forwarded_for = "203.0.113.78";
  EXPECT_EQ(post_sign_in(elsewhere, back, "bob@example.com", "correct horse")->status, 303);

  // Refused bearer tokens count per address too, and a valid session is never refused for
  // what others sent from the same proxy.
  const std::string session = session_for("bob@example.com");
  httplib::Client api(url);
  // The answers in the loop are not checked; the claim is only that after 201 refused tokens the
  // next one gets 429 instead of 401.
  for (int i = 0; i < 201; ++i)
    api.Get("/api/prompts/sync", {{"Authorization", "Bearer nope"}, {"X-Forwarded-For", "6.6.6.6"}});
  EXPECT_EQ(api.Get("/api/prompts/sync", {{"Authorization", "Bearer nope"}, {"X-Forwarded-For", "6.6.6.6"}})->status, 429);
  // Same forwarded address as the refused tokens, but the session is valid and must still get
  // through.
  EXPECT_EQ(api.Get("/api/prompts/sync",
                    {{"Authorization", "Bearer " + session}, {"X-Forwarded-For", "6.6.6.6"}})
                ->status,
            200);
}

TEST_P(SignInTest, SignUpTellsNothingAboutWhoHasAnAccount) {
  start();
  Browser browser(url);
  const std::string back = "mirabo://auth?state=0123456789abcdef0123";
  browser.get("/signup/?return=" + httplib::detail::encode_query_param(back));
  // Reads the CSRF field at each call, so a form served with a previous answer is followed.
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
  // A taken address and a new one get the same page: sign in next.
  auto taken = form("ann@example.com", "long enough", "long enough");
  auto made = form("new@example.com", "long enough", "long enough");
  ASSERT_EQ(made->status, 200);
  EXPECT_EQ(taken->status, 200);
  // Removes the two values that may rightly differ, the CSRF field and the echoed address, so any
  // other difference between the pages fails the comparison.
  auto without_csrf = [](std::string body) {
    static const std::regex csrf(R"re(name="csrf" value="[0-9a-f]+")re");
    static const std::regex email(R"re(value="[a-z]+@example\.com")re");
    return std::regex_replace(std::regex_replace(body, csrf, ""), email, "");
  };
  EXPECT_EQ(without_csrf(taken->body), without_csrf(made->body));
  EXPECT_EQ(post_sign_in(browser, back, "new@example.com", "long enough")->status, 303);
  // Signing up with a taken address must not replace its password: ann's account still refuses the
  // one offered above.
  EXPECT_EQ(post_sign_in(browser, back, "ann@example.com", "long enough")->status, 401);

  stop();
  options.signup = false;
  start();
  Browser closed(url);
  EXPECT_EQ(closed.get("/signup/")->status, 404);
  EXPECT_EQ(closed.get("/login/")->body.find("/signup/"), std::string::npos);
  // Sent without a CSRF field, yet answered 404 and not 403: with sign-up off the page does not
  // exist for POST either.
  EXPECT_EQ(closed.post_form("/signup/", {{"email", "x@example.com"}})->status, 404);
}

TEST_P(SignInTest, APasswordChangeOrADisabledAccountEndsEverySession) {
  start();
  Device device(url);
  sign_in(device, "ann@example.com");
  // Added but not synced, so it exists only on the device when its session ends.
  device.add("kept");

  // A one-time token handed out before the change must not outlive the old password.
  Browser early(url);
  // The token is left unexchanged on purpose, to be tried after the password has changed.
  auto before = post_sign_in(early, "mirabo://auth?state=0123456789abcdef0123", "ann@example.com",
                             "correct horse");
  const std::string old_link = before->get_header_value("Location");
  const std::string old_token = old_link.substr(old_link.find("&token=") + 7);

  Browser browser(url);
  // Fetched first for the CSRF cookie and field that the form needs.
  browser.get("/account/password/");
  auto changed = browser.post_form("/account/password/", {{"csrf", browser.csrf()},
                                                          {"email", "ann@example.com"},
                                                          {"password", "correct horse"},
                                                          {"new_password", "battery staple"},
                                                          {"confirm", "battery staple"}});
  ASSERT_EQ(changed->status, 200) << changed->body;
  // The device must report an expired sign-in and say that local changes are kept; the library
  // size on the next line confirms it.
  EXPECT_EQ(device.failure_of("sync"), "登录已过期，请重新登录。本地修改已保留。");
  EXPECT_EQ(device.library().size(), 1u);
  EXPECT_EQ(exchange(old_token), 401);

  device.call("logout", R"({"clear":false})");
  sign_in(device, "ann@example.com", "battery staple");
  EXPECT_EQ(device.call("sync")["status"], "synced");
  // Set directly in storage while the service runs, so it has to take effect on the open session
  // without a restart.
  ASSERT_TRUE(storage->set_disabled(account, true));
  EXPECT_EQ(device.failure_of("sync"), "登录已过期，请重新登录。本地修改已保留。");
  // The password is the current one, but a disabled account gets the same 401 as a wrong password.
  EXPECT_EQ(post_sign_in(browser, "mirabo://auth?state=0123456789abcdef0123", "ann@example.com",
                         "battery staple")
                ->status,
            401);
}

// Runs each test once per storage backend, with backend_name supplying the suffix that tells the
// two apart in the results.
INSTANTIATE_TEST_SUITE_P(Storage, SignInTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres), backend_name);

}  // namespace
}  // namespace tessary::testing
