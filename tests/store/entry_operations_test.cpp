#include "core/store/entry_operations.h"

#include <gtest/gtest.h>

#include "core/store/own_changes.h"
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

  // This device saw them all in the trash long before.
  const TimePoint check = now;
  now = sys_days{2024y / March / 1};
  ASSERT_TRUE(purge_expired(*store, kGuest));
  now = check;
  ASSERT_TRUE(purge_expired(*store, kGuest));
  for (const auto& c : cases) {
    StoredEntry e = row(c.id);
    EXPECT_EQ(bool(e.prompt.purged_at), c.purged) << c.id;
    EXPECT_EQ(bool(e.operation_id), c.purged) << c.id;
    if (c.purged) {
      EXPECT_EQ(*e.prompt.purged_at, "2024-05-01T08:00:00.000Z") << c.id;
      EXPECT_EQ(*e.prompt.deleted_at, c.deleted_at) << c.id;  // an expiry, not a purge by hand
    }
  }
  EXPECT_FALSE(row("live").operation_id);
}

// Whatever a device's clock says, trash expires 30 days after this device first saw the
// entry there, by its own clock (and not before its deleted_at is 30 days old): a wrong
// clock here or on the device that trashed it only makes the entry expire late.
TEST_F(EntryOperations, TrashNeverExpiresEarlyWhateverTheClocks) {
  const TimePoint t = sys_days{2024y / May / 1} + 8h;  // the true time of the deletion
  struct Case {
    const char* name;
    days deleted_at_offset;  // the trashing device's clock error
    days clock_offset;       // this device's clock error
    days earliest;           // true days after t at which the purge may happen
  } cases[] = {
      {"both-clocks-right", days(0), days(0), days(30)},
      {"this-clock-31-days-ahead", days(0), days(31), days(30)},
      {"trashed-by-a-clock-40-days-behind", days(-40), days(0), days(30)},
      {"trashed-by-a-clock-40-days-ahead", days(40), days(0), days(70)},
      {"this-clock-400-days-ahead", days(0), days(400), days(30)},
  };
  for (const auto& c : cases) {
    Prompt p = draft();
    p.id = c.name;
    p.deleted_at = format_timestamp(t + c.deleted_at_offset);
    ASSERT_TRUE(store->upsert_entry(kGuest, p, std::nullopt, 3));  // pulled from the service
    for (int day = 0; day <= c.earliest.count(); ++day) {
      now = t + c.clock_offset + days(day);
      ASSERT_TRUE(purge_expired(*store, kGuest));
      EXPECT_EQ(bool(row(c.name).prompt.purged_at), day == c.earliest.count())
          << c.name << " after " << day << " days";
    }
  }
}

TEST_F(EntryOperations, TrashExpiryCountsAgainAfterTheClockWentBackOrARestore) {
  // Trashed here: 30 days of this clock from the deletion, without an earlier sighting.
  const std::string id = save_new();
  ASSERT_TRUE(apply_entry_action(*store, kGuest, id, EntryAction::Delete));
  const TimePoint deleted = now;
  now = deleted + days(30) - 1s;
  ASSERT_TRUE(purge_expired(*store, kGuest));
  EXPECT_FALSE(row(id).prompt.purged_at);

  // The clock went back 10 days: counted again from there.
  now = deleted - days(10);
  ASSERT_TRUE(purge_expired(*store, kGuest));
  now = deleted + days(19);
  ASSERT_TRUE(purge_expired(*store, kGuest));
  EXPECT_FALSE(row(id).prompt.purged_at);

  // Restored and trashed again: the new deletion counts, not the old sighting.
  ASSERT_TRUE(apply_entry_action(*store, kGuest, id, EntryAction::Restore));
  now = deleted + days(40);
  ASSERT_TRUE(apply_entry_action(*store, kGuest, id, EntryAction::Delete));
  now = deleted + days(69);
  ASSERT_TRUE(purge_expired(*store, kGuest));
  EXPECT_FALSE(row(id).prompt.purged_at);
  now = deleted + days(70);
  ASSERT_TRUE(purge_expired(*store, kGuest));
  EXPECT_TRUE(row(id).prompt.purged_at);
}

// Which revision a save is based on: the editor's, unless the stored row is this device's
// own text (pending, or accepted from it), or the caller gave no revision at all.
TEST_F(EntryOperations, ASaveIsBasedOnTheRevisionItReallyEdits) {
  struct Case {
    const char* name;
    bool pending;       // the stored row holds a change not yet acknowledged
    bool own_accepted;  // the stored version came from this device's accepted changes
    bool revision_given;
    int64_t editor_revision;
    int64_t expected_base;
  } cases[] = {
      {"someone-else-s-newer-version-is-a-real-conflict", false, false, true, 4, 4},
      {"own-accepted-text-the-editor-opened-before", false, true, true, 4, 9},
      {"own-accepted-text-from-a-new-entry", false, true, true, 0, 9},
      {"the-stored-revision-itself", false, false, true, 9, 9},
      {"no-revision-member-edits-what-is-stored", false, false, false, 0, 9},
      {"pending-own-text-keeps-its-base", true, false, true, 4, 9},
  };
  for (const auto& c : cases) {
    Prompt stored = draft("stored");
    stored.id = c.name;
    stored.revision = 9;
    ASSERT_TRUE(store->upsert_entry(
        kGuest, stored, c.pending ? std::optional<std::string>("op") : std::nullopt, 9));
    if (c.own_accepted) {
      // The line of own versions: accepted from 0 as 4, then from 4 as 9.
      ASSERT_TRUE(note_own_version(*store, kGuest, c.name, 0, 4));
      ASSERT_TRUE(note_own_version(*store, kGuest, c.name, 4, 9));
    }
    Prompt edit = draft("edited");
    edit.id = c.name;
    edit.revision = c.editor_revision;
    ASSERT_TRUE(save_entry(*store, kGuest, edit, c.revision_given)) << c.name;
    StoredEntry e = row(c.name);
    EXPECT_EQ(e.base_revision, c.expected_base) << c.name;
    EXPECT_EQ(e.prompt.revision, c.expected_base) << c.name;
    EXPECT_EQ(e.prompt.body, "edited") << c.name;
  }
  // Someone else's version between two own ones breaks the line.
  ASSERT_TRUE(note_own_version(*store, kGuest, "broken-line", 0, 4));
  ASSERT_TRUE(note_own_version(*store, kGuest, "broken-line", 6, 9));
  Prompt stored = draft("stored");
  stored.id = "broken-line";
  stored.revision = 9;
  ASSERT_TRUE(store->upsert_entry(kGuest, stored, std::nullopt, 9));
  Prompt edit = draft("edited");
  edit.id = "broken-line";
  edit.revision = 4;
  ASSERT_TRUE(save_entry(*store, kGuest, edit));
  EXPECT_EQ(row("broken-line").base_revision, 4);
}

}  // namespace
}  // namespace tessary
