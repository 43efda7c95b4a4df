// Random local edits interleaved with sync runs against a service that answers at random:
// accepting, rejecting with conflict copies, acknowledging part of a batch or nothing, 401,
// 500, garbage, answers that come too late, and edits made while a push is out. Whatever it
// does, a pending change may leave the outbox, or change, only through an acknowledgement
// that names it (or, for the deletion of an entry never sent, by being dropped), and the
// service's data creates a pending row only to give back a version it once sent and no
// longer holds.
#include <random>
#include <set>
#include <thread>

#include "core/account/sync.h"
#include "tests/account/account_fixture.h"

namespace tessary::testing {
namespace {

constexpr const char* kSync = "/api/prompts/sync";
constexpr auto kClientTimeout = std::chrono::milliseconds(250);
constexpr auto kLateAnswer = std::chrono::milliseconds(400);

// A pending change as it must survive: its operation id and its record (revision aside,
// which an acknowledgement of an earlier operation may move).
struct PendingChange {
  std::string operation_id;
  Prompt record;
};

Prompt without_revision(Prompt p) {
  p.revision = 0;
  return p;
}

class SyncInvariantTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    connect({.service_url = service.url(), .timeout = kClientTimeout});
    signed_in_as("acc-1");
    service.on("POST", kSync, [this](const httplib::Request& req, httplib::Response& res) {
      answer_push(req, res);
    });
    service.on("GET", kSync,
               [this](const httplib::Request&, httplib::Response& res) { answer_pull(res); });
  }

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng); }

  Json snapshot_entries() { return call("snapshot")["entries"]; }

  // The page's form of an entry, ready to be edited and saved.
  std::optional<Json> random_entry(bool (*wanted)(const Json&)) {
    std::vector<Json> matching;
    for (const auto& e : snapshot_entries())
      if (wanted(e)) matching.push_back(e);
    if (matching.empty()) return std::nullopt;
    return matching[pick(static_cast<int>(matching.size()))];
  }
  static bool not_purged(const Json& e) { return e["purged_at"].is_null(); }
  static bool trashed(const Json& e) { return not_purged(e) && !e["deleted_at"].is_null(); }
  static bool conflict_copy(const Json& e) { return not_purged(e) && !e["conflict_of"].is_null(); }

  void remember_operation(const std::string& id) {
    if (auto e = row(id); e && e->operation_id) known_operations.insert(*e->operation_id);
  }

  // One local change, as a user would make it in the page.
  void local_edit(int step) {
    const int kind = pick(10);
    std::optional<Json> e;
    if (kind < 3 || !(e = random_entry(not_purged))) {
      std::string id = add("entry " + std::to_string(step), "body " + std::to_string(step));
      remember_operation(id);
      return;
    }
    std::string id = (*e)["id"];
    std::string action;
    if (kind < 6) {
      (*e)["body"] = "edited at step " + std::to_string(step);
      call("save", e->dump());
    } else if (kind == 6) {
      call("delete", Json{{"id", id}}.dump());
    } else if (kind == 7 && (e = random_entry(trashed))) {
      id = (*e)["id"];
      call("restore", Json{{"id", id}}.dump());
    } else if (kind == 8) {
      call("purge", Json{{"id", id}}.dump());
    } else if ((e = random_entry(conflict_copy))) {
      id = (*e)["id"];
      call("resolve", Json{{"id", id}}.dump());
    }
    remember_operation(id);
  }

  // --- the service ---------------------------------------------------------------------

  static Json record_of(Json change) {
    for (const char* row_member : {"operation_id", "base_revision", "purged"})
      change.erase(row_member);
    return change;
  }

  // Takes a change in, as an accepting service would, and answers its acknowledgement.
  Json accept(const Json& change) {
    Json record = record_of(change);
    const std::string id = record["id"];
    int64_t revision = remote.count(id) ? remote[id]["revision"].get<int64_t>() + 1 : 1;
    record["revision"] = revision;
    remote[id] = record;
    Json ack = {{"id", id},
                {"operation_id", change["operation_id"]},
                {"accepted", true},
                {"accepted_revision", revision}};
    if (!change["purged"].get<bool>() || chance(0.5)) ack["prompt"] = record;
    return ack;
  }

  Json reject(const Json& change) {
    const std::string id = change["id"];
    Json theirs = remote.count(id) ? remote[id] : record(id, "the service's", 1);
    theirs["revision"] = theirs["revision"].get<int64_t>() + 1;
    remote[id] = theirs;
    Json copy = record_of(change);
    copy["id"] = "copy-" + std::to_string(++copies);
    copy["conflict_of"] = id;
    copy["revision"] = 1;
    remote[copy["id"]] = copy;
    return {{"id", id},
            {"operation_id", change["operation_id"]},
            {"accepted", false},
            {"prompt", theirs},
            {"conflict", copy}};
  }

  // Acknowledgements of which one is wrong in one of the ways a faulty service can be wrong;
  // the others accept their changes.
  Json garbled(const Json& changes) {
    const int bad = pick(static_cast<int>(changes.size()));
    const Json& change = changes[bad];
    const std::string id = change["id"];
    // Another change of the batch, which then gets no acknowledgement of its own.
    const int victim = changes.size() > 1 ? (bad + 1) % static_cast<int>(changes.size()) : -1;
    const std::string other = victim >= 0 ? changes[victim]["id"].get<std::string>() : id;
    Json wrong;
    switch (pick(7)) {
      case 0:  // an operation that is not the row's: at most its revision moves
        wrong = {{"id", id},
                 {"operation_id", "op-bogus"},
                 {"accepted", true},
                 {"accepted_revision", pick(20)},
                 {"prompt", record(id, "bogus", 99)}};
        break;
      case 1:  // the version of another entry
        wrong = {{"id", id},
                 {"operation_id", change["operation_id"]},
                 {"prompt", record(other, "hijack", 50)}};
        break;
      case 2:  // a conflict record over another pending entry
        wrong = {{"id", "unknown"}, {"operation_id", "x"}, {"conflict", record(other, "over", 60)}};
        break;
      case 3:
        wrong = {{"id", id}};
        break;
      case 4:
        wrong = {{"id", id},
                 {"operation_id", change["operation_id"]},
                 {"prompt", {{"id", id}, {"title", 5}}}};
        break;
      case 5:
        wrong = "acknowledged";
        break;
      default:  // confirms a change without the service's version
        wrong = {{"id", id}, {"operation_id", change["operation_id"]}};
        break;
    }
    Json acks = Json::array();
    for (int i = 0; i < static_cast<int>(changes.size()); ++i)
      if (i == bad)
        acks.push_back(wrong);
      else if (i != victim)
        acks.push_back(accept(changes[i]));
    if (chance(0.5)) std::swap(acks[0], acks[acks.size() - 1]);
    return acks;
  }

  // The user saves an entry again while a request is out.
  void edit_in_flight(const std::string& id) {
    Json entries = snapshot_entries();
    for (auto& e : entries)
      if (e["id"] == id && e["purged_at"].is_null()) {
        e["title"] = "edited in flight " + std::to_string(++copies);
        call("save", e.dump());
        auto after = row(id);
        known_operations.insert(*after->operation_id);
        expected[id] = {*after->operation_id, after->prompt};
      }
  }

  void note_sent(const Json& acks) {
    for (const auto& ack : acks)
      if (ack.is_object() && ack.contains("id") && ack["id"].is_string() &&
          ack.contains("operation_id") && ack["operation_id"].is_string())
        acknowledged.emplace(ack["id"].get<std::string>(), ack["operation_id"].get<std::string>());
  }

  void answer_push(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex);
    Json changes = Json::parse(req.body)["changes"];
    for (const auto& c : changes) ever_pushed.insert(c["id"].get<std::string>());
    Json acks = Json::array();
    int status = 200;
    bool late = false;
    switch (pick(20)) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4:
        for (const auto& c : changes) acks.push_back(accept(c));
        break;
      case 5:
      case 6:
        for (const auto& c : changes) acks.push_back(chance(0.5) ? reject(c) : accept(c));
        break;
      case 7:
      case 8:  // part of the batch, or none of it
        for (const auto& c : changes)
          if (chance(0.4)) acks.push_back(accept(c));
        break;
      case 9:
      case 10:
        edit_in_flight(changes[pick(static_cast<int>(changes.size()))]["id"]);
        for (const auto& c : changes) acks.push_back(accept(c));
        break;
      case 11:
        status = 401;
        for (const auto& c : changes)
          if (chance(0.3)) acks.push_back(accept(c));
        break;
      case 12:
      case 13:
        status = chance(0.5) ? 500 : 503;
        break;
      case 14:
      case 15:
      case 16:
      case 17:
        acks = garbled(changes);
        break;
      case 18:
        res.status = 200;
        res.set_content("<html>maintenance</html>", "text/html");
        return;
      case 19:  // taken in, but the answer comes after the client gave up
        for (const auto& c : changes) acks.push_back(accept(c));
        late = true;
        break;
    }
    note_sent(acks);
    for (const auto& ack : acks)
      if (ack.is_object())
        for (const char* member : {"prompt", "conflict"})
          if (ack.contains(member)) note_served((ack)[member]);
    Json body = {{"acknowledgements", acks}};
    if (status >= 500 && chance(0.5)) body["error"] = "busy";
    answer_json(res, status, body);
    if (late) {
      lock.unlock();
      std::this_thread::sleep_for(kLateAnswer);
    }
  }

  void note_served(const Json& record) {
    auto p = read_record(record.dump());
    if (p) served[p->id].insert(write_record(without_revision(*p)));
  }

  void answer_pull(httplib::Response& res) {
    std::unique_lock lock(mutex);
    Json changes = Json::array();
    for (const auto& [id, r] : remote) changes.push_back(r);
    auto local = rows();
    if (!local.empty() && chance(0.3))
      edit_in_flight(local[pick(static_cast<int>(local.size()))].prompt.id);
    // Versions of local entries at random revisions, pending ones included.
    for (const auto& e : rows())
      if (chance(0.4)) changes.push_back(record(e.prompt.id, "pulled", pick(6)));
    for (const auto& r : changes) note_served(r);
    switch (pick(10)) {
      case 0:
        answer_json(res, 401, Json::object());
        return;
      case 1:
        res.status = 302;
        return;
      case 2:
        answer_json(res, 200, {{"protocol", 3}, {"changes", changes}});
        return;
      case 3:
        changes.push_back({{"id", "broken"}});
        break;
      case 4:
        lock.unlock();
        std::this_thread::sleep_for(kLateAnswer);
        lock.lock();
        break;
      default:
        break;
    }
    answer_json(res, 200, {{"protocol", 2}, {"changes", changes}});
  }

  // --- the invariant ---------------------------------------------------------------------

  void sync_and_check(int step) {
    {
      std::lock_guard lock(mutex);
      expected.clear();
      acknowledged.clear();
      for (const auto& e : rows())
        if (e.operation_id) expected[e.prompt.id] = {*e.operation_id, e.prompt};
    }
    (void)vault(*app, "sync", "null");

    std::lock_guard lock(mutex);
    std::map<std::string, StoredEntry> after;
    for (auto& e : rows()) after[e.prompt.id] = e;
    for (const auto& [id, change] : expected) {
      if (acknowledged.count({id, change.operation_id})) continue;
      // The deletion of an entry the service never heard of is dropped, not sent.
      if (change.record.purged_at && change.record.revision == 0 && !ever_pushed.count(id) &&
          !after.count(id))
        continue;
      ASSERT_TRUE(after.count(id)) << "step " << step << ": pending " << id << " was dropped";
      const StoredEntry& now_row = after[id];
      ASSERT_EQ(now_row.operation_id, change.operation_id)
          << "step " << step << ": pending " << id << " left the outbox unacknowledged";
      ASSERT_EQ(without_revision(now_row.prompt), without_revision(change.record))
          << "step " << step << ": pending " << id << " was overwritten";
      ASSERT_EQ(now_row.base_revision, now_row.prompt.revision);
    }
    for (const auto& [id, e] : after)
      if (e.operation_id) {
        // A row the device held as accepted and the service turned out to lack (or hold at
        // a lower revision) is pending again, its text unchanged, to be given back.
        if (served[id].count(write_record(without_revision(e.prompt)))) continue;
        ASSERT_TRUE(known_operations.count(*e.operation_id))
            << "step " << step << ": " << id << " is pending on an operation no edit made";
      }
  }

  std::mt19937 rng{20240501};
  std::mutex mutex;  // the service's state and the expectations its handlers update
  std::map<std::string, Json> remote;
  std::set<std::string> ever_pushed;  // ids of every change the service received
  // Every version of an entry the service ever sent (revision aside): a row the service
  // turns out to lack, or to hold at a lower revision, is pending again with such a text.
  std::map<std::string, std::set<std::string>> served;  // rows held as accepted before a run
  int copies = 0;
  std::set<std::pair<std::string, std::string>> acknowledged;
  std::map<std::string, PendingChange> expected;
  std::set<std::string> known_operations;
};

TEST_F(SyncInvariantTest, NoAnswerDropsOrOverwritesAPendingChange) {
  for (int step = 0; step < 300; ++step) {
    if (chance(0.65))
      local_edit(step);
    else
      sync_and_check(step);
    if (HasFatalFailure()) return;
  }

  // Once the service behaves, everything goes out and both sides agree.
  service.on("POST", kSync, [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    Json push = Json::parse(req.body);
    Json acks = Json::array();
    for (const auto& c : push["changes"]) acks.push_back(accept(c));
    answer_json(res, 200, {{"acknowledgements", acks}});
  });
  service.on("GET", kSync, [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    Json changes = Json::array();
    for (const auto& [id, r] : remote) changes.push_back(r);
    answer_json(res, 200, {{"protocol", 2}, {"changes", changes}});
  });
  std::map<std::string, std::string> pending_bodies;
  for (const auto& e : rows())
    if (e.operation_id) pending_bodies[e.prompt.id] = e.prompt.body;
  Json snap = call("sync");
  EXPECT_EQ(snap["status"], "synced");
  for (const auto& e : rows()) EXPECT_FALSE(e.operation_id) << e.prompt.id;
  for (const auto& [id, body] : pending_bodies) {
    ASSERT_TRUE(remote.count(id)) << id;
    EXPECT_EQ(remote[id]["body"], body) << id;
    if (auto local = row(id)) {
      EXPECT_EQ(local->prompt.body, body) << id;
    }
  }
}

}  // namespace
}  // namespace tessary::testing
