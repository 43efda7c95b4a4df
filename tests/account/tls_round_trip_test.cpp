// Sign-in and sync over real TLS, with a certificate made for this test run.
#include "core/account/session_token.h"
#include "core/account/sign_in.h"
#include "core/command/sign_in_actions.h"
#include "core/net/service_config.h"
#include "tests/support/environment.h"
#include "tests/support/scripted_service.h"
#include "tests/support/test_certificate.h"
#include "tests/support/vault_fixture.h"

namespace tessary::testing {
namespace {

// The scripted service serves TLS through cpp-httplib's OpenSSL support, which the
// Windows build does not have.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
TEST(TlsRoundTripTest, NeedsAScriptedServiceThatSpeaksTls) {
  GTEST_SKIP() << "no OpenSSL in this build: the scripted service cannot serve TLS";
}
#else

// Sets environment variables for the life of the object.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::initializer_list<std::pair<const char*, std::string>> values) {
    for (const auto& [name, value] : values) {
      set_environment(name, value);
      names_.push_back(name);
    }
  }
  // The variables are removed, not put back to an earlier value, so a setting inherited by the
  // test process is lost once a scope has used its name.
  ~ScopedEnvironment() {
    for (const char* name : names_) unset_environment(name);
  }

 private:
  // Holds bare pointers, so the names must outlive the object; string literals do.
  std::vector<const char*> names_;
};

class TlsRoundTripTest : public VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    service.on("POST", "/api/auth/client-exchange",
               [](const httplib::Request&, httplib::Response& res) {
                 res.set_header("Set-Cookie", "mirabo_session=over-tls; Secure; HttpOnly");
                 answer_json(res, 200, {{"user", {{"id", "acc-tls"}, {"email", "t@example.com"}}}});
               });
  }
  // Drops the app's client while the service is still up: the members below are destroyed before
  // those of the base class, which holds the app.
  void TearDown() override { app->client.reset(); }

  // Starts a login, then plays the browser's part by returning the stored state with a token. The
  // result is dropped because a failure shows in the status text, which the tests compare.
  std::string sign_in() {
    call("login");
    auto state = store().meta_get("login-state");
    (void)complete_sign_in(*app, "mirabo://auth?state=" + **state + "&token=t");
    return status_text(*app->status());
  }

  // Declaration order matters here: the folder must exist before the certificate is written into
  // it, the service needs the certificate files, and the remote registers on the service.
  TempDir certs;
  TestCertificate certificate = make_test_certificate(certs.path());
  ScriptedService service{certificate.cert, certificate.key};
  AcceptingSyncService remote{service};
};

TEST_F(TlsRoundTripTest, SignInAndSyncWithTheCertificateTrustedThroughTheCaFile) {
  ASSERT_TRUE(service.url().starts_with("https://"));
  {
    // The block ends before the first request, so the client has to work from what it took while
    // the variables were set.
    ScopedEnvironment env{{"TESSARY_SERVICE_URL", service.url()},
                          {"TESSARY_CA_FILE", certificate.cert.string()}};
    auto client = make_service_client();
    ASSERT_TRUE(client) << client.error();
    app->client = *client;
  }

  EXPECT_EQ(sign_in(), "等待同步");
  EXPECT_EQ(**read_session_token(store(), "acc-tls"), "over-tls");
  add("first");
  add("second");
  Json snap = call("sync");

  EXPECT_EQ(snap["status"], "synced");
  EXPECT_EQ(remote.records().size(), 2u);
  // A null operation_id means that no change is waiting to be sent.
  for (const auto& e : snap["entries"]) EXPECT_EQ(e["operation_id"], nullptr);
  // The token travelled from the sign-in cookie through the store to this header.
  EXPECT_EQ(service.requests_to("POST", "/api/prompts/sync")[0].authorization, "Bearer over-tls");
}

TEST_F(TlsRoundTripTest, AnUntrustedCertificateIsATransportError) {
  // Only the address is given, with no CA file, so nothing vouches for the test certificate.
  app->client = std::make_shared<HttpClient>(HttpClientOptions{.service_url = service.url()});

  std::string failure = sign_in();
  EXPECT_NE(failure.find("SSL certificate problem"), std::string::npos) << failure;
  // A failed exchange leaves neither owner nor session behind, and login-state is not blanked.
  EXPECT_EQ(*store().meta_get("owner"), std::nullopt);
  EXPECT_EQ(*store().meta_get("session"), std::nullopt);
  EXPECT_NE(**store().meta_get("login-state"), "");

  // Signed in by other means, a sync fails the same way and keeps the outbox.
  ASSERT_TRUE(store().meta_set("owner", "acc-tls"));
  ASSERT_TRUE(store().meta_set("session", "s"));
  add("kept");
  auto before = *store().load_entries("acc-tls");
  auto r = vault(*app, "sync", "null");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), failure);
  EXPECT_EQ(*store().load_entries("acc-tls"), before);
  EXPECT_TRUE(before[0].operation_id);
  EXPECT_TRUE(remote.records().empty());
}

#endif  // CPPHTTPLIB_OPENSSL_SUPPORT

}  // namespace
}  // namespace tessary::testing
