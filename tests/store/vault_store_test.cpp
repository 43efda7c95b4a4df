/*
 * Checks the vault at two levels. The OpenStore tests prepare a folder or a database file, call
 * open_store and look at what is on disk afterwards: the schema, the copy made before migration,
 * or an untouched file after a refusal. The VaultStoreRows tests each start from a fresh store and
 * exercise its rows, transactions and meta values. vault_database reaches the SQLite connection
 * beneath the store, to inspect it or to damage a row on purpose.
 */
#include "core/store/vault_store.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/store/vault_connection.h"
#include "tests/support/temp_dir.h"

namespace tessary {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Builds a small valid prompt whose title follows from its id, so tests can tell rows apart by id
// alone.
Prompt record(const std::string& id) {
  Prompt p;
  p.id = id;
  p.title = "t " + id;
  p.body = "b";
  p.created_at = p.updated_at = "2024-05-01T08:30:00.000Z";
  return p;
}

// Binary mode keeps the bytes exact, which the "changes nothing" comparisons rely on.
std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(OpenStore, FirstOpenCreatesTheSchemaAndTheMigrationCopy) {
  TempDir dir;
  const fs::path data = dir / "a" / "b";  // missing parents too
  {
    // The store lives only in this block, so it is closed before the files are looked at and
    // opened again.
    auto store = open_store(data);
    ASSERT_TRUE(store) << store.error();
    auto& db = vault_database(*store);
    EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), 1);
    EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM entries").getInt(), 0);
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM meta").getInt(), 0);
    // Two layers are checked: the read itself succeeds, and the optional inside it is empty.
    // current_owner turns that absence into "guest".
    auto owner = store->meta_get("owner");
    ASSERT_TRUE(owner);
    EXPECT_FALSE(*owner);
    EXPECT_EQ(*store->current_owner(), "guest");
  }
  EXPECT_TRUE(fs::exists(data / "vault.sqlite3"));
  ASSERT_TRUE(fs::exists(data / "vault-before-migration.sqlite3"));

  // A second open migrates nothing and leaves the copy as it was.
  const auto long_ago = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() -
                                                                 std::chrono::hours(24 * 400));
  // Dating the copy 400 days back makes a rewrite visible, since a new copy would carry the
  // present time. The time is cut to whole seconds so that a file system with coarse timestamps
  // returns the same value.
  fs::last_write_time(data / "vault-before-migration.sqlite3", long_ago);
  auto again = open_store(data);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(fs::last_write_time(data / "vault-before-migration.sqlite3"), long_ago);
}

TEST(OpenStore, MigrationCopyHoldsCommittedChangesOfAnOldFile) {
  TempDir dir;
  {
    SQLite::Database db((dir / "vault.sqlite3").string(),
                        SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // user_version is not set, so it has SQLite's default of 0 and the file counts as one that
    // still needs migrating.
    db.exec("PRAGMA journal_mode=WAL; CREATE TABLE old(x); INSERT INTO old VALUES(42);");
  }
  ASSERT_TRUE(open_store(dir.path()));
  SQLite::Database copy((dir / "vault-before-migration.sqlite3").string());
  EXPECT_EQ(copy.execAndGet("SELECT x FROM old").getInt(), 42);
  // Version 0 in the copy shows that it was taken before the migration raised the number.
  EXPECT_EQ(copy.execAndGet("PRAGMA user_version").getInt(), 0);
}

TEST(OpenStore, RefusesANewerSchemaAndChangesNothing) {
  TempDir dir;
  {
    SQLite::Database db((dir / "vault.sqlite3").string(),
                        SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // Version 2 is one above the 1 that a new vault gets.
    db.exec("CREATE TABLE entries(x); INSERT INTO entries VALUES('kept'); PRAGMA user_version=2;");
  }
  const std::string before = file_bytes(dir / "vault.sqlite3");
  auto store = open_store(dir.path());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(),
            "此版本不能读取新版数据库。请安装较新版本；备份文件仍可用文本编辑器查看。");
  // Equal bytes and no migration copy mean the version is checked before anything is copied or
  // written.
  EXPECT_EQ(file_bytes(dir / "vault.sqlite3"), before);
  EXPECT_FALSE(fs::exists(dir / "vault-before-migration.sqlite3"));
}

TEST(OpenStore, FailsWithTheOperatingSystemTextWhenTheDirectoryCannotBeMade) {
  TempDir dir;
  // A plain file stands where a parent folder is needed, so "file/data" cannot be created. The
  // unnamed stream closes at the end of the statement, which puts the file on disk before
  // open_store runs.
  std::ofstream(dir / "file") << "x";
  auto store = open_store(dir / "file" / "data");
  ASSERT_FALSE(store);
  EXPECT_FALSE(store.error().empty());
}

// A file the program cannot use is refused before anything in it changes, whatever it is.
TEST(OpenStore, RefusesWhatIsNoVaultAndChangesNothing) {
  // The second case keeps user_version 0 and the others set 1, so the shape is checked both for
  // files that would be migrated and for those that claim to be current.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"only meta",
       "CREATE TABLE meta(key TEXT PRIMARY KEY,value TEXT NOT NULL); "
       "INSERT INTO meta VALUES('owner','guest'); PRAGMA user_version=1;"},
      {"entries of another shape", "CREATE TABLE entries(x); INSERT INTO entries VALUES(1);"},
      {"meta of another shape", "CREATE TABLE meta(k,v); PRAGMA user_version=1;"},
  };
  for (const auto& [what, sql] : cases) {
    TempDir dir;
    {
      SQLite::Database db((dir / "vault.sqlite3").string(),
                          SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      db.exec(sql);
    }
    const std::string before = file_bytes(dir / "vault.sqlite3");
    auto store = open_store(dir.path());
    ASSERT_FALSE(store) << what;
    EXPECT_TRUE(store.error().starts_with("数据库文件无法识别，未做任何改动：")) << store.error();
    EXPECT_EQ(file_bytes(dir / "vault.sqlite3"), before) << what;
    // The one entry is the vault itself: no migration copy and no SQLite side file such as a WAL
    // was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << what << ": files appeared beside the vault";
  }
  TempDir dir;
  // These bytes lack SQLite's file header, so the refusal carries SQLite's own message instead of
  // the text about an unrecognised shape.
  std::ofstream(dir / "vault.sqlite3") << std::string(4096, 'x');
  auto store = open_store(dir.path());
  ASSERT_FALSE(store);
  EXPECT_NE(store.error().find("file is not a database"), std::string::npos) << store.error();
  EXPECT_EQ(file_bytes(dir / "vault.sqlite3"), std::string(4096, 'x'));
}

// Opens a new store in its own folder for each test. A fatal failure in SetUp makes GoogleTest
// skip the test body, so the bodies can use the pointer without checking it.
class VaultStoreRows : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_store(dir.path());
    ASSERT_TRUE(s) << s.error();
    store = std::make_unique<VaultStore>(std::move(s).value());
  }
  // Declared before the store because members are destroyed in reverse order: the store closes its
  // database while the folder object still exists.
  TempDir dir;
  std::unique_ptr<VaultStore> store;
};

TEST_F(VaultStoreRows, LoadPendingAnswersTheFiveSmallestPendingIds) {
  // Seven rows go in out of order, so the sorted result cannot come from insertion order; "f" and
  // "g" fall outside the batch of five. Row "0" would sort first, but it has no operation id.
  for (const char* id : {"g", "b", "e", "a", "f", "c", "d"})
    ASSERT_TRUE(store->upsert_entry("acct", record(id), std::string("op-") + id, 0));
  ASSERT_TRUE(store->upsert_entry("acct", record("0"), std::nullopt, 3));  // not pending
  auto batch = store->load_pending("acct");
  ASSERT_TRUE(batch);
  std::vector<std::string> ids;
  for (const auto& e : *batch) ids.push_back(e.prompt.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "d", "e"}));

  // Acknowledged (no operation id) rows leave the outbox.
  ASSERT_TRUE(store->upsert_entry("acct", record("a"), std::nullopt, 1));
  auto row = store->load_entry("acct", "a");
  ASSERT_TRUE(row && *row);
  EXPECT_FALSE((*row)->operation_id);
  EXPECT_EQ((*row)->base_revision, 1);
  // With "a" acknowledged, the batch now starts at "b".
  EXPECT_EQ(store->load_pending("acct")->front().prompt.id, "b");
}

// The same id is stored under two owners without a clash, and a lookup or deletion for one owner
// does not touch the other's row.
TEST_F(VaultStoreRows, OwnersArePartitions) {
  Prompt guest = record("same"), account = record("same");
  account.title = "account copy";
  ASSERT_TRUE(store->upsert_entry("guest", guest, "op1", 0));
  ASSERT_TRUE(store->upsert_entry("acct", account, "op2", 0));
  EXPECT_EQ((*store->load_entries("guest")).size(), 1u);
  EXPECT_EQ((*store->load_entry("acct", "same"))->prompt.title, "account copy");
  EXPECT_FALSE(*store->load_entry("other", "same"));

  ASSERT_TRUE(store->delete_owner_rows("acct"));
  EXPECT_TRUE(store->load_entries("acct")->empty());
  EXPECT_EQ(store->load_entries("guest")->size(), 1u);
  ASSERT_TRUE(store->delete_guest_rows());
  EXPECT_TRUE(store->load_entries("guest")->empty());
}

TEST_F(VaultStoreRows, LoadEntriesIsInByteOrderOfIdAndOneBadRowFailsTheRead) {
  for (const char* id : {"b", "B", "a", "周"})
    ASSERT_TRUE(store->insert_new_entry("o", record(id), "op"));
  std::vector<std::string> ids;
  for (const auto& e : *store->load_entries("o")) ids.push_back(e.prompt.id);
  // Upper case sorts before lower case ("B" is 0x42, "a" is 0x61), and "周" comes last because its
  // UTF-8 form starts with 0xE5.
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "a", "b", "周"}));

  // The data stays valid JSON but lacks the title, so decoding fails on that field and the whole
  // read with it.
  vault_database(*store).exec("UPDATE entries SET data='{\"id\":\"a\"}' WHERE id='a'");
  auto rows = store->load_entries("o");
  ASSERT_FALSE(rows);
  EXPECT_NE(rows.error().find("`title`"), std::string::npos) << rows.error();
}

TEST_F(VaultStoreRows, ADamagedRowCanBeLeftOutAndNamed) {
  for (const char* id : {"a", "b", "c"})
    ASSERT_TRUE(store->insert_new_entry("o", record(id), "op"));
  vault_database(*store).exec("UPDATE entries SET data='{broken' WHERE id='b'");
  std::vector<DamagedRow> damaged;
  // This overload moves undecodable rows into the list and still succeeds with the rest, here "a"
  // and "c".
  auto rows = store->load_entries("o", damaged);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[1].prompt.id, "c");
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_EQ(damaged[0].id, "b");
  EXPECT_NE(error_text(*damaged_rows_warning(damaged)).find("b（"), std::string::npos);
}

// Unlike upsert_entry, which replaces a row with the same owner and id, this insert lets SQLite's
// uniqueness error through.
TEST_F(VaultStoreRows, InsertNewEntryRefusesAnExistingKey) {
  ASSERT_TRUE(store->insert_new_entry("o", record("a"), "op"));
  auto again = store->insert_new_entry("o", record("a"), "op2");
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("UNIQUE"), std::string::npos) << again.error();
}

TEST_F(VaultStoreRows, TransactionsChangeAllRowsOrNone) {
  ASSERT_TRUE(store->insert_new_entry("o", record("a"), "op"));
  auto failed = store->in_transaction([&]() -> Result<void> {
    TRY_VOID(store->insert_new_entry("o", record("b"), "op"));
    // TRY_VOID returns the error from the lambda, and that makes in_transaction undo the work,
    // including the "b" inserted just before. Only the original "a" remains.
    TRY_VOID(store->insert_new_entry("o", record("a"), "op"));  // clashes
    return ok();
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(store->load_entries("o")->size(), 1u);

  // An ok result commits both steps together, leaving "b" alone.
  ASSERT_TRUE(store->in_transaction([&]() -> Result<void> {
    TRY_VOID(store->insert_new_entry("o", record("b"), "op"));
    return store->delete_entry_row("o", "a");
  }));
  auto rows = store->load_entries("o");
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().prompt.id, "b");
}

TEST_F(VaultStoreRows, MetaValuesAreReplacedInPlace) {
  ASSERT_TRUE(store->meta_set("owner", "acct-1"));
  ASSERT_TRUE(store->meta_set("owner", "acct-2"));
  EXPECT_EQ(**store->meta_get("owner"), "acct-2");
  EXPECT_EQ(*store->current_owner(), "acct-2");
  // The count of 1 shows that the second write replaced the row instead of adding another.
  EXPECT_EQ(vault_database(*store).execAndGet("SELECT count(*) FROM meta").getInt(), 1);
}

}  // namespace
}  // namespace tessary
