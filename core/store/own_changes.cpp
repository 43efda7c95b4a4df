/*
 * Remembers, per owner and entry, which revisions came from this device and which operation ids it
 * sent. One table holds a single row per entry, the unbroken run of own revisions from `since` to
 * `revision`; the other holds a short list of recent operation ids. The note functions create
 * their table when needed, while the others take a missing table as nothing recorded. save_entry
 * relies on own_line to choose the base of an edit made from an older revision.
 */
#include "core/store/own_changes.h"

#include <SQLiteCpp/Statement.h>

#include "core/store/vault_connection.h"

namespace tessary {

namespace {

// `since` is the base the run started from, so it is itself a revision the run covers.
constexpr const char* kCreateVersions =
    "CREATE TABLE IF NOT EXISTS own_versions(owner TEXT NOT NULL,id TEXT NOT NULL,revision "
    "INTEGER NOT NULL,since INTEGER NOT NULL,PRIMARY KEY(owner,id))";
constexpr const char* kCreateSent =
    "CREATE TABLE IF NOT EXISTS sent_operations(owner TEXT NOT NULL,id TEXT NOT NULL,"
    "operation_id TEXT NOT NULL,PRIMARY KEY(owner,id,operation_id))";
// The limit applies to each entry of an owner separately, not to the whole table.
constexpr int kSentKept = 20;

}  // namespace

Result<void> note_own_version(VaultStore& store, const std::string& owner, const std::string& id,
                              int64_t base_revision, int64_t revision) {
  return sql_guarded([&]() -> Result<void> {
    SQLite::Database& db = vault_database(store);
    db.exec(kCreateVersions);
    // The line continues when the change was made from the last own version; otherwise it
    // starts again at the change's base.
    SQLite::Statement q(db,
                        "INSERT INTO own_versions(owner,id,revision,since) VALUES(?1,?2,?3,?4) "
                        "ON CONFLICT(owner,id) DO UPDATE SET since=CASE WHEN revision=?4 THEN "
                        "since ELSE ?4 END,revision=?3");
    q.bind(1, owner);
    q.bind(2, id);
    q.bind(3, static_cast<int64_t>(revision));
    q.bind(4, static_cast<int64_t>(base_revision));
    q.exec();
    return ok();
  });
}

// Answers whether everything between `from` and `current` is this device's own work. False also
// covers an entry with nothing recorded.
Result<bool> own_line(VaultStore& store, const std::string& owner, const std::string& id,
                      int64_t from, int64_t current) {
  return sql_guarded([&]() -> Result<bool> {
    SQLite::Database& db = vault_database(store);
    if (!table_exists(db, "own_versions")) return false;
    SQLite::Statement q(db, "SELECT revision,since FROM own_versions WHERE owner=? AND id=?");
    q.bind(1, owner);
    q.bind(2, id);
    if (!q.executeStep()) return false;
    const int64_t revision = q.getColumn(0).getInt64();
    const int64_t since = q.getColumn(1).getInt64();
    // With revision 6 and since 3, from 4 to current 6 is true and from 2 is false. If the current
    // revision is 7, the record no longer reaches it and the answer is false for any `from`.
    return revision == current && from >= since && from <= current;
  });
}

// Records the operation ids of a batch, trimming each entry's list right after its insert.
Result<void> note_sent(VaultStore& store, const std::string& owner,
                       const std::vector<StoredEntry>& batch) {
  return sql_guarded([&]() -> Result<void> {
    SQLite::Database& db = vault_database(store);
    db.exec(kCreateSent);
    SQLite::Statement add(db,
                          "INSERT OR IGNORE INTO sent_operations(owner,id,operation_id) "
                          "VALUES(?,?,?)");
    // Rowids grow with each insert, so they stand for age: a 21st id pushes out the entry's lowest
    // rowid. An id sent again is ignored by the insert and keeps its old place.
    SQLite::Statement trim(db,
                           "DELETE FROM sent_operations WHERE owner=?1 AND id=?2 AND rowid NOT IN "
                           "(SELECT rowid FROM sent_operations WHERE owner=?1 AND id=?2 ORDER BY "
                           "rowid DESC LIMIT ?3)");
    for (const auto& e : batch) {
      // A row without an operation id has no pending change to record.
      if (!e.operation_id) continue;
      add.bind(1, owner);
      add.bind(2, e.prompt.id);
      add.bind(3, *e.operation_id);
      add.exec();
      // SQLite refuses new bindings on a statement that has run until it is reset, and both
      // statements are reused for the whole batch.
      add.reset();
      trim.bind(1, owner);
      trim.bind(2, e.prompt.id);
      trim.bind(3, kSentKept);
      trim.exec();
      trim.reset();
    }
    return ok();
  });
}

Result<std::vector<std::string>> sent_operations(VaultStore& store, const std::string& owner,
                                                 const std::string& id) {
  return sql_guarded([&]() -> Result<std::vector<std::string>> {
    std::vector<std::string> out;
    SQLite::Database& db = vault_database(store);
    if (!table_exists(db, "sent_operations")) return out;
    // Oldest first, by order of insertion.
    SQLite::Statement q(db,
                        "SELECT operation_id FROM sent_operations WHERE owner=? AND id=? "
                        "ORDER BY rowid");
    q.bind(1, owner);
    q.bind(2, id);
    while (q.executeStep()) out.push_back(q.getColumn(0).getString());
    return out;
  });
}

// Drops the entry's whole list of sent ids; its own_versions row stays, so own_line answers as
// before.
Result<void> forget_sent(VaultStore& store, const std::string& owner, const std::string& id) {
  return sql_guarded([&]() -> Result<void> {
    SQLite::Database& db = vault_database(store);
    if (!table_exists(db, "sent_operations")) return ok();
    SQLite::Statement q(db, "DELETE FROM sent_operations WHERE owner=? AND id=?");
    q.bind(1, owner);
    q.bind(2, id);
    q.exec();
    return ok();
  });
}

}  // namespace tessary
