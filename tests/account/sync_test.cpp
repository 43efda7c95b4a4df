#include "core/account/sync.h"

#include <future>
#include <thread>

#include "core/store/vault_connection.h"
#include "tests/account/account_fixture.h"

namespace tessary::testing {
namespace {

constexpr const char* kSync = "/api/prompts/sync";

class SyncTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    signed_in_as("acc-1", "tok-1");
  }

  void on_push(ScriptedService::Handler h) { service.on("POST", kSync, std::move(h)); }
  void on_pull(ScriptedService::Handler h) { service.on("GET", kSync, std::move(h)); }
  void pull_answers(const Json& changes) {
    on_pull([changes](const httplib::Request&, httplib::Response& res) {
      answer_json(res, 200, {{"protocol", 2}, {"changes", changes}});
    });
  }
  void push_answers(int status, const std::string& body) {
    on_push([=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }

  // Runs the sync action and answers its failure text ("" when it succeeded).
  std::string sync_error() {
    auto r = vault(*app, "sync", "null");
    return r ? std::string() : r.error();
  }

  std::map<std::string, std::optional<std::string>> outbox() {
    std::map<std::string, std::optional<std::string>> ops;
    for (const auto& e : rows()) ops[e.prompt.id] = e.operation_id;
    return ops;
  }

  // The current record of an entry, as the page would send it back in a save.
  Json saved_form(const std::string& id) {
    Json snap = call("snapshot");
    for (const auto& e : snap["entries"])
      if (e["id"] == id) return e;
    return nullptr;
  }

  // Answers every push with `status` and an acknowledgement of its first change that carries
  // `prompt` as the service's version.
  void acknowledge_first_change(int status, const Json& prompt) {
    on_push([=](const httplib::Request& req, httplib::Response& res) {
      Json change = Json::parse(req.body)["changes"][0];
      Json ack = {
          {"id", change["id"]}, {"operation_id", change["operation_id"]}, {"prompt", prompt}};
      answer_json(res, status, {{"acknowledgements", {ack}}});
    });
  }

  // Saves a new entry under a chosen id, so tests can rely on the outbox order.
  void add_with_id(const std::string& id, const std::string& title) {
    Json p = record(id, title, 0);
    p["created_at"] = "";
    call("save", p.dump());
  }

  // Accepts every pushed change, answering the change itself at the next revision; the
  // pull (pull_accepted) answers every record accepted so far.
  void accept_all(const httplib::Request& req, httplib::Response& res) {
    Json acks = Json::array();
    Json push = Json::parse(req.body);
    std::lock_guard lock(accepted_mutex);
    for (Json change : push["changes"]) {
      Json ack = {
          {"id", change["id"]}, {"operation_id", change["operation_id"]}, {"accepted", true}};
      change["revision"] = change["base_revision"].get<int64_t>() + 1;
      ack["prompt"] = change;
      acks.push_back(ack);
      accepted[change["id"].get<std::string>()] = change;
    }
    answer_json(res, 200, {{"acknowledgements", acks}});
  }
  void pull_accepted() {
    on_pull([this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(accepted_mutex);
      Json changes = Json::array();
      for (const auto& [id, record] : accepted) changes.push_back(record);
      answer_json(res, 200, {{"protocol", 2}, {"changes", changes}});
    });
  }
  std::mutex accepted_mutex;
  std::map<std::string, Json> accepted;
};

TEST_F(SyncTest, AGuestVaultSendsNothing) {
  call("logout", "null");
  add("guest entry");
  int events = platform.vault_changed;
  ASSERT_TRUE(app->set_status({Status::Pending}));

  Json snap = call("sync");
  EXPECT_EQ(snap["status"], "local");
  EXPECT_EQ(platform.vault_changed, events);
  EXPECT_TRUE(service.requests_to("POST", kSync).empty());
  EXPECT_TRUE(service.requests_to("GET", kSync).empty());
}

TEST_F(SyncTest, WithoutASessionTheRunAsksToSignInAgain) {
  ASSERT_TRUE(vault_database(store()).exec("DELETE FROM meta WHERE key='session'") >= 0);
  int events = platform.vault_changed;
  EXPECT_EQ(sync_error(), user_text(ErrorCode::SignInToSync).zh.data());
  EXPECT_EQ(status(), "local");
  EXPECT_EQ(platform.vault_changed, events);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(SyncTest, SevenPendingRowsGoInTwoPushesThenAPull) {
  AcceptingSyncService remote(service);
  remote.put(record("from-other-device", "elsewhere", 4));
  for (int i = 0; i < 7; ++i) add("entry " + std::to_string(i));
  int events = platform.vault_changed;

  Json snap = call("sync");

  EXPECT_EQ(snap["status"], "synced");
  EXPECT_EQ(platform.vault_changed, events + 2);  // "syncing", then "synced"
  auto pushes = service.requests_to("POST", kSync);
  ASSERT_EQ(pushes.size(), 2u);
  ASSERT_EQ(service.requests().size(), 3u);
  EXPECT_EQ(service.requests()[2].method, "GET");
  std::vector<std::string> sent;
  for (const auto& push : pushes) {
    EXPECT_EQ(push.authorization, "Bearer tok-1");
    EXPECT_EQ(push.content_type, "application/json");
    EXPECT_TRUE(push.body.starts_with(R"({"changes":[{"base_revision":0,"body":)")) << push.body;
    EXPECT_TRUE(push.body.ends_with(R"(],"protocol":2})")) << push.body;
    Json body = Json::parse(push.body);
    for (const auto& change : body["changes"]) {
      sent.push_back(change["id"]);
      EXPECT_EQ(change["purged"], false);
      EXPECT_TRUE(change["operation_id"].is_string());
    }
  }
  EXPECT_EQ(Json::parse(pushes[0].body)["changes"].size(), 5u);
  EXPECT_EQ(Json::parse(pushes[1].body)["changes"].size(), 2u);
  EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
  EXPECT_EQ(service.requests()[2].authorization, "Bearer tok-1");

  ASSERT_EQ(snap["entries"].size(), 8u);
  for (const auto& e : snap["entries"]) {
    EXPECT_EQ(e["operation_id"], nullptr) << e;
    EXPECT_EQ(e["base_revision"], e["revision"]);
  }
  EXPECT_EQ(row("from-other-device")->prompt.revision, 4);
}

// A service that acknowledges none of a batch ends the pushes (rather than hearing the same
// batch again until the run's time is spent); the run still pulls, and reports the outbox.
TEST_F(SyncTest, EmptyAcknowledgementsEndThePushesAndKeepTheOutbox) {
  std::string id = add("stuck");
  auto before = outbox();
  push_answers(200, R"({"acknowledgements":[]})");
  pull_answers(Json::array());

  EXPECT_EQ(sync_error(), user_text(ErrorCode::StillPending).zh.data());

  EXPECT_EQ(service.requests_to("POST", kSync).size(), 1u);
  EXPECT_EQ(service.requests_to("GET", kSync).size(), 1u);
  EXPECT_EQ(outbox(), before);
  EXPECT_EQ(status(), user_text(ErrorCode::StillPending).zh.data());
}

TEST_F(SyncTest, AnEditMadeWhileItsEarlierChangeIsInFlightStaysPending) {
  std::string id = add("first words");
  std::string first_op = *row(id)->operation_id;
  std::string second_op;
  int pushes = 0;
  on_push([&](const httplib::Request& req, httplib::Response& res) {
    Json change = Json::parse(req.body)["changes"][0];
    if (++pushes == 1) {
      // The user saves again while the first change is on its way.
      Json edited = saved_form(id);
      edited["title"] = "second words";
      call("save", edited.dump());
      second_op = *row(id)->operation_id;
      Json version = record(id, "first words", 8);
      answer_json(res, 200,
                  {{"acknowledgements",
                    {{{"id", id},
                      {"operation_id", change["operation_id"]},
                      {"accepted", true},
                      {"accepted_revision", 8},
                      {"prompt", version}}}}});
    } else {
      EXPECT_EQ(change["base_revision"], 8);
      EXPECT_EQ(change["operation_id"], second_op);
      EXPECT_EQ(change["title"], "second words");
      answer_json(res, 503, {{"error", "稍后再试"}});
    }
  });

  EXPECT_EQ(sync_error(), "同步暂停：稍后再试；本地修改已保留。");
  EXPECT_EQ(pushes, 2);
  auto e = row(id);
  EXPECT_NE(second_op, first_op);
  EXPECT_EQ(e->operation_id, second_op);
  EXPECT_EQ(e->prompt.title, "second words");
  EXPECT_EQ(e->prompt.revision, 8);
  EXPECT_EQ(e->base_revision, 8);
}

TEST_F(SyncTest, AcknowledgementsWithoutTheServicesVersion) {
  add_with_id("a-tombstone", "to purge");
  call("purge", R"({"id":"a-tombstone"})");
  add_with_id("b-live", "live");
  std::string live_op = *row("b-live")->operation_id;
  bool live_purged = false;
  on_push([&](const httplib::Request& req, httplib::Response& res) {
    Json acks = Json::array();
    Json push = Json::parse(req.body);
    for (const auto& change : push["changes"]) {
      EXPECT_EQ(change["purged"], change["id"] == "a-tombstone" || live_purged);
      acks.push_back({{"id", change["id"]}, {"operation_id", change["operation_id"]}});
    }
    answer_json(res, 200, {{"acknowledgements", acks}});
  });

  // The confirmed deletion removes the tombstone. A live entry is not deleted for want of a
  // version: that acknowledgement is refused and the entry stays pending.
  EXPECT_EQ(sync_error(), user_text(ErrorCode::BadAcknowledgement).zh.data());
  EXPECT_FALSE(row("a-tombstone"));
  EXPECT_EQ(row("b-live")->operation_id, live_op);
  EXPECT_EQ(row("b-live")->prompt.title, "live");

  // Its change was sent, and the service may hold it: a purge of it is sent too, not
  // dropped as the deletion of an entry the service never heard of.
  call("purge", R"({"id":"b-live"})");
  live_purged = true;
  const size_t earlier = service.requests_to("POST", kSync).size();
  (void)sync_error();
  const auto pushes = service.requests_to("POST", kSync);
  ASSERT_EQ(pushes.size(), earlier + 1);
  const Json sent = Json::parse(pushes.back().body)["changes"];
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["id"], "b-live");
  EXPECT_EQ(sent[0]["purged"], true);
}

TEST_F(SyncTest, ARejectedChangeKeepsBothVersions) {
  std::string id = add("mine");
  Json theirs = record(id, "theirs", 5);
  Json copy = record("copy-1", "mine", 0);
  copy["conflict_of"] = id;
  on_push([&](const httplib::Request& req, httplib::Response& res) {
    Json change = Json::parse(req.body)["changes"][0];
    answer_json(res, 200,
                {{"acknowledgements",
                  {{{"id", id},
                    {"operation_id", change["operation_id"]},
                    {"accepted", false},
                    {"prompt", theirs},
                    {"conflict", copy}}}}});
  });
  pull_answers(Json::array({theirs, copy}));

  Json snap = call("sync");

  EXPECT_EQ(snap["status"], "synced");
  auto e = row(id);
  EXPECT_EQ(e->prompt.title, "theirs");
  EXPECT_FALSE(e->operation_id);
  EXPECT_EQ(e->base_revision, 5);
  auto c = row("copy-1");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->prompt.title, "mine");
  EXPECT_EQ(c->prompt.conflict_of, id);
  EXPECT_FALSE(c->operation_id);
}

TEST_F(SyncTest, ApplyRemoteNeverWritesOverAPendingOrNewerRow) {
  VaultStore& s = store();
  auto put = [&](const std::string& id, int64_t revision, std::optional<std::string> op) {
    auto p = read_record(record(id, "local", revision).dump());
    ASSERT_TRUE(s.upsert_entry("acc-1", *p, op, revision));
  };
  put("pending", 1, "op-1");
  put("lower", 5, std::nullopt);
  put("equal", 3, std::nullopt);
  put("older", 2, std::nullopt);
  struct Case {
    const char* id;
    int64_t remote_revision;
    const char* title_after;
  };
  const Case cases[] = {
      {"pending", 9, "local"}, {"lower", 4, "local"}, {"equal", 3, "remote"},
      {"older", 3, "remote"},  {"new", 1, "remote"},
  };
  for (const auto& c : cases) {
    auto remote = read_record(record(c.id, "remote", c.remote_revision).dump());
    ASSERT_TRUE(apply_remote(s, "acc-1", *remote));
    auto after = row(c.id);
    ASSERT_TRUE(after) << c.id;
    EXPECT_EQ(after->prompt.title, c.title_after) << c.id;
  }
  EXPECT_EQ(row("pending")->operation_id, "op-1");
  EXPECT_EQ(row("equal")->base_revision, 3);
  EXPECT_FALSE(row("new")->operation_id);
}

TEST_F(SyncTest, ThePullKeepsAChangeMadeWhileItWasInFlight) {
  AcceptingSyncService remote(service);
  std::string id = add("original");
  ASSERT_TRUE(vault(*app, "sync", "null"));
  on_pull([&](const httplib::Request&, httplib::Response& res) {
    Json edited = saved_form(id);
    edited["title"] = "changed here";
    call("save", edited.dump());
    answer_json(res, 200, {{"protocol", 2}, {"changes", {record(id, "changed elsewhere", 7)}}});
  });

  EXPECT_EQ(sync_error(), user_text(ErrorCode::StillPending).zh.data());
  EXPECT_EQ(row(id)->prompt.title, "changed here");
  EXPECT_TRUE(row(id)->operation_id);
}

TEST_F(SyncTest, FailedPushesKeepTheOutbox) {
  add("a");
  add("b");
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {500, R"({"error":"维护中"})", "同步暂停：维护中；本地修改已保留。"},
      {500, R"({"message":"x"})", "同步暂停：服务器暂不可用；本地修改已保留。"},
      {503, R"({"error":42})", "同步暂停：服务器暂不可用；本地修改已保留。"},
      {302, R"({})", "同步暂停：服务器暂不可用；本地修改已保留。"},
      {401, R"({})", user_text(ErrorCode::SessionExpired).zh.data()},
      {200, R"({"acknowledgements":[{"operation_id":"x"}]})",
       user_text(ErrorCode::BadAcknowledgement).zh.data()},
      {200, R"({"acknowledgements":["x"]})", user_text(ErrorCode::BadAcknowledgement).zh.data()},
      {200, R"({"acknowledgements":[{"id":"x","operation_id":7}]})",
       user_text(ErrorCode::BadAcknowledgedOperation).zh.data()},
  };
  auto before = outbox();
  for (const auto& c : cases) {
    push_answers(c.status, c.body);
    int events = platform.vault_changed;
    EXPECT_EQ(sync_error(), c.error) << c.body;
    EXPECT_EQ(status(), c.error);
    EXPECT_EQ(platform.vault_changed, events + 2);
    EXPECT_EQ(outbox(), before) << c.body;
  }
  EXPECT_TRUE(service.requests_to("GET", kSync).empty());

  // A refusal that is not JSON (a proxy's page) is told by its status; an acceptance that
  // is not JSON is a broken answer.
  push_answers(500, "<html>busy</html>");
  EXPECT_EQ(sync_error(), user_text(ErrorCode::SyncPaused).zh.data());
  push_answers(200, "<html>busy</html>");
  std::string error = sync_error();
  EXPECT_NE(error.find("parse error"), std::string::npos) << error;
  EXPECT_EQ(outbox(), before);
  // A 401 ends the run but keeps the session and the account.
  EXPECT_EQ(session_token(), "tok-1");
  EXPECT_EQ(meta("owner"), "acc-1");
}

// An account over its quota: the service's reason is shown, the run ends after the one
// refused push (no pull, no second try), and every change stays pending for the next run.
TEST_F(SyncTest, QuotaRefusalsShowTheServiceTextAndEndTheRun) {
  add("a");
  add("b");
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {413, R"({"error":"账户条目数已达上限 10000"})",
       "同步暂停：账户条目数已达上限 10000；本地修改已保留。"},
      {413, R"({"error":"account storage is full: 50 MB"})",
       "同步暂停：account storage is full: 50 MB；本地修改已保留。"},
      {429, R"({"error":"推送过于频繁，请稍后再试"})",
       "同步暂停：推送过于频繁，请稍后再试；本地修改已保留。"},
      {413, "", "服务器返回 413 Content Too Large，同步尚未完成。"},
      {429, "<html>Too Many Requests</html>", "服务器返回 429 Too Many Requests，同步尚未完成。"},
  };
  const auto before = outbox();
  for (const auto& c : cases) {
    push_answers(c.status, c.body);
    const size_t pushes = service.requests_to("POST", kSync).size();
    EXPECT_EQ(sync_error(), c.error) << c.body;
    EXPECT_EQ(status(), c.error);
    EXPECT_EQ(service.requests_to("POST", kSync).size(), pushes + 1) << c.body;
    EXPECT_EQ(outbox(), before) << c.body;
  }
  EXPECT_TRUE(service.requests_to("GET", kSync).empty());
}

// Whatever the service sends as its reason, the status line gets 200 characters of it.
TEST_F(SyncTest, TheServiceTextIsCutToTwoHundredCharacters) {
  add("a");
  const std::string prefix = "同步暂停：", suffix = "；本地修改已保留。";
  std::string chinese;
  for (int i = 0; i < 300; ++i) chinese += "额度";  // 600 characters of 3 bytes each
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {std::string(200 * 1024, 'x'), std::string(199, 'x') + "…"},
      {chinese, chinese.substr(0, 199 * 3) + "…"},
      {chinese.substr(0, 200 * 3), chinese.substr(0, 200 * 3)},
  };
  for (const auto& c : cases) {
    push_answers(413, Json{{"error", c.text}}.dump());
    EXPECT_EQ(sync_error(), prefix + c.shown + suffix);
    EXPECT_EQ(status(), prefix + c.shown + suffix);
    auto shown = app->status();
    ASSERT_TRUE(shown && shown->error);
    EXPECT_EQ(error_text(*shown->error, Language::English),
              "Sync paused: " + c.shown + "; local changes are kept.");
  }
}

TEST_F(SyncTest, AcknowledgementsApplyUpToTheFirstBadOneAndEvenWithA401) {
  const std::string first = "a-first", second = "b-second";
  add_with_id(first, "a");
  add_with_id(second, "b");
  on_push([&](const httplib::Request& req, httplib::Response& res) {
    Json changes = Json::parse(req.body)["changes"];
    Json good = {{"id", changes[0]["id"]},
                 {"operation_id", changes[0]["operation_id"]},
                 {"accepted", true},
                 {"prompt", record(changes[0]["id"], "accepted", 1)}};
    answer_json(res, 401, {{"acknowledgements", {good, {{"id", second}}}}});
  });
  std::string second_op = *row(second)->operation_id;

  EXPECT_EQ(sync_error(), user_text(ErrorCode::BadAcknowledgedOperation).zh.data());
  EXPECT_FALSE(row(first)->operation_id);
  EXPECT_EQ(row(first)->prompt.title, "accepted");
  EXPECT_EQ(row(second)->operation_id, second_op);

  // A service version of another entry is refused rather than written over that entry.
  acknowledge_first_change(401, record(first, "wrong entry", 9));
  EXPECT_EQ(sync_error(), user_text(ErrorCode::BadAcknowledgement).zh.data());
  EXPECT_EQ(row(second)->operation_id, second_op);
  EXPECT_EQ(row(first)->prompt.title, "accepted");

  acknowledge_first_change(401, record(second, "accepted", 1));
  EXPECT_EQ(sync_error(), user_text(ErrorCode::SessionExpired).zh.data());
  EXPECT_FALSE(row(second)->operation_id);
}

TEST_F(SyncTest, FailedPulls) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {401, "{}", user_text(ErrorCode::SessionExpired).zh.data()},
      {302, "", "服务器返回 302 Found，同步尚未完成。"},
      {503, "", "服务器返回 503 Service Unavailable，同步尚未完成。"},
      {599, "", "服务器返回 599 <unknown status code>，同步尚未完成。"},
      {200, R"({"protocol":3,"changes":[]})", user_text(ErrorCode::ProtocolIncompatible).zh.data()},
      {200, R"({"protocol":2.0,"changes":[]})",
       user_text(ErrorCode::ProtocolIncompatible).zh.data()},
      {200, R"({"protocol":"2","changes":[]})",
       user_text(ErrorCode::ProtocolIncompatible).zh.data()},
      {200, R"({"changes":[]})", user_text(ErrorCode::ProtocolIncompatible).zh.data()},
      {200, R"([2])", user_text(ErrorCode::ProtocolIncompatible).zh.data()},
      {200, R"({"protocol":2})", "missing field `changes`"},
      {200, R"({"protocol":2,"changes":{}})",
       "invalid type for field `changes`: expected an array, found an object"},
      {200, R"({"protocol":2,"changes":[{"id":"x"}]})", "missing field `title`"},
      {200, R"({"protocol":2,"protocol":2,"changes":[]})", "duplicate field `protocol`"},
  };
  for (const auto& c : cases) {
    on_pull([&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      if (c.status == 302) res.set_header("Location", service.url() + "/elsewhere");
      // Records that must not be stored when the answer as a whole is refused.
      if (c.body.empty())
        res.set_content(Json{{"protocol", 2}, {"changes", {record("r", "t", 1)}}}.dump(),
                        "application/json");
      else
        res.set_content(c.body, "application/json");
    });
    EXPECT_EQ(sync_error(), c.error) << c.status << " " << c.body;
    EXPECT_EQ(status(), c.error);
    EXPECT_TRUE(rows().empty());
  }
  EXPECT_TRUE(service.requests_to("GET", "/elsewhere").empty());

  // A partly bad list stores nothing of it.
  on_pull([&](const httplib::Request&, httplib::Response& res) {
    answer_json(res, 200, {{"protocol", 2}, {"changes", {record("r", "t", 1), {{"id", 5}}}}});
  });
  EXPECT_EQ(sync_error(), "invalid type for field `id`: expected a string, found an integer");
  EXPECT_TRUE(rows().empty());
}

TEST_F(SyncTest, AnOwnerChangeDuringTheRunStopsIt) {
  std::string id = add("entry");
  std::string op = *row(id)->operation_id;
  on_push([&](const httplib::Request& req, httplib::Response& res) {
    // Another sign-in takes over while the push is out.
    ASSERT_TRUE(store().meta_set("owner", "acc-2"));
    Json change = Json::parse(req.body)["changes"][0];
    answer_json(res, 200,
                {{"acknowledgements",
                  {{{"id", id},
                    {"operation_id", change["operation_id"]},
                    {"prompt", record(id, "service", 1)}}}}});
  });

  EXPECT_EQ(sync_error(), user_text(ErrorCode::AccountSwitched).zh.data());
  EXPECT_EQ(status(), user_text(ErrorCode::AccountSwitched).zh.data());
  auto e = store().load_entry("acc-1", id);
  EXPECT_EQ((*e)->operation_id, op);
  EXPECT_EQ((*e)->prompt.title, "entry");
  EXPECT_TRUE(rows("acc-2").empty());
  EXPECT_TRUE(service.requests_to("GET", kSync).empty());
}

TEST_F(SyncTest, ASlowServiceDoesNotHoldUpTheLibrary) {
  std::string id = add("entry");
  std::promise<void> push_arrived, save_returned;
  std::atomic<int> pushes{0};
  on_push([&](const httplib::Request& req, httplib::Response& res) {
    if (++pushes == 1) {
      push_arrived.set_value();
      save_returned.get_future().wait();
    }
    accept_all(req, res);
  });
  pull_accepted();

  std::string sync_outcome = "not run";
  std::thread sync([&] { sync_outcome = sync_error(); });
  push_arrived.get_future().wait();
  if (app->sync_gate.try_lock()) {
    app->sync_gate.unlock();
    ADD_FAILURE() << "the run must hold the gate across its requests";
  }
  EXPECT_EQ(call("snapshot")["status"], "syncing");
  std::string other = add("written while the push is out");
  save_returned.set_value();
  sync.join();

  // The entry saved meanwhile went out in the run's next push.
  EXPECT_EQ(sync_outcome, "");
  EXPECT_EQ(pushes, 2);
  EXPECT_FALSE(row(id)->operation_id);
  EXPECT_FALSE(row(other)->operation_id);
  EXPECT_EQ(status(), "synced");
}

// A service that answers every push with 200 and no acknowledgement, slowly: without one
// deadline for the whole run, 200 such pushes would hold the gate for many minutes.
TEST_F(SyncTest, OneDeadlineEndsTheWholeRunAndTheOutboxStays) {
  for (int i = 0; i < 50; ++i) add("entry " + std::to_string(i));
  app->sync_run_limit = std::chrono::milliseconds(1500);
  on_push([this](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    accept_all(req, res);
  });
  pull_accepted();

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(sync_error(), user_text(ErrorCode::SyncTimedOut).zh.data());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  EXPECT_LT(service.requests_to("POST", kSync).size(), 10u);
  EXPECT_TRUE(service.requests_to("GET", kSync).empty());
  int pending = 0;
  for (const auto& e : rows()) pending += e.operation_id ? 1 : 0;
  EXPECT_GT(pending, 0);
  EXPECT_EQ(status(), user_text(ErrorCode::SyncTimedOut).zh.data());

  // A request that would outlast the run is cut at the deadline, not at the 30 s timeout.
  on_push([](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    answer_json(res, 200, {{"acknowledgements", Json::array()}});
  });
  const auto second = std::chrono::steady_clock::now();
  EXPECT_EQ(sync_error(), user_text(ErrorCode::SyncTimedOut).zh.data());
  EXPECT_LT(std::chrono::steady_clock::now() - second, std::chrono::seconds(4));
}

TEST_F(SyncTest, SignOutEndsTheRunInFlightAndKeepsEveryChange) {
  add("first");
  add("second");
  std::promise<void> push_arrived;
  std::promise<void> released;
  std::shared_future<void> release = released.get_future().share();
  on_push([&](const httplib::Request&, httplib::Response& res) {
    push_arrived.set_value();
    release.wait_for(std::chrono::seconds(20));
    answer_json(res, 200, {{"acknowledgements", Json::array()}});
  });

  std::string sync_outcome = "not run";
  std::thread sync([&] { sync_outcome = sync_error(); });
  push_arrived.get_future().wait();
  const auto started = std::chrono::steady_clock::now();
  Json snap = call("logout", R"({"clear":false})");
  const auto waited = std::chrono::steady_clock::now() - started;
  released.set_value();
  sync.join();

  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_EQ(sync_outcome, user_text(ErrorCode::SyncCancelled).zh.data());
  EXPECT_EQ(snap["status"], "local");
  EXPECT_EQ(meta("owner"), "guest");
  // The account's changes wait in the outbox for its next sign-in.
  auto kept = rows("acc-1");
  ASSERT_EQ(kept.size(), 2u);
  for (const auto& e : kept) EXPECT_TRUE(e.operation_id) << e.prompt.id;

  // The next run is not affected by the finished sign-out.
  signed_in_as("acc-1", "tok-1");
  on_push([this](const httplib::Request& req, httplib::Response& res) { accept_all(req, res); });
  pull_accepted();
  EXPECT_EQ(sync_error(), "");
}

// The device's own text, accepted by the service, is what an editor still holding the
// entry's first revision edits: the next save is based on the accepted revision, so it can
// never come back as a conflict copy of the device's own words.
TEST_F(SyncTest, ASaveAfterTheDevicesOwnSyncIsBasedOnTheAcceptedRevision) {
  AcceptingSyncService remote(service);
  const std::string id = add("first save");
  Json editor = saved_form(id);  // the editor keeps the revision it opened with
  ASSERT_EQ(call("sync")["status"], "synced");
  const int64_t accepted = row(id)->prompt.revision;
  ASSERT_GT(accepted, 0);

  editor["body"] = "first save\nsecond save";
  call("save", editor.dump());
  EXPECT_EQ(row(id)->base_revision, accepted);

  // The same after a second acknowledged round, and from a save without any revision.
  ASSERT_EQ(call("sync")["status"], "synced");
  editor["body"] = "third";
  call("save", editor.dump());
  EXPECT_EQ(row(id)->base_revision, row(id)->prompt.revision);
  ASSERT_EQ(call("sync")["status"], "synced");
  Json cli = {{"id", id},         {"title", "from the command line"},
              {"body", "fourth"}, {"tags", Json::array()},
              {"created_at", ""}, {"updated_at", ""}};
  call("save", cli.dump());
  EXPECT_EQ(row(id)->base_revision, remote.records()[id]["revision"]);
}

// A change is its row's record (ascending keys, with the outbox mark and `purged`) followed
// by what only a push says: a trash that ran out, the operations it replaces.
TEST(PushRequestBody, ChangesAreRowRecordsWithThePushMembersAfterThem) {
  StoredEntry expired;
  Prompt& p = expired.prompt;
  p.id = "a", p.title = "t", p.created_at = "c", p.updated_at = "u";
  p.deleted_at = "d", p.purged_at = "p", p.revision = 3;
  expired.operation_id = "op2";
  expired.base_revision = 3;
  StoredEntry plain = expired;
  plain.prompt.purged_at.reset();
  const std::string body = push_request_body({expired, plain}, {{"op1", "op2"}, {}});
  EXPECT_EQ(body,
            R"({"changes":[{"base_revision":3,"body":"","conflict_of":null,"created_at":"c",)"
            R"("deleted_at":"d","id":"a","last_used_at":null,"operation_id":"op2","purged":true,)"
            R"("purged_at":"p","revision":3,"tags":[],"title":"t","updated_at":"u",)"
            R"("expired":true,"superseded_operations":["op1"]},)"
            R"({"base_revision":3,"body":"","conflict_of":null,"created_at":"c",)"
            R"("deleted_at":"d","id":"a","last_used_at":null,"operation_id":"op2","purged":false,)"
            R"("purged_at":null,"revision":3,"tags":[],"title":"t","updated_at":"u"}],)"
            R"("protocol":2})");
}

// A push whose answer never came, then another edit: the next push names the operation it
// replaces, so the service can take it as made on top of the first.
TEST_F(SyncTest, AChangeAfterALostAnswerNamesTheOperationItReplaces) {
  AcceptingSyncService remote(service);
  remote.lose_answers(1);
  const std::string id = add("first");
  EXPECT_NE(sync_error(), "");
  Json edit = saved_form(id);
  edit["body"] = "second";
  call("save", edit.dump());
  ASSERT_EQ(call("sync")["status"], "synced");

  auto pushes = service.requests_to("POST", kSync);
  ASSERT_EQ(pushes.size(), 2u);
  Json first = Json::parse(pushes[0].body)["changes"][0];
  Json second = Json::parse(pushes[1].body)["changes"][0];
  EXPECT_FALSE(first.contains("superseded_operations"));
  EXPECT_EQ(second["superseded_operations"], Json::array({first["operation_id"]}));
  EXPECT_EQ(second["body"], "second");
  EXPECT_EQ(remote.records()[id]["body"], "second");
}

// A deletion of an entry the service never heard of is not sent; one whose creation may
// have reached the service (its answer was lost) is.
TEST_F(SyncTest, OnlyDeletionsTheServiceMayKnowAreSent) {
  AcceptingSyncService remote(service);
  remote.lose_answers(1);
  const std::string sent = add("sent once");
  EXPECT_NE(sync_error(), "");
  const std::string never_sent = add("never sent");
  for (const auto& id : {sent, never_sent}) call("purge", Json{{"id", id}}.dump());

  ASSERT_EQ(call("sync")["status"], "synced");
  auto pushes = service.requests_to("POST", kSync);
  ASSERT_EQ(pushes.size(), 2u);
  Json second = Json::parse(pushes[1].body)["changes"];
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0]["id"], sent);
  EXPECT_TRUE(second[0]["purged"].get<bool>());
  EXPECT_FALSE(row(never_sent));
  EXPECT_FALSE(remote.records().contains(never_sent));
  EXPECT_TRUE(remote.records()[sent]["purged_at"].is_string());
}

// The service lost accepted changes (a power cut, a restored backup): a record it lacks, or
// holds at a lower revision, is given back in the same run, with the device's text.
TEST_F(SyncTest, RecordsTheServiceLostAreGivenBackInTheSameRun) {
  AcceptingSyncService remote(service);
  const std::string kept = add("kept");
  ASSERT_EQ(call("sync")["status"], "synced");
  auto after_first = remote.records();
  Json edit = saved_form(kept);
  edit["body"] = "edited after the backup";
  call("save", edit.dump());
  const std::string added = add("added after the backup");
  ASSERT_EQ(call("sync")["status"], "synced");

  remote.restore(after_first);  // the second sync's changes are gone from the service
  ASSERT_EQ(call("sync")["status"], "synced");
  auto records = remote.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[kept]["body"], "edited after the backup");
  EXPECT_EQ(records[added]["title"], "added after the backup");
  for (const auto& e : rows()) {
    EXPECT_FALSE(e.operation_id) << e.prompt.id;
    EXPECT_EQ(e.prompt.revision, records[e.prompt.id]["revision"]) << e.prompt.id;
  }
}

// The outbox empties in one run, however long, within the run's time.
TEST_F(SyncTest, ALargeOutboxGoesInOneRun) {
  AcceptingSyncService remote(service);
  for (int i = 0; i < 1100; ++i) add("entry " + std::to_string(i));
  ASSERT_EQ(call("sync")["status"], "synced");
  EXPECT_EQ(remote.records().size(), 1100u);
  EXPECT_EQ(service.requests_to("POST", kSync).size(), 220u);
}

}  // namespace
}  // namespace tessary::testing
