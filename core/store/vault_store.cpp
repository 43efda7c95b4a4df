#include "core/store/vault_store.h"

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <system_error>

#include "core/platform/atomic_write.h"
#include "core/platform/disk_space.h"
#include "core/platform/file_system.h"
#include "core/platform/private_folder.h"
#include "core/store/entry_listing.h"
#include "core/store/vault_connection.h"

namespace tessary {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSchema =
    "BEGIN IMMEDIATE; CREATE TABLE IF NOT EXISTS entries(owner TEXT NOT NULL,id TEXT NOT "
    "NULL,data TEXT NOT NULL,operation_id TEXT,base_revision INTEGER NOT NULL,PRIMARY "
    "KEY(owner,id)); CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY,value TEXT NOT "
    "NULL); PRAGMA user_version=1; COMMIT;";

constexpr const char* kVaultFile = "vault.sqlite3";

// Too little room left for SQLite to grow a file or map its shared memory.
bool disk_full(const fs::path& dir) {
  const auto room = free_bytes(dir);
  return room && *room < 64 * 1024;
}

bool io_failure(const SQLite::Exception& e) {
  const int code = e.getErrorCode() & 0xff;
  return code == SQLITE_FULL || code == SQLITE_IOERR || code == SQLITE_CANTOPEN;
}

// Runs `body`, turning a database exception into its error text; a failure that came from
// a full disk says so ("disk I/O error" alone does not tell the user what to do).
template <class F>
auto guarded(const fs::path& dir, F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const SQLite::Exception& e) {
    if (io_failure(e) && disk_full(dir)) return fail(ErrorCode::DatabaseDiskFull, e.what());
    return fail(ErrorCode::DatabaseFailed, e.what());
  }
}

// Reads the current row of q (data, operation_id, base_revision, id); an undecodable one
// fails, unless `damaged` collects it (then nullopt).
Result<std::optional<StoredEntry>> read_row(SQLite::Statement& q,
                                            std::vector<DamagedRow>* damaged,
                                            int64_t rowid = 0) {
  auto data = q.getColumn(0);
  auto read = read_record(std::string_view(static_cast<const char*>(data.getBlob()),
                                           static_cast<size_t>(data.getBytes())));
  if (!read && damaged) {
    damaged->push_back({q.getColumn(3).getString(), read.error(), rowid});
    return std::optional<StoredEntry>();
  }
  TRY_ASSIGN(Prompt p, std::move(read));
  StoredEntry e{std::move(p), std::nullopt, q.getColumn(2).getInt64()};
  if (!q.getColumn(1).isNull()) e.operation_id = q.getColumn(1).getString();
  return std::optional<StoredEntry>(std::move(e));
}

// Reads the rows; an undecodable one fails the read, unless `damaged` collects it.
Result<std::vector<StoredEntry>> read_rows(SQLite::Statement& q,
                                           std::vector<DamagedRow>* damaged = nullptr) {
  std::vector<StoredEntry> rows;
  while (q.executeStep()) {
    TRY_ASSIGN(auto row, read_row(q, damaged));
    if (row) rows.push_back(std::move(*row));
  }
  return rows;
}

// Beyond this many rows written since the last look, reporting them one by one is worth
// less than starting over.
constexpr size_t kMaxListedWrites = 4096;

}  // namespace

std::optional<Error> damaged_rows_warning(const std::vector<DamagedRow>& damaged) {
  if (damaged.empty()) return std::nullopt;
  Error warning{ErrorCode::DamagedRows, {}};
  warning.values.push_back(std::to_string(damaged.size()));
  for (size_t i = 0; i < damaged.size() && i < 3; ++i) {
    warning.values.push_back(damaged[i].id);
    warning.values.push_back(damaged[i].error);
  }
  return warning;
}

VaultStore::VaultStore() = default;
VaultStore::VaultStore(VaultStore&&) noexcept = default;
VaultStore& VaultStore::operator=(VaultStore&&) noexcept = default;
VaultStore::~VaultStore() = default;

VaultConnection& connection_of(VaultStore& store) { return *store.connection_; }

Result<void> VaultStore::exec(const char* sql) {
  return guarded(data_dir_, [&]() -> Result<void> {
    connection_->db->exec(sql);
    return ok();
  });
}

Result<void> VaultStore::map_for_reading(int64_t bytes) {
  return exec(("PRAGMA mmap_size=" + std::to_string(bytes)).c_str());
}

Result<void> VaultStore::in_transaction(const std::function<Result<void>()>& change,
                                        OnFailure on_failure) {
  // The write lock from the start: a transaction that reads and then writes would otherwise
  // fail at once ("database is locked") when another process wrote in between.
  TRY_VOID(exec("BEGIN IMMEDIATE"));
  Result<void> changed = change();
  if (!changed && on_failure == OnFailure::RollBack) {
    (void)exec("ROLLBACK");
    return changed;
  }
  if (auto committed = exec("COMMIT"); !committed) {
    (void)exec("ROLLBACK");
    return changed ? committed : changed;
  }
  return changed;
}

bool VaultStore::transaction_open() const {
  return !sqlite3_get_autocommit(connection_->db->getHandle());
}

Result<void> VaultStore::copy_to(const std::filesystem::path& target) {
  return guarded(data_dir_, [&]() -> Result<void> {
    SQLite::Database destination(target.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    SQLite::Backup backup(destination, "main", *connection_->db, "main");
    for (;;) {
      const int step = backup.executeStep(100);
      if (step == SQLITE_DONE) return ok();
      if (step == SQLITE_BUSY || step == SQLITE_LOCKED) return fail(sqlite3_errstr(step));
    }
  });
}

Result<std::optional<std::string>> VaultStore::meta_get(const std::string& key) {
  return guarded(data_dir_, [&]() -> Result<std::optional<std::string>> {
    SQLite::Statement q(*connection_->db, "SELECT value FROM meta WHERE key=?");
    q.bind(1, key);
    if (!q.executeStep()) return std::optional<std::string>();
    return std::optional<std::string>(q.getColumn(0).getString());
  });
}

Result<void> VaultStore::meta_set(const std::string& key, const std::string& value) {
  return guarded(data_dir_, [&]() -> Result<void> {
    SQLite::Statement q(*connection_->db,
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
  return guarded(data_dir_, [&]() -> Result<std::vector<StoredEntry>> {
    SQLite::Statement q(
        *connection_->db,
        "SELECT data,operation_id,base_revision FROM entries WHERE owner=? ORDER BY id");
    q.bind(1, owner);
    return read_rows(q);
  });
}

Result<std::vector<StoredEntry>> VaultStore::load_entries(const std::string& owner,
                                                          std::vector<DamagedRow>& damaged) {
  return guarded(data_dir_, [&]() -> Result<std::vector<StoredEntry>> {
    SQLite::Statement q(*connection_->db,
                        "SELECT data,operation_id,base_revision,id FROM entries WHERE owner=? "
                        "ORDER BY id");
    q.bind(1, owner);
    return read_rows(q, &damaged);
  });
}

Result<std::vector<VaultStore::RowRef>> VaultStore::list_rows(const std::string& owner) {
  return guarded(data_dir_, [&]() -> Result<std::vector<RowRef>> {
    SQLite::Statement q(*connection_->db, "SELECT rowid,id FROM entries WHERE owner=? ORDER BY id");
    q.bind(1, owner);
    std::vector<RowRef> rows;
    while (q.executeStep()) rows.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getString()});
    return rows;
  });
}

Result<int64_t> VaultStore::count_live_rows(const std::string& owner) {
  return guarded(data_dir_, [&]() -> Result<int64_t> {
    SQLite::Statement q(*connection_->db,
                        "SELECT count(*) FROM entries WHERE owner=? AND json_valid(data) AND "
                        "json_extract(data,'$.purged_at') IS NULL");
    q.bind(1, owner);
    q.executeStep();
    return q.getColumn(0).getInt64();
  });
}

Result<std::vector<VaultStore::LoadedRow>> VaultStore::load_rows(const std::string& owner,
                                                                 std::vector<DamagedRow>& damaged) {
  std::vector<LoadedRow> rows;
  TRY_VOID(for_each_row(owner, damaged, [&](LoadedRow&& row) { rows.push_back(std::move(row)); }));
  return rows;
}

Result<void> VaultStore::for_each_row(const std::string& owner, std::vector<DamagedRow>& damaged,
                                      const std::function<void(LoadedRow&&)>& each) {
  return guarded(data_dir_, [&]() -> Result<void> {
    SQLite::Statement q(*connection_->db,
                        "SELECT data,operation_id,base_revision,id,rowid FROM entries WHERE "
                        "owner=? ORDER BY id");
    q.bind(1, owner);
    while (q.executeStep()) {
      TRY_ASSIGN(auto row, read_row(q, &damaged, q.getColumn(4).getInt64()));
      if (row) each({q.getColumn(4).getInt64(), q.getColumn(3).getString(), std::move(*row)});
    }
    return ok();
  });
}

Result<VaultStore::RowsRead> VaultStore::for_each_row_after(
    const std::string& owner, const std::string& after, int64_t limit,
    std::vector<DamagedRow>& damaged, const std::function<void(LoadedRow&&)>& each) {
  return guarded(data_dir_, [&]() -> Result<RowsRead> {
    SQLite::Statement q(*connection_->db,
                        "SELECT data,operation_id,base_revision,id,rowid FROM entries WHERE "
                        "owner=? AND id>? ORDER BY id LIMIT ?");
    q.bind(1, owner);
    q.bind(2, after);
    q.bind(3, static_cast<int64_t>(limit));
    RowsRead read;
    while (q.executeStep()) {
      ++read.rows;
      read.last_id = q.getColumn(3).getString();
      TRY_ASSIGN(auto row, read_row(q, &damaged, q.getColumn(4).getInt64()));
      if (row) each({q.getColumn(4).getInt64(), read.last_id, std::move(*row)});
    }
    return read;
  });
}

Result<std::optional<StoredEntry>> VaultStore::load_row(int64_t rowid, const std::string& owner,
                                                        std::vector<DamagedRow>& damaged) {
  return guarded(data_dir_, [&]() -> Result<std::optional<StoredEntry>> {
    SQLite::Statement q(*connection_->db,
                        "SELECT data,operation_id,base_revision,id FROM entries WHERE rowid=? "
                        "AND owner=?");
    q.bind(1, static_cast<int64_t>(rowid));
    q.bind(2, owner);
    if (!q.executeStep()) return std::optional<StoredEntry>();
    return read_row(q, &damaged, rowid);
  });
}

Result<VaultStore::ChangedRows> VaultStore::take_changed_rows() {
  return guarded(data_dir_, [&]() -> Result<ChangedRows> {
    VaultConnection::RowWrites& w = connection_->writes;
    const int64_t version = connection_->db->execAndGet("PRAGMA data_version").getInt64();
    ChangedRows changed;
    changed.all = !w.seen || w.overflowed || version != w.data_version;
    if (!changed.all) changed.rowids = std::move(w.rowids);
    w.rowids.clear();
    w.overflowed = false;
    w.seen = true;
    w.data_version = version;
    return changed;
  });
}

Result<std::vector<StoredEntry>> VaultStore::load_pending(const std::string& owner) {
  return guarded(data_dir_, [&]() -> Result<std::vector<StoredEntry>> {
    SQLite::Statement q(*connection_->db,
                        "SELECT data,operation_id,base_revision FROM entries WHERE owner=? AND "
                        "operation_id IS NOT NULL ORDER BY id LIMIT 5");
    q.bind(1, owner);
    return read_rows(q);
  });
}

Result<std::optional<StoredEntry>> VaultStore::load_entry(const std::string& owner,
                                                          const std::string& id) {
  return guarded(data_dir_, [&]() -> Result<std::optional<StoredEntry>> {
    SQLite::Statement q(
        *connection_->db,
        "SELECT data,operation_id,base_revision FROM entries WHERE owner=? AND id=?");
    q.bind(1, owner);
    q.bind(2, id);
    TRY_ASSIGN(auto rows, read_rows(q));
    if (rows.empty()) return std::optional<StoredEntry>();
    return std::optional<StoredEntry>(std::move(rows.front()));
  });
}

Result<std::optional<StoredEntry>> VaultStore::load_entry(const std::string& owner,
                                                          const std::string& id,
                                                          std::vector<DamagedRow>& damaged) {
  return guarded(data_dir_, [&]() -> Result<std::optional<StoredEntry>> {
    SQLite::Statement q(*connection_->db,
                        "SELECT data,operation_id,base_revision,id,rowid FROM entries WHERE "
                        "owner=? AND id=?");
    q.bind(1, owner);
    q.bind(2, id);
    if (!q.executeStep()) return std::optional<StoredEntry>();
    return read_row(q, &damaged, q.getColumn(4).getInt64());
  });
}

Result<void> VaultStore::upsert_entry(const std::string& owner, const Prompt& p,
                                      const std::optional<std::string>& operation_id,
                                      int64_t base_revision) {
  return guarded(data_dir_, [&]() -> Result<void> {
    SQLite::Statement q(*connection_->db,
                        "INSERT INTO entries(owner,id,data,operation_id,base_revision) "
                        "VALUES(?,?,?,?,?) ON CONFLICT(owner,id) DO UPDATE SET "
                        "data=excluded.data,operation_id=excluded.operation_id,base_revision="
                        "excluded.base_revision");
    q.bind(1, owner);
    q.bind(2, p.id);
    q.bind(3, write_record(p));
    if (operation_id)
      q.bind(4, *operation_id);
    else
      q.bind(4);
    q.bind(5, static_cast<int64_t>(base_revision));
    q.exec();
    return ok();
  });
}

Result<void> VaultStore::insert_new_entry(const std::string& owner, const Prompt& p,
                                          const std::string& operation_id) {
  return guarded(data_dir_, [&]() -> Result<void> {
    SQLite::Statement q(*connection_->db,
                        "INSERT INTO entries(owner,id,data,operation_id,base_revision) "
                        "VALUES(?,?,?,?,0)");
    q.bind(1, owner);
    q.bind(2, p.id);
    q.bind(3, write_record(p));
    q.bind(4, operation_id);
    q.exec();
    return ok();
  });
}

Result<void> VaultStore::delete_entry_row(const std::string& owner, const std::string& id) {
  return guarded(data_dir_, [&]() -> Result<void> {
    SQLite::Statement q(*connection_->db, "DELETE FROM entries WHERE owner=? AND id=?");
    q.bind(1, owner);
    q.bind(2, id);
    q.exec();
    return ok();
  });
}

Result<void> VaultStore::delete_owner_rows(const std::string& owner) {
  return guarded(data_dir_, [&]() -> Result<void> {
    SQLite::Statement q(*connection_->db, "DELETE FROM entries WHERE owner=?");
    q.bind(1, owner);
    q.exec();
    return ok();
  });
}

Result<void> VaultStore::delete_guest_rows() {
  return exec("DELETE FROM entries WHERE owner='guest'");
}

namespace {

// Opens the database. When SQLite cannot create its shared-memory file because the disk
// is full, the connection keeps that index in its own memory instead (exclusive locking
// mode): reading, exporting and backing up elsewhere go on working.
std::unique_ptr<SQLite::Database> open_connection(const fs::path& file, int flags) {
  auto db = std::make_unique<SQLite::Database>(file.string(), flags, 5000);
  try {
    db->execAndGet("SELECT count(*) FROM sqlite_master");
  } catch (const SQLite::Exception& e) {
    if (!io_failure(e) || !disk_full(file.parent_path())) throw;
    // Only a read-write connection may keep the index in memory; it changes nothing unless
    // asked to write.
    db.reset();
    db = std::make_unique<SQLite::Database>(file.string(), SQLite::OPEN_READWRITE, 5000);
    db->exec("PRAGMA locking_mode=EXCLUSIVE");
  }
  return db;
}

// A vault, or a database the migration can make one of (tables it would create, when
// present, must already have their columns): anything else is refused before a single
// byte of it changes (setting the journal mode alone rewrites the header).
Result<void> check_is_vault(const fs::path& file) {
  try {
    auto db = open_connection(file, SQLite::OPEN_READONLY);
    const int version = db->execAndGet("PRAGMA user_version").getInt();
    if (version > 1) return fail(ErrorCode::NewerSchema);
    SQLite::Statement tables(*db, "SELECT name FROM sqlite_master WHERE type='table'");
    bool has_entries = false, has_meta = false;
    while (tables.executeStep()) {
      const std::string name = tables.getColumn(0).getString();
      has_entries |= name == "entries";
      has_meta |= name == "meta";
    }
    // Preparing the statements checks that every column the program uses is there.
    if (version == 1 || has_entries)
      (void)SQLite::Statement(*db, "SELECT owner,id,data,operation_id,base_revision FROM entries");
    if (version == 1 || has_meta) (void)SQLite::Statement(*db, "SELECT key,value FROM meta");
  } catch (const SQLite::Exception& e) {
    return fail(ErrorCode::NotAVault, e.what());
  }
  return ok();
}

// Files of older versions were readable by every local user. Folders keep their modes: the
// data folder may be one the user shares with other things (prepare_data_folder).
void narrow_modes(const fs::path& data_dir) {
  FileSystem& files = file_system();
  for (const char* name : {"vault.sqlite3", "vault.sqlite3-wal", "vault.sqlite3-shm",
                           "vault-before-migration.sqlite3", "vault-before-update.sqlite3"}) {
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(data_dir / name, ec)))
      (void)files.set_mode(data_dir / name, kPrivateFileMode);
  }
}

// An empty file with the user-only mode, so that SQLite's -wal and -shm, which take the
// database file's mode, are private too.
Result<void> create_private_file(const fs::path& file) {
  auto created = file_system().create_new(file, kPrivateFileMode);
  if (!created) {
    std::error_code ec;
    if (fs::exists(file, ec)) return ok();  // another process was quicker
    return created.take_error();
  }
  return (*created)->close();
}

// Copies the database through SQLite itself: opening and closing the file in this process
// by other means would drop every lock SQLite holds on it (POSIX locks belong to the
// process), and another process would then delete the write-ahead log under our feet.
Result<void> copy_database_privately(SQLite::Database& from, const fs::path& to) {
  FileSystem& files = file_system();
  const fs::path temporary = temporary_path_for(to);
  TRY_ASSIGN(auto created, files.create_new(temporary, kPrivateFileMode));
  TRY_VOID(created->close());
  Result<void> r;
  try {
    SQLite::Database copy(temporary.string(), SQLite::OPEN_READWRITE);
    SQLite::Backup(copy, "main", from, "main").executeStep(-1);
  } catch (const SQLite::Exception& e) {
    r = fail(ErrorCode::DatabaseFailed, e.what());
  }
  if (r) r = files.rename(temporary, to);
  if (!r) {
    (void)files.remove(temporary);
    return r;
  }
  return files.sync_dir(to.parent_path());
}

}  // namespace

Result<VaultStore> open_store(const fs::path& data_dir) {
  TRY_VOID(prepare_data_folder(data_dir));
  const fs::path file = data_dir / kVaultFile;
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    TRY_VOID(create_private_file(file));
  } else if (fs::file_size(file, ec) > 0) {
    auto checked = guarded(data_dir, [&] { return check_is_vault(file); });
    if (!checked) return checked.take_error();
  }
  narrow_modes(data_dir);

  return guarded(data_dir, [&]() -> Result<VaultStore> {
    VaultStore store;
    store.data_dir_ = data_dir;
    store.connection_ = std::make_unique<VaultConnection>(
        open_connection(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE));
    SQLite::Database& db = *store.connection_->db;
    sqlite3_update_hook(
        db.getHandle(),
        [](void* to, int, const char*, const char* table, sqlite3_int64 rowid) {
          auto& w = *static_cast<VaultConnection::RowWrites*>(to);
          if (std::string_view(table) != "entries" || w.overflowed) return;
          if (w.rowids.size() >= kMaxListedWrites) {
            w.overflowed = true;
            w.rowids.clear();
            return;
          }
          w.rowids.push_back(rowid);
        },
        &store.connection_->writes);
    // The version is read before the journal mode is set, because setting it rewrites the
    // file header, and a database from a newer version must be left exactly as it is.
    int version = db.execAndGet("PRAGMA user_version").getInt();
    if (version > 1) return fail(ErrorCode::NewerSchema);
    db.exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;");
    if (version == 0) {
      auto size = fs::file_size(file, ec);
      if (ec) return fail(ec.message());
      if (size != 0) {
        db.exec("PRAGMA wal_checkpoint(FULL)");
        TRY_VOID(copy_database_privately(db, data_dir / "vault-before-migration.sqlite3"));
      }
      db.exec(kSchema);
    }
    // The listing answers the first screen before the library is read; a vault that
    // cannot be written goes without it.
    (void)prepare_entry_listing(store);
    return store;
  });
}

}  // namespace tessary
