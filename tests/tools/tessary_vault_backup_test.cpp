// tessary-vault as a person would use it: a backup folder and an export file on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <future>

#include "core/backup/restore.h"
#include "core/base/json_strict.h"
#include "tests/backup/backup_test_support.h"
#include "tests/support/private_access.h"
#include "tests/support/temp_dir.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;

TEST(BackupCli, BackupFolderAndExportFileCanBeOpened) {
  TempDir dir;
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  const std::string data = (dir / "data").string();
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
  EXPECT_EQ(readable, "# Tessary\n\n## 周报\n\n标签：工作\n\n```\n请整理成周报\n```\n\n---\n\n");
  const Json document = Json::parse(read_file(folder / "restore.json"));
  EXPECT_EQ(document["format"], "mirabo-vault");
  EXPECT_EQ(document["prompts"][0]["title"], "周报");

  const fs::path out = dir / "x.md";
  EXPECT_EQ(run({"--save-to", out.string(), "export", R"({"ids":[],"format":"md"})"}),
            (Json{{"path", out.string()}, {"saved", true}}.dump() + "\n"));
  EXPECT_EQ(read_file(out), readable);
  EXPECT_EQ(run({"export", R"({"ids":[],"format":"txt"})"}), "{\"saved\":false}\n");
}

// A run with the data folder given and the test's PATH; answers the whole run.
CliRun run_in(const fs::path& data, std::vector<std::string> args, const std::string& input = "",
              std::map<std::string, std::string> env = {}) {
  args.insert(args.begin(), {"--data-dir", data.string()});
  // emplace leaves a PATH supplied by the caller alone and only fills the gap when there is none.
  env.emplace("PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  return run_cli(args, input, env);
}

// An export to what is not a regular file, as a shell redirection would write it: a pipe's
// reader gets the text, /dev/stdout is the command's own output, a device and a link stay
// what they are; as root and as a user without any privilege.
TEST(BackupCli, ExportWritesIntoPipesDevicesAndLinksAsRootAndAsAUser) {
#ifdef _WIN32
  GTEST_SKIP() << "named pipes, device nodes and other users are POSIX's here";
#else
  const bool root = ::geteuid() == 0;
  for (const bool as_user : {false, true}) {
    SCOPED_TRACE(as_user ? "as nobody" : root ? "as root" : "as this user");
    if (as_user && !root) GTEST_SKIP() << "only root can run the program as another user";
    TempDir dir;
    const fs::path home = dir / "home";
    fs::create_directory(home);
    std::vector<std::string> launcher;
    if (as_user) {
      fs::permissions(dir.path(),
                      fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
      ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
      launcher = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    auto run = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {"--data-dir", (home / "data").string()});
      return run_cli(args, "", {{"HOME", home.string()}}, launcher);
    };
    ASSERT_EQ(run({"save", R"({"id":"","title":"周报","body":"请整理","tags":[],)"
                           R"("created_at":"","updated_at":""})"})
                  .exit_code,
              0);
    const std::string exported = "# Tessary\n\n## 周报\n\n```\n请整理\n```\n\n---\n\n";
    const auto saved_to = [](const fs::path& p) {
      return Json{{"path", p.string()}, {"saved", true}}.dump() + "\n";
    };

    const fs::path fifo = home / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(fifo.c_str(), 0666), 0);
    auto reader = std::async(std::launch::async, [&] { return read_file(fifo); });
    CliRun piped = run({"--save-to", fifo.string(), "export", "{}"});
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    if (int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);  // no hang
    EXPECT_EQ(reader.get(), exported);
    EXPECT_TRUE(fs::is_fifo(fifo));

    CliRun to_stdout = run({"--save-to", "/dev/stdout", "export", "{}"});
    EXPECT_EQ(to_stdout.exit_code, 0) << to_stdout.err;
    EXPECT_EQ(to_stdout.out, exported + saved_to("/dev/stdout"));

    // As root a node of our own: a fault here must not replace the machine's /dev/null.
    fs::path device = "/dev/null";
    if (!as_user && root) {
      device = home / "null";
      if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here";
    }
    CliRun discarded = run({"--save-to", device.string(), "export", "{}"});
    EXPECT_EQ(discarded.exit_code, 0) << discarded.err;
    EXPECT_EQ(discarded.out, saved_to(device));
    EXPECT_TRUE(fs::is_character_file(device));

    fs::create_symlink("real.md", home / "link.md");
    CliRun linked = run({"--save-to", (home / "link.md").string(), "export", "{}"});
    EXPECT_EQ(linked.exit_code, 0) << linked.err;
    EXPECT_TRUE(fs::is_symlink(home / "link.md"));
    EXPECT_EQ(read_file(home / "real.md"), exported);

    CliRun folder = run({"--save-to", home.string(), "export", "{}"});
    EXPECT_EQ(folder.exit_code, 1);
    EXPECT_EQ(folder.err, home.string() + " 是文件夹，未写入。请选择一个文件。\n");
  }
#endif
}

TEST(BackupCli, AMistypedActionCreatesNothing) {
  TempDir dir;
  CliRun r = run_in(dir / "data", {"snapshto"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "未知操作\n");
  // The action must be recognised before the data folder is made, otherwise a typing error would
  // leave an empty vault behind.
  EXPECT_FALSE(fs::exists(dir / "data"));
}

// A backup of more entries than one import call takes is restored in parts: every entry
// arrives, the library is backed up once beforehand, and a bad record anywhere adds nothing.
TEST(BackupCli, ABackupOfMoreThanTenThousandEntriesRestores) {
  TempDir dir;
  // The limit is 10000, so n is 12500 and the import needs two parts, of 10000 and 2500. The
  // progress text expected below spells out 12500 and has to change along with the limit.
  const size_t n = kMaxRestoreRecords + 2500;
  Json doc = {{"format", "mirabo-vault"}, {"version", 1}, {"prompts", Json::array()}};
  for (size_t i = 0; i < n; ++i)
    doc["prompts"].push_back({{"id", "id-" + std::to_string(i)},
                              {"title", "t"},
                              {"body", "b" + std::to_string(i)},
                              {"tags", Json::array()},
                              {"created_at", "2025-01-01T00:00:00.000Z"},
                              {"updated_at", "2025-01-01T00:00:00.000Z"},
                              {"revision", 0}});
  // The blank body is in the last record, index 12499, which belongs to the second part. Checking
  // each part just before storing it would already have added 10000 entries by then; the next
  // import still counting all n shows that none were.
  Json bad = doc;
  bad["prompts"][n - 1]["body"] = " ";
  CliRun refused = run_in(dir / "data", {"import", "-"}, bad.dump());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, std::string(user_text(ErrorCode::InvalidRecord).zh.data()) + "\n");

  CliRun restored = run_in(dir / "data", {"import", "-"}, doc.dump());
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  EXPECT_EQ(Json::parse(restored.out)["count"], n);
  // Progress goes to standard error, which keeps standard output parseable as one JSON answer.
  EXPECT_NE(restored.err.find("12500 / 12500"), std::string::npos) << restored.err;
  EXPECT_EQ(Json::parse(run_in(dir / "data", {"snapshot"}).out)["entries"].size(), n);
  // One pre-restore backup (of the empty library), none per part.
  const auto folders = folder_names(dir / "data" / "backups" / "guest");
  // Only names longer than ten characters count, so shorter names in the folder do not disturb the
  // result. Inside the lambda n is a folder name and hides the record count.
  EXPECT_EQ(std::ranges::count_if(folders, [](const std::string& n) { return n.size() > 10; }), 1);

  // What was just restored can itself be backed up and restored again.
  const Json backup = Json::parse(run_in(dir / "data", {"backup"}).out);
  const std::string written =
      read_file(fs::path(backup["path"].get<std::string>()) / "restore.json");
  CliRun again = run_in(dir / "data", {"import", "-"}, written);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  // The count covers entries added, not records read: the same library gives n on the first import
  // and 0 once everything is present.
  EXPECT_EQ(Json::parse(again.out)["count"], 0);
}

TEST(BackupCli, FoldersAndFilesAreTheUsersAloneWhateverTheUmask) {
  TempDir dir;
  const fs::path data = dir / "data";
  {
    ScopedUmask open(0);  // inherited by the child
    run_in(data,
           {"save", R"({"id":"","title":"t","body":"b","tags":[],"created_at":"","updated_at":""})"});
    run_in(data, {"--save-to", (dir / "out.md").string(), "export", "{}"});
  }
  EXPECT_EQ(open_to_others(data), "");
  EXPECT_EQ(open_to_others(data / "backups"), "");
  for (const auto& e : fs::recursive_directory_iterator(data))
    EXPECT_EQ(open_to_others(e.path()), "") << e.path();
  EXPECT_EQ(open_to_others(dir / "out.md"), "");
}

TEST(BackupCli, ANulCharacterIsShownNotWrittenRaw) {
  TempDir dir;
  run_in(
      dir / "data",
      {"save",
       R"({"id":"","title":"a\u0000b","body":"x\u0000y","tags":[],"created_at":"","updated_at":""})"});
  run_in(dir / "data", {"--save-to", (dir / "out.md").string(), "export", "{}"});
  const std::string text = read_file(dir / "out.md");
  EXPECT_EQ(text.find('\0'), std::string::npos);
  EXPECT_NE(text.find("## a\u2400b"), std::string::npos);
  EXPECT_NE(text.find("x\u2400y"), std::string::npos);
}

// A full data disk: reading, exporting elsewhere and backing up elsewhere go on; a save
// fails and says the disk is full. Needs a small disk of its own: a tmpfs, where the test
// may mount one.
TEST(BackupCli, AFullDataDiskStillReadsAndSaysSo) {
  TempDir dir;
  const fs::path disk = dir / "disk";
  fs::create_directories(disk);
#ifdef _WIN32
  GTEST_SKIP() << "no tmpfs to mount on Windows";
#else
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a small disk here";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  const fs::path data = disk / "data";
  const std::string save =
      R"({"id":"","title":"kept","body":"b","tags":[],"created_at":"","updated_at":""})";
  ASSERT_EQ(run_in(data, {"save", save}).exit_code, 0);
  {
    std::ofstream fill(disk / "fill", std::ios::binary);
    const std::string block(4096, 'x');
    while (fill.write(block.data(), block.size()) && fill.flush()) {
    }
  }
  CliRun snapshot = run_in(data, {"snapshot"});
  ASSERT_EQ(snapshot.exit_code, 0) << snapshot.err;
  EXPECT_EQ(Json::parse(snapshot.out)["entries"][0]["title"], "kept");
  CliRun exported = run_in(data, {"--save-to", (dir / "out.md").string(), "export", "{}"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_NE(read_file(dir / "out.md").find("## kept"), std::string::npos);
  CliRun refused = run_in(data, {"save", save});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("磁盘空间已满"), std::string::npos) << refused.err;
#endif
}

}  // namespace
}  // namespace tessary::testing
