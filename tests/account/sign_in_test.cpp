/*
 * Follows a browser sign-in from `login` to sign-out. `login` stores a state, a verifier and a
 * start time and opens a page; the callback URL then passes through parsing, the state and age
 * checks and the token exchange, and success stores the session, user and owner. A failed
 * completion keeps the stored sign-in so that a later callback can still finish it, while success,
 * cancelling and signing out empty it. The tests script the service's answer and read the outcome
 * from the status text, the stored values and the recorded requests.
 */
#include "core/account/sign_in.h"

#include <chrono>
#include <regex>

#include "core/account/sign_in_proof.h"
#include "core/command/sign_in_actions.h"
#include "core/store/settings.h"
#include "core/store/vault_connection.h"
#include "tests/account/account_fixture.h"

namespace tessary::testing {
namespace {

using std::chrono::seconds;

// Tests start a sign-in first and build the callback from the state it returns, since a callback
// with any other state is refused.
class SignInTest : public AccountTest {
 protected:
  // Runs `login` and answers the state token it stored.
  std::string start_login() {
    Json answer = call("login");
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["opened"], true);
    EXPECT_FALSE(answer.contains("problem"));
    EXPECT_FALSE(platform.opened_urls.empty());
    // EXPECT_FALSE above reports an empty list but does not stop the function, so back() needs its
    // own guard.
    if (!platform.opened_urls.empty()) EXPECT_EQ(answer["url"], platform.opened_urls.back());
    return meta("login-state");
  }

  // The token goes in as written, without percent-encoding, so a caller passes text that is
  // already valid in a query.
  static std::string callback(const std::string& state, const std::string& token = "one-time") {
    return "mirabo://auth?state=" + state + "&token=" + token;
  }

  // The handler captures its arguments by value because it runs after this function has returned.
  // Scripting the route again replaces the answer, which the retry tests rely on.
  void script_exchange(int status, std::vector<std::string> cookies, std::string body) {
    service.on("POST", "/api/auth/client-exchange",
               [=](const httplib::Request&, httplib::Response& res) {
                 res.status = status;
                 // set_header adds a header on each call instead of replacing the last, so several
                 // cookies arrive as separate Set-Cookie lines.
                 for (const auto& c : cookies) res.set_header("Set-Cookie", c);
                 res.set_content(body, "application/json");
               });
  }
  void script_account(const std::string& id) {
    script_exchange(200, {"mirabo_session=S3ss10n; Path=/; HttpOnly"},
                    Json{{"user", {{"id", id}, {"email", "ann@example.com"}}}}.dump());
  }

  // Completes a sign-in and answers the resulting status text.
  std::string complete(const std::string& url) {
    (void)complete_sign_in(*app, url);
    // The status carries either the waiting-for-sync text or the error text, so one string
    // comparison covers both outcomes.
    return status();
  }
};

TEST_F(SignInTest, LoginSendsTheBrowserToTheSignInPageWithAnEncodedReturnAddress) {
  // Fixes the clock so that the stored start time can be compared exactly.
  now = TimePoint(seconds(1'714'552'200));
  std::string state = start_login();
  const std::string verifier = meta("login-verifier");

  EXPECT_TRUE(std::regex_match(state, std::regex("[0-9a-f]{64}"))) << state;
  // 32 random bytes in base64url without padding.
  EXPECT_TRUE(std::regex_match(verifier, std::regex("[A-Za-z0-9_-]{43}"))) << verifier;
  // The start is kept as decimal text in whole seconds since 1970.
  EXPECT_EQ(meta("login-start"), "1714552200");
  ASSERT_EQ(platform.opened_urls.size(), 1u);
  // The return address is encoded as a whole, so its own "?" and "=" cannot be taken for parts of
  // the outer query. The page receives only the challenge; the verifier stays in the vault until
  // the exchange.
  EXPECT_EQ(platform.opened_urls[0], service.url() +
                                         "/login/?return=mirabo%3A%2F%2Fauth%3Fstate%3D" + state +
                                         "&challenge=" + sign_in_challenge(verifier) + "&lang=zh");
  // Nothing else moves until the browser comes back.
  EXPECT_EQ(platform.vault_changed, 0);
  EXPECT_EQ(status(), "local");
  EXPECT_EQ(meta("owner"), "<absent>");
  // Each login has a verifier of its own.
  EXPECT_NE(start_login(), state);
  EXPECT_NE(meta("login-verifier"), verifier);
  // Each login opens one URL, so index 1 is the login made two checks above and index 2 below is
  // the English one.
  EXPECT_TRUE(platform.opened_urls[1].ends_with(
      "&challenge=" + sign_in_challenge(meta("login-verifier")) + "&lang=zh"))
      << platform.opened_urls[1];

  // The page speaks the program's language.
  Settings english;
  english.locale = "en";
  // The record goes straight into the store, and the next login already uses it, so the locale is
  // read at each login.
  ASSERT_TRUE(store().meta_set("settings", write_settings_record(english)));
  start_login();
  EXPECT_TRUE(platform.opened_urls[2].ends_with("&lang=en")) << platform.opened_urls[2];
}

// Independent vectors: RFC 4648 §10 for the encoding (with '-' and '_' in place of '+' and
// '/'), RFC 7636 appendix B for the verifier and its S256 challenge.
TEST(SignInProof, MatchesTheRfcVectors) {
  // The last pair covers both replaced characters: fb ff bf splits into the six-bit groups 62, 63,
  // 62, 63, which are "-", "_", "-", "_".
  const std::pair<std::string, std::string> encodings[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "-_-_"},
  };
  for (const auto& [bytes, text] : encodings) EXPECT_EQ(base64url(bytes), text) << text;

  // 32 octets are 256 bits, which take 43 characters of six bits each when no padding is added.
  const unsigned char octets[] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                  125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                  191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  // The length is passed explicitly because the array has no terminating null.
  const std::string verifier =
      base64url(std::string_view(reinterpret_cast<const char*>(octets), sizeof octets));
  EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  // The challenge is the hash of the verifier's 43 characters, not of the 32 octets behind them.
  EXPECT_EQ(sign_in_challenge(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_NE(new_sign_in_verifier(), new_sign_in_verifier());
}

// Exercises the parser alone, without a stored sign-in. The scheme matches in any case, but the
// host must read exactly "auth", with no escapes, user, port or capitals. A missing token or a
// wrong state is no concern of the parser; the completion checks those later.
TEST_F(SignInTest, CallbackUrlRules) {
  struct Case {
    const char* url;
    const char* error;  // null: accepted
  };
  // Two kinds of error are expected: the program's own text for a well-formed URL that is not the
  // callback, and the URL parser's message for text that does not parse.
  const Case cases[] = {
      {"mirabo://auth?state=S&token=T", nullptr},
      {"mirabo://auth/?token=T&state=S", nullptr},
      {"MIRABO://auth?state=S&token=T#fragment", nullptr},
      {"mirabo://auth/x?state=S&token=T", user_text(ErrorCode::BadCallback).zh.data()},
      {"mirabo://AUTH?state=S&token=T", user_text(ErrorCode::BadCallback).zh.data()},
      {"mirabo://other?state=S&token=T", user_text(ErrorCode::BadCallback).zh.data()},
      {"https://auth?state=S&token=T", user_text(ErrorCode::BadCallback).zh.data()},
      {"mirabo:///auth?state=S&token=T", user_text(ErrorCode::BadCallback).zh.data()},
      {"mirabo:/auth?state=S&token=T", user_text(ErrorCode::BadCallback).zh.data()},
      {"mirabo://au%74h?state=S&token=T", user_text(ErrorCode::BadCallback).zh.data()},
      // Nothing but the host itself in the authority, and no path but "/" as written.
      {"mirabo://user@auth?state=S&token=T", user_text(ErrorCode::BadCallback).zh.data()},
      {"mirabo://:@auth?state=S&token=T", user_text(ErrorCode::BadCallback).zh.data()},
      {"mirabo://auth:99?state=S&token=T", user_text(ErrorCode::BadCallback).zh.data()},
      {"mirabo://auth:?state=S&token=T", user_text(ErrorCode::BadCallback).zh.data()},
      {"mirabo://auth/../?state=S&token=T", user_text(ErrorCode::BadCallback).zh.data()},
      {"mirabo://auth/x/..?state=S&token=T", user_text(ErrorCode::BadCallback).zh.data()},
      {"mirabo://auth/.?state=S&token=T", user_text(ErrorCode::BadCallback).zh.data()},
      {"mirabo://auth//?state=S&token=T", user_text(ErrorCode::BadCallback).zh.data()},
      {"not a url", "Bad scheme"},
      {"mirabo://", "No host part in the URL"},
      {"mirabo://auth?state=S T", "Bad query"},
  };
  for (const auto& c : cases) {
    auto pairs = read_callback_url(c.url);
    if (!c.error) {
      ASSERT_TRUE(pairs) << c.url << ": " << pairs.error();
      // One expected map serves all accepted rows, since parameter order, a "/" path and a
      // fragment leave no trace in the result.
      EXPECT_EQ(*pairs, (std::map<std::string, std::string>{{"state", "S"}, {"token", "T"}}))
          << c.url;
    } else {
      ASSERT_FALSE(pairs) << c.url;
      EXPECT_EQ(pairs.error(), c.error) << c.url;
    }
  }
  // The length 22 takes the 21 visible characters up to "S" and the null byte after them. Without
  // an explicit length the string would end before the null and read as an acceptable URL.
  EXPECT_FALSE(read_callback_url(std::string("mirabo://auth?state=S\0x", 22)));
  // Form decoding, the last of a repeated name winning.
  auto pairs = read_callback_url("mirabo://auth?state=a&state=b&token=x+y%2Bz%3D&flag");
  ASSERT_TRUE(pairs);
  // "+" becomes a space and %2B a plus, so x+y%2Bz%3D reads as "x y+z="; decoding the escapes
  // first would turn both into spaces. A name without "=" gets an empty value.
  EXPECT_EQ(*pairs, (std::map<std::string, std::string>{
                        {"state", "b"}, {"token", "x y+z="}, {"flag", ""}}));
}

TEST_F(SignInTest, CompletionExchangesTheTokenAndStoresTheSession) {
  script_account("acc-1");
  std::string state = start_login();
  // Read before the completion, which empties the stored verifier.
  const std::string verifier = meta("login-verifier");

  // The token is decoded on the way in: one+time%2F1 must reach the service as "one time/1".
  EXPECT_EQ(complete("mirabo://auth/?token=one+time%2F1&state=" + state), "等待同步");

  auto exchange = service.requests_to("POST", "/api/auth/client-exchange");
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_EQ(exchange[0].content_type, "application/json");
  // The exchange carries no Authorization header; the one-time token and the verifier in the body
  // are all it presents.
  EXPECT_EQ(exchange[0].authorization, "");
  EXPECT_EQ(Json::parse(exchange[0].body), Json({{"token", "one time/1"}, {"verifier", verifier}}));
  EXPECT_EQ(session_token(), "S3ss10n");
  EXPECT_EQ(Json::parse(meta("user")), Json({{"id", "acc-1"}, {"email", "ann@example.com"}}));
  EXPECT_EQ(meta("owner"), "acc-1");
  // The state is emptied, not removed, and an empty state counts as no pending sign-in.
  EXPECT_EQ(meta("login-state"), "");
  EXPECT_EQ(meta("login-verifier"), "");
  EXPECT_EQ(platform.main_shown, 1);
  // Exactly one event: starting the login raised none.
  EXPECT_EQ(platform.vault_changed, 1);
  Json snap = call("snapshot");
  EXPECT_EQ(snap["owner"], "acc-1");
  EXPECT_EQ(snap["user"]["email"], "ann@example.com");
}

TEST_F(SignInTest, FailedCompletionShowsItsTextAndStoresNothing) {
  std::string state = start_login();
  const std::string stored_start = meta("login-start");
  const std::string stored_verifier = meta("login-verifier");
  // This answer is reached only by the fifth call below; the four before it must fail without a
  // request.
  script_exchange(401, {}, "{}");

  // The calls fail one check further each time: a wrong path, a wrong state, no state at all, then
  // the right state without a token.
  EXPECT_EQ(complete("mirabo://auth/x?state=" + state),
            user_text(ErrorCode::BadCallback).zh.data());
  EXPECT_EQ(complete("mirabo://auth?state=wrong&token=T"),
            user_text(ErrorCode::StateMismatch).zh.data());
  EXPECT_EQ(complete("mirabo://auth?token=T"), user_text(ErrorCode::StateMismatch).zh.data());
  EXPECT_EQ(complete("mirabo://auth?state=" + state), user_text(ErrorCode::NoToken).zh.data());
  EXPECT_TRUE(service.requests().empty()) << "no exchange before every local check passed";
  EXPECT_EQ(complete(callback(state)), user_text(ErrorCode::ExchangeRefused).zh.data());

  // Each outcome reached the page; nothing stored changed, so a later delivery can succeed.
  EXPECT_EQ(platform.main_shown, 5);
  EXPECT_EQ(platform.vault_changed, 5);
  EXPECT_EQ(meta("login-state"), state);
  EXPECT_EQ(meta("login-start"), stored_start);
  EXPECT_EQ(meta("login-verifier"), stored_verifier);
  EXPECT_EQ(session_token(), "<absent>");
  EXPECT_EQ(meta("owner"), "<absent>");
  script_account("acc-1");
  // The same state succeeds once the service accepts, which shows that the 401 did not use it up.
  EXPECT_EQ(complete(callback(state)), "等待同步");
}

TEST_F(SignInTest, TheStateLivesSixHundredSeconds) {
  script_account("acc-1");
  std::string state = start_login();
  // The limit is inclusive: an age of 601 seconds is refused, and stepping back to exactly 600
  // passes with the same callback, as the refusal kept the state.
  now += seconds(601);
  EXPECT_EQ(complete(callback(state)), user_text(ErrorCode::SignInExpired).zh.data());
  now -= seconds(1);
  EXPECT_EQ(complete(callback(state)), "等待同步");

  // A start in the future passes; one that does not read as a number counts as 1970.
  state = start_login();
  // Also shows that a leading plus sign is read as part of the number. The age comes out negative,
  // which is below the limit.
  ASSERT_TRUE(store().meta_set("login-start", "+99999999999"));
  EXPECT_EQ(complete(callback(state)), "等待同步");
  state = start_login();
  ASSERT_TRUE(store().meta_set("login-start", "12a"));
  EXPECT_EQ(complete(callback(state)), user_text(ErrorCode::SignInExpired).zh.data());
  // The smallest 64-bit number: the distance from it to the present does not fit in 64 bits, and a
  // wrapped, negative age would pass like a start in the future. It has to count as expired.
  ASSERT_TRUE(store().meta_set("login-start", "-9223372036854775808"));
  EXPECT_EQ(complete(callback(state)), user_text(ErrorCode::SignInExpired).zh.data());
}

TEST_F(SignInTest, ACallbackCannotBeReplayed) {
  script_account("acc-1");
  std::string state = start_login();
  EXPECT_EQ(complete(callback(state)), "等待同步");
  // The first completion emptied the state, so the repeat is refused as having no sign-in to
  // finish, not as a mismatch.
  EXPECT_EQ(complete(callback(state)), user_text(ErrorCode::NoPendingSignIn).zh.data());

  call("logout", R"({"clear":false})");
  EXPECT_EQ(complete(callback(state)), user_text(ErrorCode::NoPendingSignIn).zh.data());
  // An empty state equals the emptied one in the vault, so comparing the two alone would let this
  // through; the check for a pending sign-in has to come first.
  EXPECT_EQ(complete("mirabo://auth?state=&token=T"),
            user_text(ErrorCode::NoPendingSignIn).zh.data());
  // Only the first delivery reached the service; the three refused ones made no request.
  EXPECT_EQ(service.requests_to("POST", "/api/auth/client-exchange").size(), 1u);
  EXPECT_EQ(meta("owner"), "guest");
}

// A sign-in begun before verifiers existed (or by a program that kept none) still completes:
// its exchange names the token alone, as the service expects for a token without challenge.
TEST_F(SignInTest, ASignInWithoutAVerifierExchangesTheTokenAlone) {
  script_account("acc-1");
  for (const char* stored : {"", "<absent>"}) {
    std::string state = start_login();
    // Removes the row itself, since a missing key and an empty value are separate cases that must
    // behave alike.
    if (std::string(stored) == "<absent>")
      ASSERT_TRUE(vault_database(store()).exec("DELETE FROM meta WHERE key='login-verifier'") >= 0);
    else
      ASSERT_TRUE(store().meta_set("login-verifier", stored));
    ASSERT_EQ(meta("login-verifier"), stored);
    EXPECT_EQ(complete(callback(state)), "等待同步");
    // Requests pile up over both rounds, so back() is the one from this round.
    auto exchange = service.requests_to("POST", "/api/auth/client-exchange");
    // The member has to be left out altogether; an empty verifier would not equal this body.
    EXPECT_EQ(Json::parse(exchange.back().body), Json({{"token", "one-time"}})) << stored;
  }
}

// No browser opens: the sign-in waits all the same, and the answer holds the address for the
// user to take to one. A cancelled sign-in completes nothing.
TEST_F(SignInTest, WithoutABrowserTheAddressIsAnsweredAndCancelForgetsTheSignIn) {
  script_account("acc-1");
  // Makes the platform's opener fail with this text, which the answer then passes on as the
  // problem.
  platform.opener_error = "no browser";
  const Json answer = call("login");
  EXPECT_EQ(answer["opened"], false);
  EXPECT_EQ(answer["problem"]["zh"], "no browser");
  const std::string state = meta("login-state");
  const std::string address = answer["url"];
  EXPECT_EQ(address.rfind(service.url() + "/login/?", 0), 0u) << address;
  EXPECT_NE(address.find(state), std::string::npos);
  // The state was stored although no browser opened, so a callback from a browser the user opened
  // by hand completes as usual.
  EXPECT_EQ(complete(callback(state)), "等待同步");

  platform.opener_error.reset();
  const std::string next = start_login();
  EXPECT_EQ(call("cancel-login"), Json({{"ok", true}}));
  EXPECT_EQ(meta("login-state"), "");
  EXPECT_EQ(meta("login-verifier"), "");
  EXPECT_EQ(complete(callback(next)), user_text(ErrorCode::NoPendingSignIn).zh.data());
  // The one request belongs to the completed sign-in above; the cancelled one sent none.
  EXPECT_EQ(service.requests_to("POST", "/api/auth/client-exchange").size(), 1u);
}

TEST_F(SignInTest, OnlyTheLatestLoginCanComplete) {
  script_account("acc-1");
  std::string first = start_login();
  std::string second = start_login();
  // The vault holds a single state and the second login overwrote the first. The refused callback
  // must also leave the second state in place, or the next line would fail.
  EXPECT_EQ(complete(callback(first)), user_text(ErrorCode::StateMismatch).zh.data());
  EXPECT_EQ(complete(callback(second)), "等待同步");
}

TEST_F(SignInTest, TheSessionComesFromTheMiraboSessionCookie) {
  struct Case {
    std::vector<std::string> cookies;
    const char* session;  // null: no session
  };
  // The name is matched with its case, and the first usable cookie wins. A value with bytes
  // outside ASCII is passed over in favour of a later one, while an empty value still counts as a
  // session.
  const Case cases[] = {
      {{"theme=dark; Path=/", "mirabo_session=tok.en; Path=/; HttpOnly; Secure"}, "tok.en"},
      {{"mirabo_session=first", "mirabo_session=second"}, "first"},
      {{"mirabo_session=caf\xC3\xA9", "mirabo_session=plain"}, "plain"},
      {{"mirabo_session="}, ""},
      {{"Mirabo_Session=x", "other=y"}, nullptr},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    HttpResponse response{200, c.cookies, R"({"user":{"id":"a"}})"};
    auto answer = read_exchange_answer(response);
    if (c.session) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(answer->session, c.session);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), user_text(ErrorCode::NoSessionCookie).zh.data());
    }
  }

  // Over HTTP, with the two headers in one answer.
  script_exchange(200, {"csrf=abc; Path=/", "mirabo_session=t0k3n; Path=/; HttpOnly"},
                  R"({"user":{"id":"acc-1"}})");
  EXPECT_EQ(complete(callback(start_login())), "等待同步");
  EXPECT_EQ(session_token(), "t0k3n");
}

TEST_F(SignInTest, AccountIdentifierRules) {
  struct Case {
    const char* body;
    const char* error;  // null: accepted
  };
  // An id may hold letters, digits and hyphens. Text that breaks this rule gives BadAccountId,
  // while an id that is missing or not a string, or a body of another shape, gives NoAccount.
  const Case cases[] = {
      {R"({"user":{"id":"Ab-09-z","email":"a@b.c"}})", nullptr},
      {R"({"user":{"id":"a_b"}})", user_text(ErrorCode::BadAccountId).zh.data()},
      {R"({"user":{"id":"a b"}})", user_text(ErrorCode::BadAccountId).zh.data()},
      {R"({"user":{"id":"\u00e9"}})", user_text(ErrorCode::BadAccountId).zh.data()},
      // An account may not take the guest's partition, nor an empty one.
      {R"({"user":{"id":"guest"}})", user_text(ErrorCode::BadAccountId).zh.data()},
      {R"({"user":{"id":""}})", user_text(ErrorCode::BadAccountId).zh.data()},
      {R"({"user":{"id":42}})", user_text(ErrorCode::NoAccount).zh.data()},
      {R"({"user":{"email":"a@b.c"}})", user_text(ErrorCode::NoAccount).zh.data()},
      {R"({"user":"acc"})", user_text(ErrorCode::NoAccount).zh.data()},
      {R"({"account":{"id":"a"}})", user_text(ErrorCode::NoAccount).zh.data()},
      {R"([1,2])", user_text(ErrorCode::NoAccount).zh.data()},
  };
  for (const auto& c : cases) {
    // Status and cookie are valid in each case, so the body alone decides the result.
    HttpResponse response{200, {"mirabo_session=s"}, c.body};
    auto answer = read_exchange_answer(response);
    if (!c.error) {
      ASSERT_TRUE(answer) << c.body << ": " << answer.error();
      EXPECT_EQ(answer->account_id, "Ab-09-z");
    } else {
      ASSERT_FALSE(answer) << c.body;
      EXPECT_EQ(answer.error(), c.error) << c.body;
    }
  }
  auto garbage = read_exchange_answer({200, {"mirabo_session=s"}, "<html>"});
  ASSERT_FALSE(garbage);
  EXPECT_NE(garbage.error().find("parse error"), std::string::npos) << garbage.error();
  // Many JSON readers quietly keep one of two equal names; here the repeated id is an error, so no
  // account is picked from an ambiguous answer.
  auto duplicate =
      read_exchange_answer({200, {"mirabo_session=s"}, R"({"user":{"id":"a","id":"b"}})"});
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), "duplicate field `id`");

  // A numeric id over HTTP stores nothing.
  script_exchange(200, {"mirabo_session=s"}, R"({"user":{"id":7}})");
  std::string state = start_login();
  EXPECT_EQ(complete(callback(state)), user_text(ErrorCode::NoAccount).zh.data());
  EXPECT_EQ(meta("owner"), "<absent>");
  EXPECT_EQ(session_token(), "<absent>");
  // The state is still there, so the user can finish this sign-in once the service answers
  // properly.
  EXPECT_EQ(meta("login-state"), state);
}

TEST_F(SignInTest, LogoutWithClearWhileTheServiceIsUnreachable) {
  // Added before signing in, so the entry belongs to the guest and must outlive the clearing of
  // the account.
  std::string guest_entry = add("guest entry");
  signed_in_as("acc-1");
  add("account entry");
  start_login();  // abandoned: the sign-out must leave nothing that could complete it
  // Stopped only now, because signing out has to work on the device even when the service cannot
  // be told.
  service.stop();

  Json snap = call("logout", R"({"clear":true})");
  EXPECT_EQ(snap["owner"], "guest");
  EXPECT_EQ(snap["status"], "local");
  EXPECT_EQ(snap["user"], nullptr);
  ASSERT_EQ(snap["entries"].size(), 1u);
  EXPECT_EQ(snap["entries"][0]["id"], guest_entry);
  // Clearing removes the rows of the account that signs out, while the guest's single entry above
  // remains.
  EXPECT_TRUE(rows("acc-1").empty());
  EXPECT_EQ(session_token(), "");
  EXPECT_EQ(meta("user"), "null");
  EXPECT_EQ(meta("owner"), "guest");
  EXPECT_EQ(meta("login-state"), "");
  EXPECT_EQ(meta("login-verifier"), "");
}

TEST_F(SignInTest, LogoutTellsTheServiceAndKeepsRowsUnlessAskedToClear) {
  signed_in_as("acc-1", "tok-1");
  add("first");
  add("second");
  auto before = rows("acc-1");
  // Signing in and adding entries may already have raised events, so the sign-out is measured from
  // here.
  int events = platform.vault_changed;

  Json snap = call("logout", R"({"clear":"yes"})");  // only JSON true clears
  EXPECT_EQ(platform.vault_changed, events + 1);
  // The snapshot shows the guest, who has no entries; the account's rows are hidden, not deleted,
  // as the comparison below shows.
  EXPECT_TRUE(snap["entries"].empty());
  auto logout = service.requests_to("POST", "/api/auth/logout");
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0].authorization, "Bearer tok-1");
  EXPECT_EQ(logout[0].body, "");
  EXPECT_EQ(rows("acc-1"), before);

  // Back in as the same account: the entries and their pending changes are there again.
  script_account("acc-1");
  EXPECT_EQ(complete(callback(start_login())), "等待同步");
  // Equal rows mean that signing out and in again left the entries as they were, pending changes
  // included.
  EXPECT_EQ(rows("acc-1"), before);
  snap = call("snapshot");
  ASSERT_EQ(snap["entries"].size(), 2u);
  for (const auto& e : snap["entries"]) EXPECT_TRUE(e["operation_id"].is_string());

  // Signed out already, clearing has no account to clear: the guest's rows stay.
  call("logout", "null");
  std::string guest = add("guest");
  call("logout", R"({"clear":true})");
  // The ASSERT stops the test before rows("guest")[0] could index an empty list.
  ASSERT_EQ(rows("guest").size(), 1u);
  EXPECT_EQ(rows("guest")[0].prompt.id, guest);
}

// Clearing the rows and switching the owner commit together: when any step fails, another
// process (or the next start) finds the account with every row, never half cleared.
TEST_F(SignInTest, AClearingSignOutThatFailsChangesNothing) {
  signed_in_as("acc-1");
  add("first");
  add("second");
  auto before = rows("acc-1");
  // The trigger makes the owner switch fail inside the sign-out. If the rows were deleted in a
  // transaction of their own, they would already be gone by then.
  ASSERT_TRUE(vault_database(store()).exec(
                  "CREATE TRIGGER refuse_owner BEFORE UPDATE ON meta WHEN NEW.key='owner' "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END") >= 0);

  // The command has to report the failure; the two checks after it show that the deletion was
  // rolled back along with the owner.
  EXPECT_NE(error_of("logout", R"({"clear":true})"), "");
  EXPECT_EQ(meta("owner"), "acc-1");
  EXPECT_EQ(rows("acc-1"), before);
}

}  // namespace
}  // namespace tessary::testing
