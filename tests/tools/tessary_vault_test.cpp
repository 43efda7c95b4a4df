#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/base/json_strict.h"
#include "tests/support/run_cli.h"
#include "tests/support/temp_dir.h"

namespace tessary {
namespace {

using testing::run_cli;
using testing::TempDir;

TEST(TessaryVault, PrintsTheSnapshotOfANewVaultOnOneLine) {
  TempDir dir;
  auto run = run_cli({"--data-dir", (dir / "x").string(), "snapshot"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);
  Json snap = Json::parse(run.out);
  EXPECT_EQ(snap["owner"], "guest");
  EXPECT_EQ(snap["entries"], Json::array());
  EXPECT_EQ(snap["status"], "local");
  EXPECT_EQ(snap["update_supported"], false);  // the command line has no updater
  EXPECT_TRUE(snap["backup_dir"].get<std::string>().ends_with("backups"));
  EXPECT_TRUE(std::filesystem::exists(dir / "x" / "vault.sqlite3"));
}

TEST(TessaryVault, ReadsThePayloadFromStandardInputAndUsesTheDefaultDataDir) {
  TempDir home;
  std::map<std::string, std::string> env{{"XDG_DATA_HOME", (home / "data").string()}};
  auto saved = run_cli(
      {"save", "-"},
      R"({"id":"","title":"周报","body":"正文","tags":[],"created_at":"","updated_at":""})", env);
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  EXPECT_EQ(Json::parse(saved.out)["status"], "等待同步");
  EXPECT_TRUE(std::filesystem::exists(home / "data" / "Tessary" / "vault.sqlite3"));

  env = {{"XDG_DATA_HOME", ""}, {"HOME", home.path().string()}};
  auto fallback = run_cli({"snapshot"}, "", env);
  ASSERT_EQ(fallback.exit_code, 0) << fallback.err;
  EXPECT_TRUE(std::filesystem::exists(home / ".local" / "share" / "Tessary" / "vault.sqlite3"));
}

TEST(TessaryVault, AFailurePrintsTheErrorTextAloneAndExitsOne) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--data-dir", dir.path().string(), "Snapshot"}, "未知操作\n"},
      {{"--data-dir", dir.path().string(), "delete", "{\"id\":1}"}, "缺少条目 ID\n"},
      {{"--data-dir", dir.path().string(), "delete", "{\"id\":\"nope\"}"}, "找不到条目\n"},
  };
  for (const auto& c : cases) {
    auto run = run_cli(c.args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  auto usage = run_cli({"--data-dir"});
  EXPECT_EQ(usage.exit_code, 2);
}

// The answer is written by a thread of its own; a write that fails still fails the command.
TEST(TessaryVault, AnAnswerThatCannotBeWrittenExitsOne) {
  TempDir dir;
  const std::string command = std::string(TESSARY_VAULT_BIN) + " --data-dir '" +
                              (dir / "x").string() + "' snapshot >/dev/full 2>'" +
                              (dir / "err").string() + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream err(dir / "err");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(err), {}), "No space left on device\n");
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A folder given with --data-dir is used as it is, never narrowed; one that other users may
// write to is refused before anything is written into it.
TEST(TessaryVault, AnExistingDataFolderKeepsItsModeAndOneOpenToOthersIsRefused) {
  const struct {
    mode_t mode;
    bool accepted;
  } cases[] = {{0700, true},  {0755, true},  {0750, true},  {0770, false},
               {0722, false}, {0777, false}, {01777, false}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::filesystem::path data = dir / "data";
    std::filesystem::create_directory(data);
    ASSERT_EQ(::chmod(data.c_str(), c.mode), 0);
    auto run = run_cli({"--data-dir", data.string(), "snapshot"});
    SCOPED_TRACE(::testing::Message() << std::oct << c.mode);
    EXPECT_EQ(mode_of(data), c.mode);
    EXPECT_EQ(std::filesystem::exists(data / "vault.sqlite3"), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_EQ(mode_of(data / "vault.sqlite3"), 0600u);
    } else {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.err, "数据目录 " + data.string() +
                             " 可被其他用户写入，因此未使用。请换一个只有你能写入的目录，或先执行 "
                             "chmod go-w。\n");
    }
  }
}

// Folders the program makes, parents included, are the user's alone whatever the umask.
TEST(TessaryVault, AMissingDataFolderAndItsParentsAreMadePrivate) {
  TempDir dir;
  const mode_t old = ::umask(0);  // inherited by the child
  auto run = run_cli({"--data-dir", (dir / "a" / "b").string(), "snapshot"});
  ::umask(old);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
}

}  // namespace
}  // namespace tessary
