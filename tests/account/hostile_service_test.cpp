// A service that answers with hostile bodies (huge, deep, slow, truncated, of the wrong
// types, with records beyond the limits) against sign-in, sync and the update check. Each
// case runs in a child process with a bounded address space: it must end with a clear
// failure text, within the bound, and leave nothing stored.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/account/sign_in.h"
#include "core/account/sync.h"
#include "core/command/sign_in_actions.h"
#include "core/command/sync_run.h"
#include "core/update/updater.h"
#include "tests/account/account_fixture.h"
#include "tests/support/memory_budget.h"

namespace tessary::testing {
namespace {

using namespace std::chrono_literals;

// Far above what a bounded reader needs for the answers below, far below the gigabytes an
// unbounded one took for them.
constexpr size_t kBudget = size_t{512} << 20;
// The three paths the scripted service answers on. The update path carries the version and
// architecture that the update test gives its Updater, so the two must change together.
constexpr const char* kSync = "/api/prompts/sync";
constexpr const char* kExchange = "/api/auth/client-exchange";
constexpr const char* kUpdate = "/api/desktop/update/linux/x86_64/0.2.0";

// Streams `unit` over and over, `total` bytes in all, without announcing a length.
void stream(httplib::Response& res, const std::string& unit, size_t total) {
  // One shared block of at least 64 KiB is sent repeatedly, so even a huge answer costs the
  // service little memory. The provider runs after this function has returned, hence the shared
  // pointer held by the lambda.
  auto chunk = std::make_shared<std::string>();
  while (chunk->size() < (64u << 10)) *chunk += unit;
  res.set_chunked_content_provider("application/json",
                                   [chunk, total](size_t offset, httplib::DataSink& sink) {
                                     // The total is checked only between blocks: 64 MiB of "[" is
                                     // exactly 1024 blocks, while a unit that does not divide
                                     // evenly could run past the total.
                                     if (offset >= total) {
                                       sink.done();
                                       return true;
                                     }
                                     return sink.write(chunk->data(), chunk->size());
                                   });
}

// The hostile answers every reader must survive; `valid` is a body of the right shape.
void hostile(const std::string& kind, httplib::Response& res) {
  // Status and session cookie are those of a good answer, so the body alone is what the reader
  // must refuse.
  res.status = 200;
  res.set_header("Set-Cookie", "mirabo_session=s");
  if (kind == "huge") {
    stream(res, "[", size_t{64} << 20);
  } else if (kind == "announced") {
    // A length far beyond every bound, announced before the body.
    res.set_content_provider(size_t{1} << 30, "application/json",
                             [](size_t, size_t, httplib::DataSink& sink) {
                               // The announced 1 GiB would take 16384 of these blocks; a reader
                               // that stops early never pulls most of them.
                               std::string chunk(64u << 10, '[');
                               return sink.write(chunk.data(), chunk.size());
                             });
  } else if (kind == "deep") {
    // About 1.25 MiB in all: small in bytes, but more than a million levels deep, so a size bound
    // alone does not stop it.
    res.set_content(std::string(1u << 20, '[') + "{\"a\":" + std::string(1u << 18, '['),
                    "application/json");
  } else if (kind == "deep objects") {
    std::string body;
    // 100000 nested objects in only 500000 bytes, the same trap through objects instead of arrays.
    for (int i = 0; i < 100000; ++i) body += "{\"a\":";
    res.set_content(body, "application/json");
  } else if (kind == "slow") {
    res.set_chunked_content_provider("application/json",
                                     [](size_t offset, httplib::DataSink& sink) {
                                       // One byte per 100 ms until the offset passes 100, which
                                       // makes 101 bytes in roughly 10 seconds. Data keeps
                                       // arriving, so only a limit on the whole request ends it
                                       // early; the tests use limits of 1 and 3 seconds.
                                       std::this_thread::sleep_for(100ms);
                                       if (offset > 100) {
                                         sink.done();
                                         return true;
                                       }
                                       return sink.write("[", 1);
                                     });
  } else if (kind == "truncated") {
    res.set_content_provider(1000, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
      // Sends 5 of the 1000 announced bytes, so the client sees the connection end with 995
      // missing.
      sink.write("{\"a\":", 5);
      return false;  // the connection closes mid-body
    });
  }
}

const char* const kTransportKinds[] = {"huge",         "announced", "deep",
                                       "deep objects", "slow",      "truncated"};

// What each kind of answer must end with, for a reader whose JSON errors carry `prefix` and
// whose transport failures are named by `network_prefix`.
std::string expected_text(const std::string& kind, const std::string& json_prefix,
                          const std::string& timeout_text,
                          const std::string& network_prefix = "无法连接同步服务（") {
  // The text stops before the number, so one expectation serves readers with different size
  // bounds.
  if (kind == "huge" || kind == "announced") return "服务器的回答过大，已停止接收（上限 ";
  if (kind == "deep" || kind == "deep objects") return json_prefix + kJsonTooDeepText;
  if (kind == "slow") return timeout_text;
  return network_prefix + "transfer closed";
}

// Shared set-up for the hostile cases: the work runs in a child and comes back as text, while the
// parent looks at the stored rows and meta values afterwards.
class HostileServiceTest : public AccountTest {
 protected:
  // Runs `work` on a fresh connection to the same vault, in a child with the memory budget.
  std::string bounded(const std::function<std::string(AppState&)>& work,
                      std::chrono::milliseconds timeout = 30s) {
    return run_with_memory_budget(kBudget, [&] {
      // The child opens the data folder for itself instead of using the parent's connection. A
      // failure to open comes back as a text that no expectation matches, so it cannot pass for
      // the wanted error.
      auto store = open_store(dir.path() / "data");
      if (!store) return "<no store: " + store.error() + ">";
      AppState child(std::move(store).value(), platform,
                     std::make_shared<HttpClient>(
                         HttpClientOptions{.service_url = service.url(), .timeout = timeout}));
      // Shorter than both the default 30 s client timeout and the 10 s the slow answer takes, so a
      // slow sync ends by the run limit and reports the sync timeout text.
      child.sync_run_limit = 3s;
      return work(child);
    });
  }

  // Every row of every owner, as one comparable text.
  std::string stored_rows() {
    // The operation id is part of each line, so a pending change that was given a new operation
    // shows up as a difference even when its record is the same.
    std::string out;
    for (const auto& owner : {std::string("guest"), std::string("acc-1")})
      for (const auto& e : rows(owner))
        out += owner + " " + write_record(e.prompt) + " " + e.operation_id.value_or("-") + "\n";
    return out;
  }

  // Success gives "synced", which equals none of the expected failure texts, so an accepted
  // hostile answer fails the test.
  static std::string sync_outcome(AppState& app) {
    auto r = run_sync(app);
    return r ? "synced" : r.error();
  }
};

// Compares the beginning only, because the rest of a message may hold a size limit or the
// transport's own details.
void expect_starts_with(const std::string& text, const std::string& start,
                        const std::string& what) {
  EXPECT_EQ(text.substr(0, start.size()), start) << what << ": " << text;
}

TEST_F(HostileServiceTest, SignInEndsWithAClearTextAndStoresNoSession) {
  // The same value as state=S in the callback address, so that the sign-in gets as far as the
  // exchange request.
  ASSERT_TRUE(store().meta_set("login-state", "S"));
  ASSERT_TRUE(store().meta_set("login-start", std::to_string(std::time(nullptr))));
  for (const std::string kind : kTransportKinds) {
    service.on("POST", kExchange,
               [kind](const httplib::Request&, httplib::Response& res) { hostile(kind, res); });
    // The 1 s timeout is what ends the slow answer, so this case expects the transport's timeout
    // text and not the sync one.
    std::string text = bounded(
        [](AppState& app) {
          auto r = complete_sign_in(app, "mirabo://auth?state=S&token=T");
          return r ? std::string("signed in") : r.error();
        },
        1s);
    std::string expected = expected_text(kind, "", "无法连接同步服务（Operation timed out");
    expect_starts_with(text, expected, kind);
    EXPECT_EQ(meta("owner"), "<absent>") << kind;
    // The state must survive a failed exchange; the next round of the loop uses the same callback
    // again.
    EXPECT_EQ(meta("login-state"), "S") << kind;
  }
  // The right shape with the wrong types.
  service.on("POST", kExchange, [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "mirabo_session=s");
    // The cookie is there and the user is an object; only the id is a number where a text belongs.
    answer_json(res, 200, {{"user", {{"id", 7}}}});
  });
  EXPECT_EQ(bounded([](AppState& app) {
              auto r = complete_sign_in(app, "mirabo://auth?state=S&token=T");
              return r ? std::string("signed in") : r.error();
            }),
            user_text(ErrorCode::NoAccount).zh.data());
  EXPECT_EQ(meta("owner"), "<absent>");
}

TEST_F(HostileServiceTest, ASyncPushEndsWithAClearTextAndTheOutboxStays) {
  signed_in_as("acc-1", "tok");
  add("pending change");
  // The pull answers with an empty change list, so a run gets past it and the hostile body meets
  // the push.
  service.on("GET", kSync, [](const httplib::Request&, httplib::Response& res) {
    answer_json(res, 200, {{"protocol", 2}, {"changes", Json::array()}});
  });
  // Taken once, after the pending entry is added: each failed push below must leave this entry and
  // its operation id exactly as they were.
  const std::string before = stored_rows();
  for (const std::string kind : kTransportKinds) {
    service.on("POST", kSync,
               [kind](const httplib::Request&, httplib::Response& res) { hostile(kind, res); });
    expect_starts_with(bounded(sync_outcome),
                       expected_text(kind, "", user_text(ErrorCode::SyncTimedOut).zh.data()), kind);
    EXPECT_EQ(stored_rows(), before) << kind;
  }
  // An acknowledgement whose id is a number, and an error answer whose error is a number. The
  // second must fall back to the general server text, since there is no readable message to show.
  struct Answer {
    Json body;
    std::string text;
  } answers[] = {
      {{{"acknowledgements", Json::array({Json{{"id", 7}}})}},
       user_text(ErrorCode::BadAcknowledgement).zh.data()},
      {{{"acknowledgements", "all"}, {"error", 5}}, "同步暂停：服务器暂不可用；本地修改已保留。"},
  };
  for (const auto& a : answers) {
    service.on("POST", kSync, [body = a.body](const httplib::Request&, httplib::Response& res) {
      // The body picks the status: a body with an "error" field is sent as a 500, the other as a
      // 200.
      answer_json(res, body.contains("error") ? 500 : 200, body);
    });
    EXPECT_EQ(bounded(sync_outcome), a.text) << a.body;
    EXPECT_EQ(stored_rows(), before) << a.body;
  }
  // The service's version of the pushed entry with a title beyond the limits.
  service.on("POST", kSync, [](const httplib::Request& req, httplib::Response& res) {
    // The reply repeats the id and operation id from the request, so the acknowledgement matches
    // the push and the 201-character title is the only thing left to refuse.
    Json change = Json::parse(req.body)["changes"][0];
    Json prompt = record(change["id"].get<std::string>(), std::string(201, 'T'), 1);
    answer_json(
        res, 200,
        {{"acknowledgements",
          {{{"id", change["id"]}, {"operation_id", change["operation_id"]}, {"prompt", prompt}}}}});
  });
  EXPECT_EQ(bounded(sync_outcome), user_text(ErrorCode::RemoteRecordTooLong).zh.data());
  EXPECT_EQ(stored_rows(), before);
}

TEST_F(HostileServiceTest, ASyncPullEndsWithAClearTextAndStoresNothing) {
  // Nothing is added after signing in, so the vault has no rows and any text from stored_rows is
  // something the pull stored.
  signed_in_as("acc-1", "tok");
  for (const std::string kind : kTransportKinds) {
    service.on("GET", kSync,
               [kind](const httplib::Request&, httplib::Response& res) { hostile(kind, res); });
    // 64 MiB of "[" fits under the pull's bound: the reader stops at the depth bound instead.
    std::string expected =
        kind == "huge" ? kJsonTooDeepText
                       : expected_text(kind, "", user_text(ErrorCode::SyncTimedOut).zh.data());
    expect_starts_with(bounded(sync_outcome), expected, kind);
    EXPECT_EQ(stored_rows(), "") << kind;
  }

  // 5 MiB fits under the pull's size bound, so it is the record check that has to refuse this
  // title.
  const std::string too_long(5u << 20, 'T');
  // Each of these records breaks one rule and is otherwise ordinary: 21 short tags, one tag of 51
  // characters, or a body of 50001.
  Json many_tags = record("c", "t", 1);
  many_tags["tags"] = Json(std::vector<std::string>(21, "tag"));
  Json long_tag = record("d", "t", 1);
  long_tag["tags"] = {std::string(51, 'g')};
  Json long_body = record("e", "t", 1);
  long_body["body"] = std::string(50001, 'b');
  // Wherever a bad record appears, a good one comes before it: storing records one by one would
  // leave "a" behind, so the empty vault shows that the whole answer is refused. The {"id": "x"}
  // case is an object in place of the list, and the last case puts the number 7 where a record
  // belongs.
  struct Answer {
    Json changes;
    std::string text;
  } answers[] = {
      {{record("a", "fine", 1), record("b", too_long, 1)},
       user_text(ErrorCode::RemoteRecordTooLong).zh.data()},
      {{record("a", "fine", 1), many_tags}, user_text(ErrorCode::RemoteRecordTooLong).zh.data()},
      {{record("a", "fine", 1), long_tag}, user_text(ErrorCode::RemoteRecordTooLong).zh.data()},
      {{record("a", "fine", 1), long_body}, user_text(ErrorCode::RemoteRecordTooLong).zh.data()},
      {{{"id", "x"}}, "invalid type for field `changes`: expected an array, found an object"},
      {{record("a", "fine", 1), 7},
       "invalid type: expected a prompt record object, found an integer"},
  };
  for (const auto& a : answers) {
    service.on("GET", kSync,
               [changes = a.changes](const httplib::Request&, httplib::Response& res) {
                 answer_json(res, 200, {{"protocol", 2}, {"changes", changes}});
               });
    EXPECT_EQ(bounded(sync_outcome), a.text);
    EXPECT_EQ(stored_rows(), "");
  }
}

TEST_F(HostileServiceTest, TheUpdateCheckEndsWithAClearText) {
  const auto check = [](AppState& app) {
    Updater updater(
        {.current_version = "0.2.0", .arch = "x86_64", .public_key_base64 = "", .executable = {}},
        app.client);
    // This 1 s limit, not the client's 30 s timeout, ends the slow answer.
    auto r = updater.check(1s);
    return r ? *r : r.error();
  };
  for (const std::string kind : kTransportKinds) {
    service.on("GET", kUpdate,
               [kind](const httplib::Request&, httplib::Response& res) { hostile(kind, res); });
    // The updater puts its own prefix before JSON errors and names the update service in transport
    // errors, so all the optional texts are given here.
    expect_starts_with(bounded(check),
                       expected_text(kind, "更新信息无法读取：",
                                     "无法连接更新服务（Operation timed out", "无法连接更新服务（"),
                       kind);
  }
  service.on("GET", kUpdate, [](const httplib::Request&, httplib::Response& res) {
    // The version is a list holding "0.3.0" instead of a plain text, and the error must name that
    // field.
    answer_json(res, 200, {{"version", {"0.3.0"}}, {"url", "https://x/p"}, {"signature", "AA"}});
  });
  EXPECT_EQ(bounded(check), "更新信息的 version 无效");
}

}  // namespace
}  // namespace tessary::testing
