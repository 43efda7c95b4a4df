/*
 * Exercises the vault action "before-update", which backs up the current owner's entries and then
 * copies the whole database to one fixed file. Each test drives the action through the fixture's
 * vault call and judges it by what is left on disk. Together they cover a successful run, a
 * refusal over unsent edits and a backup that fails, where neither of the last two may leave a
 * database copy.
 */
#include "core/backup/update_safeguards.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "core/store/settings.h"
#include "core/store/vault_connection.h"
#include "tests/backup/backup_test_support.h"
#include "tests/support/private_access.h"
#include "tests/support/system_texts.h"
#include "tests/support/vault_fixture.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;

class UpdateTest : public VaultTest {
 protected:
  std::string raw(std::string_view action, std::string_view payload) {
    auto r = vault(*app, action, payload);
    return r ? *r : "error: " + r.error();
  }
};

// Every row of both tables and the schema version, as one comparable text.
std::string database_content(SQLite::Database& db) {
  std::string out = "v" + std::to_string(db.execAndGet("PRAGMA user_version").getInt()) + "\n";
  // The meta table has two columns, so three empty strings pad its rows to the five that the loop
  // below reads from either query. The ORDER BY clauses keep the text independent of physical row
  // order.
  for (const char* sql : {"SELECT owner,id,data,operation_id,base_revision FROM entries "
                          "ORDER BY owner,id",
                          "SELECT key,value,'','','' FROM meta ORDER BY key"}) {
    SQLite::Statement q(db, sql);
    while (q.executeStep()) {
      for (int i = 0; i < 5; ++i) out += q.getColumn(i).getString() + "|";
      out += "\n";
    }
  }
  return out;
}

TEST_F(UpdateTest, BeforeUpdateBacksUpAndCopiesTheDatabase) {
  const fs::path copy = dir / "data" / "vault-before-update.sqlite3";
  now = at("2025-08-01T10:00:00.000Z");
  add("Guest edit");  // pending, but a guest's pending marks never block
  EXPECT_EQ(call("before-update"), Json({{"ok", true}}));
  EXPECT_EQ(open_to_others(copy), "");
  {
    // The inner scope closes this connection before the second run below replaces the file.
    SQLite::Database copied(copy.string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(database_content(copied), database_content(vault_database(store())));
  }
  EXPECT_EQ(folder_names(dir / "data" / "backups" / "guest").back(),
            "2025-08-01_10-00-00-000000000");

  // Backup folders are named after the clock, so five seconds turn 10-00-00 into 10-00-05 and the
  // new folder sorts last.
  now += std::chrono::seconds(5);
  add("Second");
  EXPECT_EQ(call("before-update"), Json({{"ok", true}}));
  SQLite::Database copied(copy.string(), SQLite::OPEN_READONLY);
  // Two entries show that the second run replaced the earlier copy, which held one.
  EXPECT_EQ(copied.execAndGet("SELECT count(*) FROM entries").getInt(), 2);
  EXPECT_EQ(folder_names(dir / "data" / "backups" / "guest").back(),
            "2025-08-01_10-00-05-000000000");
}

TEST_F(UpdateTest, BeforeUpdateRefusesUnsentEditsOfASignedInUser) {
  const fs::path copy = dir / "data" / "vault-before-update.sqlite3";
  Prompt p{"acct-entry", "T", "B", {}, "c", "u", {}, {}, {}, {}, 3};
  ASSERT_TRUE(store().meta_set("owner", "acct-1"));
  // The operation id is what marks the entry as unsent; saving it again with nullopt below clears
  // the mark.
  ASSERT_TRUE(store().upsert_entry("acct-1", p, "pending-op", 3));
  EXPECT_EQ(error_of("before-update"), "请先同步待上传内容，再安装更新。");
  EXPECT_FALSE(fs::exists(dir / "data" / "backups" / "acct-1"));
  EXPECT_FALSE(fs::exists(copy));

  // Once the service acknowledged it, the update may go on.
  ASSERT_TRUE(store().upsert_entry("acct-1", p, std::nullopt, 3));
  EXPECT_EQ(call("before-update"), Json({{"ok", true}}));
  EXPECT_TRUE(fs::exists(copy));
  // Exactly one folder, because the refused attempt made none.
  EXPECT_EQ(folder_names(dir / "data" / "backups" / "acct-1").size(), 1u);
}

TEST_F(UpdateTest, AFailedBackupMeansNoDatabaseCopy) {
  // A regular file used as a parent directory makes creating the backup folder fail.
  std::ofstream(dir / "a-file") << "x";
  Settings s;
  s.backup_dir = (dir / "a-file" / "backups").string();
  ASSERT_TRUE(store().meta_set("settings", write_settings_record(s)));
  EXPECT_EQ(error_of("before-update"), not_a_directory_text());
  EXPECT_FALSE(fs::exists(dir / "data" / "vault-before-update.sqlite3"));
}

}  // namespace
}  // namespace tessary::testing
