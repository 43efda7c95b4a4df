/*
 * Drives the real service from both of its sides. ServerTest opens storage on the backend named by
 * the test parameter and runs the service on its own thread; Device is an app with its own store
 * that talks to it, and Browser is a small form-filling client that keeps cookies and hidden
 * fields between requests. Signing in joins them: the device asks for a login page, the browser
 * submits it, and the link it gets back is handed to the device. Storage outlives a service, so
 * tests can stop, swap the database and start again.
 */
#include "tests/server/server_fixture.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/account/sign_in.h"
#include "core/command/sign_in_actions.h"
#include "core/command/vault_command.h"
#include "core/store/vault_store.h"
#include "server/credentials.h"

namespace tessary::testing {

namespace fs = std::filesystem;

std::string backend_name(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kSqlite ? "Sqlite" : "Postgres";
}

// ---- Device

Json pushed_change(const std::string& id, const std::string& body, int64_t base,
                   const std::string& operation) {
  // base fills both revision and base_revision: a change made on top of revision 3 carries 3 in
  // each. The null dates and purged=false describe a live entry.
  return {{"id", id},
          {"title", "t"},
          {"body", body},
          {"tags", Json::array()},
          {"created_at", "2026-01-01T00:00:00.000Z"},
          {"updated_at", "2026-01-01T00:00:00.000Z"},
          {"last_used_at", nullptr},
          {"deleted_at", nullptr},
          {"purged_at", nullptr},
          {"conflict_of", nullptr},
          {"revision", base},
          {"operation_id", operation},
          {"base_revision", base},
          {"purged", false}};
}

Device::Device(const std::string& service_url) {
  auto store = open_store(dir.path() / "data");
  // A constructor cannot use gtest's ASSERT macros, which return from the function, so a store
  // that fails to open is thrown.
  if (!store) throw std::runtime_error(store.error());
  app = std::make_unique<AppState>(std::move(store).value(), platform);
  app->client = std::make_shared<HttpClient>(HttpClientOptions{.service_url = service_url});
}

Device::~Device() {
  if (app) app->client.reset();
}

// For actions that must succeed: a failure is recorded without ending the test, and the caller
// gets a null Json.
Json Device::call(std::string_view action, std::string_view payload) {
  auto r = vault(*app, action, payload);
  EXPECT_TRUE(r) << action << ": " << r.error();
  return r ? Json::parse(*r) : Json();
}

// The counterpart of call(): an empty string means the action succeeded, and nothing is recorded
// as a test failure.
std::string Device::failure_of(std::string_view action, std::string_view payload) {
  auto r = vault(*app, action, payload);
  return r ? std::string() : r.error();
}

// The id is sent empty and found afterwards by title in the returned snapshot. The first match
// wins, so a test that adds two entries with one title may get the id of the other.
std::string Device::add(const std::string& title, const std::string& body) {
  Json p = {{"id", ""},         {"title", title},  {"body", body}, {"tags", Json::array()},
            {"created_at", ""}, {"updated_at", ""}};
  Json snap = call("save", p.dump());
  for (const auto& e : snap["entries"])
    if (e["title"] == title) return e["id"];
  ADD_FAILURE() << "save added no entry";
  return "";
}

Json Device::entry(const std::string& id) {
  Json snapshot = call("snapshot");
  for (const auto& e : snapshot["entries"])
    if (e["id"] == id) return e;
  return nullptr;
}

// Reads the rows from the store itself, not through a vault action, and holds the store's lock
// until the map is built. Each record goes through write_record and back, so tests compare it as
// Json by id.
std::map<std::string, Json> Device::library() {
  auto store = app->lock_store();
  auto owner = (*store)->current_owner();
  auto rows = (*store)->load_entries(*owner);
  std::map<std::string, Json> out;
  for (const auto& row : *rows) out[row.prompt.id] = Json::parse(write_record(row.prompt));
  return out;
}

// A failed read and a key that was never set both give "<absent>", while a key holding an empty
// string gives "".
std::string Device::meta(const std::string& key) {
  auto store = app->lock_store();
  auto v = (*store)->meta_get(key);
  return v && *v ? **v : "<absent>";
}

// ---- Browser

Browser::Browser(const std::string& service_url) : client_(service_url) {}

// Updates the browser after each answer; a request that got none changes nothing. From "a=b=c;
// Path=/" the attributes are cut off first, then the split at the first equals sign stores a with
// value b=c. Hidden fields are replaced page by page, but the csrf value is kept when a page has
// none, so a later post can still send it.
void Browser::remember(const httplib::Result& r) {
  if (!r) return;
  for (size_t i = 0, n = r->get_header_value_count("Set-Cookie"); i < n; ++i) {
    std::string c = r->get_header_value("Set-Cookie", i);
    c = c.substr(0, c.find(';'));
    const size_t eq = c.find('=');
    if (eq != std::string::npos) cookies_[c.substr(0, eq)] = c.substr(eq + 1);
  }
  fields_.clear();
  // Matches just this attribute order and lower-case names, and takes values as written, without
  // decoding HTML entities. A change in the page's markup has to be followed here.
  static const std::regex hidden(R"re(<input type="hidden" name="([a-z_]+)" value="([^"]*)")re");
  for (auto it = std::sregex_iterator(r->body.begin(), r->body.end(), hidden);
       it != std::sregex_iterator(); ++it)
    fields_[(*it)[1]] = (*it)[2];
  if (fields_.contains("csrf")) csrf_ = fields_["csrf"];
}

std::string Browser::field(const std::string& name) const {
  auto it = fields_.find(name);
  return it == fields_.end() ? std::string() : it->second;
}

httplib::Headers Browser::headers() const {
  httplib::Headers h;
  std::string cookie;
  // Joins the pairs into one header, as in "a=1; b=2"; the separator is left out before the first.
  for (const auto& [k, v] : cookies_) cookie += (cookie.empty() ? "" : "; ") + k + "=" + v;
  if (!cookie.empty()) h.emplace("Cookie", cookie);
  if (!forwarded_for.empty()) h.emplace("X-Forwarded-For", forwarded_for);
  return h;
}

httplib::Result Browser::get(const std::string& path_and_query) {
  httplib::Headers h = headers();
  auto r = client_.Get(path_and_query, h);
  remember(r);
  return r;
}

httplib::Result Browser::post_form(const std::string& path,
                                   const std::map<std::string, std::string>& form) {
  httplib::Headers h = headers();
  httplib::Params params(form.begin(), form.end());
  auto r = client_.Post(path, h, params);
  remember(r);
  return r;
}

// ---- ServerTest

void ServerTest::SetUp() {
#ifdef SIGPIPE  // Windows has no such signal: a closed connection fails the write
  // A refusal can close a connection the test is still writing to.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  // Port 0 lets the system choose, so test processes can run side by side; start() learns the real
  // address from bind().
  options.port = 0;
  options.access_log = false;
  options.workers = 8;
  if (GetParam() == Backend::kPostgres) {
    database = fresh_postgres_database();
    // GTEST_SKIP returns from here with storage still null. TearDown still runs, and stop() copes
    // with a service that was never made.
    if (database.empty()) GTEST_SKIP() << postgres_missing_reason();
    auto opened = server::open_postgres_storage(database);
    ASSERT_TRUE(opened) << opened.error();
    storage = std::move(opened).value();
  } else {
    database = (dir.path() / "server").string();
    auto opened = server::open_sqlite_storage(database);
    ASSERT_TRUE(opened) << opened.error();
    storage = std::move(opened).value();
  }
}

// The service goes first because it shares the storage; resetting the fixture's pointer afterwards
// lets the old database close before another is opened. Afterwards url is set again by start(), so
// clients made earlier may hold an outdated address. The database member is left alone: callers
// that switch must set it themselves.
void ServerTest::reopen_storage(const std::string& where) {
  stop();
  storage.reset();
  auto opened = GetParam() == Backend::kPostgres ? server::open_postgres_storage(where)
                                                 : server::open_sqlite_storage(where);
  ASSERT_TRUE(opened) << opened.error();
  storage = std::move(opened).value();
  start();
}

// Nothing may use the database during the copy: PostgreSQL would refuse the template, and SQLite's
// file might lack what is still in the WAL. The result is a URL or a file path, depending on the
// backend, in the form restore_database() takes.
std::string ServerTest::back_up_database() {
  stop();
  storage.reset();
  std::string backup;
  if (GetParam() == Backend::kPostgres) {
    backup = copy_postgres_database(database);
  } else {
    // The last connection's close checkpointed the WAL: the main file is the whole database.
    backup = (dir.path() / "backup.sqlite3").string();
    fs::copy_file(fs::path(database) / "server.sqlite3", backup);
  }
  reopen_storage(database);
  return backup;
}

void ServerTest::restore_database(const std::string& backup) {
  stop();
  storage.reset();
  if (GetParam() == Backend::kPostgres) {
    // Nothing is copied back here: the fixture moves over to the copy itself, so later writes
    // change that backup. The SQLite branch copies the file and leaves its backup untouched.
    database = backup;
  } else {
    // The WAL and its index stay behind, as they would for an administrator copying the
    // one file back. Removed first: MinGW's copy_file refuses to overwrite a file even when
    // told to ("File exists").
    fs::remove(fs::path(database) / "server.sqlite3");
    fs::copy_file(backup, fs::path(database) / "server.sqlite3");
  }
  reopen_storage(database);
}

// Binding happens before the thread starts, so url is known, and a failure to bind is reported, by
// the time this returns.
void ServerTest::start() {
  service = std::make_unique<server::Service>(options, storage);
  auto bound = service->bind();
  ASSERT_TRUE(bound) << bound.error();
  url = *bound;
  thread = std::thread([this] { service->run(); });
  // Requests queue on the bound socket until the accept loop runs.
}

// The order matters: stopping lets run() return, joining waits for that, and only then may the
// service it ran on be destroyed. Each step checks for or tolerates absence, so a second call does
// nothing.
void ServerTest::stop() {
  if (service) service->stop();
  if (thread.joinable()) thread.join();
  service.reset();
}

void ServerTest::TearDown() { stop(); }

// Writes the account straight to storage, with the password hashed as sign-in expects it, and
// returns the new id.
std::string ServerTest::add_user(const std::string& email, const std::string& password) {
  auto hash = server::hash_password(password);
  EXPECT_TRUE(hash);
  server::Account a{server::new_account_id(), email, *hash, false};
  auto added = storage->add_account(a);
  EXPECT_TRUE(added) << added.error();
  return a.id;
}

// The page is fetched first for the cookies and csrf value the post must carry. The answer is
// returned unchecked, so tests can use this for refused sign-ins too. return_to is encoded by hand
// in the query, but not in the form, which httplib encodes.
httplib::Result ServerTest::post_sign_in(Browser& browser, const std::string& return_to,
                                         const std::string& email, const std::string& password) {
  auto page = browser.get("/login/?return=" + httplib::detail::encode_query_param(return_to));
  EXPECT_TRUE(page && page->status == 200);
  return browser.post_form(
      "/login/",
      {{"csrf", browser.csrf()}, {"return", return_to}, {"email", email}, {"password", password}});
}

// Plays a whole sign-in: the device's login action records the address it would open, the browser
// loads that page and posts the form, and the redirect's link completes the sign-in in the app.
// The link is returned so that a test can use it again.
std::string ServerTest::sign_in(Device& device, const std::string& email,
                                const std::string& password) {
  device.call("login");
  const std::string opened = device.platform.opened_urls.back();
  EXPECT_TRUE(opened.starts_with(url + "/login/?return=")) << opened;
  Browser browser(url);
  // Cutting off the service's address leaves the path and query, which is what the browser's
  // client expects.
  auto page = browser.get(opened.substr(url.size()));
  EXPECT_TRUE(page && page->status == 200);
  // The state comes from the device's own store, so the returned link belongs to the attempt just
  // begun.
  const std::string state = device.meta("login-state");
  std::map<std::string, std::string> form = {{"csrf", browser.csrf()},
                                             {"return", "mirabo://auth?state=" + state},
                                             {"email", email},
                                             {"password", password}};
  // Sent back just when the page holds a non-empty one.
  if (!browser.field("challenge").empty()) form["challenge"] = browser.field("challenge");
  auto done = browser.post_form("/login/", form);
  EXPECT_TRUE(done && done->status == 303) << (done ? done->body : "no answer");
  if (!done) return "";
  const std::string link = done->get_header_value("Location");
  auto completed = complete_sign_in(*device.app, link);
  EXPECT_TRUE(completed) << completed.error();
  return link;
}

std::string ServerTest::session_for(const std::string& email, const std::string& password) {
  return session_at(url, email, password);
}

// Signs in without a Device: the token from the redirect is exchanged over HTTP for a session
// cookie, whose value is returned. An empty string means a request got no answer.
std::string session_at(const std::string& url, const std::string& email,
                       const std::string& password) {
  const std::string return_to = "mirabo://auth?state=0123456789abcdef0123";
  Browser browser(url);
  auto page = browser.get("/login/?return=" + httplib::detail::encode_query_param(return_to));
  EXPECT_TRUE(page && page->status == 200);
  auto done = browser.post_form(
      "/login/",
      {{"csrf", browser.csrf()}, {"return", return_to}, {"email", email}, {"password", password}});
  EXPECT_TRUE(done && done->status == 303);
  if (!done) return "";
  const std::string link = done->get_header_value("Location");
  // The 7 is the length of "&token=", so the token is everything after it; it must be the link's
  // last parameter.
  const std::string token = link.substr(link.find("&token=") + 7);
  httplib::Client c(url);
  auto r = c.Post("/api/auth/client-exchange", Json{{"token", token}}.dump(), "application/json");
  EXPECT_TRUE(r && r->status == 200);
  if (!r) return "";
  std::string cookie = r->get_header_value("Set-Cookie");
  // Drops the first 15 characters, the cookie's name and equals sign, and stops before the first
  // semicolon: with that at index 47, 32 characters remain. Renaming the cookie means changing
  // both numbers.
  return cookie.substr(15, cookie.find(';') - 15);
}

}  // namespace tessary::testing
