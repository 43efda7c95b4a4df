/*
 * Counts copies of entries in a local table and reads the counts back, as JSON or as pairs of id
 * and time. Only record_use creates the table; the other functions look for it first and answer
 * empty, or do nothing, when it is missing. The table holds no owner: record_use settles ownership
 * by loading the entry, and the two readers by joining `entries`.
 */
#include "core/store/entry_use.h"

#include <SQLiteCpp/Statement.h>

#include "core/base/json_writer.h"
#include "core/store/vault_connection.h"

namespace tessary {

namespace {

// Keyed by id alone: ids are unique across owners; an entry that changes its id (a guest
// merge) takes its count along (carry_use).
constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS entry_use(id TEXT PRIMARY KEY,use_count INTEGER NOT NULL,"
    "last_used_at TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS entry_use_last ON entry_use(last_used_at DESC,id)";

}  // namespace

Result<void> record_use(VaultStore& store, const std::string& owner, const std::string& id) {
  // Refusals come before the table is created, so a refused copy writes nothing.
  TRY_ASSIGN(auto row, store.load_entry(owner, id));
  if (!row) return fail(ErrorCode::EntryNotFound);
  if (row->prompt.purged_at) return fail(ErrorCode::EntryPurged);
  const std::string now = format_timestamp(store.now());
  return sql_guarded([&]() -> Result<void> {
    SQLite::Database& db = vault_database(store);
    db.exec(kCreate);
    // The first copy inserts a count of 1. A second meets the primary key and raises the stored
    // count to 2, with the new time taken from the refused row (`excluded`).
    SQLite::Statement q(db,
                        "INSERT INTO entry_use(id,use_count,last_used_at) VALUES(?,1,?) "
                        "ON CONFLICT(id) DO UPDATE SET use_count=use_count+1,"
                        "last_used_at=excluded.last_used_at");
    q.bind(1, id);
    q.bind(2, now);
    q.exec();
    return ok();
  });
}

Result<void> carry_use(VaultStore& store, const std::string& from, const std::string& to) {
  return sql_guarded([&]() -> Result<void> {
    SQLite::Database& db = vault_database(store);
    if (!table_exists(db, "entry_use")) return ok();
    // The id is the primary key, so `to` must not have a row yet: two counts are not added
    // together.
    SQLite::Statement q(db, "UPDATE entry_use SET id=? WHERE id=?");
    q.bind(1, to);
    q.bind(2, from);
    q.exec();
    return ok();
  });
}

Result<std::string> uses_json(VaultStore& store, const std::string& owner) {
  return sql_guarded([&]() -> Result<std::string> {
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    w.key("uses"), w.begin_object();
    SQLite::Database& db = vault_database(store);
    if (table_exists(db, "entry_use")) {
      // The join also drops counts whose entry is no longer in `entries`; the sort keeps the text
      // stable for the same data.
      SQLite::Statement q(db,
                          "SELECT u.id,u.use_count,u.last_used_at FROM entry_use u JOIN entries e "
                          "ON e.id=u.id WHERE e.owner=? ORDER BY u.id");
      q.bind(1, owner);
      while (q.executeStep()) {
        w.key(q.getColumn(0).getString());
        w.begin_object();
        w.key("count"), w.integer(q.getColumn(1).getInt64());
        w.key("last_used_at"), w.string(q.getColumn(2).getString());
        w.end_object();
      }
    }
    w.end_object();
    w.end_object();
    return out;
  });
}

Result<std::vector<std::pair<std::string, std::string>>> last_uses(VaultStore& store,
                                                                   const std::string& owner) {
  return sql_guarded([&]() -> Result<std::vector<std::pair<std::string, std::string>>> {
    std::vector<std::pair<std::string, std::string>> out;
    SQLite::Database& db = vault_database(store);
    if (!table_exists(db, "entry_use")) return out;
    // No order is asked for, so callers must not rely on one.
    SQLite::Statement q(db,
                        "SELECT u.id,u.last_used_at FROM entry_use u JOIN entries e ON e.id=u.id "
                        "WHERE e.owner=?");
    q.bind(1, owner);
    while (q.executeStep()) out.emplace_back(q.getColumn(0).getString(), q.getColumn(1).getString());
    return out;
  });
}

}  // namespace tessary
