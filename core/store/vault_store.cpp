#include "core/store/vault_store.h"

#include <SQLiteCpp/Statement.h>

#include <system_error>

namespace tessary {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSchema =
    "BEGIN IMMEDIATE; CREATE TABLE IF NOT EXISTS entries(owner TEXT NOT NULL,id TEXT NOT "
    "NULL,data TEXT NOT NULL,operation_id TEXT,base_revision INTEGER NOT NULL,PRIMARY "
    "KEY(owner,id)); CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY,value TEXT NOT "
    "NULL); PRAGMA user_version=1; COMMIT;";

// Runs `body`, turning a database exception into its error text.
template <class F>
auto guarded(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const SQLite::Exception& e) {
    return fail(e.what());
  }
}

Result<std::vector<StoredEntry>> read_rows(SQLite::Statement& q) {
  std::vector<StoredEntry> rows;
  while (q.executeStep()) {
    auto data = q.getColumn(0);
    TRY_ASSIGN(Prompt p, read_prompt(std::string_view(static_cast<const char*>(data.getBlob()),
                                                      static_cast<size_t>(data.getBytes()))));
    StoredEntry e{std::move(p), std::nullopt, q.getColumn(2).getInt64()};
    if (!q.getColumn(1).isNull()) e.operation_id = q.getColumn(1).getString();
    rows.push_back(std::move(e));
  }
  return rows;
}

}  // namespace

Result<void> VaultStore::exec(const char* sql) {
  return guarded([&]() -> Result<void> {
    db_->exec(sql);
    return ok();
  });
}

Result<std::optional<std::string>> VaultStore::meta_get(const std::string& key) {
  return guarded([&]() -> Result<std::optional<std::string>> {
    SQLite::Statement q(*db_, "SELECT value FROM meta WHERE key=?");
    q.bind(1, key);
    if (!q.executeStep()) return std::optional<std::string>();
    return std::optional<std::string>(q.getColumn(0).getString());
  });
}

Result<void> VaultStore::meta_set(const std::string& key, const std::string& value) {
  return guarded([&]() -> Result<void> {
    SQLite::Statement q(*db_,
                        "INSERT INTO meta(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET "
                        "value=excluded.value");
    q.bind(1, key);
    q.bind(2, value);
    q.exec();
    return ok();
  });
}

Result<std::string> VaultStore::current_owner() {
  TRY_ASSIGN(auto owner, meta_get("owner"));
  return owner.value_or(kGuest);
}

Result<std::vector<StoredEntry>> VaultStore::load_entries(const std::string& owner) {
  return guarded([&]() -> Result<std::vector<StoredEntry>> {
    SQLite::Statement q(
        *db_, "SELECT data,operation_id,base_revision FROM entries WHERE owner=? ORDER BY id");
    q.bind(1, owner);
    return read_rows(q);
  });
}

Result<std::vector<StoredEntry>> VaultStore::load_pending(const std::string& owner) {
  return guarded([&]() -> Result<std::vector<StoredEntry>> {
    SQLite::Statement q(*db_,
                        "SELECT data,operation_id,base_revision FROM entries WHERE owner=? AND "
                        "operation_id IS NOT NULL ORDER BY id LIMIT 5");
    q.bind(1, owner);
    return read_rows(q);
  });
}

Result<std::optional<StoredEntry>> VaultStore::load_entry(const std::string& owner,
                                                          const std::string& id) {
  return guarded([&]() -> Result<std::optional<StoredEntry>> {
    SQLite::Statement q(
        *db_, "SELECT data,operation_id,base_revision FROM entries WHERE owner=? AND id=?");
    q.bind(1, owner);
    q.bind(2, id);
    TRY_ASSIGN(auto rows, read_rows(q));
    if (rows.empty()) return std::optional<StoredEntry>();
    return std::optional<StoredEntry>(std::move(rows.front()));
  });
}

Result<void> VaultStore::upsert_entry(const std::string& owner, const Prompt& p,
                                      const std::optional<std::string>& operation_id,
                                      int64_t base_revision) {
  return guarded([&]() -> Result<void> {
    SQLite::Statement q(*db_,
                        "INSERT INTO entries(owner,id,data,operation_id,base_revision) "
                        "VALUES(?,?,?,?,?) ON CONFLICT(owner,id) DO UPDATE SET "
                        "data=excluded.data,operation_id=excluded.operation_id,base_revision="
                        "excluded.base_revision");
    q.bind(1, owner);
    q.bind(2, p.id);
    q.bind(3, write_prompt(p));
    if (operation_id) q.bind(4, *operation_id);
    else q.bind(4);
    q.bind(5, static_cast<int64_t>(base_revision));
    q.exec();
    return ok();
  });
}

Result<void> VaultStore::insert_new_entry(const std::string& owner, const Prompt& p,
                                          const std::string& operation_id) {
  return guarded([&]() -> Result<void> {
    SQLite::Statement q(*db_,
                        "INSERT INTO entries(owner,id,data,operation_id,base_revision) "
                        "VALUES(?,?,?,?,0)");
    q.bind(1, owner);
    q.bind(2, p.id);
    q.bind(3, write_prompt(p));
    q.bind(4, operation_id);
    q.exec();
    return ok();
  });
}

Result<void> VaultStore::delete_entry_row(const std::string& owner, const std::string& id) {
  return guarded([&]() -> Result<void> {
    SQLite::Statement q(*db_, "DELETE FROM entries WHERE owner=? AND id=?");
    q.bind(1, owner);
    q.bind(2, id);
    q.exec();
    return ok();
  });
}

Result<void> VaultStore::delete_owner_rows(const std::string& owner) {
  return guarded([&]() -> Result<void> {
    SQLite::Statement q(*db_, "DELETE FROM entries WHERE owner=?");
    q.bind(1, owner);
    q.exec();
    return ok();
  });
}

Result<void> VaultStore::delete_guest_rows() {
  return exec("DELETE FROM entries WHERE owner='guest'");
}

Result<VaultStore> open_store(const fs::path& data_dir) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return fail(ec.message());

  return guarded([&]() -> Result<VaultStore> {
    VaultStore store;
    store.data_dir_ = data_dir;
    const fs::path file = data_dir / "vault.sqlite3";
    store.db_ = std::make_unique<SQLite::Database>(
        file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 5000);
    // The version is read before the journal mode is set, because setting it rewrites the
    // file header, and a database from a newer version must be left exactly as it is.
    int version = store.db_->execAndGet("PRAGMA user_version").getInt();
    if (version > 1) return fail(kNewerSchemaText);
    store.db_->exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;");
    if (version == 0) {
      auto size = fs::file_size(file, ec);
      if (ec) return fail(ec.message());
      if (size != 0) {
        store.db_->exec("PRAGMA wal_checkpoint(FULL)");
        fs::copy_file(file, data_dir / "vault-before-migration.sqlite3",
                      fs::copy_options::overwrite_existing, ec);
        if (ec) return fail(ec.message());
      }
      store.db_->exec(kSchema);
    }
    return store;
  });
}

}  // namespace tessary
