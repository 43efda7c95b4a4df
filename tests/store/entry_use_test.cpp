/*
 * Runs the use counter through the fixture's action calls and compares the JSON answers. Rows are
 * seeded straight into the store, so the platform's event count starts at zero and stays there
 * unless an action raises it. The fixture's `now` serves as the clock behind the recorded times,
 * and the "owner" meta value decides whose entries may be counted.
 */
#include "core/store/entry_use.h"

#include <gtest/gtest.h>

#include "core/base/timestamp.h"
#include "core/store/vault_connection.h"
#include "tests/support/vault_fixture.h"

namespace tessary {
namespace {

using testing::VaultTest;

class EntryUse : public VaultTest {
 protected:
  // An entry as a finished sync leaves it: not pending.
  std::string synced_entry(const std::string& owner, const std::string& id) {
    Prompt p;
    p.id = id;
    p.title = "t";
    p.body = "b";
    p.created_at = p.updated_at = "2024-05-01T08:00:00.000Z";
    p.revision = 3;
    // The absent operation id keeps the row out of the outbox, and base revision 3 equals
    // p.revision, so the row carries no unsent change.
    EXPECT_TRUE(store().upsert_entry(owner, p, std::nullopt, 3));
    return id;
  }
  // The id goes in without escaping, so it must hold no quotes or backslashes.
  std::string payload(const std::string& id) { return "{\"id\":\"" + id + "\"}"; }
};

TEST_F(EntryUse, CountsCopiesWithoutTouchingTheRecordTheStatusOrTheOutbox) {
  const std::string id = synced_entry(kGuest, "00000000-0000-4000-8000-000000000001");
  const Json before = call("snapshot");
  EXPECT_EQ(call("uses"), Json::parse(R"({"uses":{}})"));

  call("record-use", payload(id));
  // Moving the clock between the two uses means last_used_at matches only if the second use
  // refreshed it.
  now += std::chrono::minutes(5);
  const Json answer = call("record-use", payload(id));
  EXPECT_EQ(answer["uses"][id]["count"], 2);
  EXPECT_EQ(answer["uses"][id]["last_used_at"], format_timestamp(now));
  EXPECT_EQ(call("uses"), answer);

  // The record, its outbox mark and the status are as they were; no event was sent.
  EXPECT_EQ(call("snapshot"), before);
  EXPECT_EQ(platform.vault_changed, 0);

  // The counts survive a restart.
  open();
  EXPECT_EQ(call("uses"), answer);
}

TEST_F(EntryUse, OnlyTheCurrentOwnersLiveEntriesAreCounted) {
  const std::string mine = synced_entry(kGuest, "00000000-0000-4000-8000-000000000001");
  const std::string theirs = synced_entry("acct-1", "00000000-0000-4000-8000-000000000002");
  // Guest is the current owner here, so a row that exists under another owner is answered as not
  // found.
  EXPECT_EQ(error_of("record-use", payload(theirs)), "找不到条目");
  EXPECT_EQ(error_of("record-use", "{}"), "缺少条目 ID");
  call("record-use", payload(mine));
  call("purge", payload(mine));
  EXPECT_EQ(error_of("record-use", payload(mine)), "条目已永久删除");

  // After the switch the count recorded for `mine` must not appear, hence exactly one use below.
  ASSERT_TRUE(store().meta_set("owner", "acct-1"));
  call("record-use", payload(theirs));
  const Json uses = call("uses")["uses"];
  EXPECT_EQ(uses.size(), 1u);
  EXPECT_TRUE(uses.contains(theirs));
}

TEST_F(EntryUse, ReadingCountsOfAVaultThatNeverCountedChangesNothing) {
  EXPECT_EQ(call("uses"), Json::parse(R"({"uses":{}})"));
  // An empty answer looks the same with or without a table, so the schema itself is asked whether
  // reading created one.
  SQLite::Statement q(vault_database(store()),
                      "SELECT count(*) FROM sqlite_master WHERE name='entry_use'");
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getInt(), 0);
}

}  // namespace
}  // namespace tessary
