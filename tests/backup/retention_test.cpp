#include "core/backup/retention.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "core/store/settings.h"
#include "tests/backup/backup_test_support.h"
#include "tests/support/links.h"
#include "tests/support/system_texts.h"
#include "tests/support/vault_fixture.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;

// A complete backup folder as the writer leaves it.
void make_backup(const fs::path& folder) {
  fs::create_directories(folder);
  std::ofstream(folder / "prompts.md") << "# Tessary\n\n";
  std::ofstream(folder / "restore.json") << R"({"format":"mirabo-vault","prompts":[],"version":1})";
}

// Complete backups for day 1 to day n of January 2025.
void make_days(const fs::path& dir, int n) {
  for (int d = 1; d <= n; ++d) {
    char name[32];
    std::snprintf(name, sizeof name, "2025-01-%02d", d);
    make_backup(dir / name);
  }
}

TEST(Retention, CountsAndDeletesOnlyCompleteFoldersTheWriterNames) {
  struct Case {
    const char* what;
    int days;
    std::vector<std::string> deleted;
  };
  const std::vector<Case> cases = {
      {"thirty, the new one included", 29, {}},
      {"thirty-one", 30, {"2025-01-01"}},
      {"thirty-two", 31, {"2025-01-01", "2025-01-02"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    make_days(dir.path(), c.days);
    // Written just now, and sorting first (a wrong clock): it still stays.
    make_backup(dir / "2000-01-01_00-00-00-000000000");
    // Never counted, never deleted: folders the user put there, a half-written backup,
    // a backup behind a link, and files.
    fs::create_directories(dir / "0000-00-00");
    std::ofstream(dir / "0000-00-00" / "mine.txt") << "mine";
    make_backup(dir / "guest");
    fs::create_directories(dir / "1999-01-01");
    std::ofstream(dir / "1999-01-01" / "prompts.md") << "half";
    TempDir elsewhere;
    make_backup(elsewhere / "b");
    make_directory_link(elsewhere / "b", dir / "1999-01-02");
    std::ofstream(dir / "2024-12-31") << "file";

    const auto before = folder_names(dir.path());
    ASSERT_TRUE(apply_retention(dir.path(), "2000-01-01_00-00-00-000000000")) << c.what;
    std::vector<std::string> expected;
    for (const auto& n : before)
      if (std::find(c.deleted.begin(), c.deleted.end(), n) == c.deleted.end())
        expected.push_back(n);
    EXPECT_EQ(folder_names(dir.path()), expected) << c.what;
    EXPECT_EQ(read_file(dir / "0000-00-00" / "mine.txt"), "mine") << c.what;
    EXPECT_TRUE(fs::is_regular_file(elsewhere / "b" / "restore.json")) << c.what;
    EXPECT_TRUE(fs::is_regular_file(dir / "2024-12-31")) << c.what;
  }
}

TEST(Retention, RemovesWhatKilledWritersLeft) {
  TempDir dir;
  make_backup(dir / "2025-01-01");
  // An old version's fixed temporary names, a unique temporary, an empty folder left by a
  // failed write, and a folder being assembled when its writer was killed.
  std::ofstream(dir / "2025-01-01" / "prompts.tmp") << "";
  std::ofstream(dir / "2025-01-01" / ".restore.json.0123456789abcdef0123456789abcdef.tmp") << "{";
  fs::create_directories(dir / "2025-01-02");
  std::ofstream(dir / "2025-01-02" / "restore.tmp") << "";
  make_backup(dir / ".2025-01-03.0123456789abcdef0123456789abcdef.tmp");
  // Not the writer's: stays.
  std::ofstream(dir / "2025-01-01" / "notes.tmp") << "mine";
  fs::create_directories(dir / ".cache.0123456789abcdef0123456789abcdef.tmp");

  ASSERT_TRUE(apply_retention(dir.path(), "2025-01-01"));
  EXPECT_EQ(
      folder_names(dir.path()),
      (std::vector<std::string>{".cache.0123456789abcdef0123456789abcdef.tmp", "2025-01-01"}));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir / "2025-01-01"))
    left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"notes.tmp", "prompts.md", "restore.json"}));
}

TEST(Retention, UnlistableDirectoryIsAnError) {
  TempDir dir;
  auto r = apply_retention(dir / "missing", "2025-01-01");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), no_such_file_text());
}

// Sets or clears the immutable attribute, which stops even root from deleting; false when
// the file system does not support it.
bool set_immutable(const fs::path& path, bool on) {
#ifdef _WIN32
  (void)path, (void)on;
  return false;
#else
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
#endif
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
