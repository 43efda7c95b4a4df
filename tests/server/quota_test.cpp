// Per-account quotas on pushes: too many records, too many bytes or too many pushes a
// minute refuse a push whole, and the usage kept beside the records stays what they hold.

#include "server/record_sync.h"
#include "tests/server/server_fixture.h"

namespace tessary::testing {
namespace {

class QuotaTest : public ServerTest {
 protected:
  // Pushes the changes; an accepted one's revision becomes the base of the next push of it.
  server::SyncAnswer push(const std::string& account, std::vector<Json> changes,
                          const server::Quota& quota) {
    for (auto& c : changes) {
      // An id that has never been accepted is missing from the map, so operator[] gives 0 and its
      // first push goes out with base 0. If the server accepted it as revision 4, the next push of
      // that id would carry 4.
      const int64_t base = revisions[c["id"].get<std::string>()];
      c["revision"] = c["base_revision"] = base;
    }
    auto answer = server::push_changes(*storage, account,
                                       Json{{"changes", changes}, {"protocol", 2}}.dump(), quota);
    // Only a 200 body is read for acknowledgements. A refusal therefore leaves the known revisions
    // alone, and the same record can be pushed again on its old base.
    const Json parsed = answer.status == 200 ? Json::parse(answer.body) : Json::object();
    if (parsed.contains("acknowledgements"))
      for (const auto& ack : parsed["acknowledgements"])
        if (ack["accepted"] == true && ack.contains("accepted_revision"))
          revisions[ack["id"].get<std::string>()] = ack["accepted_revision"].get<int64_t>();
    return answer;
  }

  // What the account holds, by id, after checking that the usage kept beside the records
  // is what they hold.
  std::map<std::string, std::string> held(const std::string& account) {
    auto records = storage->read_records(account, "", 100000);
    EXPECT_TRUE(records) << records.error();
    std::map<std::string, std::string> out;
    server::Usage counted;
    for (const auto& r : *records) {
      out[r.id] = r.data;
      // A tombstone, with purged_at set, counts as no record, yet the next line still adds its
      // bytes. Two live records and one purged one make 2 records and the bytes of all three.
      counted.records += Json::parse(r.data)["purged_at"].is_null() ? 1 : 0;
      counted.bytes += static_cast<int64_t>(r.data.size());
    }
    auto ran = storage->in_record_transaction(account, [&](server::RecordTransaction& t) {
      auto kept = t.usage();
      EXPECT_TRUE(kept) << kept.error();
      EXPECT_EQ(kept->records, counted.records);
      EXPECT_EQ(kept->bytes, counted.bytes);
      return ok();
    });
    EXPECT_TRUE(ran) << ran.error();
    return out;
  }

  // The size is that of the body alone; the quota counts the whole stored record, which is longer.
  // The base of 0 is a placeholder that push() overwrites.
  static Json live(const std::string& id, size_t body_bytes = 10) {
    return pushed_change(id, std::string(body_bytes, 'x'), 0, new_operation());
  }
  static Json purge(const std::string& id) {
    Json c = pushed_change(id, "x", 0, new_operation());
    c["deleted_at"] = c["purged_at"] = "2026-02-01T00:00:00.000Z";
    return c;
  }
  // The counter is shared by the whole process, so no two changes built here carry the same
  // operation id, even across tests.
  static std::string new_operation() {
    static int n = 0;
    return "op-" + std::to_string(++n);
  }

  // Keyed by record id without the account: a test that moves to another account and reuses ids
  // has to clear it first, or it would push stale bases.
  std::map<std::string, int64_t> revisions;
};

// Each case fills an account, sends one push over the limit, checks that nothing changed, and then
// shows that a smaller push is still accepted.
TEST_P(QuotaTest, APushOverAQuotaIsRefusedWholeAndOneWithinItStillGoesThrough) {
  struct Case {
    std::string name;
    server::Quota quota;
    std::vector<std::vector<Json>> accepted_before;
    std::vector<Json> refused;
    int status;
    std::vector<Json> accepted_after;  // within the quota, after the refusal
  };
  // The three numbers limit records, stored bytes and pushes a minute. A 0 sets no limit, so each
  // quota here tests one rule by itself.
  const server::Quota records{3, 0, 0}, bytes{0, 3000, 0}, rate{0, 0, 2};
  // In "records in one push" the account holds 1 and the push brings 3, making 4 against a limit
  // of 3, so not even the first new record may be stored; 1 + 2 = 3 then fits. In "bytes" the two
  // bodies come to 200 + 2600 = 2800, and the other fields of the stored records take the total
  // past 3000.
  const std::vector<Case> cases = {
      {"records",
       records,
       {{live("a"), live("b")}, {live("c")}},
       {live("d")},
       413,
       {live("a", 20)}},
      {"records in one push",
       records,
       {{live("a")}},
       {live("b"), live("c"), live("d")},
       413,
       {live("b"), live("c")}},
      {"bytes",
       bytes,
       {{live("a", 1000)}},
       {live("a", 200), live("b", 2600)},
       413,
       {live("b", 1000)}},
      {"bytes of an edit", bytes, {{live("a", 1000)}}, {live("a", 3000)}, 413, {live("a", 1500)}},
      {"pushes a minute", rate, {{live("a")}, {live("b")}}, {live("c")}, 429, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    revisions.clear();
    // c refers to an element of the vector, so the pointer difference is the case's index: every
    // case gets an account, and thus a usage, of its own.
    const std::string account = add_user(std::to_string(&c - cases.data()) + "@example.com");
    for (const auto& changes : c.accepted_before) {
      auto answer = push(account, changes, c.quota);
      ASSERT_EQ(answer.status, 200) << answer.body;
    }
    const auto before = held(account);

    auto refused = push(account, c.refused, c.quota);
    EXPECT_EQ(refused.status, c.status);
    const Json error = Json::parse(refused.body);
    ASSERT_TRUE(error.contains("error") && error["error"].is_string()) << refused.body;
    EXPECT_NE(error["error"].get<std::string>().find(c.status == 429 ? "稍后" : "同步空间已满"),
              std::string::npos)
        << refused.body;
    // held() also compares the kept usage with the records, so a refusal that changed only the
    // counters would fail here too.
    EXPECT_EQ(held(account), before) << "a refused push stored something";

    // The rate case has nothing to send afterwards: its two pushes have used up the minute.
    if (c.accepted_after.empty()) continue;
    auto answer = push(account, c.accepted_after, c.quota);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_NE(held(account), before);
  }
}

// Three records stand against a limit of 1. A new one would make 4 and gets 413; an edit leaves 3
// and passes; a purge brings the count to 2 and passes, though that is still over the limit.
TEST_P(QuotaTest, AnAccountOverALoweredQuotaMayShrinkButNotGrow) {
  const std::string account = add_user("ann@example.com");
  ASSERT_EQ(push(account, {live("a"), live("b"), live("c")}, {}).status, 200);
  const server::Quota lowered{1, 0, 0};
  EXPECT_EQ(push(account, {live("d")}, lowered).status, 413);
  EXPECT_EQ(push(account, {live("a", 30)}, lowered).status, 200) << "an edit grows no count";
  EXPECT_EQ(push(account, {purge("b")}, lowered).status, 200);
  const auto now = held(account);
  EXPECT_EQ(now.size(), 3u) << "a tombstone is kept";
  EXPECT_FALSE(Json::parse(now.at("b"))["purged_at"].is_null());
}

INSTANTIATE_TEST_SUITE_P(Storage, QuotaTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres), backend_name);

}  // namespace
}  // namespace tessary::testing
