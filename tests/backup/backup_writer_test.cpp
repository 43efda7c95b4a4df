/*
 * Checks how backups are written by driving the actions, the deferred run and write_backup against
 * a store and folders on disk, then reading the files back. An automatic backup compares the
 * library's fingerprint with the one kept in meta under backup-content:guest; if they differ, it
 * writes prompts.md and restore.json into the folder of the UTC day and then records the new
 * fingerprint. Folder names and created_at come from the clock `now`, so tests that check them set
 * it first. To tell a write from a skip, tests delete the folder or store a false fingerprint and
 * look at what comes back.
 */
#include "core/backup/backup_writer.h"

#include <gtest/gtest.h>

#include "core/backup/fingerprint.h"
#include "core/backup/readable_text.h"
#include "core/backup/restore_document.h"
#include "core/command/automatic_backups.h"
#include "core/store/record_limits.h"
#include "core/store/settings.h"
#include "core/store/vault_connection.h"
#include "tests/backup/backup_test_support.h"
#include "tests/support/system_texts.h"
#include "tests/support/vault_fixture.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;

class BackupWriterTest : public VaultTest {
 protected:
  // Backups land here only while the backup_dir setting is empty.
  fs::path guest_dir() { return dir / "data" / "backups" / "guest"; }
  // Replaces the whole settings record without running an action, so the call itself triggers no
  // backup. Anything not passed returns to its default: set_settings(true) also clears a
  // backup_dir set earlier.
  void set_settings(bool backup, const std::string& backup_dir = "") {
    Settings s;
    s.backup = backup;
    s.backup_dir = backup_dir;
    ASSERT_TRUE(store().meta_set("settings", write_settings_record(s)));
  }
  // The outer result is taken to be a success; nullopt means that the key was never stored.
  std::optional<std::string> meta(const std::string& key) { return *store().meta_get(key); }
  // Stores a record as it is, outside the entry operations.
  void put(const Prompt& p) { ASSERT_TRUE(store().upsert_entry("guest", p, std::nullopt, 0)); }
  // The empty id makes save create an entry. The title is pasted into the JSON unescaped, so it
  // must not hold quotes or backslashes.
  static std::string new_entry(const std::string& title) {
    return R"({"id":"","title":")" + title +
           R"(","body":"b","tags":[],"created_at":"","updated_at":""})";
  }
  // An action as the desktop program runs it: its automatic backup only noted due.
  Json deferred(std::string_view action, std::string_view payload = "null") {
    app->automatic_backups.defer();
    return call(action, payload);
  }
};

TEST_F(BackupWriterTest, FirstSnapshotBacksUpEvenAnEmptyLibrary) {
  now = at("2025-01-31T14:03:27.120Z");
  EXPECT_EQ(call("snapshot")["warning"], "");
  EXPECT_EQ(folder_names(guest_dir()), std::vector<std::string>{"2025-01-31"});
  EXPECT_EQ(read_file(guest_dir() / "2025-01-31" / "prompts.md"), "# Tessary\n\n");
  EXPECT_EQ(read_file(guest_dir() / "2025-01-31" / "restore.json"),
            "{\n"
            "  \"created_at\": \"2025-01-31T14:03:27.120Z\",\n"
            "  \"format\": \"mirabo-vault\",\n"
            "  \"prompts\": [],\n"
            "  \"version\": 1\n"
            "}");
  EXPECT_EQ(meta("backup-day:guest"), "2025-01-31");
  // The value is pinned because it is kept between runs: if the fingerprint function changed,
  // stored values would stop matching and unchanged libraries would be written again.
  EXPECT_EQ(meta("backup-content:guest"), "8720338206562488308");
}

TEST_F(BackupWriterTest, RestoreJsonIsPrettySortedAndUnescaped) {
  now = at("2025-02-01T00:00:00.000Z");
  // Covers quotes, a backslash, control characters, an emoji and an empty tag. The space after
  // \x01 is needed: without it the d and e of "del" would be read as more hex digits. The one
  // nullopt is purged_at, since a purged record would be left out of the file.
  Prompt odd{"b-id",
             "引号\"与\\反斜杠",
             "tab\tnl\nctl\x01 del\x7f 😀",
             {"标签", "", "x"},
             "2024-01-01T00:00:00.000Z",
             "2024-01-02T00:00:00.000Z",
             "2024-01-03T00:00:00.000Z",
             "2024-01-04T00:00:00.000Z",
             std::nullopt,
             "a-id",
             7};
  Prompt plain{"a-id",       "T",          "B",          {},           "c", "u",
               std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0};
  Prompt gone = plain;
  gone.id = "c-id";
  gone.purged_at = "2024-01-05T00:00:00.000Z";
  // Stored in the order b, a, c, so the a, b order checked below has to come from sorting by id.
  put(odd), put(plain), put(gone);
  ASSERT_TRUE(store().upsert_entry("guest", plain, "pending-op", 4));  // outbox marks stay out

  auto folder = write_backup(store(), "guest", BackupMode::Manual);
  ASSERT_TRUE(folder) << folder.error();
  const std::string text = read_file(*folder / "restore.json");
  EXPECT_EQ(text, Json::parse(text).dump(2));  // an independent pretty printer agrees
  EXPECT_TRUE(text.starts_with("{\n  \"created_at\": \"2025-02-01T00:00:00.000Z\",\n"));
  // Keys are in alphabetical order, and an unset field is written as null instead of being left
  // out.
  EXPECT_NE(text.find("      \"body\": \"B\",\n      \"conflict_of\": null,\n"), std::string::npos);
  EXPECT_NE(
      text.find("      \"tags\": [\n        \"标签\",\n        \"\",\n        \"x\"\n      ],\n"),
      std::string::npos);
  EXPECT_NE(text.find("\"tab\\tnl\\nctl\\u0001 del\x7f 😀\""), std::string::npos);
  EXPECT_FALSE(text.ends_with("\n"));

  Json doc = Json::parse(text);
  ASSERT_EQ(doc["prompts"].size(), 2u);  // the purged one is left out; id order
  EXPECT_EQ(*read_record(doc["prompts"][0].dump()), plain);
  EXPECT_EQ(*read_record(doc["prompts"][1].dump()), odd);
  // A Prompt has eleven fields, as the initializers above show; a twelfth key would mean that
  // "pending-op" or the 4 had leaked into the file.
  for (const auto& element : doc["prompts"]) EXPECT_EQ(element.size(), 11u);
}

// The files are written piece by piece as the rows are read; they must be the very bytes
// the whole-document writers make of the same rows, whichever way the backup is reached.
TEST_F(BackupWriterTest, StreamedFilesEqualTheWholeDocuments) {
  const auto prompt = [](std::string id, std::string title, std::string body) {
    Prompt p;
    p.id = std::move(id), p.title = std::move(title), p.body = std::move(body);
    p.created_at = p.updated_at = "2024-01-01T00:00:00.000Z";
    return p;
  };
  const auto fill_library = [&] {
    // Text that looks like headings and a newline in the title test the readable layout. The NUL
    // is added as a char because a literal converted to std::string would end at it.
    Prompt plain = prompt("a-id", "周报 😀\n第二行",
                          std::string("# 不是标题\n正文") + '\0' + "含空字符\n   ## 也不是");
    plain.tags = {"工作", "写作"};
    Prompt trashed = prompt("b-id", "回收站里的", "已删除");
    trashed.deleted_at = "2024-02-01T00:00:00.000Z";
    Prompt conflict = prompt("c-id", "冲突副本", "另一台设备的文本");
    conflict.conflict_of = "a-id";
    Prompt purged = prompt("d-id", "purged", "gone");
    purged.purged_at = "2024-03-01T00:00:00.000Z";
    for (const Prompt& p : {plain, trashed, conflict, purged}) put(p);
    // Enough text that both files cross many of the pieces that go to the disk at once.
    for (int i = 0; i < 40; ++i)
      put(prompt("e-" + std::to_string(100 + i), "长文 " + std::to_string(i),
                 std::string(kMaxBodyLength / 4, 'a' + i % 26) + "中文结尾"));
    put(prompt("f-id", "damaged", "x"));
    // The row stays in the table, but its data is now cut-off JSON. Reading reports it as damaged,
    // and both files must pass over it.
    vault_database(store()).exec("UPDATE entries SET data='{\"id\":1' WHERE id='f-id'");
  };
  // Builds the expected bytes from the rows as they are now. It must run after the library is
  // filled and with the clock already set, since the restore document carries the time.
  const auto whole = [&] {
    std::vector<DamagedRow> damaged;
    auto rows = *store().load_entries("guest", damaged);
    return std::tuple{render_readable_text(rows, {}),
                      write_restore_document(rows, format_timestamp(now)),
                      content_fingerprint(rows)};
  };

  now = at("2025-02-01T00:00:00.000Z");
  set_settings(true);
  // The empty round has to come first, because fill_library adds rows that nothing removes.
  for (bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "empty library" : "library");
    if (!empty) fill_library();
    const auto [readable, document, fingerprint] = whole();
    if (!empty) {
      // Guards the expected text itself: if the conflict copy were missing from both sides, or the
      // damaged row present in both, the comparisons below would still agree.
      ASSERT_NE(readable.find("## 冲突副本"), std::string::npos);
      ASSERT_EQ(readable.find("damaged"), std::string::npos);
    }

    const fs::path manual = *write_backup(store(), "guest", BackupMode::Manual);
    EXPECT_EQ(read_file(manual / "prompts.md"), readable);
    EXPECT_EQ(read_file(manual / "restore.json"), document);
    EXPECT_EQ(meta("backup-content:guest"), fingerprint);

    // The automatic one, first into a new folder, then over today's.
    for (const char* pass : {"new folder", "rewritten folder"}) {
      SCOPED_TRACE(pass);
      // The manual backup, and later the first pass, has recorded the matching fingerprint.
      // Without this false one the automatic backup would find nothing changed and write nothing.
      ASSERT_TRUE(store().meta_set("backup-content:guest", "stale"));
      auto warning = automatic_backup_warning(store(), "guest");
      ASSERT_TRUE(warning);
      EXPECT_EQ(*warning, std::nullopt);
      const fs::path day = guest_dir() / "2025-02-01";
      EXPECT_EQ(read_file(day / "prompts.md"), readable);
      EXPECT_EQ(read_file(day / "restore.json"), document);
      EXPECT_EQ(meta("backup-content:guest"), fingerprint);
    }
    fs::remove_all(guest_dir());
    // One second gives the next round its own created_at but keeps the UTC day, so the automatic
    // folder is still 2025-02-01.
    now += std::chrono::seconds(1);
  }
}

TEST_F(BackupWriterTest, OneAutomaticFolderPerUtcDay) {
  now = at("2025-03-01T10:00:00.000Z");
  add("Morning");
  // A user at UTC+8 is already on 2 March here; the folder still carries the UTC date.
  now = at("2025-03-01T23:59:59.999Z");
  add("Evening");
  std::ofstream(guest_dir() / "2025-03-01" / "notes.txt") << "mine";
  call("snapshot");
  EXPECT_EQ(folder_names(guest_dir()), std::vector<std::string>{"2025-03-01"});
  const std::string day1 = read_file(guest_dir() / "2025-03-01" / "prompts.md");
  EXPECT_NE(day1.find("## Evening"), std::string::npos);
  EXPECT_EQ(read_file(guest_dir() / "2025-03-01" / "notes.txt"), "mine");

  now = at("2025-03-02T00:00:00.000Z");
  call("snapshot");  // nothing changed: nothing written, even on a new day
  EXPECT_EQ(folder_names(guest_dir()).size(), 1u);
  add("Next day");
  EXPECT_EQ(folder_names(guest_dir()), (std::vector<std::string>{"2025-03-01", "2025-03-02"}));
  // Once the day has changed, the earlier folder is no longer rewritten; it keeps the last state
  // of its own day.
  EXPECT_EQ(read_file(guest_dir() / "2025-03-01" / "prompts.md"), day1);
  EXPECT_EQ(meta("backup-day:guest"), "2025-03-02");
}

TEST_F(BackupWriterTest, UnchangedContentWritesNothingAlsoAfterAManualBackup) {
  now = at("2025-04-01T08:00:00.000Z");
  add("A");
  // Only the files go; the fingerprint stays in the store. A snapshot that compares fingerprints
  // therefore leaves the folder missing, while one that wrote anything would bring it back.
  fs::remove_all(guest_dir());
  call("snapshot");
  EXPECT_FALSE(fs::exists(guest_dir()));

  // A manual backup writes even though the content is unchanged, and the snapshot after it still
  // has nothing to do.
  Json manual = call("backup");
  const fs::path folder = manual["path"].get<std::string>();
  EXPECT_EQ(folder, guest_dir() / "2025-04-01_08-00-00-000000000");
  fs::remove_all(folder);
  call("snapshot");
  EXPECT_FALSE(fs::exists(guest_dir() / "2025-04-01"));

  // While backups are off, adding B leaves the recorded fingerprint at the old content. That is
  // why the plain snapshot after turning them on writes at once, with no further edit.
  set_settings(/*backup=*/false);
  add("B");
  EXPECT_FALSE(fs::exists(guest_dir() / "2025-04-01"));
  set_settings(/*backup=*/true);
  call("snapshot");
  EXPECT_TRUE(fs::exists(guest_dir() / "2025-04-01" / "restore.json"));
}

TEST_F(BackupWriterTest, ManualFolderNamesCarryTheFractionInHundredsOfNanoseconds) {
  // The fraction is cut to seven digits and padded to nine: .123456789 gives 123456700, where
  // rounding would give 123456800.
  EXPECT_EQ(manual_folder_name(at("2025-01-31T14:03:27.123456789Z")),
            "2025-01-31_14-03-27-123456700");
  EXPECT_EQ(manual_folder_name(at("2025-01-31T04:03:07Z")), "2025-01-31_04-03-07-000000000");

  now = at("2025-01-31T14:03:27.1204583Z");
  call("snapshot");
  call("backup");
  // This backup falls in the same second as the last one, so only the fraction keeps the two
  // manual folders apart.
  now = at("2025-01-31T14:03:27.9Z");
  call("backup");
  // The automatic folder of the day sorts before the manual ones.
  EXPECT_EQ(folder_names(guest_dir()),
            (std::vector<std::string>{"2025-01-31", "2025-01-31_14-03-27-120458300",
                                      "2025-01-31_14-03-27-900000000"}));
}

TEST_F(BackupWriterTest, UnwritableRootWarnsInTheSnapshotAndFailsTheBackupAction) {
  add("Keep me");
  // A plain file used as the parent directory makes creating the folder fail for every user,
  // whereas missing permissions would not stop root.
  const fs::path blocker = dir / "a-file";
  std::ofstream(blocker) << "x";
  set_settings(true, (blocker / "backups").string());
  const auto content_before = meta("backup-content:guest");
  const auto rows_before = *store().load_entries("guest");

  now += std::chrono::hours(1);
  Prompt changed = rows_before[0].prompt;
  changed.title = "Changed";
  // Stored past the actions, so that the snapshot below is the first to see new content. With an
  // unchanged fingerprint it would skip the backup and have nothing to warn about.
  put(changed);
  Json snap = call("snapshot");
  const std::string os_text = error_of("backup");
  EXPECT_EQ(os_text, not_a_directory_text());
  EXPECT_EQ(snap["warning"], "自动备份失败：" + os_text + "。请检查备份目录，或从设置手动备份。");
  EXPECT_EQ(snap["entries"].size(), 1u);
  // The old fingerprint stays after a failure, so the next snapshot sees a difference and tries
  // again.
  EXPECT_EQ(meta("backup-content:guest"), content_before);
  EXPECT_EQ(read_file(blocker), "x");
}

// The desktop program writes the backup just after the snapshot: the snapshot only notes
// it due, and a failure's warning reaches the snapshots built after the run.
TEST_F(BackupWriterTest, ADeferredBackupIsWrittenByTheRunAndWarnsInLaterSnapshots) {
  AutomaticBackups& backups = app->automatic_backups;
  now = at("2025-01-31T14:00:00.000Z");
  deferred("save", new_entry("First"));
  EXPECT_TRUE(backups.any_due());
  EXPECT_FALSE(fs::exists(guest_dir()));
  EXPECT_FALSE(backups.run_due(*app));  // written, no warning
  EXPECT_EQ(folder_names(guest_dir()), std::vector<std::string>{"2025-01-31"});
  EXPECT_NE(read_file(guest_dir() / "2025-01-31" / "prompts.md").find("First"), std::string::npos);
  EXPECT_FALSE(backups.any_due());

  const fs::path blocker = dir / "a-file";
  std::ofstream(blocker) << "x";
  set_settings(true, (blocker / "backups").string());
  // The answer has no warning yet because nothing has been tried; the failure happens in run_due,
  // which returns true when it leaves a warning.
  EXPECT_EQ(deferred("save", new_entry("Second"))["warning"], "");
  EXPECT_TRUE(backups.run_due(*app));
  EXPECT_EQ(deferred("snapshot")["warning"],
            "自动备份失败：" + not_a_directory_text() + "。请检查备份目录，或从设置手动备份。");

  // Turned off before the run: nothing is written.
  set_settings(true);
  deferred("save", new_entry("Third"));
  // The setting counts as it stands when the run happens, not when the backup was noted, so the
  // one already due for "Third" is dropped.
  set_settings(false);
  EXPECT_FALSE(backups.run_due(*app));
  EXPECT_EQ(read_file(guest_dir() / "2025-01-31" / "prompts.md").find("Third"), std::string::npos);
}

// The program runs the maintenance step every half minute; after a backup that succeeded, a
// run reads no rows until an entry changes. (A stale record of the content, which only a
// reread would notice, shows that nothing was read.)
TEST_F(BackupWriterTest, ADeferredRunReadsNothingUntilAnEntryChanges) {
  AutomaticBackups& backups = app->automatic_backups;
  now = at("2025-01-31T14:00:00.000Z");
  deferred("save", new_entry("First"));
  EXPECT_FALSE(backups.run_due(*app));
  // This skip belongs to the deferred run. Called directly, automatic_backup_warning answers the
  // same false fingerprint by writing again, as StreamedFilesEqualTheWholeDocuments shows.
  ASSERT_TRUE(store().meta_set("backup-content:guest", "stale"));
  // A snapshot alone marks a backup as due; whether the rows need reading is settled only in the
  // run.
  deferred("snapshot");
  EXPECT_TRUE(backups.any_due());
  EXPECT_FALSE(backups.run_due(*app));
  EXPECT_EQ(meta("backup-content:guest"), "stale");

  deferred("save", new_entry("Second"));
  EXPECT_FALSE(backups.run_due(*app));
  EXPECT_NE(meta("backup-content:guest"), "stale");
  EXPECT_NE(read_file(guest_dir() / "2025-01-31" / "prompts.md").find("Second"), std::string::npos);
}

// A directory standing where a file must go defeats even root. A failed rewrite leaves the
// previous pair whole and no temporary file; the fingerprint stays unrecorded.
TEST_F(BackupWriterTest, WhatSurvivesAFailedFileWrite) {
  now = at("2025-05-01T09:00:00.000Z");
  call("snapshot");
  const fs::path day = guest_dir() / "2025-05-01";
  const std::string empty_json = read_file(day / "restore.json");
  const auto content_before = meta("backup-content:guest");
  // Lists everything in the folder, so a leftover temporary file would show up. Sorting is needed
  // because directory order is unspecified.
  const auto files_in_day = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(day)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };

  // prompts.md cannot be replaced: restore.json keeps its old content too.
  fs::remove(day / "prompts.md");
  // The child matters: an empty directory could simply be removed to make room for the file, one
  // with content could not.
  fs::create_directories(day / "prompts.md" / "inside");
  add("First");
  EXPECT_TRUE(call("snapshot")["warning"].get<std::string>().starts_with("自动备份失败："));
  // Replacing restore.json alone would leave a pair that describes two different libraries.
  EXPECT_EQ(read_file(day / "restore.json"), empty_json);
  EXPECT_EQ(files_in_day(), (std::vector<std::string>{"prompts.md", "restore.json"}));
  EXPECT_EQ(meta("backup-content:guest"), content_before);

  // With the way clear the same day's folder is written again.
  fs::remove_all(day / "prompts.md");
  EXPECT_EQ(call("snapshot")["warning"], "");
  EXPECT_NE(read_file(day / "restore.json").find("First"), std::string::npos);
  EXPECT_NE(read_file(day / "prompts.md").find("## First"), std::string::npos);
  EXPECT_NE(meta("backup-content:guest"), content_before);
  EXPECT_EQ(folder_names(guest_dir()), std::vector<std::string>{"2025-05-01"});
}

TEST_F(BackupWriterTest, FailedBookkeepingMeansOneMoreWriteLater) {
  now = at("2025-06-01T09:00:00.000Z");
  // Refuses both backup-day and backup-content while other meta keys can still be written, so only
  // the bookkeeping fails.
  vault_database(store()).exec(
      "CREATE TRIGGER no_backup_meta BEFORE INSERT ON meta WHEN NEW.key LIKE 'backup-%' "
      "BEGIN SELECT RAISE(ABORT, 'meta is read-only'); END;");
  const std::string warning = call("snapshot")["warning"];
  EXPECT_EQ(
      warning,
      "自动备份失败：数据库读写失败（meta is read-only）。请检查备份目录，或从设置手动备份。");
  // The files are written before the fingerprint is recorded. A failure between the two costs a
  // repeated write; the reverse order could record a backup that does not exist.
  EXPECT_TRUE(fs::exists(guest_dir() / "2025-06-01" / "restore.json"));
  EXPECT_EQ(meta("backup-content:guest"), std::nullopt);

  vault_database(store()).exec("DROP TRIGGER no_backup_meta");
  // With the folder gone, its return proves a fresh write, made because no fingerprint was ever
  // recorded.
  fs::remove_all(guest_dir());
  EXPECT_EQ(call("snapshot")["warning"], "");
  EXPECT_TRUE(fs::exists(guest_dir() / "2025-06-01" / "restore.json"));
}

}  // namespace
}  // namespace tessary::testing
