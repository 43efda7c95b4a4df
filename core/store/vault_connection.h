#pragma once
// The SQLite connection behind a VaultStore. Everything else reaches the database through
// VaultStore's operations: only core/store's own files include this, and tests, benchmarks
// and fuzz targets, which plant on the very connection what the program never writes
// (damaged records, failing triggers). tests/layers_check.sh refuses it anywhere else.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/store/vault_store.h"

namespace tessary {

class VaultConnection {
 public:
  explicit VaultConnection(std::unique_ptr<SQLite::Database> database) : db(std::move(database)) {}

  std::unique_ptr<SQLite::Database> db;

  // What the update hook collects for take_changed_rows.
  struct RowWrites {
    std::vector<int64_t> rowids;
    bool overflowed = false;
    bool seen = false;  // take_changed_rows has run: data_version holds a value to compare
    int64_t data_version = 0;
  } writes;
};

VaultConnection& connection_of(VaultStore& store);

inline SQLite::Database& vault_database(VaultStore& store) { return *connection_of(store).db; }

// Whether the vault has the table `name`: the local tables beside `entries` are created on
// first use, so a read finds none in a vault that never needed one.
inline bool table_exists(SQLite::Database& db, const char* name) {
  SQLite::Statement q(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?");
  q.bind(1, name);
  return q.executeStep();
}

// Runs `body`, turning a database exception into its error text.
template <class F>
auto sql_guarded(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const SQLite::Exception& e) {
    return fail(ErrorCode::DatabaseFailed, e.what());
  }
}

}  // namespace tessary
