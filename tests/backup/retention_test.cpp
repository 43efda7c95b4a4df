#include "core/backup/retention.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/command/settings.h"
#include "tests/backup/backup_test_support.h"
#include "tests/support/vault_fixture.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;

// Makes `n` backup-like folders, day 1 to day n of January 2025 (each with a file inside).
void make_days(const fs::path& dir, int n) {
  for (int d = 1; d <= n; ++d) {
    char name[32];
    std::snprintf(name, sizeof name, "2025-01-%02d", d);
    fs::create_directories(dir / name);
    std::ofstream(dir / name / "prompts.md") << "# Tessary\n\n";
  }
}

TEST(Retention, KeepsThirtyNewestDirectoriesInByteOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> extra_dirs;
    std::vector<std::string> extra_files;
    int days;
    std::vector<std::string> deleted;
  };
  const std::vector<Case> cases = {
      {"thirty", {}, {}, 30, {}},
      {"thirty-one", {}, {}, 31, {"2025-01-01"}},
      {"stray all-zeros directory", {"0000-00-00"}, {}, 30, {"0000-00-00"}},
      {"a stray file is neither counted nor deleted", {}, {"0000.txt", "2024-12-31"}, 30, {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    make_days(dir.path(), c.days);
    for (const auto& d : c.extra_dirs) fs::create_directories(dir / d);
    for (const auto& f : c.extra_files) std::ofstream(dir / f) << "keep";
    const auto before = folder_names(dir.path());
    ASSERT_TRUE(apply_retention(dir.path())) << c.what;
    std::vector<std::string> expected;
    for (const auto& n : before)
      if (std::find(c.deleted.begin(), c.deleted.end(), n) == c.deleted.end())
        expected.push_back(n);
    EXPECT_EQ(folder_names(dir.path()), expected) << c.what;
    for (const auto& f : c.extra_files) EXPECT_TRUE(fs::is_regular_file(dir / f)) << c.what;
  }
}

TEST(Retention, ALinkedDirectoryCountsButItsTargetSurvives) {
  TempDir dir;
  const fs::path owner = dir / "owner", elsewhere = dir / "elsewhere";
  make_days(owner, 30);
  fs::create_directories(elsewhere / "sub");
  std::ofstream(elsewhere / "sub" / "precious.txt") << "precious";
  fs::create_directory_symlink(elsewhere, owner / "0-link");
  // An old real folder holding a link out: only the link inside goes with it.
  fs::create_directory_symlink(elsewhere, owner / "2025-01-01" / "inner-link");
  // Links to a file and dangling links are not directories.
  std::ofstream(dir / "file") << "f";
  fs::create_symlink(dir / "file", owner / "00-file-link");
  fs::create_symlink(dir / "missing", owner / "00-dangling");

  ASSERT_TRUE(apply_retention(owner, 29));
  EXPECT_FALSE(fs::exists(fs::symlink_status(owner / "0-link")));
  EXPECT_FALSE(fs::exists(owner / "2025-01-01"));
  EXPECT_TRUE(fs::exists(owner / "2025-01-02"));
  EXPECT_EQ(read_file(elsewhere / "sub" / "precious.txt"), "precious");
  EXPECT_TRUE(fs::is_symlink(owner / "00-file-link"));
  EXPECT_TRUE(fs::is_symlink(owner / "00-dangling"));
  EXPECT_EQ(read_file(dir / "file"), "f");
}

TEST(Retention, UnlistableDirectoryIsAnError) {
  TempDir dir;
  auto r = apply_retention(dir / "missing");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
}

// Sets or clears the immutable attribute, which stops even root from deleting; false when
// the file system does not support it.
bool set_immutable(const fs::path& path, bool on) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

class RetentionInWriterTest : public VaultTest {};

TEST_F(RetentionInWriterTest, ThirtyFirstBackupDeletesTheFirstAndAFailedDeletionIsReported) {
  const fs::path guest = dir / "data" / "backups" / "guest";
  make_days(guest, 30);
  Settings manual_only;
  manual_only.backup = false;
  ASSERT_TRUE(store().meta_set("settings", write_settings_record(manual_only)));
  now = at("2025-02-01T00:00:00.000Z");
  Json written = call("backup");
  auto names = folder_names(guest);
  EXPECT_EQ(names.size(), 30u);
  EXPECT_EQ(names.front(), "2025-01-02");
  EXPECT_EQ(names.back(), fs::path(written["path"].get<std::string>()).filename());

  // The oldest folder cannot be deleted: the new backup and its bookkeeping still stand.
  if (!set_immutable(guest / "2025-01-02", true)) GTEST_SKIP() << "no immutable attribute here";
  now += std::chrono::seconds(1);
  add("Changed");
  const std::string error = error_of("backup");
  set_immutable(guest / "2025-01-02", false);
  EXPECT_EQ(error, "Operation not permitted");
  names = folder_names(guest);
  EXPECT_EQ(names.size(), 31u);
  EXPECT_NE(read_file(guest / names.back() / "restore.json").find("Changed"), std::string::npos);
  EXPECT_TRUE(store().meta_get("backup-content:guest")->has_value());
}

}  // namespace
}  // namespace tessary::testing
