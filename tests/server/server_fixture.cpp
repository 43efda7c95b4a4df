/*
 * Builds the surroundings of the server tests: storage on SQLite or PostgreSQL, a service running
 * on a thread of its own, and a simulated device and browser that talk to it over HTTP. One
 * PostgreSQL cluster is started on first use and shared by the process, with a new database for
 * each test that asks for one. SetUp() opens the storage, but a test calls start() itself, so it
 * can change the options before the service is built from them. stop() joins the thread before
 * anything replaces the storage, and start() fills in the url that clients need.
 */
#include "tests/server/server_fixture.h"

#include <csignal>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <pqxx/pqxx>
#include <regex>
#include <sstream>

#include "core/account/sign_in.h"
#include "core/command/sign_in_actions.h"
#include "core/command/vault_command.h"
#include "core/store/vault_store.h"
#include "server/credentials.h"

extern char** environ;

namespace tessary::testing {

namespace fs = std::filesystem;

namespace {

// When initdb is not found in this folder, no cluster is started and the PostgreSQL variants of
// the tests are skipped.
constexpr const char* kPgBin = "/usr/lib/postgresql/15/bin";
// The access rule written by Cluster and the role made by postgres_database_with_password() must
// use the same name, or the role would fall under the trust rules and need no password.
constexpr const char* kPasswordRole = "tessary_pw";

// Runs a program to its end and gives its exit status, or -1 if it could not be started or was
// ended by a signal. Standard output is discarded; standard error still reaches the test log.
int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which is why args is taken by value and left
  // unchanged until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  SpawnActions spawn;
  posix_spawn_file_actions_addopen(&spawn.actions, 1, "/dev/null", O_WRONLY, 0);
  if (posix_spawnp(&pid, argv[0], &spawn.actions, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The port field stays 0 in the bind, so the kernel picks an unused port and getsockname() reads
// it back. The socket is closed again so that PostgreSQL can bind that number. The result is -1 if
// either call fails.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// PostgreSQL refuses to run as root: as root the cluster belongs to `postgres`.
std::vector<std::string> as_cluster_owner(std::vector<std::string> args) {
  if (geteuid() != 0) return args;
  args.insert(args.begin(), {"runuser", "-u", "postgres", "--"});
  return args;
}

// A constructor step that fails returns early and leaves running false; callers that make a new
// database check it and return an empty string.
struct Cluster {
  fs::path folder;
  int port = 0;
  bool running = false;
  std::atomic<int> databases{0};

  Cluster() {
    if (!fs::exists(fs::path(kPgBin) / "initdb")) return;
    // mkdtemp() writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/tessary-pg-XXXXXX";
    if (!mkdtemp(name)) return;
    folder = name;
    if (geteuid() == 0) {
      // mkdtemp() makes the folder private to its creator. As root it must be handed to
      // `postgres`, or initdb, running as that user, could not create the data folder inside it.
      passwd* pg = getpwnam("postgres");
      if (!pg || chown(name, pg->pw_uid, pg->pw_gid) != 0) return;
    }
    const std::string data = (folder / "data").string();
    if (run(as_cluster_owner({std::string(kPgBin) + "/initdb", "-D", data, "-A", "trust", "-U",
                              "postgres", "--no-sync"})) != 0)
      return;
    // Everyone is trusted but the one role that must prove its password (over TCP).
    const fs::path hba = folder / "data" / "pg_hba.conf";
    // PostgreSQL applies the first rule that matches, so the password rule goes ahead of the trust
    // rules that initdb wrote. The old file is read into the stream before it is opened again with
    // trunc, which would empty it.
    std::stringstream rules;
    rules << "host all " << kPasswordRole << " 127.0.0.1/32 scram-sha-256\n"
          << std::ifstream(hba).rdbuf();
    std::ofstream(hba, std::ios::trunc) << rules.str();
    port = free_port();
    // The Unix socket goes into the cluster's own folder, away from any system-wide server, and
    // TCP listens on loopback only. Turning fsync off trades durability for speed, which is
    // acceptable for data that is thrown away.
    const std::string opts = "-p " + std::to_string(port) + " -k " + folder.string() +
                             " -c listen_addresses=127.0.0.1 -c fsync=off";
    // With -w, pg_ctl returns only once the server is ready or has failed to start, so a true
    // value means that connections can be made at once.
    running = run(as_cluster_owner({std::string(kPgBin) + "/pg_ctl", "-D", data, "-o", opts, "-l",
                                    (folder / "log").string(), "-w", "start"})) == 0;
  }
  // The folder is removed even when the server never started. The error_code form keeps a failed
  // removal from throwing out of a destructor.
  ~Cluster() {
    if (running)
      run(as_cluster_owner({std::string(kPgBin) + "/pg_ctl", "-D", (folder / "data").string(), "-m",
                            "immediate", "-w", "stop"}));
    std::error_code ec;
    if (!folder.empty()) fs::remove_all(folder, ec);
  }
  std::string base() const { return "postgresql://postgres@127.0.0.1:" + std::to_string(port); }
  // An immediate stop drops every session without a clean shutdown, so the server recovers from
  // its log as after a crash. pg_ctl reuses the options of the first start, so the port and the
  // database addresses stay the same.
  bool restart() {
    return run(as_cluster_owner({std::string(kPgBin) + "/pg_ctl", "-D", (folder / "data").string(),
                                 "-m", "immediate", "-l", (folder / "log").string(), "-w",
                                 "restart"})) == 0;
  }
};

// Created on the first call and destroyed at process exit, so a run that touches only SQLite never
// starts PostgreSQL.
Cluster& the_cluster() {
  static Cluster cluster;
  return cluster;
}

}  // namespace

// PostgreSQL refuses to copy a template that has other sessions, so every connection to the source
// must be closed first, as back_up_database() does. The counter is shared with the other makers of
// databases: a copy of t42_1 may be named t42_1_copy2.
std::string copy_postgres_database(const std::string& url) {
  Cluster& cluster = the_cluster();
  const std::string from = url.substr(url.rfind('/') + 1);
  const std::string name = from + "_copy" + std::to_string(++cluster.databases);
  pqxx::connection admin(cluster.base() + "/postgres");
  // CREATE DATABASE cannot run inside a transaction block, hence the nontransaction here and in
  // the functions below.
  pqxx::nontransaction(admin).exec("CREATE DATABASE " + name + " TEMPLATE " + from);
  return cluster.base() + "/" + name;
}

bool restart_postgres_cluster() { return the_cluster().restart(); }

std::string fresh_postgres_database() {
  Cluster& cluster = the_cluster();
  if (!cluster.running) return {};
  // The process id and the counter together form the name, such as t42_3, so that databases made
  // in one run do not collide.
  const std::string name =
      "t" + std::to_string(getpid()) + "_" + std::to_string(++cluster.databases);
  pqxx::connection admin(cluster.base() + "/postgres");
  pqxx::nontransaction(admin).exec("CREATE DATABASE " + name);
  return cluster.base() + "/" + name;
}

std::string postgres_database_with_password(const std::string& password) {
  Cluster& cluster = the_cluster();
  if (!cluster.running) return {};
  const std::string name =
      "p" + std::to_string(getpid()) + "_" + std::to_string(++cluster.databases);
  pqxx::connection admin(cluster.base() + "/postgres");
  pqxx::nontransaction work(admin);
  // Roles belong to the cluster and not to a database, so a second call finds the role already
  // there. The duplicate is swallowed, and the ALTER below sets the password in both cases.
  work.exec("DO $$BEGIN CREATE ROLE " + std::string(kPasswordRole) +
            " LOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END$$");
  // There is one role for all these databases, so a later call changes the password for those made
  // earlier too.
  work.exec("ALTER ROLE " + std::string(kPasswordRole) + " PASSWORD " + work.quote(password));
  work.exec("CREATE DATABASE " + name + " OWNER " + kPasswordRole);
  // The address names the role but leaves out the password; the caller has to supply it
  // separately.
  return "postgresql://" + std::string(kPasswordRole) +
         "@127.0.0.1:" + std::to_string(cluster.port) + "/" + name;
}

std::string backend_name(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kSqlite ? "Sqlite" : "Postgres";
}

// ---- Device

Json pushed_change(const std::string& id, const std::string& body, int64_t base,
                   const std::string& operation) {
  // Both revision fields carry the same base: the change claims to be built on the revision it
  // names.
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
  // A constructor cannot use ASSERT, which returns from its function, so a store that fails to
  // open is reported by throwing.
  if (!store) throw std::runtime_error(store.error());
  app = std::make_unique<AppState>(std::move(store).value(), platform);
  app->client = std::make_shared<HttpClient>(HttpClientOptions{.service_url = service_url});
}

Device::~Device() {
  if (app) app->client.reset();
}

// A failed action marks the test as failed and gives a null value, so the test runs on. For an
// action that should fail, use failure_of(), where an empty string means that it succeeded.
Json Device::call(std::string_view action, std::string_view payload) {
  auto r = vault(*app, action, payload);
  EXPECT_TRUE(r) << action << ": " << r.error();
  return r ? Json::parse(*r) : Json();
}

std::string Device::failure_of(std::string_view action, std::string_view payload) {
  auto r = vault(*app, action, payload);
  return r ? std::string() : r.error();
}

// The save goes out with an empty id, and the new one is looked up by title in the snapshot that
// comes back. The first match wins, so a title already in use could give the id of the older
// entry.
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

// Reads the rows straight from the store under its lock, which is held until the return, and gives
// each prompt in its serialised record form. Two devices can be compared by comparing the maps.
std::map<std::string, Json> Device::library() {
  auto store = app->lock_store();
  auto owner = (*store)->current_owner();
  auto rows = (*store)->load_entries(*owner);
  std::map<std::string, Json> out;
  for (const auto& row : *rows) out[row.prompt.id] = Json::parse(write_record(row.prompt));
  return out;
}

std::string Device::meta(const std::string& key) {
  auto store = app->lock_store();
  auto v = (*store)->meta_get(key);
  // A failed read and a missing key both give "<absent>", which keeps them apart from a key stored
  // with an empty value.
  return v && *v ? **v : "<absent>";
}

// ---- Browser

Browser::Browser(const std::string& service_url) : client_(service_url) {}

// Runs after every answer, so the next request carries the cookies and the form token of the last
// one. A request that got no answer leaves everything as it was.
void Browser::remember(const httplib::Result& r) {
  if (!r) return;
  for (size_t i = 0, n = r->get_header_value_count("Set-Cookie"); i < n; ++i) {
    std::string c = r->get_header_value("Set-Cookie", i);
    // Only the pair before the first ";" is kept: "sid=abc; Path=/" becomes "sid=abc", cut at
    // index 3 into name and value. Attributes such as expiry are ignored.
    c = c.substr(0, c.find(';'));
    const size_t eq = c.find('=');
    if (eq != std::string::npos) cookies_[c.substr(0, eq)] = c.substr(eq + 1);
  }
  // The fields belong to the latest page alone, while the token below outlives an answer that has
  // no form, such as a redirect.
  fields_.clear();
  // The pattern depends on the exact order of the attributes in the server's pages. Values are
  // kept as they stand in the source, with no HTML unescaping.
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
  // Pairs are joined as "a=1; b=2", the form that a Cookie header requires.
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
  // A refusal can close a connection the test is still writing to.
  std::signal(SIGPIPE, SIG_IGN);
  // Port 0 lets the system choose, so a restarted service may come back on another port; clients
  // must take the address from url again.
  options.port = 0;
  options.access_log = false;
  options.workers = 8;
  if (GetParam() == Backend::kPostgres) {
    database = fresh_postgres_database();
    // The skip leaves storage unset, and the test body does not run.
    if (database.empty()) GTEST_SKIP() << "PostgreSQL is not installed";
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

void ServerTest::reopen_storage(const std::string& where) {
  stop();
  // The service shared this storage, so it has to be gone before the reset can close the database.
  // Only then is the other one opened.
  storage.reset();
  auto opened = GetParam() == Backend::kPostgres ? server::open_postgres_storage(where)
                                                 : server::open_sqlite_storage(where);
  ASSERT_TRUE(opened) << opened.error();
  storage = std::move(opened).value();
  start();
}

// The service and the storage are closed before the copy, then reopened on the original database.
// The url may differ afterwards.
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
    // The backup is itself a database, so the test moves over to it instead of copying it back;
    // later writes go into the backup.
    database = backup;
  } else {
    // The WAL and its index stay behind, as they would for an administrator copying the
    // one file back.
    fs::copy_file(backup, fs::path(database) / "server.sqlite3",
                  fs::copy_options::overwrite_existing);
  }
  reopen_storage(database);
}

void ServerTest::start() {
  service = std::make_unique<server::Service>(options, storage);
  // Binding happens before the thread starts, so the url is known and clients can connect as soon
  // as start() returns.
  auto bound = service->bind();
  ASSERT_TRUE(bound) << bound.error();
  url = *bound;
  thread = std::thread([this] { service->run(); });
  // Requests queue on the bound socket until the accept loop runs.
}

// Each step checks whether there is something to do, so TearDown() may call this after a test
// already has. The thread uses the service, so it is joined before the service is destroyed.
void ServerTest::stop() {
  if (service) service->stop();
  if (thread.joinable()) thread.join();
  service.reset();
}

void ServerTest::TearDown() { stop(); }

// Goes straight to the storage and past the sign-up pages, so it also works before start().
// Returns the new account's id.
std::string ServerTest::add_user(const std::string& email, const std::string& password) {
  auto hash = server::hash_password(password);
  EXPECT_TRUE(hash);
  server::Account a{server::new_account_id(), email, *hash, false};
  auto added = storage->add_account(a);
  EXPECT_TRUE(added) << added.error();
  return a.id;
}

// Fetches the page first, because the post needs its token and cookies. The answer is returned
// unchecked, so this also serves sign-ins that should be refused.
httplib::Result ServerTest::post_sign_in(Browser& browser, const std::string& return_to,
                                         const std::string& email, const std::string& password) {
  auto page = browser.get("/login/?return=" + httplib::detail::encode_query_param(return_to));
  EXPECT_TRUE(page && page->status == 200);
  return browser.post_form(
      "/login/",
      {{"csrf", browser.csrf()}, {"return", return_to}, {"email", email}, {"password", password}});
}

// Plays the whole sign-in: the device asks for a login, the browser follows the address it opened
// and posts the form, and the link in the redirect is handed back to the device.
std::string ServerTest::sign_in(Device& device, const std::string& email,
                                const std::string& password) {
  device.call("login");
  const std::string opened = device.platform.opened_urls.back();
  EXPECT_TRUE(opened.starts_with(url + "/login/?return=")) << opened;
  Browser browser(url);
  auto page = browser.get(opened.substr(url.size()));
  EXPECT_TRUE(page && page->status == 200);
  // The device stored this state when it began the login. It goes into the return link so that the
  // device can match the answer to its own request.
  const std::string state = device.meta("login-state");
  std::map<std::string, std::string> form = {{"csrf", browser.csrf()},
                                             {"return", "mirabo://auth?state=" + state},
                                             {"email", email},
                                             {"password", password}};
  // The challenge is sent back only when the page had one.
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

// Gets a session without a Device: signs in with a fixed state, then exchanges the token from the
// redirect for a session cookie.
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
  // "&token=" is 7 characters long, and the token runs to the end of the link.
  const std::string token = link.substr(link.find("&token=") + 7);
  httplib::Client c(url);
  auto r = c.Post("/api/auth/client-exchange", Json{{"token", token}}.dump(), "application/json");
  EXPECT_TRUE(r && r->status == 200);
  if (!r) return "";
  std::string cookie = r->get_header_value("Set-Cookie");
  // Keeps what lies between the first 15 characters and the first ";". substr() takes a length, so
  // 15 is subtracted from the end: with ";" at 55, 40 characters remain.
  return cookie.substr(15, cookie.find(';') - 15);
}

}  // namespace tessary::testing
