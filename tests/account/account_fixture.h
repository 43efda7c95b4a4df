#pragma once
// A vault whose HTTP client talks to a scripted service on loopback.

#include <memory>
#include <string>
#include <vector>

#include "core/account/session_token.h"
#include "core/net/http_client.h"
#include "tests/support/scripted_service.h"
#include "tests/support/vault_fixture.h"

namespace tessary::testing {

class AccountTest : public VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    connect({.service_url = service.url()});
  }
  // Closes the client's kept-alive connections, so the service stops without waiting for them.
  void TearDown() override {
    if (app) app->client.reset();
  }

  void connect(HttpClientOptions options) {
    app->client = std::make_shared<HttpClient>(std::move(options));
  }

  // The meta values a completed sign-in leaves behind.
  void signed_in_as(const std::string& account, const std::string& session = "session-token") {
    VaultStore& s = store();
    ASSERT_TRUE(write_session_token(s, account, session));
    ASSERT_TRUE(s.meta_set("user", Json{{"id", account}, {"email", "a@example.com"}}.dump()));
    ASSERT_TRUE(s.meta_set("owner", account));
    ASSERT_TRUE(s.meta_set("login-state", ""));
  }

  std::string meta(const std::string& key) {
    auto v = store().meta_get(key);
    EXPECT_TRUE(v) << v.error();
    return v && *v ? **v : "<absent>";
  }

  std::vector<StoredEntry> rows(const std::string& owner) {
    auto r = store().load_entries(owner);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::vector<StoredEntry>();
  }
  std::vector<StoredEntry> rows() { return rows(meta("owner")); }

  std::optional<StoredEntry> row(const std::string& id) {
    auto owner = store().current_owner();
    auto r = store().load_entry(*owner, id);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::nullopt;
  }

  std::string status() { return status_text(*app->status()); }

  // The current owner's session token as sync would send it, or "<absent>" without a session.
  std::string session_token() {
    auto owner = store().current_owner();
    auto token = read_session_token(store(), *owner);
    EXPECT_TRUE(token) << token.error();
    return token && *token ? **token : "<absent>";
  }

  // A record as the service would send it.
  static Json record(const std::string& id, const std::string& title, int64_t revision) {
    return {{"id", id},
            {"title", title},
            {"body", "body of " + title},
            {"tags", Json::array()},
            {"created_at", "2024-05-01T08:30:00.000Z"},
            {"updated_at", "2024-05-01T08:30:00.000Z"},
            {"revision", revision}};
  }

  ScriptedService service;
};

}  // namespace tessary::testing
