#include <gtest/gtest.h>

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
  auto saved = run_cli({"save", "-"},
                       R"({"id":"","title":"周报","body":"正文","tags":[],"created_at":"","updated_at":""})",
                       env);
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

}  // namespace
}  // namespace tessary
