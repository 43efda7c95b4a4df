// The tessary-server program itself: its command line, the address on its first line, the
// administrator's user commands, and a sign-in and sync against it from the program's core.

#include <filesystem>
#include <fstream>

#include "core/account/sign_in.h"
#include "core/command/sign_in_actions.h"
#include "tests/server/server_fixture.h"
#include "tests/server/server_process.h"
#include "tests/support/environment.h"

namespace tessary::testing {
namespace {

// What help2man and a person read: a usage line and every option on a line of its own.
TEST(ServerProgram, HelpListsEveryOptionAndVersionNamesTheProgram) {
  auto help = run_server_command({"--help"}, "");
  EXPECT_EQ(help.exit_code, 0) << help.err;
  EXPECT_TRUE(help.out.starts_with("Usage: tessary-server ")) << help.out;
  for (const char* option :
       {"--data DIR", "--database URL", "--database-password-file FILE", "--listen HOST:PORT",
        "--tls-cert FILE", "--tls-key FILE", "--releases DIR", "--signup", "--no-signup",
        "--trusted-proxy ADDR", "--quota-records N", "--quota-bytes N", "--quota-pushes N",
        "--connections-per-address N", "--help", "--version", "user add EMAIL"})
    EXPECT_NE(help.out.find(std::string("\n  ") + option + " "), std::string::npos) << option;
  auto version = run_server_command({"--version"}, "");
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_TRUE(version.out.starts_with("tessary-server ") && version.out.ends_with("\n"))
      << version.out;
}

TEST(ServerProgram, AddsUsersServesAndRefusesBadCommandLines) {
  TempDir dir;
  const std::string data = (dir.path() / "data").string();
  auto added =
      run_server_command({"--data", data, "user", "add", "Ann@Example.com"}, "correct horse\n");
  EXPECT_EQ(added.exit_code, 0) << added.err;
  EXPECT_TRUE(added.out.starts_with("added ann@example.com ")) << added.out;
  EXPECT_EQ(run_server_command({"--data", data, "user", "add", "ann@example.com"}, "other pass\n")
                .exit_code,
            1);
  EXPECT_EQ(
      run_server_command({"--data", data, "user", "add", "bob@example.com"}, "short\n").exit_code,
      1);
  EXPECT_EQ(
      run_server_command({"--data", data, "user", "reset", "nobody@example.com"}, "long enough\n")
          .exit_code,
      1);
  for (std::vector<std::string> bad : {std::vector<std::string>{"--bogus"},
                                       {"--listen", "nowhere"},
                                       {"--tls-cert", "x"},
                                       {"--data", data, "--database", "postgresql://x"},
                                       {"--database", "mysql://x"},
                                       {"user", "remove", "a@example.com"}})
    EXPECT_EQ(run_server_command(bad, "").exit_code, 2) << bad[0];

  RunningServer server({"--data", data, "--listen", "127.0.0.1:0", "--no-signup"});
  ASSERT_TRUE(server.address.starts_with("http://127.0.0.1:")) << server.address;
  httplib::Client c(server.address);
  EXPECT_EQ(c.Get("/signup/")->status, 404);

  Device device(server.address);
  device.call("login");
  Browser browser(server.address);
  browser.get(device.platform.opened_urls.back().substr(server.address.size()));
  auto done =
      browser.post_form("/login/", {{"csrf", browser.csrf()},
                                    {"return", "mirabo://auth?state=" + device.meta("login-state")},
                                    {"email", "ann@example.com"},
                                    {"password", "correct horse"}});
  ASSERT_EQ(done->status, 303);
  ASSERT_TRUE(complete_sign_in(*device.app, done->get_header_value("Location")));
  device.add("through the program");
  EXPECT_EQ(device.call("sync")["status"], "synced");

  // An administrator's reset ends the device's session.
  EXPECT_EQ(
      run_server_command({"--data", data, "user", "reset", "ann@example.com"}, "new password\n")
          .exit_code,
      0);
  EXPECT_EQ(device.failure_of("sync"), "登录已过期，请重新登录。本地修改已保留。");
}

TEST(ServerProgram, RefusesADatabasePasswordOnTheCommandLine) {
  auto run = run_server_command(
      {"--database", "postgresql://tessary:hunter2@127.0.0.1/tessary", "user", "disable", "a@b.c"},
      "");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("--database-password-file FILE"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("PGPASSWORD"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("hunter2"), std::string::npos) << run.err;
}

// PostgreSQL that asks for the password: the file's first line or PGPASSWORD give it, and
// the wrong one is refused by the database, not taken from anywhere else.
class ServerProgramDatabase : public ::testing::TestWithParam<Backend> {};

TEST_P(ServerProgramDatabase, TakesThePasswordFromAFileOrPGPASSWORD) {
  const std::string password = "s3cret pass&word=%";
  const std::string url = postgres_database_with_password(password);
  if (url.empty()) GTEST_SKIP() << postgres_missing_reason();
  TempDir dir;
  const std::string right = (dir.path() / "right").string(),
                    wrong = (dir.path() / "wrong").string();
  std::ofstream(right) << password << "\n";
  std::ofstream(wrong) << "not it\n";
  const char* inherited = std::getenv("PGPASSWORD");
  const std::string saved = inherited ? inherited : "";
  unset_environment("PGPASSWORD");

  auto added = run_server_command(
      {"--database", url, "--database-password-file", right, "user", "add", "ann@example.com"},
      "correct horse\n");
  EXPECT_EQ(added.exit_code, 0) << added.err;
  EXPECT_TRUE(added.out.starts_with("added ann@example.com")) << added.out;

  auto refused = run_server_command(
      {"--database", url, "--database-password-file", wrong, "user", "disable", "ann@example.com"},
      "");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("password authentication failed"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find("not it"), std::string::npos) << refused.err;
  EXPECT_EQ(
      run_server_command({"--database", url, "user", "disable", "ann@example.com"}, "").exit_code,
      1);

  set_environment("PGPASSWORD", password);
  auto from_environment =
      run_server_command({"--database", url, "user", "disable", "ann@example.com"}, "");
  EXPECT_EQ(from_environment.exit_code, 0) << from_environment.err;
  EXPECT_EQ(from_environment.out, "disabled ann@example.com\n");
  if (inherited)
    set_environment("PGPASSWORD", saved);
  else
    unset_environment("PGPASSWORD");
}

INSTANTIATE_TEST_SUITE_P(Storage, ServerProgramDatabase, ::testing::Values(Backend::kPostgres),
                         backend_name);

}  // namespace
}  // namespace tessary::testing
