/*
 * Builds a small database marked as schema version 2, tries to open it as a vault, and compares
 * the file's bytes before and after the refusal.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <fstream>
#include <iterator>

#include "core/store/vault_store.h"
#include "tests/support/temp_dir.h"

namespace tessary::testing {
namespace {

std::string bytes_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A newer program's file is refused byte for byte untouched, whatever its journal mode.
TEST(NewerSchema, IsRefusedAndLeftUnchanged) {
  for (const char* journal : {"DELETE", "WAL"}) {
    SCOPED_TRACE(journal);
    TempDir dir;
    const auto file = dir.path() / "vault.sqlite3";
    {
      // The inner scope closes this connection before the bytes are read. In WAL mode, closing the
      // last connection moves the log into the main file, so `before` holds the inserted row too.
      SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      db.exec(std::string("PRAGMA journal_mode=") + journal +
              "; CREATE TABLE entries(x); INSERT INTO entries VALUES(1); PRAGMA user_version=2;");
    }
    const std::string before = bytes_of(file);
    auto store = open_store(dir.path());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(), kNewerSchemaText);
    EXPECT_EQ(bytes_of(file), before);
    // The refusal must come before the migration copy is made, not just before the migration.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "vault-before-migration.sqlite3"));
  }
}

}  // namespace
}  // namespace tessary::testing
