#include "core/command/sync_loop.h"

#include <future>
#include <thread>

#include "tests/account/account_fixture.h"

namespace tessary::testing {
namespace {

using SyncLoopTest = AccountTest;

TEST_F(SyncLoopTest, SyncsAtOnceAndAgainAfterEachPause) {
  signed_in_as("acc-1");
  AcceptingSyncService remote(service);
  add("entry");
  SyncLoop loop(*app, std::chrono::milliseconds(1));
  loop.start();
  while (service.requests_to("GET", "/api/prompts/sync").size() < 3) std::this_thread::yield();
  loop.stop();
  EXPECT_GE(loop.completed_runs(), 3);
  EXPECT_EQ(status(), "synced");
  EXPECT_EQ(remote.records().size(), 1u);
}

TEST_F(SyncLoopTest, StopEndsAPauseAtOnce) {
  SyncLoop loop(*app, std::chrono::hours(1));
  loop.start();
  while (loop.completed_runs() < 1) std::this_thread::yield();
  // Would wait an hour if the pause did not end on stop.
  loop.stop();
  EXPECT_EQ(loop.completed_runs(), 1);
  EXPECT_EQ(status(), "local");  // a guest vault: the run only set the status
  loop.stop();
}

TEST_F(SyncLoopTest, RunSoonEndsThePause) {
  SyncLoop loop(*app, std::chrono::hours(1));
  loop.start();
  while (loop.completed_runs() < 1) std::this_thread::yield();
  signed_in_as("acc-1");
  AcceptingSyncService remote(service);
  add("entry");
  // Would wait an hour otherwise.
  loop.run_soon();
  while (loop.completed_runs() < 2) std::this_thread::yield();
  loop.stop();
  EXPECT_EQ(status(), "synced");
  EXPECT_EQ(remote.records().size(), 1u);
}

// A refused quota ends the run with the service's text, and the loop waits its pause before
// asking again: one push per run, never a retry right away.
TEST_F(SyncLoopTest, AQuotaRefusalWaitsForTheNextRun) {
  signed_in_as("acc-1");
  add("entry");
  service.on("POST", "/api/prompts/sync", [](const httplib::Request&, httplib::Response& res) {
    answer_json(res, 429, {{"error", "推送过于频繁"}});
  });
  SyncLoop loop(*app, std::chrono::hours(1));
  loop.start();
  while (loop.completed_runs() < 1) std::this_thread::yield();
  loop.stop();
  EXPECT_EQ(loop.completed_runs(), 1);
  EXPECT_EQ(service.requests_to("POST", "/api/prompts/sync").size(), 1u);
  EXPECT_EQ(status(), "同步暂停：推送过于频繁；本地修改已保留。");
  EXPECT_TRUE(rows()[0].operation_id);
}

TEST_F(SyncLoopTest, AbortingTheClientEndsARunStuckOnTheService) {
  signed_in_as("acc-1");
  add("entry");
  std::promise<void> arrived, release;
  std::shared_future<void> released = release.get_future().share();
  service.on("POST", "/api/prompts/sync",
             [&, released](const httplib::Request&, httplib::Response& res) {
               arrived.set_value();
               released.wait();
               res.status = 500;
             });
  SyncLoop loop(*app, std::chrono::hours(1));
  loop.start();
  arrived.get_future().wait();
  app->client->abort_all();
  loop.stop();
  release.set_value();
  EXPECT_EQ(loop.completed_runs(), 1);
  EXPECT_TRUE(rows()[0].operation_id);
  EXPECT_NE(status(), "syncing");
}

}  // namespace
}  // namespace tessary::testing
