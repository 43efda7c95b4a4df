/*
 * Drives the vault's shell actions (showing the main window, the downloads page, opening and
 * choosing the backups folder) against a fake platform that records what it was asked to open.
 * Each test sends an action by name, then compares the JSON answer with three traces: the
 * platform's recorded calls, the folders on disk and the stored settings text. Choosing and
 * opening are linked only through the stored settings: choose-backup writes `backup_dir`, and a
 * later open-backups resolves and creates that root before handing it to the opener. Failure cases
 * therefore check both the error and that no folder reached the opener.
 */
#include <fstream>

#include "core/command/restore_parts.h"
#include "core/net/service_config.h"
#include "core/store/settings.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/private_access.h"
#include "tests/support/vault_fixture.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;

class ShellActionsTest : public VaultTest {
 protected:
  fs::path data() { return dir.path() / "data"; }
  // The dereference unwraps the store read itself; the optional that remains is empty when no
  // settings record was ever written.
  std::optional<std::string> stored_settings() { return *store().meta_get("settings"); }
};

TEST_F(ShellActionsTest, ObjectActionsAnswerOkWithoutEventOrStatusChange) {
  for (const char* action : {"open-main", "open-backups", "downloads"}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(call(action), Json({{"ok", true}}));
  }
  EXPECT_EQ(platform.main_shown, 1);
  EXPECT_EQ(platform.vault_changed, 0);
  EXPECT_EQ(call("snapshot")["status"], "local");
  EXPECT_EQ(platform.opened_urls,
            std::vector<std::string>{std::string(built_in_service_url()) + "/download/"});
}

// The restore's file chooser opens where the backups are: the owner's own once there is
// one, the backups folder before, and the chooser's default while neither exists.
TEST_F(ShellActionsTest, TheRestoreChooserStartsAmongTheBackups) {
  EXPECT_EQ(restore_chooser_folder(*app), std::nullopt);
  fs::create_directories(data() / "backups");
  EXPECT_EQ(restore_chooser_folder(*app), data() / "backups");
  add("entry");
  call("backup");
  EXPECT_EQ(restore_chooser_folder(*app), data() / "backups" / "guest");
  // Another owner is now current and has no folder of its own, so the answer falls back to the
  // root even though `guest` still exists there.
  ASSERT_TRUE(store().meta_set("owner", "acc-1"));
  EXPECT_EQ(restore_chooser_folder(*app), data() / "backups");
}

TEST_F(ShellActionsTest, OpenBackupsCreatesAndOpensTheDefaultRootBeforeAnyBackup) {
  ASSERT_FALSE(fs::exists(data() / "backups"));
  {
    // With a zero umask nothing is masked off, so the folder is private only if the creating code
    // asks for that itself.
    ScopedUmask open(0);
    call("open-backups");
  }
  EXPECT_TRUE(fs::is_directory(data() / "backups"));
  // The user's alone, as every folder the program makes.
  EXPECT_EQ(open_to_others(data() / "backups"), "");
  EXPECT_EQ(platform.opened_folders, std::vector<fs::path>{data() / "backups"});
}

TEST_F(ShellActionsTest, OpenBackupsMakesTheRootThroughTheFileSystemSeam) {
  FaultyFileSystem faulty;
  faulty.faults.create_fails = true;
  ScopedFileSystem scoped(faulty);
  EXPECT_FALSE(error_of("open-backups").empty());
  EXPECT_FALSE(fs::exists(data() / "backups"));
  EXPECT_TRUE(platform.opened_folders.empty());
}

TEST_F(ShellActionsTest, OpenBackupsNamesARelativeDefaultRootInItsError) {
  // A data folder given as a relative path (`--data-dir data`, a relative XDG_DATA_HOME).
  const fs::path cwd = fs::current_path();
  // The store is opened inside the temporary directory so its files land there; the old directory
  // is restored before the first assertion, which could return early and leave later tests in the
  // wrong place.
  fs::current_path(dir.path());
  auto relative = open_store("relative");
  fs::current_path(cwd);
  ASSERT_TRUE(relative) << relative.error();
  AppState other(std::move(relative).value(), platform);
  auto r = vault(other, "open-backups", "null");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "备份目录无效：" + (fs::path("relative") / "backups").string());
  EXPECT_TRUE(platform.opened_folders.empty());
}

TEST_F(ShellActionsTest, OpenBackupsCreatesAChosenRootWithItsParents) {
  // Neither `a` nor `b` exists yet, so creating only the last level would fail.
  fs::path chosen = dir.path() / "a" / "b" / "c";
  platform.folder_answer = chosen;
  call("choose-backup");
  call("open-backups");
  EXPECT_TRUE(fs::is_directory(chosen));
  EXPECT_EQ(platform.opened_folders, std::vector<fs::path>{chosen});
}

TEST_F(ShellActionsTest, OpenBackupsFailsWhenTheRootCannotBeCreatedOrOpened) {
  // A regular file stands where a parent folder is needed, so creating the root must fail.
  std::ofstream(dir.path() / "plain-file") << "x";
  platform.folder_answer = dir.path() / "plain-file" / "backups";
  call("choose-backup");
  EXPECT_FALSE(error_of("open-backups").empty());
  EXPECT_TRUE(platform.opened_folders.empty());

  // A relative root stored by an earlier version never reaches the opener, not even as a
  // folder under the current directory.
  Settings stored;
  // As a path this has no root, so creating it would make a folder named `https:` under the
  // current directory, which is checked below.
  stored.backup_dir = "https://example.com/x";
  ASSERT_TRUE(store().meta_set("settings", write_settings_record(stored)));
  EXPECT_EQ(error_of("open-backups"), "备份目录无效：https://example.com/x");
  EXPECT_FALSE(fs::exists("https:"));
  EXPECT_TRUE(platform.opened_folders.empty());

  platform.folder_answer = dir.path() / "fine";
  call("choose-backup");
  platform.opener_error = "no file manager";
  EXPECT_EQ(error_of("open-backups"), "no file manager");
  EXPECT_EQ(error_of("downloads"), "no file manager");
}

TEST_F(ShellActionsTest, ChooseBackupCancelledChangesNothing) {
  Json before = call("snapshot");
  Json after = call("choose-backup");
  EXPECT_EQ(after, before);
  EXPECT_EQ(platform.folder_titles, std::vector<std::string>{"选择备份目录"});
  // Cancelling must not even write a record of default settings.
  EXPECT_FALSE(stored_settings());
}

TEST_F(ShellActionsTest, ChooseBackupStoresTheFolderKeepingTheOtherSettingsAsStored) {
  // A stored value outside the action's rules survives: choose-backup applies none of them.
  // The picker speaks the stored language.
  ASSERT_TRUE(store().meta_set(
      "settings",
      R"({"tray":false,"update_mode":"odd","backup":false,"backup_dir":"","theme":"dark","locale":"en"})"));
  platform.folder_answer = dir.path() / "mine";
  Json snap = call("choose-backup");
  EXPECT_EQ(snap["backup_dir"], (dir.path() / "mine").string());
  EXPECT_EQ(snap["settings"]["backup_dir"], (dir.path() / "mine").string());
  // Compared as text, so key order and the odd `update_mode` must survive too; dumping the path
  // through Json gives it the same quoting and escaping as the stored record.
  EXPECT_EQ(*stored_settings(),
            R"({"tray":false,"update_mode":"odd","backup":false,"backup_dir":)" +
                Json((dir.path() / "mine").string()).dump() + R"(,"theme":"dark","locale":"en"})");
  EXPECT_EQ(platform.vault_changed, 0);
  EXPECT_EQ(platform.folder_titles, std::vector<std::string>{"Choose the backup folder"});
}

TEST_F(ShellActionsTest, ChooseBackupDoesNotHoldTheStoreLockWhileThePickerIsOpen) {
  // The picker answers only after another action got through the store lock.
  struct Picker : FakePlatform {
    AppState* app = nullptr;
    bool other_ran = false;
    Result<std::optional<fs::path>> pick_folder(const std::string&) override {
      // Runs inside the outer choose-backup call, so it can succeed only if that call has released
      // the store lock.
      other_ran = static_cast<bool>(vault(*app, "snapshot", "null"));
      // An empty answer means cancelled, which lets the outer action finish without a folder.
      return std::optional<fs::path>();
    }
  } picker;
  auto s = open_store(dir.path() / "other");
  ASSERT_TRUE(s);
  AppState other(std::move(s).value(), picker);
  // The state is constructed with the picker, so the pointer back can be set only afterwards, and
  // must be before choose-backup runs.
  picker.app = &other;
  ASSERT_TRUE(vault(other, "choose-backup", "null"));
  EXPECT_TRUE(picker.other_ran);
}

}  // namespace
}  // namespace tessary::testing
