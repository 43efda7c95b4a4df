// tessary-vault's account commands: completing a sign-in from a pasted callback URL, and
// syncing from a script.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "core/store/vault_store.h"
#include "tests/support/run_cli.h"
#include "tests/support/scripted_service.h"
#include "tests/support/temp_dir.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace tessary::testing {
namespace {

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Returns at end of file, which comes once no process holds the pipe's write end.
std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

// Runs tessary-vault with the given arguments and extra environment variables.
Outcome run_vault(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv_text{TESSARY_VAULT_BIN};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text(env);
  // Drops inherited TESSARY_ variables, so settings in the developer's shell cannot change the
  // outcome; those a test passes in `env` are kept.
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("TESSARY_")) env_text.emplace_back(*e);
  // Pointers are collected after the vector has stopped growing, since a reallocation would
  // invalidate them.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t pid;
  // argv[0] is used as a path; posix_spawn does not search PATH.
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must close before reading, or read_all would wait for an end of file
  // that cannot come.
  close(out[1]);
  close(err[1]);
  Outcome o;
  if (rc == 0) {
    o.out = read_all(out[0]);  // small outputs: the error pipe cannot fill meanwhile
    o.err = read_all(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit code of -1 stands for a child that died by a signal or could not be started.
    o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(out[0]);
  close(err[0]);
  return o;
}

class CliAccountTest : public ::testing::Test {
 protected:
  // The session from this cookie and the account id are what the sync test later expects as the
  // bearer token and the snapshot's owner.
  void SetUp() override {
    service.on("POST", "/api/auth/client-exchange",
               [](const httplib::Request&, httplib::Response& res) {
                 res.set_header("Set-Cookie", "mirabo_session=cli-session");
                 answer_json(res, 200, {{"user", {{"id", "acc-cli"}}}});
               });
  }

  // What `login` leaves behind, without opening a browser.
  void pending_sign_in(const std::string& state) {
    // The store is local, so it is closed on return, before the command opens the same directory
    // from another process.
    auto store = open_store(data);
    ASSERT_TRUE(store) << store.error();
    // The start time is stored as whole seconds since the epoch, in decimal text. It is the
    // current time, so the sign-in counts as just begun.
    auto seconds = std::chrono::floor<std::chrono::seconds>(system_now());
    ASSERT_TRUE(store->meta_set("login-state", state));
    ASSERT_TRUE(store->meta_set("login-start", std::to_string(seconds.time_since_epoch().count())));
  }

  Outcome vault_cli(std::vector<std::string> args) {
    // Options go in front of whatever the test passes, so the command and its arguments stay last.
    args.insert(args.begin(), {"--data-dir", data.string()});
    return run_vault(args, {"TESSARY_SERVICE_URL=" + service.url()});
  }

  TempDir dir;
  // Initialised from `dir`, which must therefore be declared first.
  std::filesystem::path data = dir / "data";
  ScriptedService service;
  // Needs `service` to exist already, and is destroyed before it; its handlers keep their own
  // share of the state for the time between.
  AcceptingSyncService remote{service};
};

// Each step is a separate process, so the session and the saved entry reach the next step only
// through the data directory.
TEST_F(CliAccountTest, DeepLinkCompletesTheSignInAndSyncWorksFromAScript) {
  pending_sign_in("st4te");
  Outcome signed_in = vault_cli({"--deep-link", "mirabo://auth?state=st4te&token=T"});
  EXPECT_EQ(signed_in.exit_code, 0) << signed_in.err;
  EXPECT_EQ(signed_in.out, "等待同步\n");

  // The first run used up the pending sign-in, so the same link no longer works.
  Outcome again = vault_cli({"--deep-link", "mirabo://auth?state=st4te&token=T"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.out, "没有等待中的登录，请从应用重新登录\n");

  Outcome saved = vault_cli({"save", R"({"id":"","title":"t","body":"b","tags":[],)"
                                     R"("created_at":"","updated_at":""})"});
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  Outcome synced = vault_cli({"sync"});
  ASSERT_EQ(synced.exit_code, 0) << synced.err;
  // The sync command prints a snapshot as JSON on standard output.
  Json snap = Json::parse(synced.out);
  EXPECT_EQ(snap["status"], "synced");
  EXPECT_EQ(snap["owner"], "acc-cli");
  EXPECT_EQ(remote.records().size(), 1u);
  // Shows that the session from the exchange's cookie was stored and is sent as a bearer token.
  EXPECT_EQ(service.requests_to("POST", "/api/prompts/sync")[0].authorization,
            "Bearer cli-session");
}

// "-" takes the callback from standard input, so the one-time token stays out of the
// argument list that every local user can read.
TEST_F(CliAccountTest, DeepLinkFromStandardInput) {
  // This test goes through run_cli because run_vault has no way to feed standard input.
  const std::map<std::string, std::string> env{{"TESSARY_SERVICE_URL", service.url()}};
  const std::vector<std::string> args{"--data-dir", data.string(), "--deep-link", "-"};
  pending_sign_in("st4te");
  CliRun empty = run_cli(args, "", env);
  EXPECT_EQ(empty.exit_code, 1);
  // Empty input is turned down before the service is contacted, and the pending sign-in survives,
  // as the next run completes it with the same state.
  EXPECT_TRUE(service.requests_to("POST", "/api/auth/client-exchange").empty());

  // The first line only, without its line ending.
  CliRun signed_in = run_cli(
      args, "mirabo://auth?state=st4te&token=T%2B1\r\nmirabo://auth?state=x&token=U\n", env);
  EXPECT_EQ(signed_in.exit_code, 0) << signed_in.err;
  EXPECT_EQ(signed_in.out, "等待同步\n");
  auto exchange = service.requests_to("POST", "/api/auth/client-exchange");
  // One exchange proves the second line was ignored. Its token shows the percent-decoding: T%2B1
  // arrives as T+1.
  ASSERT_EQ(exchange.size(), 1u);
  // A sign-in begun without a verifier exchanges the token alone.
  EXPECT_EQ(Json::parse(exchange[0].body), Json({{"token", "T+1"}}));
}

TEST_F(CliAccountTest, BadInputsExitWithTheirText) {
  pending_sign_in("st4te");
  // The state matches the pending sign-in, so the host "elsewhere" in place of "auth" is what
  // makes this link fail.
  Outcome bad_link = vault_cli({"--deep-link", "mirabo://elsewhere?state=st4te&token=T"});
  EXPECT_EQ(bad_link.exit_code, 1);
  EXPECT_EQ(bad_link.out, "无效登录回跳地址\n");

  Outcome extra = vault_cli({"--deep-link", "mirabo://auth", "sync"});
  // A command after the link is a usage error with exit code 2, apart from the 1 that a failed
  // action gives.
  EXPECT_EQ(extra.exit_code, 2);

  // Plain HTTP is for loopback only, and the refusal comes before anything else runs.
  Outcome refused = run_vault({"--data-dir", data.string(), "snapshot"},
                              {"TESSARY_SERVICE_URL=http://example.com"});
  EXPECT_EQ(refused.exit_code, 1);
  // This refusal goes to standard error and names the variable to correct, whereas the bad link's
  // text above is on standard output.
  EXPECT_NE(refused.err.find("TESSARY_SERVICE_URL"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out, "");
}

}  // namespace
}  // namespace tessary::testing
