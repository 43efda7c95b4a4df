/*
 * Checks where the session token rests after sign-in and that no other place keeps it. The fixture
 * scripts the service's answers, signs in through the callback path, and then scans the bytes of
 * the data directory. The vault's "session" value is only a mark, "file" or "keyring", naming the
 * place that holds the token. TESSARY_TEST_KEYRING decides which tests run: those for the file
 * fallback skip when it is set, and the two keyring tests each need one value of it.
 */
#include "core/account/session_token.h"

#include <fstream>
#include <iterator>

#include "core/account/sign_in.h"
#include "core/command/sign_in_actions.h"
#include "core/platform/credential_store.h"
#include "core/store/vault_connection.h"
#include "tests/account/account_fixture.h"
#include "tests/support/private_access.h"

namespace tessary::testing {
namespace {

// Plain letters, digits and a hyphen, so a text or JSON file holds it unescaped and the raw byte
// search can find it.
constexpr const char* kToken = "Tok3n-9f8e7d6c5b4a";

class SessionTokenTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    service.on("POST", "/api/auth/client-exchange", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", std::string("mirabo_session=") + kToken + "; Path=/; HttpOnly");
      answer_json(res, 200, {{"user", {{"id", "acc-1"}, {"email", "a@example.com"}}}});
    });
    service.on("POST", "/api/auth/logout", [](const httplib::Request&, httplib::Response& res) {
      res.status = 204;
    });
    // Both directions of a sync answer 401, so a sync in these tests ends as an expired sign-in
    // whichever request goes out first.
    for (const char* method : {"POST", "GET"})
      service.on(method, "/api/prompts/sync", [](const httplib::Request&, httplib::Response& res) {
        answer_json(res, 401, {{"error", "expired"}});
      });
  }

  std::string sign_in() {
    // `login` must run first, because the callback has to repeat the state it stored. The result
    // of the completion is dropped since status() shows success and failure alike.
    call("login");
    (void)complete_sign_in(*app, "mirabo://auth?state=" + meta("login-state") + "&token=t");
    return status();
  }

  // Every file under the data directory whose bytes contain the token.
  std::vector<std::string> files_holding_token() {
    std::vector<std::string> found;
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir.path() / "data")) {
      if (!f.is_regular_file()) continue;
      // Read as raw bytes, so that leftovers inside database pages and journal files count as well
      // as readable text.
      std::ifstream in(f.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), {});
      if (bytes.find(kToken) != std::string::npos)
        found.push_back(f.path().filename().string());
    }
    return found;
  }
};

TEST_F(SessionTokenTest, TheTokenStaysOutOfTheVaultAndItsCopies) {
  if (std::getenv("TESSARY_TEST_KEYRING")) GTEST_SKIP() << "checks the file fallback";
  add("before sign-in");
  ASSERT_EQ(sign_in(), "等待同步");
  // The copies are made while signed in; made earlier, they could not have held the token and the
  // scan would prove nothing.
  call("backup");
  call("before-update");  // the account has nothing unsent yet
  add("after sign-in");
  call("snapshot");

  EXPECT_EQ(meta("session"), "file");
  EXPECT_EQ(files_holding_token(), std::vector<std::string>{"credentials.json"});
  EXPECT_EQ(open_to_others(dir.path() / "data" / "credentials.json"), "");

  // A sync sends it, and a failing sync shows no trace of it.
  std::string error = error_of("sync");
  EXPECT_EQ(error, "登录已过期，请重新登录。本地修改已保留。");
  // The entry added after sign-in is unsent, so the sync has something to push and request 0
  // exists.
  EXPECT_EQ(service.requests_to("POST", "/api/prompts/sync")[0].authorization,
            std::string("Bearer ") + kToken);
  EXPECT_EQ(call("snapshot").dump().find(kToken), std::string::npos);

  // Sign-out sends it one last time and deletes it.
  call("logout", R"({"clear":false})");
  EXPECT_EQ(service.requests_to("POST", "/api/auth/logout")[0].authorization,
            std::string("Bearer ") + kToken);
  // Sign-out leaves the mark as an empty string, not as a missing key.
  EXPECT_EQ(meta("session"), "");
  EXPECT_TRUE(files_holding_token().empty());
}

TEST_F(SessionTokenTest, ATokenFromAnEarlierBuildMovesOutOfTheVault) {
  if (std::getenv("TESSARY_TEST_KEYRING")) GTEST_SKIP() << "checks the file fallback";
  ASSERT_TRUE(store().meta_set("owner", "acc-1"));
  ASSERT_TRUE(store().meta_set("session", kToken));  // as an earlier build stored it
  EXPECT_EQ(session_token(), kToken);                // still usable before the move

  ASSERT_TRUE(move_session_token_out_of_vault(store()));
  EXPECT_EQ(meta("session"), "file");
  EXPECT_EQ(session_token(), kToken);
  ASSERT_TRUE(move_session_token_out_of_vault(store()));  // a second start changes nothing
  EXPECT_EQ(session_token(), kToken);
  // SQLite can keep the bytes of an overwritten value in its write-ahead log or in free pages, and
  // this scan reads both. The checkpoint empties the log and VACUUM repacks the database first.
  vault_database(store()).exec("PRAGMA wal_checkpoint(TRUNCATE); VACUUM;");
  EXPECT_EQ(files_holding_token(), std::vector<std::string>{"credentials.json"});
}

TEST_F(SessionTokenTest, AMarkWithoutATokenReadsAsTheEmptyToken) {
  if (std::getenv("TESSARY_TEST_KEYRING")) GTEST_SKIP() << "checks the file fallback";
  ASSERT_EQ(sign_in(), "等待同步");
  // The mark in the vault still says "file" while the file it points to is gone.
  std::filesystem::remove(dir.path() / "data" / "credentials.json");
  add("pending");
  EXPECT_EQ(session_token(), "");
  EXPECT_EQ(error_of("sync"), "登录已过期，请重新登录。本地修改已保留。");
  // "Bearer " and the empty token; the trailing space does not survive header parsing.
  EXPECT_EQ(service.requests_to("POST", "/api/prompts/sync")[0].authorization, "Bearer");
}

// Under tests/support/with-keyring.sh: a real Secret Service.
TEST_F(SessionTokenTest, KeyringHoldsTheTokenWhenItAnswers) {
  const char* mode = std::getenv("TESSARY_TEST_KEYRING");
  if (!mode || std::string(mode) != "unlocked") GTEST_SKIP() << "needs with-keyring.sh unlocked";
  ASSERT_EQ(sign_in(), "等待同步");
  EXPECT_EQ(meta("session"), "keyring");
  EXPECT_EQ(session_token(), kToken);
  EXPECT_TRUE(files_holding_token().empty());
  call("logout", R"({"clear":false})");
  // The star opens the result of the read, so the check is that the read worked and found no token
  // for the account.
  EXPECT_FALSE(*open_credential_store(kKeyringStore, dir.path() / "data")->read_token("acc-1"));
}

TEST_F(SessionTokenTest, KeyringThatFailsLeavesTheVaultSignedOut) {
  const char* mode = std::getenv("TESSARY_TEST_KEYRING");
  if (!mode || std::string(mode) != "locked") GTEST_SKIP() << "needs with-keyring.sh locked";
  std::string failure = sign_in();
  // rfind with position 0 matches only at the start, so this is a prefix test; the rest of the
  // text may vary with the keyring.
  EXPECT_EQ(failure.rfind("系统密钥环不可用：", 0), 0u) << failure;
  EXPECT_EQ(failure.find(kToken), std::string::npos);
  // "<absent>" means the key was never written, which is stricter than an empty value: the failed
  // sign-in stored neither the owner nor the mark.
  EXPECT_EQ(meta("owner"), "<absent>");
  EXPECT_EQ(meta("session"), "<absent>");
  EXPECT_EQ(call("snapshot")["owner"], "guest");
}

}  // namespace
}  // namespace tessary::testing
