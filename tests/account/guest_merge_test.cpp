#include "core/account/guest_merge.h"

#include <regex>

#include "core/store/vault_connection.h"
#include "tests/account/account_fixture.h"

namespace tessary::testing {
namespace {

using GuestMergeTest = AccountTest;

TEST_F(GuestMergeTest, GuestEntriesBecomeNewPendingEntriesOfTheAccount) {
  std::string live = add("live", "live body", Json{"t1", "t2"});
  std::string trashed = add("trashed");
  call("delete", Json{{"id", trashed}}.dump());
  std::string purged = add("purged");
  call("purge", Json{{"id", purged}}.dump());
  // The live entry also claims to be a conflict copy of an entry the account does not have.
  Json copy = call("snapshot")["entries"];
  for (auto& e : copy)
    if (e["id"] == live) {
      e["conflict_of"] = trashed;
      call("save", e.dump());
    }
  // Keyed by title because the merge replaces the ids; the titles must therefore differ.
  std::map<std::string, StoredEntry> guest;
  for (auto& e : rows("guest")) guest[e.prompt.title] = e;
  signed_in_as("acc-1");
  std::string own = add("the account's own");
  // Read after the whole set-up, so the single step expected below is the merge's own.
  int events = platform.vault_changed;

  Json snap = call("merge-guest");

  EXPECT_EQ(snap["guest_count"], 0);
  EXPECT_EQ(snap["status"], "等待同步");
  EXPECT_EQ(platform.vault_changed, events + 1);
  EXPECT_TRUE(rows("guest").empty());
  auto merged = rows("acc-1");
  // Three guest entries (live, trashed, purged) and the account's own one.
  ASSERT_EQ(merged.size(), 4u);
  std::set<std::string> operations;
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const auto& e : merged) {
    if (e.prompt.id == own) continue;
    const StoredEntry& before = guest.at(e.prompt.title);
    EXPECT_TRUE(std::regex_match(e.prompt.id, uuid)) << e.prompt.id;
    EXPECT_NE(e.prompt.id, before.prompt.id);
    EXPECT_EQ(e.prompt.revision, 0);
    EXPECT_EQ(e.base_revision, 0);
    EXPECT_FALSE(e.prompt.conflict_of);
    ASSERT_TRUE(e.operation_id);
    EXPECT_TRUE(std::regex_match(*e.operation_id, uuid));
    EXPECT_NE(e.operation_id, before.operation_id);
    operations.insert(*e.operation_id);
    // Everything else is carried unchanged: the trash stays the trash, a tombstone a tombstone.
    Prompt expected = before.prompt;
    // Only these three fields are overwritten with the values a merge may change; the comparison
    // of whole prompts then catches a change in any other field.
    expected.id = e.prompt.id;
    expected.conflict_of.reset();
    expected.revision = 0;
    EXPECT_EQ(e.prompt, expected);
  }
  // The set drops duplicates, so three means that no two merged entries share an operation id.
  EXPECT_EQ(operations.size(), 3u);

  // A second merge finds nothing and changes nothing, but still reports pending work.
  ASSERT_TRUE(app->set_status({Status::Synced}));
  // The status was set to synced just before, so the pending text can only come from this call.
  snap = call("merge-guest");
  EXPECT_EQ(snap["status"], "等待同步");
  EXPECT_EQ(rows("acc-1"), merged);
}

// Copy counts and trash sightings are this device's own rows, keyed by id: they follow
// each entry to its new id, so "recently used" keeps its order and the trash its clock.
TEST_F(GuestMergeTest, LocalBookkeepingFollowsTheNewIds) {
  const std::string first = add("first");  // created first, copied last
  const std::string second = add("second");
  const std::string never = add("never copied");
  const std::string trashed = add("trashed");
  for (const auto& id : {second, first, first}) {
    now += std::chrono::minutes(1);
    call("record-use", Json{{"id", id}}.dump());
  }
  call("delete", Json{{"id", trashed}}.dump());
  const TimePoint trashed_at = now;
  signed_in_as("acc-1");
  const auto used_titles = [&] {
    std::vector<std::string> out;
    const Json answer = call("rows", R"({"view":"library","order":"used"})");
    for (const Json& r : answer["rows"]) out.push_back(r["title"]);
    return out;
  };
  // The account's index is built before the merge, as it is once the account's list shows.
  EXPECT_TRUE(used_titles().empty());

  call("merge-guest");

  EXPECT_EQ(used_titles(), (std::vector<std::string>{"first", "second", "never copied"}));
  std::map<std::string, Json> uses;
  const Json counted = call("uses");
  for (const auto& [id, use] : counted["uses"].items()) uses[row(id)->prompt.title] = use;
  ASSERT_EQ(uses.size(), 2u);
  EXPECT_EQ(uses["first"]["count"], 2);
  EXPECT_EQ(uses["second"]["count"], 1);
  // 30 days after the deletion the trashed entry is purged: its sighting came along (a new
  // one, made at the merge, would keep it a while longer).
  now = trashed_at + std::chrono::hours(24 * 30) + std::chrono::minutes(1);
  call("snapshot");
  EXPECT_EQ(call("rows", R"({"view":"trash","order":"used"})")["rows"].size(), 0u);
}

TEST_F(GuestMergeTest, NeedsAnAccount) {
  add("guest entry");
  ASSERT_TRUE(app->set_status({Status::Local}));
  auto before = rows("guest");
  int events = platform.vault_changed;
  EXPECT_EQ(error_of("merge-guest"), user_text(ErrorCode::SignInFirst).zh.data());
  EXPECT_EQ(rows("guest"), before);
  EXPECT_EQ(status(), "local");
  EXPECT_EQ(platform.vault_changed, events);
}

// The trigger lets the first insert through, as the account then has one row, and aborts the
// second, when the count is 2. An empty account afterwards shows that the first insert was rolled
// back too.
TEST_F(GuestMergeTest, AFailureMovesNothing) {
  add("one");
  add("two");
  signed_in_as("acc-1");
  auto before = rows("guest");
  // The second insert fails inside the transaction.
  ASSERT_TRUE(vault_database(store()).exec("CREATE TRIGGER refuse AFTER INSERT ON entries WHEN "
                                           "(SELECT count(*) FROM entries WHERE owner='acc-1')>1 "
                                           "BEGIN SELECT RAISE(ABORT,'refused'); END") >= 0);
  EXPECT_EQ(error_of("merge-guest"), "数据库读写失败（refused）");
  EXPECT_EQ(rows("guest"), before);
  EXPECT_TRUE(rows("acc-1").empty());
}

}  // namespace
}  // namespace tessary::testing
