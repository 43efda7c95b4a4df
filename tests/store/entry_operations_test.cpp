#include "core/store/entry_operations.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace tessary {
namespace {

using namespace std::chrono;
using testing::TempDir;

class EntryOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_store(dir.path());
    ASSERT_TRUE(s) << s.error();
    store = std::make_unique<VaultStore>(std::move(s).value());
    store->set_clock([this] { return now; });
  }

  Prompt draft(const std::string& body = "body") {
    Prompt p;
    p.title = "title";
    p.body = body;
    p.tags = {"a", "a"};
    return p;
  }
  StoredEntry row(const std::string& id) {
    auto r = store->load_entry(kGuest, id);
    EXPECT_TRUE(r && *r) << id;
    return r && *r ? **r : StoredEntry{};
  }
  std::string save_new() {
    EXPECT_TRUE(save_entry(*store, kGuest, draft()));
    return store->load_entries(kGuest)->back().prompt.id;
  }

  TempDir dir;
  std::unique_ptr<VaultStore> store;
  TimePoint now = sys_days{2024y / May / 1} + 8h;
};

TEST_F(EntryOperations, SavingANewEntryAssignsIdTimesAndAnOperation) {
  ASSERT_TRUE(save_entry(*store, kGuest, draft("\nx\n")));
  auto rows = *store->load_entries(kGuest);
  ASSERT_EQ(rows.size(), 1u);
  const auto& e = rows[0];
  EXPECT_EQ(e.prompt.id.size(), 36u);
  EXPECT_EQ(e.prompt.created_at, "2024-05-01T08:00:00.000Z");
  EXPECT_EQ(e.prompt.updated_at, e.prompt.created_at);
  EXPECT_EQ(e.prompt.body, "\nx\n");  // stored as sent
  EXPECT_EQ(e.prompt.tags, (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(e.prompt.revision, 0);
  EXPECT_EQ(e.base_revision, 0);
  ASSERT_TRUE(e.operation_id);
  EXPECT_EQ(e.operation_id->size(), 36u);
}

TEST_F(EntryOperations, SavingAgainReplacesTheOperationAndKeepsRevision) {
  Prompt p = draft();
  p.id = "given-id";
  p.revision = 7;  // unknown to the store: a new entry always starts at revision 0
  ASSERT_TRUE(save_entry(*store, kGuest, p));
  StoredEntry first = row("given-id");
  EXPECT_EQ(first.prompt.revision, 0);

  ASSERT_TRUE(store->upsert_entry(kGuest, first.prompt, std::nullopt, 5));  // as if synced
  now += 1s;
  Prompt edit = first.prompt;
  edit.title = "edited";
  edit.revision = 5;
  edit.created_at = "";  // an empty creation time is filled in
  ASSERT_TRUE(save_entry(*store, kGuest, edit));
  StoredEntry second = row("given-id");
  EXPECT_EQ(second.prompt.title, "edited");
  EXPECT_EQ(second.prompt.revision, 5);
  EXPECT_EQ(second.base_revision, 5);
  EXPECT_EQ(second.prompt.updated_at, "2024-05-01T08:00:01.000Z");
  EXPECT_EQ(second.prompt.created_at, "2024-05-01T08:00:01.000Z");
  ASSERT_TRUE(second.operation_id);
  EXPECT_NE(second.operation_id, first.operation_id);
}

TEST_F(EntryOperations, ASaveOutsideTheLimitsChangesNothing) {
  std::string id = save_new();
  StoredEntry before = row(id);
  Prompt p = before.prompt;
  p.tags.assign(21, "t");
  auto r = save_entry(*store, kGuest, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "标题、正文或标签不符合限制。正文最多 50,000 字，标签最多 20 个。");
  EXPECT_EQ(row(id), before);
  p.tags = {"a，b"};
  EXPECT_EQ(save_entry(*store, kGuest, p).error(), user_text(ErrorCode::LimitsExceeded).zh.data());
}

TEST_F(EntryOperations, StateTable) {
  struct Step {
    EntryAction action;
    const char* error;  // nullptr: succeeds
  };
  auto run = [&](const std::string& id, std::initializer_list<Step> steps) {
    for (const auto& s : steps) {
      auto before = row(id);
      auto r = apply_entry_action(*store, kGuest, id, s.action);
      if (s.error) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), s.error);
        EXPECT_EQ(row(id), before);
      } else {
        ASSERT_TRUE(r) << r.error();
        EXPECT_NE(row(id).operation_id, before.operation_id);
      }
    }
  };
  std::string id = save_new();
  run(id, {{EntryAction::Restore, "条目不在回收站"},
           {EntryAction::Resolve, nullptr},
           {EntryAction::Delete, nullptr}});
  std::string first_deleted = *row(id).prompt.deleted_at;
  now += 1h;
  run(id, {{EntryAction::Delete, nullptr}});  // the 30 days start again
  EXPECT_NE(*row(id).prompt.deleted_at, first_deleted);
  run(id, {{EntryAction::Restore, nullptr}});
  EXPECT_FALSE(row(id).prompt.deleted_at);

  run(id, {{EntryAction::Purge, nullptr}});  // no need to be in the trash first
  StoredEntry tomb = row(id);
  EXPECT_EQ(tomb.prompt.id, id);
  EXPECT_TRUE(tomb.prompt.title.empty() && tomb.prompt.body.empty() && tomb.prompt.tags.empty());
  EXPECT_EQ(tomb.prompt.purged_at, tomb.prompt.deleted_at);
  run(id, {{EntryAction::Delete, "条目已永久删除"},
           {EntryAction::Restore, "条目已永久删除"},
           {EntryAction::Resolve, "条目已永久删除"},
           {EntryAction::Purge, "条目已永久删除"}});
  Prompt again = tomb.prompt;
  again.body = "revive";
  EXPECT_EQ(save_entry(*store, kGuest, again).error(), "此条目已永久删除，请新建条目。");

  EXPECT_EQ(apply_entry_action(*store, kGuest, "", EntryAction::Delete).error(), "找不到条目");
  EXPECT_EQ(apply_entry_action(*store, "someone-else", id, EntryAction::Delete).error(),
            "找不到条目");
}

TEST_F(EntryOperations, ResolveClearsTheConflictMarkAndKeepsTheRevision) {
  Prompt p = draft();
  p.id = "copy";
  p.conflict_of = "original";
  p.revision = 3;
  ASSERT_TRUE(store->upsert_entry(kGuest, p, std::nullopt, 3));
  ASSERT_TRUE(apply_entry_action(*store, kGuest, "copy", EntryAction::Resolve));
  StoredEntry e = row("copy");
  EXPECT_FALSE(e.prompt.conflict_of);
  EXPECT_EQ(e.prompt.revision, 3);
  EXPECT_EQ(e.base_revision, 3);
  EXPECT_TRUE(e.operation_id);
}

TEST_F(EntryOperations, TrashExpiresAfterThirtyDaysExactly) {
  struct Case {
    const char* id;
    std::string deleted_at;
    bool purged;
  } cases[] = {
      {"exactly-30-days", "2024-04-01T08:00:00.000Z", true},
      {"one-second-less", "2024-04-01T08:00:01.000Z", false},
      {"fraction-less", "2024-04-01T08:00:00.999Z", false},  // 29d 23:59:59.001 truncates
      {"offset-time", "2024-04-01T16:00:00+08:00", true},    // the same instant as the first
      {"offset-less", "2024-04-01T16:00:01+08:00", false},
      {"unreadable", "last month", false},
      {"no-seconds", "2024-01-01T08:00Z", false},
      {"long-ago-lowercase", "2020-01-01t00:00:00z", true},
  };
  for (const auto& c : cases) {
    Prompt p = draft();
    p.id = c.id;
    p.deleted_at = c.deleted_at;
    ASSERT_TRUE(store->upsert_entry(kGuest, p, std::nullopt, 0));
  }
  Prompt live = draft();
  live.id = "live";
  ASSERT_TRUE(store->upsert_entry(kGuest, live, std::nullopt, 0));

  ASSERT_TRUE(purge_expired(*store, kGuest));
  for (const auto& c : cases) {
    StoredEntry e = row(c.id);
    EXPECT_EQ(bool(e.prompt.purged_at), c.purged) << c.id;
    EXPECT_EQ(bool(e.operation_id), c.purged) << c.id;
    if (c.purged) {
      EXPECT_EQ(*e.prompt.purged_at, "2024-05-01T08:00:00.000Z") << c.id;
    }
  }
  EXPECT_FALSE(row("live").operation_id);
}

}  // namespace
}  // namespace tessary
