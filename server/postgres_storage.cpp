// PostgreSQL storage, for several tessary-server processes over one database. Revisions
// come from the account's row, raised inside the push transaction: that row's lock orders
// the pushes of one account across every process, so revisions never repeat or go back.
// A pooled connection that broke (the database restarted) is opened again, and the request
// run again when nothing of it can have been committed.

#include <atomic>
#include <chrono>
#include <pqxx/pqxx>

#include "server/connection_pool.h"
#include "server/credentials.h"
#include "server/storage.h"

namespace tessary::server {

namespace {

// Six processes with every slot in use hold 96 connections, just under that default; a seventh
// would pass it, so raise the two together.
constexpr size_t kConnections = 16;  // per process; PostgreSQL allows 100 by default

// Runs at every start, so each statement must do nothing when its object exists. For the same
// reason a column added to a table here never reaches a database that already has that table; such
// changes need a step like kAddUsage. COLLATE "C" compares ids byte by byte whatever the
// database's locale, so read_records pages in one fixed order that the primary key can serve.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  id TEXT COLLATE "C" PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  disabled BOOLEAN NOT NULL DEFAULT false,
  revision BIGINT NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS sign_in_tokens (
  hash TEXT PRIMARY KEY,
  account TEXT NOT NULL,
  expires_at BIGINT NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  hash TEXT PRIMARY KEY,
  account TEXT NOT NULL,
  expires_at BIGINT NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_by_account ON sessions(account);
CREATE TABLE IF NOT EXISTS records (
  account TEXT COLLATE "C" NOT NULL,
  id TEXT COLLATE "C" NOT NULL,
  revision BIGINT NOT NULL,
  last_operation TEXT NOT NULL,
  data TEXT NOT NULL,
  PRIMARY KEY (account, id)
);
CREATE TABLE IF NOT EXISTS operations (
  account TEXT COLLATE "C" NOT NULL,
  entry_id TEXT COLLATE "C" NOT NULL,
  operation_id TEXT COLLATE "C" NOT NULL,
  answer TEXT NOT NULL,
  applied_at BIGINT NOT NULL,
  PRIMARY KEY (account, entry_id, operation_id)
);
CREATE INDEX IF NOT EXISTS operations_by_age ON operations(account, applied_at);
CREATE TABLE IF NOT EXISTS trash_times (
  account TEXT COLLATE "C" NOT NULL,
  id TEXT COLLATE "C" NOT NULL,
  trashed_at BIGINT NOT NULL,
  PRIMARY KEY (account, id)
);
CREATE TABLE IF NOT EXISTS attempts (
  key TEXT COLLATE "C" NOT NULL,
  at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL
);
CREATE INDEX IF NOT EXISTS attempts_by_key ON attempts(key, at);
CREATE TABLE IF NOT EXISTS service_secrets (
  name TEXT COLLATE "C" PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

// Added to databases made before tokens carried a challenge and usage was kept; run once,
// when the usage table is missing (ALTER TABLE would lock the tables at every start).
constexpr const char* kAddUsage = R"sql(
ALTER TABLE sign_in_tokens ADD COLUMN IF NOT EXISTS challenge TEXT NOT NULL DEFAULT '';
CREATE INDEX IF NOT EXISTS sign_in_tokens_by_account ON sign_in_tokens(account);
ALTER TABLE records ADD COLUMN IF NOT EXISTS purged BOOLEAN NOT NULL DEFAULT false;
UPDATE records SET purged = true WHERE data::json ->> 'purged_at' IS NOT NULL;
CREATE TABLE account_usage (
  account TEXT COLLATE "C" PRIMARY KEY,
  records BIGINT NOT NULL,
  bytes BIGINT NOT NULL
);
INSERT INTO account_usage (account, records, bytes)
  SELECT account, count(*) FILTER (WHERE NOT purged), sum(octet_length(data))
  FROM records GROUP BY account;
)sql";

// Wall-clock time rather than a steady clock, because the value is stored and compared with
// counters left by earlier runs and other processes.
int64_t now_microseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Lifts every account's counter to the current time in microseconds (see storage.h).
void raise_revisions(pqxx::work& t) {
  // The condition lets a counter only rise: one already ahead of this clock stays where it is. An
  // account added later starts at 0 and counts 1, 2, 3 until the next process start lifts it.
  t.exec_params("UPDATE accounts SET revision = $1 WHERE revision < $1", now_microseconds());
}

// Reads columns by position, so both callers must select id, email, password_hash, disabled in
// this order. No row is a normal answer, not a failure; more than one cannot come, since id and
// email are each unique.
std::optional<Account> account_from(const pqxx::result& r) {
  if (r.empty()) return std::nullopt;
  const auto& row = r[0];
  return Account{row[0].as<std::string>(), row[1].as<std::string>(), row[2].as<std::string>(),
                 row[3].as<bool>()};
}

// The record operations of one push, run inside a transaction that in_record_transaction owns. It
// neither commits nor rolls back: database errors leave as exceptions and run_txn turns them into
// failures. Every statement names account_, which keeps one account's push out of another's rows.
class PostgresRecordTransaction : public RecordTransaction {
 public:
  PostgresRecordTransaction(pqxx::work& txn, std::string account)
      : txn_(txn), account_(std::move(account)) {}

  Result<std::optional<ServerRecord>> load(const std::string& id) override {
    auto r = txn_.exec_params(
        "SELECT data, revision, last_operation, purged FROM records "
        "WHERE account = $1 AND id = $2",
        account_, id);
    if (r.empty()) return std::optional<ServerRecord>();
    return std::optional<ServerRecord>(ServerRecord{id, r[0][0].as<std::string>(),
                                                    r[0][1].as<int64_t>(),
                                                    r[0][2].as<std::string>(), r[0][3].as<bool>()});
  }

  Result<int64_t> next_revision() override {
    // Raising and reading in one statement gives each caller its own number, 41 becoming 42 and 42
    // returned. The raise belongs to the push, so a rollback takes it back along with the records.
    auto r = txn_.exec_params(
        "UPDATE accounts SET revision = revision + 1 WHERE id = $1 RETURNING revision", account_);
    // Locking the row of an unknown account finds nothing and does not fail, so a missing account
    // first shows here.
    if (r.empty()) return fail("账号不存在");
    return r[0][0].as<int64_t>();
  }

  Result<void> put(const ServerRecord& rec) override {
    // Both numbers start as what the new version adds and become differences once the old version
    // is taken off. A live record of 300 bytes replaced by a purged one of 80 gives records 0 - 1
    // = -1 and bytes 80 - 300 = -220.
    int64_t records = rec.purged ? 0 : 1;
    int64_t bytes = static_cast<int64_t>(rec.data.size());
    // Must run before the upsert, which overwrites the old size and flag. The account's row lock
    // keeps another push from changing the record in between. octet_length counts bytes as size()
    // does; a count of characters would drift on Chinese text.
    auto before = txn_.exec_params(
        "SELECT purged, octet_length(data) FROM records WHERE account = $1 AND id = $2", account_,
        rec.id);
    if (!before.empty()) {
      records -= before[0][0].as<bool>() ? 0 : 1;
      bytes -= before[0][1].as<int64_t>();
    }
    txn_.exec_params(
        "INSERT INTO records (account, id, revision, last_operation, data, purged) "
        "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (account, id) DO UPDATE SET "
        "revision = excluded.revision, last_operation = excluded.last_operation, "
        "data = excluded.data, purged = excluded.purged",
        account_, rec.id, rec.revision, rec.last_operation, rec.data, rec.purged);
    // The first record of an account creates its row; later ones add the differences, which may be
    // negative. Each write to records needs this matching step, or the quota is measured against
    // wrong totals.
    txn_.exec_params(
        "INSERT INTO account_usage (account, records, bytes) VALUES ($1, $2, $3) "
        "ON CONFLICT (account) DO UPDATE SET records = account_usage.records + excluded.records, "
        "bytes = account_usage.bytes + excluded.bytes",
        account_, records, bytes);
    return ok();
  }

  Result<Usage> usage() override {
    auto r =
        txn_.exec_params("SELECT records, bytes FROM account_usage WHERE account = $1", account_);
    // An account that has stored nothing has no usage row yet. Inside a push this query also sees
    // the puts made so far, which is how push_changes compares usage before and after its changes.
    if (r.empty()) return Usage{};
    return Usage{r[0][0].as<int64_t>(), r[0][1].as<int64_t>()};
  }

  Result<std::optional<std::string>> remembered_answer(const std::string& id,
                                                       const std::string& operation) override {
    auto r = txn_.exec_params(
        "SELECT answer FROM operations WHERE account = $1 AND entry_id = $2 AND operation_id = $3",
        account_, id, operation);
    if (r.empty()) return std::optional<std::string>();
    return std::optional<std::string>(r[0][0].as<std::string>());
  }

  Result<void> remember(const std::string& id, const std::string& operation,
                        const std::string& answer, int64_t applied_at) override {
    // A repeated operation keeps its first answer; the new one is dropped without an error.
    txn_.exec_params(
        "INSERT INTO operations (account, entry_id, operation_id, answer, applied_at) "
        "VALUES ($1, $2, $3, $4, $5) ON CONFLICT DO NOTHING",
        account_, id, operation, answer, applied_at);
    return ok();
  }

  Result<void> forget_operations(int64_t before, size_t keep) override {
    txn_.exec_params("DELETE FROM operations WHERE account = $1 AND applied_at < $2", account_,
                     before);
    // The offset skips the `keep` newest answers and takes the time of the next one; that time and
    // older go. With keep = 3 and times 50, 40, 30, 20, 10 it finds 20 and deletes 20 and 10. With
    // no more than `keep` rows the subquery is null and nothing is deleted. Answers of one push
    // share a time and go together, so fewer than `keep` may remain.
    txn_.exec_params(
        "DELETE FROM operations WHERE account = $1 AND applied_at <= "
        "(SELECT applied_at FROM operations WHERE account = $1 "
        "ORDER BY applied_at DESC LIMIT 1 OFFSET $2)",
        account_, static_cast<int64_t>(keep));
    return ok();
  }

  Result<std::optional<int64_t>> trashed_at(const std::string& id) override {
    auto r = txn_.exec_params("SELECT trashed_at FROM trash_times WHERE account = $1 AND id = $2",
                              account_, id);
    if (r.empty()) return std::optional<int64_t>();
    return std::optional<int64_t>(r[0][0].as<int64_t>());
  }

  Result<void> set_trashed_at(const std::string& id, std::optional<int64_t> at) override {
    // No time means the entry is not in the trash, and that is stored as no row at all, so
    // trashed_at answers empty for it.
    if (!at) {
      txn_.exec_params("DELETE FROM trash_times WHERE account = $1 AND id = $2", account_, id);
      return ok();
    }
    txn_.exec_params(
        "INSERT INTO trash_times (account, id, trashed_at) VALUES ($1, $2, $3) "
        "ON CONFLICT (account, id) DO UPDATE SET trashed_at = EXCLUDED.trashed_at",
        account_, id, *at);
    return ok();
  }

 private:
  // Borrowed from run_txn; this object must not outlive the callback it is passed to.
  pqxx::work& txn_;
  std::string account_;
};

class PostgresStorage : public Storage {
 public:
  PostgresStorage(std::string url, const StartWarning& warn) : url_(std::move(url)) {
    // Opened at once, so a bad address or an unreachable database throws here and
    // open_postgres_storage reports it instead of returning a storage.
    auto first = std::make_unique<pqxx::connection>(url_);
    {
      pqxx::work txn(*first);
      // Several processes may start at once over an empty database.
      txn.exec("SELECT pg_advisory_xact_lock(7361726)");
      // to_regclass gives null for a missing table where a plain query would fail and end the
      // transaction. It is asked under the lock, so a process that waited sees the table the first
      // one committed and skips kAddUsage.
      const bool had_usage = !txn.exec1("SELECT to_regclass('account_usage')")[0].is_null();
      txn.exec(kSchema);
      // After kSchema, because it alters tables made there. A new database takes this path too,
      // and gets its challenge and purged columns from it.
      if (!had_usage) txn.exec(kAddUsage);
      txn.commit();
    }
    // A transaction of its own, after the schema is committed: a failure here neither undoes the
    // tables nor stops the service. Sign-in and pulls go on, and in_record_transaction tries the
    // raise again before the first push.
    try {
      pqxx::work txn(*first);
      raise_revisions(txn);
      txn.commit();
      revisions_raised_ = true;
    } catch (const std::exception& e) {
      warn(std::string("tessary-server: the revision counters could not be raised at start (") +
           e.what() + "); pushes are refused until that write succeeds");
    }
    connections_.add(std::move(first));
    // Starts at 1 because the first connection already fills a slot. A null slot is a place in the
    // pool; run_txn connects when it is borrowed.
    for (size_t i = 1; i < kConnections; ++i) connections_.add(nullptr);  // opened on demand
  }

  Result<void> add_account(const Account& a) override {
    return with_txn([&](pqxx::work& t) -> Result<void> {
      // The insert itself decides whether the email is free, so of two sign-ups at the same moment
      // only one succeeds. Only an email conflict is absorbed; a repeated id raises an error and
      // comes back as a general failure.
      auto r = t.exec_params(
          "INSERT INTO accounts (id, email, password_hash, disabled) VALUES ($1, $2, $3, $4) "
          "ON CONFLICT (email) DO NOTHING",
          a.id, a.email, a.password_hash, a.disabled);
      if (r.affected_rows() == 0) return fail(kEmailTakenText);
      return ok();
    });
  }

  Result<std::optional<Account>> account_by_email(const std::string& email) override {
    return with_txn([&](pqxx::work& t) -> Result<std::optional<Account>> {
      return account_from(t.exec_params(
          "SELECT id, email, password_hash, disabled FROM accounts WHERE email = $1", email));
    });
  }

  Result<std::optional<Account>> account_by_id(const std::string& id) override {
    return with_txn([&](pqxx::work& t) -> Result<std::optional<Account>> {
      return account_from(t.exec_params(
          "SELECT id, email, password_hash, disabled FROM accounts WHERE id = $1", id));
    });
  }

  Result<void> set_password(const std::string& account, const std::string& hash) override {
    return exec("UPDATE accounts SET password_hash = $1 WHERE id = $2", hash, account);
  }

  Result<void> set_disabled(const std::string& account, bool disabled) override {
    return exec("UPDATE accounts SET disabled = $1 WHERE id = $2", disabled, account);
  }

  Result<void> add_sign_in_token(const std::string& hash, const std::string& account,
                                 int64_t expires_at, const std::string& challenge) override {
    return with_txn([&](pqxx::work& t) -> Result<void> {
      // Old tokens are cleared as new ones come, with the cutoff counted from the new token's end:
      // one ending at 10000 removes those that ended before 6400. Where tokens live an hour or
      // less, all of these have already run out.
      t.exec_params("DELETE FROM sign_in_tokens WHERE expires_at < $1", expires_at - 3600);
      t.exec_params(
          "INSERT INTO sign_in_tokens (hash, account, expires_at, challenge) "
          "VALUES ($1, $2, $3, $4)",
          hash, account, expires_at, challenge);
      return ok();
    });
  }

  Result<std::optional<SignInToken>> take_sign_in_token(const std::string& hash,
                                                        int64_t now) override {
    return with_txn([&](pqxx::work& t) -> Result<std::optional<SignInToken>> {
      // Deleting and reading in one statement makes a token good for one use: of two requests with
      // the same hash, the second finds no row.
      auto r = t.exec_params(
          "DELETE FROM sign_in_tokens WHERE hash = $1 RETURNING account, expires_at, challenge",
          hash);
      // An expired token is answered like an unknown one. This is still a success, so the deletion
      // is committed. A token remains good during the second it expires in.
      if (r.empty() || r[0][1].as<int64_t>() < now) return std::optional<SignInToken>();
      return std::optional<SignInToken>(
          SignInToken{r[0][0].as<std::string>(), r[0][2].as<std::string>()});
    });
  }

  Result<void> end_sign_in_tokens(const std::string& account) override {
    return exec("DELETE FROM sign_in_tokens WHERE account = $1", account);
  }

  Result<void> add_session(const std::string& hash, const std::string& account,
                           int64_t expires_at) override {
    return exec("INSERT INTO sessions (hash, account, expires_at) VALUES ($1, $2, $3)", hash,
                account, expires_at);
  }

  Result<std::optional<std::string>> session_account(const std::string& hash,
                                                     int64_t now) override {
    return with_txn([&](pqxx::work& t) -> Result<std::optional<std::string>> {
      // The join makes a session of a disabled or missing account count as none. Its row stays, so
      // enabling the account again revives sessions that have not expired or been ended.
      auto r = t.exec_params(
          "SELECT s.account FROM sessions s JOIN accounts a ON a.id = s.account "
          "WHERE s.hash = $1 AND s.expires_at >= $2 AND NOT a.disabled",
          hash, now);
      if (r.empty()) return std::optional<std::string>();
      return std::optional<std::string>(r[0][0].as<std::string>());
    });
  }

  Result<void> end_session(const std::string& hash) override {
    return exec("DELETE FROM sessions WHERE hash = $1", hash);
  }

  Result<void> end_sessions(const std::string& account) override {
    return exec("DELETE FROM sessions WHERE account = $1", account);
  }

  Result<void> purge_expired(int64_t now) override {
    return with_txn([&](pqxx::work& t) -> Result<void> {
      t.exec_params("DELETE FROM sessions WHERE expires_at < $1", now);
      t.exec_params("DELETE FROM sign_in_tokens WHERE expires_at < $1", now);
      // Equality counts as expired here, unlike above: an attempt made exactly one window ago is
      // no longer counted by count_attempts, while sessions and tokens still hold at their last
      // second.
      t.exec_params("DELETE FROM attempts WHERE expires_at <= $1", now);
      return ok();
    });
  }

  // Counts the attempt even when the caller then refuses it, so continued tries keep a key over
  // its limit. Two keys with the same lock hash merely wait for each other; rows are matched by
  // the full key.
  Result<int64_t> count_attempt(const std::string& key, int64_t now,
                                int64_t window_seconds) override {
    return with_txn([&](pqxx::work& t) -> Result<int64_t> {
      // Commits here need not wait for the disk. A database crash may lose the latest attempts but
      // nothing else, and the setting ends with this transaction.
      t.exec("SET LOCAL synchronous_commit = off");
      // The key's lock orders counters of one key across processes: each count sees every
      // attempt committed before it. (The two-number lock space is apart from the schema's.)
      t.exec_params("SELECT pg_advisory_xact_lock(7361727, hashtext($1))", key);
      // The window slides: at now = 1000 with 60 seconds, attempts at 940 or earlier go and those
      // from 941 on count. Keys that never come back are left to purge_expired, through
      // expires_at.
      t.exec_params("DELETE FROM attempts WHERE key = $1 AND at <= $2", key, now - window_seconds);
      t.exec_params("INSERT INTO attempts (key, at, expires_at) VALUES ($1, $2, $3)", key, now,
                    now + window_seconds);
      // Includes the attempt just inserted, so the first call for a key returns 1 and callers
      // compare with "greater than the limit".
      return count_attempts(t, key, now, window_seconds);
    });
  }

  Result<int64_t> attempts(const std::string& key, int64_t now, int64_t window_seconds) override {
    return with_txn([&](pqxx::work& t) -> Result<int64_t> {
      return count_attempts(t, key, now, window_seconds);
    });
  }

  Result<void> forget_attempts(const std::string& key) override {
    return exec("DELETE FROM attempts WHERE key = $1", key);
  }

  Result<std::string> service_secret(const std::string& name) override {
    return with_txn([&](pqxx::work& t) -> Result<std::string> {
      // The first process to ask for a name sets its value. A later call's fresh token is
      // discarded by the conflict, which is why the stored value is read back instead of returning
      // the generated one.
      t.exec_params(
          "INSERT INTO service_secrets (name, value) VALUES ($1, $2) ON CONFLICT DO NOTHING", name,
          random_token());
      return t.exec_params1("SELECT value FROM service_secrets WHERE name = $1", name)[0]
          .as<std::string>();
    });
  }

  Result<void> in_record_transaction(
      const std::string& account,
      const std::function<Result<void>(RecordTransaction&)>& apply) override {
    // Pushes wait for the raise, which commits on its own first; if it fails, the push fails and
    // the next one tries again. Two threads may both get here, harmlessly, since a counter is
    // never lowered.
    if (!revisions_raised_) {
      TRY_VOID(with_txn([](pqxx::work& t) -> Result<void> {
        raise_revisions(t);
        return ok();
      }));
      revisions_raised_ = true;
    }
    return with_txn([&](pqxx::work& t) -> Result<void> {
      // The account's row lock: one push of this account at a time, in every process.
      t.exec_params("SELECT 1 FROM accounts WHERE id = $1 FOR UPDATE", account);
      PostgresRecordTransaction records(t, account);
      // `apply` may run a second time after a broken connection, so it must reset whatever it
      // writes outside the transaction. A failure it returns rolls back records, usage, answers
      // and revisions together.
      return apply(records);
    });
  }

  Result<std::vector<ServerRecord>> read_records(const std::string& account,
                                                 const std::string& after_id,
                                                 size_t limit) override {
    return with_txn([&](pqxx::work& t) -> Result<std::vector<ServerRecord>> {
      // Continues after the last id seen rather than by offset, so rows added between pages cause
      // no skips or repeats. Each page is its own transaction, so a pull may see a push made
      // midway. Purged records are included, which is how other devices learn of a deletion.
      auto r = t.exec_params(
          "SELECT id, data, revision FROM records WHERE account = $1 AND id > $2 "
          "ORDER BY id LIMIT $3",
          account, after_id, static_cast<int64_t>(limit));
      std::vector<ServerRecord> out;
      out.reserve(r.size());
      for (const auto& row : r)
        out.push_back(
            {row[0].as<std::string>(), row[1].as<std::string>(), row[2].as<int64_t>(), ""});
      return out;
    });
  }

 private:
  template <class... Args>
  Result<void> exec(const char* sql, const Args&... args) {
    // For statements whose row count does not matter: changing or deleting something that does not
    // exist is a success.
    return with_txn([&](pqxx::work& t) -> Result<void> {
      t.exec_params(sql, args...);
      return ok();
    });
  }

  // Runs f in a transaction on a pooled connection and commits when f succeeds. A connection
  // that broke before the commit (the database restarted since it was opened) is replaced
  // and f run once more on the new one: nothing of the first run was committed. A break
  // during the commit leaves its outcome unknown (in_doubt_error) and is not retried.
  template <class F>
  auto with_txn(F&& f) -> decltype(f(std::declval<pqxx::work&>())) {
    using R = decltype(f(std::declval<pqxx::work&>()));
    return connections_.borrow([&](std::unique_ptr<pqxx::connection>& conn) -> R {
      bool broke = false;
      R r = run_txn(conn, f, broke);
      // One more try at most. If the new connection breaks too, that second failure is the answer.
      if (broke) r = run_txn(conn, f, broke);
      // Catches a connection lost without a broken_connection error, such as during a commit; the
      // empty slot makes the next borrower connect again.
      if (conn && !conn->is_open()) conn.reset();
      return r;
    });
  }

  template <class F>
  auto run_txn(std::unique_ptr<pqxx::connection>& conn, F& f, bool& broke)
      -> decltype(f(std::declval<pqxx::work&>())) {
    broke = false;
    try {
      // A failed connect also throws broken_connection, so it gets the same single retry.
      if (!conn) conn = std::make_unique<pqxx::connection>(url_);
      // Declared inside the try block so that it is gone before a handler resets the connection it
      // uses. If f throws, its destructor rolls back.
      pqxx::work txn(*conn);
      auto r = f(txn);
      if (r)
        txn.commit();
      else
        txn.abort();
      return r;
    } catch (const pqxx::broken_connection& e) {
      conn.reset();
      broke = true;
      return fail(e.what());
    } catch (const pqxx::disk_full&) {
      // The exact text matters: storage_failure in record_sync.cpp compares against it to tell the
      // client that the disk is full.
      return fail(kStorageFullText);
    } catch (const std::exception& e) {
      // in_doubt_error also ends here, as it is not a broken_connection; `broke` stays false and f
      // is not run again over a commit that may have succeeded.
      return fail(e.what());
    }
  }

  static int64_t count_attempts(pqxx::work& t, const std::string& key, int64_t now,
                                int64_t window_seconds) {
    // Strictly later than the window's start, the counterpart of the `<=` in count_attempt's
    // deletion.
    return t
        .exec_params1("SELECT count(*) FROM attempts WHERE key = $1 AND at > $2", key,
                      now - window_seconds)[0]
        .as<int64_t>();
  }

  std::string url_;
  ConnectionPool<pqxx::connection> connections_;
  // Atomic because request threads share it. It goes from false to true once and is never cleared.
  std::atomic<bool> revisions_raised_ = false;
};

}  // namespace

Result<std::unique_ptr<Storage>> open_postgres_storage(const std::string& url,
                                                       const StartWarning& warn) {
  try {
    // An empty callback is replaced by one that does nothing, so the constructor can call it
    // without a check.
    return std::unique_ptr<Storage>(std::make_unique<PostgresStorage>(
        url, warn ? warn : StartWarning([](const std::string&) {})));
  } catch (const std::exception& e) {
    return fail(std::string("无法连接 PostgreSQL：") + e.what());
  }
}

}  // namespace tessary::server
