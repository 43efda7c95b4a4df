// tessary-vault as a person would use it: a backup folder and an export file on disk.
#include <gtest/gtest.h>

#include "core/base/json_strict.h"
#include "tests/backup/backup_test_support.h"
#include "tests/support/temp_dir.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;

TEST(BackupCli, BackupFolderAndExportFileCanBeOpened) {
  TempDir dir;
  // getenv may return null, which must not reach the std::string constructor.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  const std::string data = (dir / "data").string();
  // Each call is a separate run of the program, so the data directory is all that carries the
  // saved entry from one to the next. The option goes in front of the action. EXPECT is used
  // because ASSERT cannot return from a lambda that yields a value.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--data-dir", data});
    CliRun r = run_cli(path, args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  };
  run({"save", R"({"id":"","title":"周报","body":"请整理成周报","tags":["工作"],)"
               R"("created_at":"","updated_at":""})"});

  const Json backup = Json::parse(run({"backup"}));
  const fs::path folder = backup["path"].get<std::string>();
  EXPECT_EQ(folder.parent_path(), dir / "data" / "backups" / "guest");
  const std::string readable = read_file(folder / "prompts.md");
  EXPECT_EQ(readable, "# Tessary\n\n## 周报\n\n标签：工作\n\n请整理成周报\n\n---\n\n");
  const Json document = Json::parse(read_file(folder / "restore.json"));
  EXPECT_EQ(document["format"], "mirabo-vault");
  EXPECT_EQ(document["prompts"][0]["title"], "周报");

  const fs::path out = dir / "x.md";
  EXPECT_EQ(run({"--save-to", out.string(), "export", R"({"ids":[],"format":"md"})"}),
            "{\"saved\":true}\n");
  // The Markdown export and the backup's prompts.md match byte for byte.
  EXPECT_EQ(read_file(out), readable);
  // Without --save-to nothing is saved, yet the program still exits with 0, as run checks.
  EXPECT_EQ(run({"export", R"({"ids":[],"format":"txt"})"}), "{\"saved\":false}\n");
}

}  // namespace
}  // namespace tessary::testing
