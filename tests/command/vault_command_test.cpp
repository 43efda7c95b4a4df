/*
 * Drives the vault's text interface end to end: an action name and a JSON payload go in, and the
 * tests check the answer or error text, the status it carries, the rows left in the store and how
 * many change events reached the platform. Within a test the steps share one app, store, platform
 * counter and clock, so their order matters. Some tests write to the store directly to set up
 * states that the actions used here do not produce, such as a corrupt row or another owner.
 */
#include "core/command/vault_command.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/command/snapshot.h"
#include "core/store/entry_operations.h"
#include "core/store/vault_connection.h"
#include "tests/support/vault_fixture.h"

namespace tessary {
namespace {

using namespace std::chrono;
using testing::VaultTest;

using VaultCommand = VaultTest;

// Compares the whole text, so member order, spacing and every default setting are fixed here. The
// payload is an empty string, which snapshot accepts just as it accepts "null" in the other tests.
TEST_F(VaultCommand, ANewVaultAnswersTheGuestSnapshot) {
  auto text = vault(*app, "snapshot", "");
  ASSERT_TRUE(text) << text.error();
  // Members in ascending byte order, settings included.
  EXPECT_EQ(*text, "{\"backup_dir\":" + json_quote((dir.path() / "data" / "backups").string()) +
                       ",\"data_dir\":" + json_quote((dir.path() / "data").string()) +
                       ",\"entries\":[],\"guest_count\":0,\"owner\":\"guest\",\"settings\":{"
                       "\"backup\":true,\"backup_dir\":\"\",\"density\":\"compact\",\"hotkey\":\"Ctrl+Alt+Space\","
                       "\"locale\":\"zh\",\"theme\":"
                       "\"system\",\"tray\":true,\"update_mode\":\"download\"},\"status\":"
                       "\"local\",\"update_supported\":true,\"user\":null,\"warning\":\"\"}");
  EXPECT_EQ(platform.vault_changed, 0);
  EXPECT_FALSE(*store().meta_get("settings"));  // defaults are not written
}

TEST_F(VaultCommand, EntriesCarryTheRowFieldsInByteOrder) {
  std::string id = add("周报", "请整理", {"工作"});
  auto text = *vault(*app, "snapshot", "null");
  // Looked for in the raw text, because a parsed object may list its keys in an order of its own
  // and hide how they were written.
  const std::string entry_start = "{\"base_revision\":0,\"body\":\"请整理\",\"conflict_of\":null,";
  EXPECT_NE(text.find(entry_start), std::string::npos) << text;
  Json e = Json::parse(text)["entries"][0];
  std::vector<std::string> keys;
  for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"base_revision", "body", "conflict_of", "created_at",
                                      "deleted_at", "id", "last_used_at", "operation_id",
                                      "purged_at", "revision", "tags", "title", "updated_at"}));
  EXPECT_EQ(e["id"], id);
  EXPECT_TRUE(e["operation_id"].is_string());
}

TEST_F(VaultCommand, ActionNamesAreExactAndEntryPayloadsNeedAStringId) {
  std::string id = add("t");
  EXPECT_EQ(error_of("Snapshot"), "未知操作");
  EXPECT_EQ(error_of("snapshot "), "未知操作");
  EXPECT_EQ(error_of(""), "未知操作");
  // None of these holds a string under "id": it is absent, null or a number, or the payload is no
  // object at all. The four actions must refuse them with the same text, before any lookup.
  for (const char* payload : {"null", "{}", "{\"id\":5}", "[\"x\"]", "\"x\"", "{\"id\":null}"})
    for (const char* action : {"delete", "restore", "resolve", "purge"})
      EXPECT_EQ(error_of(action, payload), "缺少条目 ID") << action << " " << payload;
  // An empty string is still a string, so it passes the shape check and fails only at the lookup,
  // with a different text.
  EXPECT_EQ(error_of("delete", "{\"id\":\"\"}"), "找不到条目");
  EXPECT_EQ(error_of("delete", "{\"id\":\"" + id + " \"}"), "找不到条目");  // never trimmed
  // A repeated key is refused rather than settled by taking the first or last value. Only the
  // presence of an error is checked, not its wording.
  EXPECT_FALSE(error_of("delete", "{\"id\":\"a\",\"id\":\"b\"}").empty());
  EXPECT_FALSE(error_of("save", "{not json").empty());
  // The counter would be higher if one of the refused calls had announced a change.
  EXPECT_EQ(platform.vault_changed, 1);  // only the add above
  EXPECT_EQ(call("snapshot")["entries"][0]["deleted_at"], nullptr);
}

// The cases run in order on one entry, and purge must come last: the failed delete at the end
// needs an entry that is already purged. Settings is the odd one out, as it raises an event but
// leaves the sync status alone.
TEST_F(VaultCommand, EventsAndStatusFollowEachAction) {
  std::string id = add("t");
  ASSERT_TRUE(app->set_status({Status::Synced}));
  struct Case {
    const char* action;
    std::string payload;
    int events;
    const char* status_after;
  } cases[] = {
      {"snapshot", "null", 0, "synced"},
      {"delete", "{\"id\":\"" + id + "\"}", 1, "等待同步"},
      {"restore", "{\"id\":\"" + id + "\"}", 1, "等待同步"},
      {"resolve", "{\"id\":\"" + id + "\"}", 1, "等待同步"},
      {"settings",
       R"({"tray":true,"update_mode":"notify","backup":false,"backup_dir":"","theme":"dark","locale":"en"})",
       1, "synced"},
      {"purge", "{\"id\":\"" + id + "\"}", 1, "等待同步"},
  };
  for (const auto& c : cases) {
    // Set again before each case, otherwise the pending status left by one action would satisfy
    // the check of the next.
    ASSERT_TRUE(app->set_status({Status::Synced}));
    // The add and the earlier cases have already raised events, so only the difference counts.
    int before = platform.vault_changed;
    Json snap = call(c.action, c.payload);
    EXPECT_EQ(platform.vault_changed - before, c.events) << c.action;
    EXPECT_EQ(snap["status"], c.status_after) << c.action;
  }
  // A failed action changes neither.
  ASSERT_TRUE(app->set_status({Status::Synced}));
  int before = platform.vault_changed;
  // A purged entry is still known by its id, so this text differs from the one for an id that was
  // never there.
  EXPECT_EQ(error_of("delete", "{\"id\":\"" + id + "\"}"), "条目已永久删除");
  EXPECT_EQ(platform.vault_changed, before);
  EXPECT_EQ(status_text(*app->status()), "synced");
}

// Taking a snapshot is also what clears out old trash. The purged entry stays in the list with its
// title emptied and a new operation id, so the purge itself still waits to be synced.
TEST_F(VaultCommand, SnapshotPurgesExpiredTrashWithoutAnEvent) {
  std::string id = add("old");
  call("delete", "{\"id\":\"" + id + "\"}");
  // Stores the trashed row again without a pending operation. Otherwise the id left by the delete
  // would satisfy the operation_id check below, whether or not the purge set one.
  ASSERT_TRUE(store().upsert_entry(
      kGuest,
      [&] {
        Prompt p = (*store().load_entry(kGuest, id))->prompt;
        return p;
      }(),
      std::nullopt, 0));  // as if the deletion was synced
  int events = platform.vault_changed;
  // Exactly 720 hours, or 30 days, after the deletion: the limit itself already counts as expired.
  now += hours(24 * 30);
  Json e = call("snapshot")["entries"][0];
  EXPECT_TRUE(e["purged_at"].is_string());
  EXPECT_TRUE(e["operation_id"].is_string());
  EXPECT_EQ(e["title"], "");
  EXPECT_EQ(platform.vault_changed, events);
}

// Of three guest entries one is trashed, one purged and one untouched, which gives a count of 2.
TEST_F(VaultCommand, GuestCountAndUserComeFromTheStore) {
  std::string a = add("a"), b = add("b"), c = add("c");
  call("delete", "{\"id\":\"" + a + "\"}");
  call("purge", "{\"id\":\"" + b + "\"}");
  EXPECT_EQ(call("snapshot")["guest_count"], 2);  // trashed counts, purged does not

  // Switches the owner directly in the store, without a sign-in. The guest's entries leave the
  // list but are still counted, so the count does not depend on who owns the vault now.
  ASSERT_TRUE(store().meta_set("owner", "acct-1"));
  ASSERT_TRUE(store().meta_set("user", R"({"id":"acct-1","email":"a@example.com"})"));
  Json snap = call("snapshot");
  EXPECT_EQ(snap["owner"], "acct-1");
  EXPECT_EQ(snap["entries"].size(), 0u);
  EXPECT_EQ(snap["guest_count"], 2);
  EXPECT_EQ(snap["user"]["email"], "a@example.com");
  ASSERT_TRUE(store().meta_set("user", "null"));
  EXPECT_TRUE(call("snapshot")["user"].is_null());
  // Stored text that does not parse gives a null user; the snapshot itself must still succeed.
  ASSERT_TRUE(store().meta_set("user", "{broken"));
  EXPECT_TRUE(call("snapshot")["user"].is_null());
}

// One unreadable row is named with the reader's text; it does not lock the user out.
TEST_F(VaultCommand, ACorruptRowIsNamedInTheSnapshotWarning) {
  const std::string id = add("t");
  add("readable");
  // Plain SQL puts in data that lacks `body`. The id inside the data is "x", so a warning that
  // names the entry must take the id from the row's own column.
  vault_database(store()).exec(
      "UPDATE entries SET data='{\"id\":\"x\",\"title\":\"\"}' WHERE id='" + id + "'");
  const Json snapshot = call("snapshot");
  EXPECT_EQ(snapshot["entries"].size(), 1u);
  const std::string warning = snapshot["warning"];
  EXPECT_NE(warning.find(id), std::string::npos) << warning;
  EXPECT_NE(warning.find("`body`"), std::string::npos) << warning;
}

// Once an exception has passed through a held store lock, the store refuses further work, since a
// change may have been left half done.
TEST_F(VaultCommand, AnAbnormalFailureMakesTheStoreUnusable) {
  {
    auto guard = app->lock_store();
    ASSERT_TRUE(guard);
    EXPECT_THROW(
        [&] {
          // The guard moves into the lambda so that it is destroyed while the exception unwinds
          // the stack. Left outside, it would be released normally, after EXPECT_THROW had caught
          // the exception, and the store would stay usable.
          auto inner = std::move(guard).value();
          throw std::runtime_error("crash inside");
        }(),
        std::runtime_error);
  }
  EXPECT_EQ(error_of("snapshot"), "数据库暂不可用，请重新启动应用");
  // The unusable store is reported before the action name is looked at, so even an unknown name
  // gets this text.
  EXPECT_EQ(error_of("Snapshot"), "数据库暂不可用，请重新启动应用");  // reported before 未知操作
}

// Four threads save 25 entries each and take a snapshot after every save. The empty id makes each
// save a new entry, so 100 entries and 100 events must result; a lost write or an event raised by
// a snapshot would change the totals.
TEST_F(VaultCommand, ConcurrentInvocationsNeitherCorruptNorDeadlock) {
  constexpr int kThreads = 4, kSaves = 25;
  std::vector<std::thread> threads;
  // Worker threads only count their failures here; the check follows after all of them have
  // joined.
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSaves; ++i) {
        Json p = {{"id", ""},
                  {"title", "t" + std::to_string(t)},
                  {"body", std::to_string(i)},
                  {"tags", Json::array()},
                  {"created_at", ""},
                  {"updated_at", ""}};
        if (!vault(*app, "save", p.dump())) ++failures;
        if (!vault(*app, "snapshot", "null")) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(call("snapshot")["entries"].size(), size_t(kThreads * kSaves));
  EXPECT_EQ(platform.vault_changed, kThreads * kSaves);
}

}  // namespace
}  // namespace tessary
