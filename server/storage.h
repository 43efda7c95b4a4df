#pragma once
// Where the service keeps accounts, sign-in tokens, sessions and each account's records.
// Two implementations: SQLite in a data folder (the default, nothing else to install) and
// PostgreSQL (several service processes over one database).
//
// Every method is thread-safe and may be called from any worker. Secrets never reach the
// storage in the clear: tokens arrive as their hashes, passwords as Argon2id strings.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace tessary::server {

inline constexpr const char* kEmailTakenText = "该邮箱已注册";
// A write failed because the service's disk (or database) has no room left.
inline constexpr const char* kStorageFullText = "服务器磁盘已满，暂时无法保存修改，请稍后再同步";

struct Account {
  std::string id;             // ASCII letters, digits and hyphens (a UUID)
  std::string email;          // normalised: trimmed, ASCII lower case
  std::string password_hash;  // crypto_pwhash_str output
  bool disabled = false;
};

// One record as the service holds it.
struct ServerRecord {
  std::string id;
  std::string data;  // the record's compact JSON, `revision` included
  int64_t revision = 0;
  std::string last_operation;  // the operation id that wrote it; empty for conflict copies
  bool purged = false;         // a tombstone: kept, but not counted against the records quota
};

// What an account's records take: counted as they are written, never by reading them all.
struct Usage {
  int64_t records = 0;  // records that are not tombstones
  int64_t bytes = 0;    // the data texts' bytes, tombstones included
};

// A one-time sign-in token as it was handed out.
struct SignInToken {
  std::string account;
  std::string challenge;  // what the program sent along with its sign-in; empty when nothing
};

// The account's records inside one push transaction.
class RecordTransaction {
 public:
  virtual ~RecordTransaction() = default;
  virtual Result<std::optional<ServerRecord>> load(const std::string& id) = 0;
  // The account's next revision: greater than every revision it handed out before, even
  // across processes sharing the database.
  virtual Result<int64_t> next_revision() = 0;
  // Stores the record and keeps the account's usage up to date in the same transaction.
  virtual Result<void> put(const ServerRecord& record) = 0;
  // The account's usage, this transaction's writes included.
  virtual Result<Usage> usage() = 0;

  // Applied operations, so that a change sent again is answered as it was the first time.
  // The acknowledgement (JSON) first answered to the entry's change `operation`, if still
  // remembered.
  virtual Result<std::optional<std::string>> remembered_answer(const std::string& id,
                                                               const std::string& operation) = 0;
  // `applied_at` in microseconds since the epoch.
  virtual Result<void> remember(const std::string& id, const std::string& operation,
                                const std::string& answer, int64_t applied_at) = 0;
  // Forgets the account's operations applied before `before`, then all but its `keep`
  // newest.
  virtual Result<void> forget_operations(int64_t before, size_t keep) = 0;

  // When the entry went to the trash, by the service's clock (microseconds since the
  // epoch); nullopt when it is not in the trash or went there before the service kept these
  // times. Devices' clocks may be wrong; this one decides when the trash may expire.
  virtual Result<std::optional<int64_t>> trashed_at(const std::string& id) = 0;
  // Sets (or with nullopt, clears) the entry's trash time.
  virtual Result<void> set_trashed_at(const std::string& id, std::optional<int64_t> at) = 0;
};

class Storage {
 public:
  virtual ~Storage() = default;

  // Fails with kEmailTakenText when the e-mail address has an account.
  virtual Result<void> add_account(const Account& account) = 0;
  virtual Result<std::optional<Account>> account_by_email(const std::string& email) = 0;
  virtual Result<std::optional<Account>> account_by_id(const std::string& id) = 0;
  virtual Result<void> set_password(const std::string& account, const std::string& hash) = 0;
  virtual Result<void> set_disabled(const std::string& account, bool disabled) = 0;

  // One-time sign-in tokens, by hash; times are seconds since the epoch. `challenge` is kept
  // as given, to be checked when the token is taken.
  virtual Result<void> add_sign_in_token(const std::string& hash, const std::string& account,
                                         int64_t expires_at, const std::string& challenge) = 0;
  // Removes the token and answers it when it had not expired; a token is taken once at most,
  // even by two requests at the same instant.
  virtual Result<std::optional<SignInToken>> take_sign_in_token(const std::string& hash,
                                                                int64_t now) = 0;
  // Removes every token of the account not taken yet: a token handed out before its
  // password changed or it was disabled must not sign anyone in.
  virtual Result<void> end_sign_in_tokens(const std::string& account) = 0;

  virtual Result<void> add_session(const std::string& hash, const std::string& account,
                                   int64_t expires_at) = 0;
  // The session's account, unless the session expired or ended or the account is disabled.
  virtual Result<std::optional<std::string>> session_account(const std::string& hash,
                                                             int64_t now) = 0;
  virtual Result<void> end_session(const std::string& hash) = 0;
  virtual Result<void> end_sessions(const std::string& account) = 0;

  // Deletes the sessions and sign-in tokens that expired before `now`, and the attempts no
  // longer inside the window they were counted in.
  virtual Result<void> purge_expired(int64_t now) = 0;

  // Attempts (at sign-in, pushes, ...) under an opaque key, shared by every process of the
  // database so that a limit holds however requests are spread. Times are seconds since the
  // epoch; an attempt at `at` is inside the window while at > now - window_seconds. Records
  // one attempt at `now` and answers how many of the key's attempts are inside the window,
  // this one included; two processes counting at once see each other's attempt. A key is
  // meant to be counted with one window: its attempts older than that window are forgotten
  // on the way. Attempts are not worth an fsync: a crash may lose the last few.
  virtual Result<int64_t> count_attempt(const std::string& key, int64_t now,
                                        int64_t window_seconds) = 0;
  // How many of the key's attempts are inside the window, recording nothing.
  virtual Result<int64_t> attempts(const std::string& key, int64_t now, int64_t window_seconds) = 0;
  virtual Result<void> forget_attempts(const std::string& key) = 0;

  // A random secret named `name`, made on first use and the same for every process of the
  // database ever after (it keys the cookies the service signs).
  virtual Result<std::string> service_secret(const std::string& name) = 0;

  // Runs `apply` in one transaction over the account's records and commits when it
  // succeeds; nothing of a failed run stays. Pushes of one account are serialised. Fails
  // without running `apply` while the revision raise of the storage's opening has not
  // succeeded yet (it is tried again first).
  virtual Result<void> in_record_transaction(
      const std::string& account, const std::function<Result<void>(RecordTransaction&)>& apply) = 0;

  // Up to `limit` of the account's records (their data texts) in ascending id order, after
  // `after_id` (empty: from the start).
  virtual Result<std::vector<ServerRecord>> read_records(const std::string& account,
                                                         const std::string& after_id,
                                                         size_t limit) = 0;
};

// What went wrong at opening without stopping it (a full disk), for the log.
using StartWarning = std::function<void(const std::string&)>;

// Opening a storage raises every account's revision counter to at least the current time
// in microseconds: after the database went back in time (a restored backup, a lost
// commit), revisions handed out before can never come again. When the database already
// holds the current schema, a failed write at opening (a full disk) is told to `warn` and
// does not stop it: reads keep working, and writes work again once there is room.

// Opens (and creates or migrates) the SQLite database in `folder`.
Result<std::unique_ptr<Storage>> open_sqlite_storage(const std::string& folder,
                                                     const StartWarning& warn = {});
// Connects to PostgreSQL ("postgresql://…") and creates the tables when missing.
Result<std::unique_ptr<Storage>> open_postgres_storage(const std::string& url,
                                                       const StartWarning& warn = {});

}  // namespace tessary::server
