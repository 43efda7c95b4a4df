// The embedded default: one SQLite file in WAL mode, a few connections shared by the
// workers. Writes take the database's write lock at their start (BEGIN IMMEDIATE), so the
// per-account revision counter is read and raised by one writer at a time.
//
// The WAL and its shared-memory index are kept when the last connection closes (they are
// checkpointed first, so the main file alone is still a whole copy): opening a database in
// WAL mode needs the 32 KiB index, and a restart on a full disk could not even read without
// it.

#include <SQLiteCpp/SQLiteCpp.h>
#include <SQLiteCpp/VariadicBind.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>

#include "server/connection_pool.h"
#include "server/credentials.h"
#include "server/sqlite_file.h"
#include "server/storage.h"

namespace tessary::server {

namespace {

constexpr int kSchemaVersion = 5;
constexpr size_t kConnections = 4;

// Run for every database below the current version, new or old, hence IF NOT EXISTS throughout. A
// column added to a table here would not reach a database that already has that table. A new
// database runs kSchema4 after this, so the columns which that script adds must not be listed
// here, or its ALTER TABLE would fail on a duplicate.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  disabled INTEGER NOT NULL DEFAULT 0,
  revision INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS sign_in_tokens (
  hash TEXT PRIMARY KEY,
  account TEXT NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  hash TEXT PRIMARY KEY,
  account TEXT NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_by_account ON sessions(account);
CREATE TABLE IF NOT EXISTS records (
  account TEXT NOT NULL,
  id TEXT NOT NULL,
  revision INTEGER NOT NULL,
  last_operation TEXT NOT NULL,
  data TEXT NOT NULL,
  PRIMARY KEY (account, id)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS operations (
  account TEXT NOT NULL,
  entry_id TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  answer TEXT NOT NULL,
  applied_at INTEGER NOT NULL,
  PRIMARY KEY (account, entry_id, operation_id)
);
CREATE INDEX IF NOT EXISTS operations_by_age ON operations(account, applied_at);
CREATE TABLE IF NOT EXISTS trash_times (
  account TEXT NOT NULL,
  id TEXT NOT NULL,
  trashed_at INTEGER NOT NULL,
  PRIMARY KEY (account, id)
) WITHOUT ROWID;
)sql";

// Version 4: sign-in tokens carry the program's challenge, attempts are counted in the
// database, and each account's usage is kept beside its records (counted once here from
// the records already stored).
constexpr const char* kSchema4 = R"sql(
ALTER TABLE sign_in_tokens ADD COLUMN challenge TEXT NOT NULL DEFAULT '';
CREATE INDEX IF NOT EXISTS sign_in_tokens_by_account ON sign_in_tokens(account);
CREATE TABLE IF NOT EXISTS attempts (
  key TEXT NOT NULL,
  at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS attempts_by_key ON attempts(key, at);
ALTER TABLE records ADD COLUMN purged INTEGER NOT NULL DEFAULT 0;
UPDATE records SET purged = 1 WHERE json_extract(data, '$.purged_at') IS NOT NULL;
CREATE TABLE IF NOT EXISTS account_usage (
  account TEXT PRIMARY KEY,
  records INTEGER NOT NULL,
  bytes INTEGER NOT NULL
) WITHOUT ROWID;
INSERT INTO account_usage (account, records, bytes)
  SELECT account, sum(purged = 0), sum(length(CAST(data AS BLOB))) FROM records GROUP BY account;
)sql";

// Wall-clock time, used as the floor for the revision counters.
int64_t now_microseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// SQLite's extended result codes keep the primary code in their low byte, so the mask makes them
// match too.
bool disk_full(const SQLite::Exception& e) { return (e.getErrorCode() & 0xff) == SQLITE_FULL; }

// Ends the connection's open transaction, if any; SQLite may already have rolled it back
// itself (after SQLITE_FULL, for one).
void roll_back(SQLite::Database& db) {
  // Autocommit is on when no transaction is open, and a ROLLBACK would then be an error of its
  // own.
  if (sqlite3_get_autocommit(db.getHandle())) return;
  try {
    // Errors are swallowed because this runs in a destructor and in a catch block: thrown from the
    // first during unwinding it would end the process, and from the second it would hide the
    // original error.
    db.exec("ROLLBACK");
  } catch (const SQLite::Exception&) {
  }
}

// Both callers must select id, email, password_hash and disabled in this order, as the columns are
// read by position. No row is an empty answer and not an error.
std::optional<Account> account_from(SQLite::Statement& q) {
  if (!q.executeStep()) return std::nullopt;
  return Account{q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                 q.getColumn(3).getInt() != 0};
}

// A write transaction (BEGIN IMMEDIATE) rolled back unless committed.
class Transaction {
 public:
  // Takes the write lock at once, waiting up to the busy timeout. What the transaction reads
  // afterwards cannot be changed by another writer before it commits. If this throws, no
  // transaction was opened and the destructor does not run.
  explicit Transaction(SQLite::Database& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (!committed_) roll_back(db_);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    // The flag is set after COMMIT has succeeded, so a COMMIT that throws still leads to a
    // rollback in the destructor.
    db_.exec("COMMIT");
    committed_ = true;
  }

 private:
  SQLite::Database& db_;
  bool committed_ = false;
};

// Commits on the connection skip the fsync while it lives: for data a crash may lose.
class Unsynced {
 public:
  // SQLite does not let this setting change inside a transaction, so an Unsynced has to be created
  // before the Transaction it serves and destroyed after it.
  explicit Unsynced(SQLite::Database& db) : db_(db) { db_.exec("PRAGMA synchronous = NORMAL"); }
  ~Unsynced() {
    try {
      // The connection goes back to the pool, and its next user may be a push that counts on the
      // fsync.
      db_.exec("PRAGMA synchronous = FULL");
    } catch (const SQLite::Exception&) {
    }
  }
  Unsynced(const Unsynced&) = delete;
  Unsynced& operator=(const Unsynced&) = delete;

 private:
  SQLite::Database& db_;
};

class SqliteStorage;

// The view of one account's data that in_record_transaction() hands to its callback. It neither
// begins nor ends the transaction, and it must not outlive the callback, since it holds a
// reference to the borrowed connection. Each statement is limited to account_. Database exceptions
// are not caught here: they pass through the callback to in_record_transaction(), which rolls
// back.
class SqliteRecordTransaction : public RecordTransaction {
 public:
  SqliteRecordTransaction(SQLite::Database& db, std::string account)
      : db_(db), account_(std::move(account)) {}

  // An unknown id gives an empty optional, not an error. A purged record still has its row and is
  // returned with the flag set.
  Result<std::optional<ServerRecord>> load(const std::string& id) override {
    SQLite::Statement q(db_,
                        "SELECT data, revision, last_operation, purged FROM records "
                        "WHERE account = ? AND id = ?");
    SQLite::bind(q, account_, id);
    if (!q.executeStep()) return std::optional<ServerRecord>();
    return std::optional<ServerRecord>(
        ServerRecord{id, q.getColumn(0).getString(), q.getColumn(1).getInt64(),
                     q.getColumn(2).getString(), q.getColumn(3).getInt() != 0});
  }

  // One statement raises the counter and answers the new value: 41 in the table becomes 42, and 42
  // is returned. If the transaction is rolled back, the raise goes with it. No row means that the
  // account does not exist.
  Result<int64_t> next_revision() override {
    SQLite::Statement q(db_,
                        "UPDATE accounts SET revision = revision + 1 WHERE id = ? "
                        "RETURNING revision");
    q.bind(1, account_);
    if (!q.executeStep()) return fail("账号不存在");
    return q.getColumn(0).getInt64();
  }

  // Stores the record and keeps account_usage in step by adding the difference from the row it
  // replaces. Purged records do not count as records, but their bytes do. Replacing a live record
  // of 100 bytes with a purged one of 40 gives records 0 - 1 = -1 and bytes 40 - 100 = -60; a new
  // live record gives +1 and its full size.
  Result<void> put(const ServerRecord& r) override {
    int64_t records = r.purged ? 0 : 1;
    int64_t bytes = static_cast<int64_t>(r.data.size());
    // Has to run before the upsert, which overwrites the old values. The cast makes length() count
    // bytes, as data.size() does; on TEXT it would count characters, and a Chinese character is
    // one character but three bytes in UTF-8.
    SQLite::Statement before(db_,
                             "SELECT purged, length(CAST(data AS BLOB)) FROM records "
                             "WHERE account = ? AND id = ?");
    SQLite::bind(before, account_, r.id);
    if (before.executeStep()) {
      records -= before.getColumn(0).getInt() != 0 ? 0 : 1;
      bytes -= before.getColumn(1).getInt64();
    }
    SQLite::Statement q(db_,
                        "INSERT INTO records (account, id, revision, last_operation, data, purged) "
                        "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (account, id) DO UPDATE SET "
                        "revision = excluded.revision, last_operation = excluded.last_operation, "
                        "data = excluded.data, purged = excluded.purged");
    SQLite::bind(q, account_, r.id, r.revision, r.last_operation, r.data, r.purged ? 1 : 0);
    q.exec();
    // The first record of an account inserts the differences themselves, which are then the
    // totals; later ones are added to the row. This must count as kSchema4 does, or upgraded and
    // new databases would disagree.
    SQLite::Statement usage(db_,
                            "INSERT INTO account_usage (account, records, bytes) VALUES (?, ?, ?) "
                            "ON CONFLICT (account) DO UPDATE SET "
                            "records = records + excluded.records, bytes = bytes + excluded.bytes");
    SQLite::bind(usage, account_, records, bytes);
    usage.exec();
    return ok();
  }

  Result<Usage> usage() override {
    SQLite::Statement q(db_, "SELECT records, bytes FROM account_usage WHERE account = ?");
    q.bind(1, account_);
    // An account gets its usage row with its first record, so a missing row is no failure.
    if (!q.executeStep()) return Usage{};
    return Usage{q.getColumn(0).getInt64(), q.getColumn(1).getInt64()};
  }

  // Empty when this operation on this entry was not remembered, or when forget_operations() has
  // dropped it since.
  Result<std::optional<std::string>> remembered_answer(const std::string& id,
                                                       const std::string& operation) override {
    SQLite::Statement q(db_,
                        "SELECT answer FROM operations "
                        "WHERE account = ? AND entry_id = ? AND operation_id = ?");
    SQLite::bind(q, account_, id, operation);
    if (!q.executeStep()) return std::optional<std::string>();
    return std::optional<std::string>(q.getColumn(0).getString());
  }

  // The first answer stands: remembering the same operation on the same entry again changes
  // nothing and still succeeds.
  Result<void> remember(const std::string& id, const std::string& operation,
                        const std::string& answer, int64_t applied_at) override {
    SQLite::Statement q(db_,
                        "INSERT INTO operations (account, entry_id, operation_id, answer, "
                        "applied_at) VALUES (?, ?, ?, ?, ?) ON CONFLICT DO NOTHING");
    SQLite::bind(q, account_, id, operation, answer, applied_at);
    q.exec();
    return ok();
  }

  // Drops operations by age, then by number. OFFSET skips the `keep` newest and picks the time of
  // the next one, and everything up to that time goes: with keep 2 and times 50, 40, 30, 20 it
  // picks 30 and leaves 50 and 40. Equal times go together, so with 50, 40, 40, 20 just 50 is
  // left. With no more than `keep` rows the subquery is NULL and nothing is deleted.
  Result<void> forget_operations(int64_t before, size_t keep) override {
    SQLite::Statement old(db_, "DELETE FROM operations WHERE account = ? AND applied_at < ?");
    SQLite::bind(old, account_, before);
    old.exec();
    // Both walk the (account, applied_at) index only: the second reads `keep` entries.
    SQLite::Statement excess(db_,
                             "DELETE FROM operations WHERE account = ?1 AND applied_at <= "
                             "(SELECT applied_at FROM operations WHERE account = ?1 "
                             "ORDER BY applied_at DESC LIMIT 1 OFFSET ?2)");
    SQLite::bind(excess, account_, static_cast<int64_t>(keep));
    excess.exec();
    return ok();
  }

  Result<std::optional<int64_t>> trashed_at(const std::string& id) override {
    SQLite::Statement q(db_, "SELECT trashed_at FROM trash_times WHERE account = ? AND id = ?");
    SQLite::bind(q, account_, id);
    if (!q.executeStep()) return std::optional<int64_t>();
    return std::optional<int64_t>(q.getColumn(0).getInt64());
  }

  // An empty `at` removes the row, so trashed_at() then answers empty; a time replaces the one
  // stored before.
  Result<void> set_trashed_at(const std::string& id, std::optional<int64_t> at) override {
    if (!at) {
      SQLite::Statement q(db_, "DELETE FROM trash_times WHERE account = ? AND id = ?");
      SQLite::bind(q, account_, id);
      q.exec();
      return ok();
    }
    SQLite::Statement q(db_,
                        "INSERT INTO trash_times (account, id, trashed_at) VALUES (?, ?, ?) "
                        "ON CONFLICT (account, id) DO UPDATE SET trashed_at = excluded.trashed_at");
    SQLite::bind(q, account_, id, *at);
    q.exec();
    return ok();
  }

 private:
  SQLite::Database& db_;
  std::string account_;
};

// Methods run through with_db(), which lends a pooled connection and turns exceptions into error
// results. Single statements commit by themselves; work that must hold together uses an explicit
// transaction.
class SqliteStorage : public Storage {
 public:
  // Exceptions thrown here, from a failed open to a refused schema version, are caught in
  // open_sqlite_storage().
  SqliteStorage(const std::filesystem::path& file, const StartWarning& warn) {
    for (size_t i = 0; i < kConnections; ++i) {
      // NOMUTEX drops SQLite's own lock around the connection, so a connection may be used by one
      // thread at a time; the pool's lending provides that.
      auto db = std::make_unique<SQLite::Database>(
          file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX);
      // Ten seconds of waiting for a lock held by another connection or process, where SQLite
      // would otherwise fail at once. It is set first so that the statements below wait as well.
      db->setBusyTimeout(10000);
      int persist = 1;
      sqlite3_file_control(db->getHandle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
      // The WAL is emptied when it starts over and at the last close, so that no stale
      // frames wait beside a main file copied back from a backup.
      db->exec("PRAGMA journal_size_limit = 0");
      db->exec("PRAGMA journal_mode = WAL");  // writes nothing when it already is
      // A push is acknowledged only once its commit is on the disk (an fsync of the WAL per
      // commit): a device forgets what the service acknowledged, so a power cut must not
      // take it back. NORMAL would survive only a crash of the process.
      db->exec("PRAGMA synchronous = FULL");
      db->exec("PRAGMA foreign_keys = ON");
      // The schema is brought up to date on the first connection, before the others are opened.
      if (i == 0) migrate(*db);
      connections_.add(std::move(db));
    }
    // A failure here does not stop the start, since reading needs no raised counter;
    // in_record_transaction() tries again before it lets a push write.
    if (auto raised = raise_revisions(); !raised) {
      if (raised.error() == kStorageFullText)
        warn(
            "tessary-server: the disk is full (database or disk is full): pushes and "
            "sign-ins are refused until there is room again; pulls keep working");
      else
        warn("tessary-server: the revision counters could not be raised at start (" +
             raised.error() + "); pushes are refused until that write succeeds");
    }
  }

  // A taken email makes the insert do nothing, and zero changed rows is how that is told apart
  // from success. A repeated id is not covered by the conflict clause and comes back as a database
  // error.
  Result<void> add_account(const Account& a) override {
    return with_db([&](SQLite::Database& db) -> Result<void> {
      SQLite::Statement q(db,
                          "INSERT INTO accounts (id, email, password_hash, disabled) "
                          "VALUES (?, ?, ?, ?) ON CONFLICT (email) DO NOTHING");
      SQLite::bind(q, a.id, a.email, a.password_hash, a.disabled ? 1 : 0);
      if (q.exec() == 0) return fail(kEmailTakenText);
      return ok();
    });
  }

  Result<std::optional<Account>> account_by_email(const std::string& email) override {
    return with_db([&](SQLite::Database& db) -> Result<std::optional<Account>> {
      SQLite::Statement q(
          db, "SELECT id, email, password_hash, disabled FROM accounts WHERE email = ?");
      q.bind(1, email);
      return account_from(q);
    });
  }

  Result<std::optional<Account>> account_by_id(const std::string& id) override {
    return with_db([&](SQLite::Database& db) -> Result<std::optional<Account>> {
      SQLite::Statement q(db,
                          "SELECT id, email, password_hash, disabled FROM accounts WHERE id = ?");
      q.bind(1, id);
      return account_from(q);
    });
  }

  // Replaces just the hash. Sessions and sign-in tokens stay valid until end_sessions() and
  // end_sign_in_tokens() are called.
  Result<void> set_password(const std::string& account, const std::string& hash) override {
    return update("UPDATE accounts SET password_hash = ? WHERE id = ?", hash, account);
  }

  // Sessions stay in the table: session_account() refuses them while the account is disabled, and
  // unexpired ones work again once it is enabled.
  Result<void> set_disabled(const std::string& account, bool disabled) override {
    return update("UPDATE accounts SET disabled = ? WHERE id = ?", disabled ? 1 : 0, account);
  }

  Result<void> add_sign_in_token(const std::string& hash, const std::string& account,
                                 int64_t expires_at, const std::string& challenge) override {
    return with_db([&](SQLite::Database& db) -> Result<void> {
      SQLite::Statement purge(db, "DELETE FROM sign_in_tokens WHERE expires_at < ?");
      // No clock is passed in, so the clean-up goes by the new token's expiry: if that is 10,000,
      // tokens that expired before 6,400 are removed.
      purge.bind(1, expires_at - 3600);
      purge.exec();
      SQLite::Statement q(db,
                          "INSERT INTO sign_in_tokens (hash, account, expires_at, challenge) "
                          "VALUES (?, ?, ?, ?)");
      SQLite::bind(q, hash, account, expires_at, challenge);
      q.exec();
      return ok();
    });
  }

  Result<std::optional<SignInToken>> take_sign_in_token(const std::string& hash,
                                                        int64_t now) override {
    return with_db([&](SQLite::Database& db) -> Result<std::optional<SignInToken>> {
      // One statement removes and answers, so a token can be taken once only.
      SQLite::Statement q(db,
                          "DELETE FROM sign_in_tokens WHERE hash = ? "
                          "RETURNING account, expires_at, challenge");
      q.bind(1, hash);
      if (!q.executeStep()) return std::optional<SignInToken>();
      SignInToken token{q.getColumn(0).getString(), q.getColumn(2).getString()};
      // The columns are read before the loop below, as they are gone once the statement steps on.
      int64_t expires = q.getColumn(1).getInt64();
      // Stepping to the end completes the statement, and with it the commit of the removal, before
      // an answer is given.
      while (q.executeStep()) {
      }
      // An expired token has been removed by now and is answered like an unknown one. A token that
      // expires at 1000 is still good at 1000 and not at 1001.
      if (expires < now) return std::optional<SignInToken>();
      return std::optional<SignInToken>(std::move(token));
    });
  }

  Result<void> end_sign_in_tokens(const std::string& account) override {
    return update("DELETE FROM sign_in_tokens WHERE account = ?", account);
  }

  Result<void> add_session(const std::string& hash, const std::string& account,
                           int64_t expires_at) override {
    return update("INSERT INTO sessions (hash, account, expires_at) VALUES (?, ?, ?)", hash,
                  account, expires_at);
  }

  // The join checks the account on each lookup, so disabling it takes effect at once for sessions
  // already handed out. Unknown, expired and disabled all give the same empty answer.
  Result<std::optional<std::string>> session_account(const std::string& hash,
                                                     int64_t now) override {
    return with_db([&](SQLite::Database& db) -> Result<std::optional<std::string>> {
      SQLite::Statement q(db,
                          "SELECT s.account FROM sessions s JOIN accounts a ON a.id = s.account "
                          "WHERE s.hash = ? AND s.expires_at >= ? AND a.disabled = 0");
      SQLite::bind(q, hash, now);
      if (!q.executeStep()) return std::optional<std::string>();
      return std::optional<std::string>(q.getColumn(0).getString());
    });
  }

  Result<void> end_session(const std::string& hash) override {
    return update("DELETE FROM sessions WHERE hash = ?", hash);
  }

  Result<void> end_sessions(const std::string& account) override {
    return update("DELETE FROM sessions WHERE account = ?", account);
  }

  // One transaction means one commit for the three deletions. The comparisons follow the readers:
  // a session is still good at its expiry, hence <, while an attempt made at 100 with a window of
  // 60 no longer counts at 160, hence <=.
  Result<void> purge_expired(int64_t now) override {
    return with_db([&](SQLite::Database& db) -> Result<void> {
      Transaction txn(db);
      for (const char* sql : {"DELETE FROM sessions WHERE expires_at < ?",
                              "DELETE FROM sign_in_tokens WHERE expires_at < ?",
                              "DELETE FROM attempts WHERE expires_at <= ?"}) {
        SQLite::Statement q(db, sql);
        q.bind(1, now);
        q.exec();
      }
      txn.commit();
      return ok();
    });
  }

  // Answers the number of attempts in the window, this one included. With a window of 60 at time
  // 1000, an attempt at 940 is dropped, one at 950 stays, and the answer is 2. The write lock
  // covers adding and counting, so two calls at once cannot both get the same count.
  Result<int64_t> count_attempt(const std::string& key, int64_t now,
                                int64_t window_seconds) override {
    return with_db([&](SQLite::Database& db) -> Result<int64_t> {
      // Without the fsync of a full commit; the next full commit makes this one durable too.
      Unsynced unsynced(db);
      // Declared after `unsynced`, so it is destroyed first and the setting is restored outside
      // the transaction.
      Transaction txn(db);
      SQLite::Statement old(db, "DELETE FROM attempts WHERE key = ? AND at <= ?");
      SQLite::bind(old, key, now - window_seconds);
      old.exec();
      SQLite::Statement add(db, "INSERT INTO attempts (key, at, expires_at) VALUES (?, ?, ?)");
      SQLite::bind(add, key, now, now + window_seconds);
      add.exec();
      int64_t count = count_attempts(db, key, now, window_seconds);
      txn.commit();
      return count;
    });
  }

  // Counts without adding an attempt. Old rows may still be in the table, but the time condition
  // leaves them out.
  Result<int64_t> attempts(const std::string& key, int64_t now, int64_t window_seconds) override {
    return with_db([&](SQLite::Database& db) -> Result<int64_t> {
      return count_attempts(db, key, now, window_seconds);
    });
  }

  Result<void> forget_attempts(const std::string& key) override {
    return update("DELETE FROM attempts WHERE key = ?", key);
  }

  Result<std::string> service_secret(const std::string& name) override {
    return with_db([&](SQLite::Database& db) -> Result<std::string> {
      SQLite::Statement get(db, "SELECT value FROM service_secrets WHERE name = ?");
      get.bind(1, name);
      if (get.executeStep()) return get.getColumn(0).getString();
      // Another process may store its secret between the lookup and this insert. OR IGNORE then
      // keeps the other value, and the second read makes both processes answer the same one.
      SQLite::Statement add(db, "INSERT OR IGNORE INTO service_secrets (name, value) VALUES (?, ?)");
      SQLite::bind(add, name, random_token());
      add.exec();
      // Rewinds the query for another run; the bound name is kept.
      get.reset();
      if (!get.executeStep()) return fail("service secret not stored");
      return get.getColumn(0).getString();
    });
  }

  // Runs `apply` in one write transaction: an ok result commits, an error result rolls back and is
  // passed on, and so does an exception. `apply` must work through the RecordTransaction it is
  // given: a write through the storage itself would use another connection and wait for the lock
  // held here until the busy timeout.
  Result<void> in_record_transaction(
      const std::string& account,
      const std::function<Result<void>(RecordTransaction&)>& apply) override {
    // Makes up for a raise that failed at start; while it keeps failing, the call ends here and
    // `apply` does not run.
    if (!revisions_raised_) TRY_VOID(raise_revisions());
    return with_db([&](SQLite::Database& db) -> Result<void> {
      db.exec("BEGIN IMMEDIATE");
      try {
        SqliteRecordTransaction txn(db, account);
        Result<void> done = apply(txn);
        db.exec(done ? "COMMIT" : "ROLLBACK");
        return done;
      } catch (...) {
        // The connection must go back to the pool without an open transaction, or the next BEGIN
        // on it would fail. The exception is thrown on for with_db() to turn into an error.
        roll_back(db);
        throw;
      }
    });
  }

  // One page in id order; the last id of a page is the next call's `after_id`. With ids a, b, c
  // and a limit of 2, the first page is a and b, and after b comes c. Pages are separate queries,
  // so writes may fall between them. Purged records are included, but their flag and
  // last_operation are not read, so the results do not carry them.
  Result<std::vector<ServerRecord>> read_records(const std::string& account,
                                                 const std::string& after_id,
                                                 size_t limit) override {
    return with_db([&](SQLite::Database& db) -> Result<std::vector<ServerRecord>> {
      SQLite::Statement q(db,
                          "SELECT id, data, revision FROM records WHERE account = ? AND id > ? "
                          "ORDER BY id LIMIT ?");
      SQLite::bind(q, account, after_id, static_cast<int64_t>(limit));
      std::vector<ServerRecord> out;
      while (q.executeStep())
        out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(),
                       q.getColumn(2).getInt64(), ""});
      return out;
    });
  }

 private:
  // Writes nothing to a database that holds the current schema.
  static void migrate(SQLite::Database& db) {
    // A new database answers 0 and so takes every step below.
    int version = db.execAndGet("PRAGMA user_version").getInt();
    if (version > kSchemaVersion)
      throw SQLite::Exception("the database was written by a newer tessary-server");
    if (version == kSchemaVersion) return;
    // Schema and version number change together: if a step fails, the file stays at its old
    // version and the next start begins again.
    Transaction txn(db);
    db.exec(kSchema);
    // On a new database this alters the tables just created and finds no records to count. From
    // version 4 on it must be skipped, as its columns exist already.
    if (version < 4) db.exec(kSchema4);
    if (version < 5)
      db.exec("CREATE TABLE IF NOT EXISTS service_secrets (name TEXT PRIMARY KEY, value TEXT NOT NULL)");
    db.exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
    txn.commit();
  }

  static int64_t count_attempts(SQLite::Database& db, const std::string& key, int64_t now,
                                int64_t window_seconds) {
    SQLite::Statement q(db, "SELECT count(*) FROM attempts WHERE key = ? AND at > ?");
    SQLite::bind(q, key, now - window_seconds);
    // count(*) yields a row even when nothing matches, so the result of the step needs no check.
    q.executeStep();
    return q.getColumn(0).getInt64();
  }

  // Lifts every account's counter to the current time in microseconds (about 2^50 now, far
  // below 2^53, so JavaScript keeps revisions exact).
  Result<void> raise_revisions() {
    // The condition leaves a counter that is already ahead where it is, so revisions do not go
    // backwards: at time 1000 a counter of 500 becomes 1000 and one of 1200 stays. That also makes
    // a repeated raise harmless when several workers find the flag unset.
    auto raised =
        update("UPDATE accounts SET revision = ?1 WHERE revision < ?1", now_microseconds());
    if (raised) revisions_raised_ = true;
    return raised;
  }

  // Binds the arguments to the placeholders in order. The number of changed rows is not reported,
  // so an update or deletion that matches nothing is still ok.
  template <class... Args>
  Result<void> update(const char* sql, const Args&... args) {
    return with_db([&](SQLite::Database& db) -> Result<void> {
      SQLite::Statement q(db, sql);
      SQLite::bind(q, args...);
      q.exec();
      return ok();
    });
  }

  // Runs f on an idle connection; a database exception becomes its error text.
  template <class F>
  auto with_db(F&& f) -> decltype(f(std::declval<SQLite::Database&>())) {
    return connections_.borrow([&](std::unique_ptr<SQLite::Database>& db)
                                   -> decltype(f(std::declval<SQLite::Database&>())) {
      try {
        // Statements made inside f are destroyed when it returns, before the connection goes back,
        // so none is left holding a read open.
        return f(*db);
      } catch (const SQLite::Exception& e) {
        // A full disk gets one fixed text, which the constructor compares against to choose its
        // warning.
        if (disk_full(e)) return fail(kStorageFullText);
        return fail(e.what());
      } catch (const std::exception& e) {
        return fail(e.what());
      }
    });
  }

  ConnectionPool<SQLite::Database> connections_;
  // Set once a raise has succeeded and not cleared again; atomic because workers read it without a
  // lock.
  std::atomic<bool> revisions_raised_ = false;
};

}  // namespace

Result<std::unique_ptr<Storage>> open_sqlite_storage(const std::string& folder,
                                                     const StartWarning& warn) {
  // Comes before the open, so that SQLite finds a file with the private mode instead of creating
  // its own.
  TRY_ASSIGN(const std::filesystem::path file, prepare_sqlite_file(folder));
  try {
    // The constructor calls `warn` without testing it, so an empty one is replaced with a function
    // that does nothing.
    return std::unique_ptr<Storage>(std::make_unique<SqliteStorage>(
        file, warn ? warn : StartWarning([](const std::string&) {})));
  } catch (const std::exception& e) {
    return fail("无法打开数据库 " + folder + "/server.sqlite3：" + e.what());
  }
}

}  // namespace tessary::server
