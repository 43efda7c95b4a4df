// The storages' promises that no page shows directly: sign-in tokens and their challenge,
// what a password reset or a disabled account ends, the purge of expired rows, attempt
// counters shared by every process of a database, and databases of the previous schema.

#include <SQLiteCpp/SQLiteCpp.h>

#include <set>
#include <thread>

#include "server/command_line.h"
#include "tests/server/server_fixture.h"

namespace tessary::testing {
namespace {

// A fixed present handed to the storage calls, so the cases can sit exactly on an expiry whatever
// the real clock says. It must stay below 1900000000, when the token in kPreviousSchema expires.
constexpr int64_t kNow = 1'800'000'000;

class StorageTest : public ServerTest {
 protected:
  // Another Storage over the same database, as a second service process would open it.
  std::unique_ptr<server::Storage> open_again(const std::string& where) {
    auto opened = GetParam() == Backend::kPostgres ? server::open_postgres_storage(where)
                                                   : server::open_sqlite_storage(where);
    // A failure is recorded here but does not end the test; the caller gets null and has to assert
    // on it before use.
    EXPECT_TRUE(opened) << opened.error();
    return opened ? std::move(opened).value() : nullptr;
  }
  // Using this consumes the token. A storage error fails the test and then reads as "no token", so
  // callers check one thing only.
  std::optional<server::SignInToken> take(const std::string& hash, int64_t now = kNow) {
    auto taken = storage->take_sign_in_token(hash, now);
    EXPECT_TRUE(taken) << taken.error();
    return taken ? *taken : std::nullopt;
  }
  bool has_session(const std::string& hash, int64_t now = kNow) {
    auto found = storage->session_account(hash, now);
    EXPECT_TRUE(found) << found.error();
    return found && found->has_value();
  }
};

TEST_P(StorageTest, ATokenAnswersItsAccountAndChallengeOnceWhileFresh) {
  const std::string ann = add_user("ann@example.com");
  struct Case {
    std::string hash, challenge;
    int64_t expires_at;
    bool fresh;
  };
  const std::vector<Case> cases = {
      {"h-plain", "", kNow + 300, true},
      {"h-challenge", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", kNow + 300, true},
      {"h-last-second", "c", kNow, true},
      {"h-expired", "c", kNow - 1, false},
  };
  // All tokens are stored before the first is taken, so each later case also shows that taking one
  // token leaves the others in place.
  for (const auto& c : cases)
    ASSERT_TRUE(storage->add_sign_in_token(c.hash, ann, c.expires_at, c.challenge));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hash);
    auto token = take(c.hash);
    ASSERT_EQ(token.has_value(), c.fresh);
    if (c.fresh) {
      EXPECT_EQ(token->account, ann);
      EXPECT_EQ(token->challenge, c.challenge);
    }
    // At kNow - 600 none of the expiry times has passed, so an empty answer can only mean that the
    // row is gone. That holds for h-expired too: the first take refused it and still used it up.
    EXPECT_FALSE(take(c.hash, kNow - 600)) << "taken twice";
  }
}

TEST_P(StorageTest, AResetOrDisabledAccountKeepsNoSessionOrUnusedToken) {
  // Both rounds share one database, so emails and hashes carry the verb to keep them apart.
  for (const std::string verb : {"reset", "disable"}) {
    SCOPED_TRACE(verb);
    const std::string email = verb + "@example.com";
    const std::string ann = add_user(email);
    const std::string bob = add_user("bob-" + email);
    ASSERT_TRUE(storage->add_sign_in_token(verb + "1", ann, kNow + 300, ""));
    ASSERT_TRUE(storage->add_sign_in_token(verb + "2", ann, kNow + 300, "challenge"));
    ASSERT_TRUE(storage->add_sign_in_token(verb + "bob", bob, kNow + 300, ""));
    ASSERT_TRUE(storage->add_session(verb + "session", ann, kNow + 300));

    server::CommandLine line;
    line.user_verb = verb;
    line.user_email = email;
    // Runs the administrator's command itself rather than a storage call, so the test covers all
    // that the command ends along with the password or the account.
    auto ran = server::run_user_command(*storage, line, "a new correct horse\n");
    ASSERT_TRUE(ran) << ran.error();

    EXPECT_FALSE(take(verb + "1"));
    EXPECT_FALSE(take(verb + "2"));
    EXPECT_FALSE(has_session(verb + "session"));
    auto others = take(verb + "bob");
    ASSERT_TRUE(others) << "another account's token went too";
    EXPECT_EQ(others->account, bob);
  }
}

// The rows come in pairs on either side of the limit: an expiry of kNow - 1 is purged, an expiry
// of exactly kNow stays.
TEST_P(StorageTest, APurgeRemovesExpiredRowsOnly) {
  const std::string ann = add_user("ann@example.com");
  ASSERT_TRUE(storage->add_session("s-old", ann, kNow - 1));
  ASSERT_TRUE(storage->add_session("s-now", ann, kNow));
  ASSERT_TRUE(storage->add_sign_in_token("t-old", ann, kNow - 1, ""));
  ASSERT_TRUE(storage->add_sign_in_token("t-now", ann, kNow, ""));
  // An attempt is kept while it is inside the window it was counted in.
  ASSERT_TRUE(storage->count_attempt("k-old", kNow - 60, 60));
  // With a window of 60, an attempt at kNow - 60 has just left it at kNow, while one at kNow - 59
  // has a second to go.
  ASSERT_TRUE(storage->count_attempt("k-now", kNow - 59, 60));

  ASSERT_TRUE(storage->purge_expired(kNow));

  // Read as of an earlier time, which the expiry alone would not hide.
  const int64_t then = kNow - 100;
  EXPECT_FALSE(has_session("s-old", then));
  EXPECT_TRUE(has_session("s-now", then));
  EXPECT_FALSE(take("t-old", then));
  EXPECT_TRUE(take("t-now", then));
  // Each key is read at the time it was counted, when its attempt would still answer 1 if the
  // purge had left it.
  EXPECT_EQ(*storage->attempts("k-old", kNow - 60, 60), 0);
  EXPECT_EQ(*storage->attempts("k-now", kNow - 59, 60), 1);
}

TEST_P(StorageTest, AttemptsAreCountedInsideTheWindowByEveryProcess) {
  auto other = open_again(database);
  ASSERT_TRUE(other);
  // Steps name a storage by its index here, so counts written through one are read through the
  // other.
  server::Storage* process[] = {storage.get(), other.get()};
  struct Step {
    int process;
    enum { kCount, kRead, kForget } op;
    std::string key;
    int64_t now;
    int64_t expected;
  };
  // Key "a" is counted at +0, +10 and +30. At +60 the first is out, leaving 2; at +89 only the one
  // from +30 is left; at +95 that one is out as well, so the new attempt counts just itself. Key
  // "b" must come through the forgetting of "a" untouched.
  const std::vector<Step> steps = {
      {0, Step::kCount, "a", kNow, 1},
      {1, Step::kCount, "a", kNow + 10, 2},
      {0, Step::kCount, "b", kNow + 10, 1},
      {0, Step::kCount, "a", kNow + 30, 3},
      {1, Step::kRead, "a", kNow + 30, 3},
      {1, Step::kRead, "a", kNow + 60, 2},  // the first one just left the window
      {0, Step::kRead, "a", kNow + 89, 1},
      {1, Step::kCount, "a", kNow + 95, 1},  // the earlier ones are all outside
      {0, Step::kForget, "a", 0, 0},
      {1, Step::kRead, "a", kNow + 95, 0},
      {1, Step::kRead, "b", kNow + 20, 1},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    server::Storage& st = *process[s.process];
    // Forgetting answers no count, so the expected value of such a step is not looked at.
    if (s.op == Step::kForget) {
      ASSERT_TRUE(st.forget_attempts(s.key));
      continue;
    }
    auto n =
        s.op == Step::kCount ? st.count_attempt(s.key, s.now, 60) : st.attempts(s.key, s.now, 60);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, s.expected);
  }

  // Counted at the same instant from both processes, each attempt sees every one before
  // it: the answers are 1 to n, none twice.
  constexpr int kThreads = 8;
  // Each thread writes its own element and the vector is read after the joins, so it needs no
  // lock.
  std::vector<int64_t> answers(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      auto n = process[i % 2]->count_attempt("c", kNow, 60);
      // A failed count becomes -1, which then shows up as the smallest answer.
      answers[i] = n ? *n : -1;
    });
  for (auto& t : threads) t.join();
  std::set<int64_t> distinct(answers.begin(), answers.end());
  // Eight different answers with 1 as the smallest and 8 as the largest can only be 1 to 8; a lost
  // update would repeat a number.
  EXPECT_EQ(distinct.size(), size_t{kThreads});
  EXPECT_EQ(*distinct.begin(), 1);
  EXPECT_EQ(*distinct.rbegin(), kThreads);
}

// A database as the previous version of the service left it: the tables it wrote to, one
// live record, one tombstone and a sign-in token.
constexpr const char* kPreviousSchema = R"sql(
CREATE TABLE accounts (id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL, disabled BOOLEAN NOT NULL DEFAULT false,
  revision BIGINT NOT NULL DEFAULT 0);
CREATE TABLE sign_in_tokens (hash TEXT PRIMARY KEY, account TEXT NOT NULL,
  expires_at BIGINT NOT NULL);
CREATE TABLE records (account TEXT NOT NULL, id TEXT NOT NULL, revision BIGINT NOT NULL,
  last_operation TEXT NOT NULL, data TEXT NOT NULL, PRIMARY KEY (account, id));
INSERT INTO accounts (id, email, password_hash) VALUES ('ann', 'ann@example.com', 'x');
INSERT INTO sign_in_tokens VALUES ('t', 'ann', 1900000000);
INSERT INTO records VALUES ('ann', 'live', 1, 'op1', '{"body":"正文","purged_at":null}');
INSERT INTO records VALUES ('ann', 'gone', 2, 'op2', '{"purged_at":"2026-01-01T00:00:00.000Z"}');
)sql";

TEST_P(StorageTest, ADatabaseOfThePreviousSchemaOpensWithItsUsageCounted) {
  std::string where;
  if (GetParam() == Backend::kPostgres) {
    where = fresh_postgres_database();
    run_postgres_sql(where, kPreviousSchema);
  } else {
    where = (dir.path() / "previous").string();
    std::filesystem::create_directories(where);
    // The connection closes at the end of this block, before the storage opens the same file.
    SQLite::Database db(where + "/server.sqlite3", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(kPreviousSchema);
    db.exec("PRAGMA user_version = 3");
  }
  // Sizes are in UTF-8 bytes, not characters: the two Chinese characters of the live record count
  // as six.
  const int64_t live_bytes = std::string(R"({"body":"正文","purged_at":null})").size();
  const int64_t gone_bytes = std::string(R"({"purged_at":"2026-01-01T00:00:00.000Z"})").size();

  for (int opening = 0; opening < 2; ++opening) {  // the second finds the current schema
    SCOPED_TRACE(opening);
    auto migrated = open_again(where);
    ASSERT_TRUE(migrated);
    // The first opening used up "t", so the second asks for a hash that does not exist and just
    // checks that the query still works.
    auto token = migrated->take_sign_in_token(opening == 0 ? "t" : "none", kNow);
    ASSERT_TRUE(token) << token.error();
    if (opening == 0) {
      ASSERT_TRUE(*token);
      EXPECT_EQ((*token)->account, "ann");
      EXPECT_EQ((*token)->challenge, "");
    }
    ASSERT_TRUE(migrated->in_record_transaction("ann", [&](server::RecordTransaction& t) {
      auto gone = t.load("gone");
      EXPECT_TRUE(gone && *gone && (*gone)->purged);
      auto usage = t.usage();
      EXPECT_TRUE(usage) << usage.error();
      // The tombstone is left out of the record count, yet its data still counts towards the
      // bytes.
      EXPECT_EQ(usage->records, 1);
      // The put below is committed by the first opening, so the second must find ten bytes more. A
      // migration that ran again or a total that was not kept up would show here.
      EXPECT_EQ(usage->bytes, live_bytes + gone_bytes + 10 * opening);
      // The live record grows by ten bytes.
      return t.put({"live", R"({"body":"正文0123456789","purged_at":null})", 3, "op3"});
    }));
  }
}

INSTANTIATE_TEST_SUITE_P(Storage, StorageTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres), backend_name);

}  // namespace
}  // namespace tessary::testing
