#pragma once
// tessary-server in the test's own process on loopback, over SQLite in a temporary folder or
// over a throwaway PostgreSQL cluster, and "devices": the program's real core (its vault,
// sign-in, sync and HTTP client) in data folders of their own, pointed at that service.

#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <memory>
#include <string>
#include <thread>

#include "core/base/json_strict.h"
#include "core/command/app_state.h"
#include "core/net/http_client.h"
#include "server/service.h"
#include "server/storage.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"

namespace tessary::testing {

enum class Backend { kSqlite, kPostgres };

// A PostgreSQL cluster in a temporary folder for this test process, started on first use;
// each call makes a fresh database in it and answers its URL. Empty when PostgreSQL is not
// installed.
std::string fresh_postgres_database();
// A new database of that cluster made from `url`'s (which must have no connections left);
// answers its URL.
std::string copy_postgres_database(const std::string& url);
// A fresh database owned by the cluster's one role that must give a password over TCP
// (scram-sha-256), that password set to `password`; answers its URL, which names the role
// but no password. Empty when PostgreSQL is not installed.
std::string postgres_database_with_password(const std::string& password);
// Restarts the cluster as a crash would (pg_ctl restart -m immediate); answers whether it
// came back.
bool restart_postgres_cluster();
// Why the functions above answer empty: what a PostgreSQL test skips with.
const char* postgres_missing_reason();
// Runs `sql` (several statements may follow each other) in one transaction on `url`.
void run_postgres_sql(const std::string& url, const std::string& sql);

// One change of a push as the program sends it: the live entry `id` (title "t") with `body`,
// made from revision `base` by `operation`.
Json pushed_change(const std::string& id, const std::string& body, int64_t base,
                   const std::string& operation);

class Device {
 public:
  explicit Device(const std::string& service_url);
  ~Device();

  // Runs an action that must succeed and answers its parsed result.
  Json call(std::string_view action, std::string_view payload = "null");
  // Runs an action and answers its failure text, "" when it succeeded.
  std::string failure_of(std::string_view action, std::string_view payload = "null");
  std::string add(const std::string& title, const std::string& body = "body");
  Json entry(const std::string& id);  // from the snapshot; null when not listed
  // The library as a user sees it: every row's record, keyed by id, without local state.
  std::map<std::string, Json> library();
  std::string meta(const std::string& key);

  TempDir dir;
  FakePlatform platform;
  std::unique_ptr<AppState> app;
};

// A browser on the sign-in pages: keeps cookies, follows nothing by itself.
class Browser {
 public:
  explicit Browser(const std::string& service_url);
  httplib::Result get(const std::string& path_and_query);
  httplib::Result post_form(const std::string& path,
                            const std::map<std::string, std::string>& form);
  // The CSRF field of the last page with a form.
  std::string csrf() const { return csrf_; }
  // A hidden field of the last page fetched, or "".
  std::string field(const std::string& name) const;
  bool has_cookie(const std::string& name) const { return cookies_.contains(name); }
  // Sent as X-Forwarded-For when set: the browser as a proxy's client.
  std::string forwarded_for;

 private:
  void remember(const httplib::Result& r);
  httplib::Headers headers() const;
  httplib::Client client_;
  std::map<std::string, std::string> cookies_;
  std::map<std::string, std::string> fields_;
  std::string csrf_;
};

// A session token for the account, through the sign-in page and the token exchange of the
// service at `url`; for requests made by hand.
std::string session_at(const std::string& url, const std::string& email,
                       const std::string& password = "correct horse");

class ServerTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the service; tests that need other options change `options` first.
  void start();
  void stop();
  // Opens the storage at `where` (a SQLite folder or a PostgreSQL URL) anew, the service
  // stopped before and started after.
  void reopen_storage(const std::string& where);
  // Copies the database aside as it is now (the storage closed for it) and carries on;
  // answers the copy's place.
  std::string back_up_database();
  // Puts the copy back in the database's place, as an administrator restoring a backup
  // would, and starts again.
  void restore_database(const std::string& backup);

  // Adds an account directly (as `tessary-server user add` does); answers its id.
  std::string add_user(const std::string& email, const std::string& password = "correct horse");
  // Signs the device in through the real flow: `login` opens the page, the browser posts
  // the form, the deep link it is sent to completes the sign-in. Answers the deep link.
  std::string sign_in(Device& device, const std::string& email,
                      const std::string& password = "correct horse");
  // The deep link (Location) the sign-in form answers with for a state, or "" with the status.
  httplib::Result post_sign_in(Browser& browser, const std::string& return_to,
                               const std::string& email, const std::string& password);
  // A session token straight from the exchange, for requests made by hand.
  std::string session_for(const std::string& email, const std::string& password = "correct horse");

  TempDir dir;
  std::string database;  // the SQLite folder or the PostgreSQL URL
  server::ServiceOptions options;
  std::shared_ptr<server::Storage> storage;
  std::unique_ptr<server::Service> service;
  std::thread thread;
  std::string url;
};

std::string backend_name(const ::testing::TestParamInfo<Backend>& info);

}  // namespace tessary::testing
