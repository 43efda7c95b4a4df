// Devices and the real service through what happens to real users: an answer lost after the
// service committed, an editor still open on the revision it started from, device clocks
// weeks off, and a service put back to an earlier copy of its database. Nothing acknowledged
// is lost, no device conflicts with itself, and no wrong clock purges anyone's trash early.

#include <chrono>
#include <set>

#include "core/store/trash_clock.h"
#include "tests/server/server_fixture.h"
#include "tests/support/scripted_service.h"

namespace tessary::testing {
namespace {

using std::chrono::days;
constexpr const char* kSync = "/api/prompts/sync";

// Passes the sync requests on to the service, and can lose the answers of pushes the
// service has already applied.
class LossyProxy {
 public:
  explicit LossyProxy(const std::string& target) : target_(target) {
    for (const char* method : {"GET", "POST"})
      proxy_.on(method, kSync, [this](const httplib::Request& req, httplib::Response& res) {
        httplib::Client c(target_);
        httplib::Headers headers{{"Authorization", req.get_header_value("Authorization")}};
        auto answer = req.method == "POST" ? c.Post(kSync, headers, req.body, "application/json")
                                           : c.Get(kSync, headers);
        if (!answer) return answer_json(res, 502, {{"error", "no answer"}});
        if (req.method == "POST" && losses_ > 0) {
          --losses_;
          return answer_json(res, 503, {{"error", "answer lost"}});
        }
        res.status = answer->status;
        res.set_content(answer->body, "application/json");
      });
  }
  std::string url() const { return proxy_.url(); }
  void lose_next_answers(int n) { losses_ = n; }

 private:
  std::string target_;
  std::atomic<int> losses_{0};
  ScriptedService proxy_;
};

class SyncFaultsTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped()) return;
    account = add_user("ann@example.com");
    start();
  }

  std::string account;

  static void sync(Device& d) { EXPECT_EQ(d.call("sync")["status"], "synced"); }
  static void set_clock(Device& d, std::chrono::system_clock::duration off) {
    (*d.app->lock_store())->set_clock([off] { return system_now() + off; });
  }
  static std::vector<Json> conflict_copies(const std::map<std::string, Json>& library) {
    std::vector<Json> out;
    for (const auto& [id, r] : library)
      if (!r["conflict_of"].is_null()) out.push_back(r);
    return out;
  }
};

TEST_P(SyncFaultsTest, ADeviceNeverConflictsWithItself) {
  Device a(url), b(url);
  sign_in(a, "ann@example.com");
  sign_in(b, "ann@example.com");
  LossyProxy proxy(url);
  a.app->client = std::make_shared<HttpClient>(HttpClientOptions{.service_url = proxy.url()});

  // A fast typist: saved, synced, typed on in the editor that still holds revision 0.
  const std::string id = a.add("notes", "first save");
  Json editor = a.entry(id);
  sync(a);
  editor["body"] = "first save\nsecond save";
  a.call("save", editor.dump());
  sync(a);

  // An answer lost after the service applied the change, then another edit.
  editor["body"] = "third";
  a.call("save", editor.dump());
  proxy.lose_next_answers(1);
  EXPECT_NE(a.failure_of("sync"), "");
  editor["body"] = "fourth";
  a.call("save", editor.dump());
  sync(a);

  // From the command line, without a revision.
  a.call("save", Json{{"id", id},
                      {"title", "notes"},
                      {"body", "fifth"},
                      {"tags", Json::array()},
                      {"created_at", ""},
                      {"updated_at", ""}}
                     .dump());
  sync(a);
  sync(b);
  EXPECT_EQ(b.library(), a.library());
  EXPECT_EQ(a.library()[id]["body"], "fifth");
  EXPECT_TRUE(conflict_copies(a.library()).empty());
}

TEST_P(SyncFaultsTest, NoDeviceClockExpiresTrashEarly) {
  Device a(url), ahead(url), behind(url);
  for (Device* d : {&a, &ahead, &behind}) sign_in(*d, "ann@example.com");
  set_clock(ahead, days(31));
  set_clock(behind, -days(40));

  const std::string by_a = a.add("trashed by a right clock");
  const std::string by_behind = behind.add("trashed by a clock 40 days behind");
  sync(a);
  sync(behind);
  a.call("delete", Json{{"id", by_a}}.dump());
  behind.call("delete", Json{{"id", by_behind}}.dump());
  sync(a);
  sync(behind);
  for (int i = 0; i < 2; ++i) {
    sync(ahead);
    sync(a);
  }
  // The clock 31 days ahead tries once it has seen them for 30 of its days.
  set_clock(ahead, days(62));
  sync(ahead);
  sync(ahead);
  sync(a);
  for (Device* d : {&a, &ahead, &behind}) {
    sync(*d);
    for (const auto& id : {by_a, by_behind}) {
      Json e = d->library()[id];
      EXPECT_TRUE(e["purged_at"].is_null()) << id;
      EXPECT_FALSE(e["deleted_at"].is_null()) << id;
    }
  }
  a.call("restore", Json{{"id", by_a}}.dump());
  sync(a);
  EXPECT_TRUE(a.library()[by_a]["deleted_at"].is_null());

  // Thirty days by the service's own clock, and the expiry goes through.
  ASSERT_TRUE(
      storage->in_record_transaction(account, [&](server::RecordTransaction& t) -> Result<void> {
        const auto long_ago = std::chrono::duration_cast<std::chrono::microseconds>(
                                  (std::chrono::system_clock::now() - days(31)).time_since_epoch())
                                  .count();
        return t.set_trashed_at(by_behind, long_ago);
      }));
  set_clock(ahead, days(93));
  sync(ahead);
  sync(a);
  EXPECT_FALSE(a.library()[by_behind]["purged_at"].is_null());
}

TEST_P(SyncFaultsTest, AServicePutBackToABackupGetsEveryAcknowledgedChangeBack) {
  Device a(url), b(url);
  sign_in(a, "ann@example.com");
  sign_in(b, "ann@example.com");
  const std::string kept = a.add("kept", "before the backup");
  const std::string trashed = a.add("trashed after the backup");
  sync(a);
  sync(b);
  std::set<int64_t> handed_out;
  for (const auto& [id, r] : a.library()) handed_out.insert(r["revision"].get<int64_t>());

  // The service comes back on another port after each stop.
  auto follow = [&] {
    for (Device* d : {&a, &b})
      d->app->client = std::make_shared<HttpClient>(HttpClientOptions{.service_url = url});
  };
  const std::string backup = back_up_database();
  follow();
  Json edit = a.entry(kept);
  edit["body"] = "after the backup";
  a.call("save", edit.dump());
  const std::string added = a.add("added after the backup");
  a.call("delete", Json{{"id", trashed}}.dump());
  sync(a);
  sync(b);
  for (const auto& [id, r] : a.library()) handed_out.insert(r["revision"].get<int64_t>());
  restore_database(backup);
  follow();

  // A device holding a change the service lost gives it back; the other just syncs.
  sync(b);
  sync(a);
  sync(b);
  auto library = a.library();
  EXPECT_EQ(b.library(), library);
  ASSERT_EQ(library.size(), 3u);
  EXPECT_EQ(library[kept]["body"], "after the backup");
  EXPECT_EQ(library[added]["title"], "added after the backup");
  EXPECT_FALSE(library[trashed]["deleted_at"].is_null());
  EXPECT_TRUE(conflict_copies(library).empty());
  // Revisions handed out since the restore repeat none handed out before it.
  for (const auto& [id, r] : library) EXPECT_GT(r["revision"].get<int64_t>(), *handed_out.rbegin());
}

TEST_P(SyncFaultsTest, ATrashTheServiceLostWithAPutBackStartsItsDaysAgain) {
  Device a(url), b(url);
  sign_in(a, "ann@example.com");
  sign_in(b, "ann@example.com");
  const std::string in_copy = a.add("in the copy");
  sync(a);
  sync(b);
  auto follow = [&] {
    for (Device* d : {&a, &b})
      d->app->client = std::make_shared<HttpClient>(HttpClientOptions{.service_url = url});
  };
  const std::string backup = back_up_database();
  follow();
  const std::string after_copy = a.add("after the copy");
  sync(a);
  for (const auto& id : {in_copy, after_copy}) a.call("delete", Json{{"id", id}}.dump());
  sync(a);
  sync(b);
  restore_database(backup);
  follow();

  // A month on by b's clock its trash runs out, but the service's copy holds one entry
  // outside the trash and has never heard of the other.
  set_clock(b, days(31));
  sync(b);
  sync(a);
  sync(b);
  auto library = a.library();
  EXPECT_EQ(b.library(), library);
  for (const auto& id : {in_copy, after_copy}) {
    EXPECT_TRUE(library[id]["purged_at"].is_null()) << id;
    EXPECT_FALSE(library[id]["deleted_at"].is_null()) << id;
  }
  EXPECT_EQ(library[in_copy]["title"], "in the copy");
}

INSTANTIATE_TEST_SUITE_P(Storage, SyncFaultsTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres), backend_name);

}  // namespace
}  // namespace tessary::testing
