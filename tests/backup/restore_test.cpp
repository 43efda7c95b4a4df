/*
 * Sends backup payloads through the import command and checks what is added to the guest library,
 * what is skipped and what is refused. A payload passes the header check, the parsing of its
 * fields and the record limits before the pre-restore backup is written; only then are the
 * additions inserted, in one transaction. The tests tell these stages apart by the number of
 * backup folders: a refusal leaves it unchanged, a later failure leaves one more. record() and
 * backup_of() build the JSON, and RestoreTest imports it and reads rows and folders back.
 */
#include "core/backup/restore.h"

#include <gtest/gtest.h>

#include "core/store/settings.h"
#include "core/store/vault_connection.h"
#include "tests/backup/backup_test_support.h"
#include "tests/support/vault_fixture.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;

// A live record whose fixed values show what a restore carries over: created_at and last_used_at
// must arrive unchanged, while updated_at and revision 9 must be replaced. Tests set the trash,
// purge and conflict fields afterwards.
Json record(const std::string& id, const std::string& title, const std::string& body = "body",
            Json tags = Json::array()) {
  return {{"id", id},
          {"title", title},
          {"body", body},
          {"tags", tags},
          {"created_at", "2024-01-01T00:00:00.000Z"},
          {"updated_at", "2024-01-02T00:00:00.000Z"},
          {"last_used_at", "2024-01-03T00:00:00.000Z"},
          {"deleted_at", nullptr},
          {"purged_at", nullptr},
          {"conflict_of", nullptr},
          {"revision", 9}};
}

// Wraps records in a header the import accepts. Tests overwrite single header fields, such as
// version or part, to leave the normal path.
Json backup_of(Json prompts) {
  return {{"format", "mirabo-vault"},
          {"version", 1},
          {"created_at", "2024-02-01T00:00:00.000Z"},
          {"prompts", std::move(prompts)}};
}

// The guest library starts empty and the clock at a fixed time, so counts and timestamps in the
// tests are exact.
class RestoreTest : public VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    now = at("2025-07-01T10:00:00.000Z");
  }
  fs::path guest_dir() { return dir / "data" / "backups" / "guest"; }
  size_t folder_count() { return folder_names(guest_dir()).size(); }
  // Reads the library anew on each call, trashed entries included; a copy taken before an import
  // therefore stays as it was and can be compared with a later one.
  std::vector<StoredEntry> rows() { return *store().load_entries("guest"); }
  // Imports and answers `count`; the clock moves on so each pre-restore backup is new.
  int64_t import(const Json& payload) {
    now += std::chrono::seconds(1);
    return call("import", payload.dump())["count"];
  }
  // The pointer refers into the given vector, so the caller has to keep that vector in a variable;
  // calling it on the temporary from rows() would leave the result dangling. Null means that no
  // entry has the id.
  const Prompt* find(const std::vector<StoredEntry>& all, const std::string& id) {
    for (const auto& e : all)
      if (e.prompt.id == id) return &e.prompt;
    return nullptr;
  }
};

TEST_F(RestoreTest, ABackupTakenAMomentAgoAddsNothingButStillBacksUpFirst) {
  add("A", "alpha", {"t1", "t2"});
  add("B", "beta");
  call("delete", Json{{"id", rows()[0].prompt.id}}.dump());
  const fs::path folder = call("backup")["path"].get<std::string>();
  const Json saved = Json::parse(read_file(folder / "restore.json"));

  // Counted after the manual backup, so the increases below are pre-restore folders alone: one for
  // the import that finds everything present, a second for the one with no records at all.
  const size_t before = folder_count();
  EXPECT_EQ(import(saved), 0);
  EXPECT_EQ(folder_count(), before + 1);
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_EQ(import(backup_of(Json::array())), 0);
  EXPECT_EQ(folder_count(), before + 2);
}

TEST_F(RestoreTest, UnknownRecordsAreAddedUnderNewIdsOnce) {
  Json own_conflict = record("x-2", "Copy");
  own_conflict["conflict_of"] = "somewhere";
  own_conflict["deleted_at"] = "2024-01-05T00:00:00.000Z";
  EXPECT_EQ(import(backup_of({record("x-1", "New", "text", {"a"}), own_conflict})), 2);
  // Kept now because the next two imports move the clock on. The time of the import that adds
  // nothing is in neither member of import_times, so a row touched by it would fail the check
  // below.
  const std::string first_time = format_timestamp(now);
  // The first copy does not carry the backup's id, but it holds the same content: a second
  // restore of the same backup adds nothing; a changed text is new again.
  EXPECT_EQ(import(backup_of({record("x-1", "New", "text", {"a"})})), 0);
  // Title and body are the same as before and only the tag went from a to b, which is enough to
  // make the record new.
  EXPECT_EQ(import(backup_of({record("x-1", "New", "text", {"b"})})), 1);
  const std::set<std::string> import_times = {first_time, format_timestamp(now)};

  auto all = rows();
  ASSERT_EQ(all.size(), 3u);
  int copies_of_new = 0;
  for (const auto& e : all) {
    const Prompt& p = e.prompt;
    EXPECT_NE(p.id.rfind("x-", 0), 0u) << "the backup's id is never reused";
    EXPECT_EQ(p.id.size(), 36u);
    EXPECT_TRUE(import_times.contains(p.updated_at)) << p.updated_at;
    // The backup says revision 9. An added copy is a new entry that has not been synced, so both
    // its revision and its base revision start at 0.
    EXPECT_EQ(p.revision, 0);
    EXPECT_EQ(p.created_at, "2024-01-01T00:00:00.000Z");
    EXPECT_EQ(p.last_used_at, "2024-01-03T00:00:00.000Z");
    EXPECT_FALSE(p.purged_at);
    ASSERT_TRUE(e.operation_id);  // pending, for the next sync
    EXPECT_EQ(e.operation_id->size(), 36u);
    EXPECT_EQ(e.base_revision, 0);
    if (p.title == "New") {
      ++copies_of_new;
      EXPECT_EQ(p.tags.size(), 1u);
      EXPECT_FALSE(p.conflict_of);
    } else {
      // Conflict and trash marks come over from the backup as they are, even though no entry here
      // has the id "somewhere".
      EXPECT_EQ(p.conflict_of, "somewhere");
      EXPECT_EQ(p.deleted_at, "2024-01-05T00:00:00.000Z");
    }
  }
  EXPECT_EQ(copies_of_new, 2);
}

// The first part of a restore matches against the library read whole, a later part
// against the rows its records name: the same answers either way.
class RestorePartTest : public RestoreTest, public ::testing::WithParamInterface<int> {};
INSTANTIATE_TEST_SUITE_P(FirstAndLaterParts, RestorePartTest, ::testing::Values(1, 2));

// Records whose id is known here are skipped when equal and otherwise added as a conflict copy,
// leaving the local entry alone. Of the seven records, the equal one and the one purged in the
// backup are skipped, which leaves five additions. Tag order is part of equality: x, y against y,
// x makes a copy.
TEST_P(RestorePartTest, MatchingByIdAndEqualityDecideBetweenSkipAndConflictCopy) {
  const std::string same = add("Same", "s", {"x", "y"});
  const std::string edited = add("Edited locally", "e");
  const std::string trashed = add("Trashed", "t");
  const std::string purged = add("Purged", "p");
  const std::string reordered = add("Tags", "g", {"x", "y"});
  call("delete", Json{{"id", trashed}}.dump());
  call("purge", Json{{"id", purged}}.dump());
  const auto before = rows();

  Json gone = record("whatever", "Skipped");
  gone["purged_at"] = "2024-01-09T00:00:00.000Z";
  Json prompts = {
      record(same, "Same", "s", {"x", "y"}),  // other timestamps and revision do not count
      record(edited, "Edited", "e"),
      record(edited, "Edited twice", "e"),  // the same id twice: two copies
      record(trashed, "Trashed", "t"),      // live in the backup, trashed here
      record(purged, "Purged", "p"),        // differs from the empty tombstone
      record(reordered, "Tags", "g", {"y", "x"}),
      gone,
  };
  Json payload = backup_of(prompts);
  payload["part"] = GetParam();
  EXPECT_EQ(import(payload), 5);

  const auto after = rows();
  ASSERT_EQ(after.size(), before.size() + 5);
  // Each entry that was there before must still be there and equal in all its fields: a conflict
  // never overwrites the local side.
  for (const auto& e : before) EXPECT_EQ(*find(after, e.prompt.id), e.prompt);
  // A multiset, because the edited entry is expected twice. An added row without a conflict mark
  // would show up as "none".
  std::multiset<std::string> conflicts;
  for (const auto& e : after)
    if (!find(before, e.prompt.id)) conflicts.insert(e.prompt.conflict_of.value_or("none"));
  EXPECT_EQ(conflicts, (std::multiset<std::string>{edited, edited, trashed, purged, reordered}));
}

// A guest merge gives every entry a new id: the guest's earlier backup then names none of
// them, yet its content is all there. Such records are identical, in the preview as in the
// restore; only the same title, body, tags and trash state count.
TEST_P(RestorePartTest, ContentUnderAnotherIdIsIdentical) {
  add("Kept", "k", {"t"});
  const std::string trashed = add("Trashed", "t");
  call("delete", Json{{"id", trashed}}.dump());
  Json trashed_in_backup = record("old-2", "Trashed", "t");
  // The local deletion time is copied into the backup record, so that the two agree in trash state
  // and old-2 counts as identical. old-3 has the same text but is live, and so counts as fresh.
  for (const auto& e : rows())
    if (e.prompt.id == trashed) trashed_in_backup["deleted_at"] = *e.prompt.deleted_at;
  Json payload = backup_of({
      record("old-1", "Kept", "k", {"t"}),
      trashed_in_backup,
      record("old-3", "Trashed", "t"),  // live in the backup: not what the library holds
      record("old-4", "Kept", "k", {"t", "u"}),
  });
  payload["part"] = GetParam();

  // The preview runs before the import, while both see the same library: it announces two fresh
  // records, the import then adds two, and the two local entries make four rows in all.
  const Json preview = Json::parse(*preview_restore(store(), "guest", payload.dump()));
  EXPECT_EQ(preview["identical"], 2);
  EXPECT_EQ(preview["fresh"], 2);
  EXPECT_EQ(preview["titles"]["identical"], (Json{"Kept", "Trashed"}));
  EXPECT_EQ(import(payload), 2);
  EXPECT_EQ(rows().size(), 4u);
}

TEST_F(RestoreTest, RefusalsComeInOrderAndWriteNothing) {
  add("Local", "l");
  std::string too_many = backup_of(Json::array()).dump();
  {
    Json big = backup_of(Json::array());
    // The loop runs from 0 to 10000 inclusive, which makes 10001 records, one more than the cap.
    for (int i = 0; i <= 10000; ++i) big["prompts"].push_back(record("r", "", "b"));
    too_many = big.dump();
  }
  // The first record is complete and the second lacks its title, so one bad element refuses the
  // whole list.
  Json bad_element = backup_of({record("a", "A"), Json{{"id", "b"}}});
  // The blank body would be refused as an invalid record, so getting the header's error instead
  // proves the order of the checks.
  Json wrong_version = backup_of({record("a", "A", " ")});  // header is checked first
  wrong_version["version"] = 2;
  // The version has to be the integer 1: both 1.0 and the text "1" are refused, as is a valid
  // header wrapped in an array. A repeated field is an error of its own, so neither value silently
  // wins.
  const struct {
    std::string payload, error;
  } cases[] = {
      {wrong_version.dump(), user_text(ErrorCode::NotABackup).zh.data()},
      {R"({"format":"other-app","version":1,"prompts":[]})",
       user_text(ErrorCode::NotABackup).zh.data()},
      {R"({"format":"mirabo-vault","version":1.0,"prompts":[]})",
       user_text(ErrorCode::NotABackup).zh.data()},
      {R"({"format":"mirabo-vault","version":"1","prompts":[]})",
       user_text(ErrorCode::NotABackup).zh.data()},
      {R"({"format":"mirabo-vault","prompts":[]})", user_text(ErrorCode::NotABackup).zh.data()},
      {R"([{"format":"mirabo-vault","version":1,"prompts":[]}])",
       user_text(ErrorCode::NotABackup).zh.data()},
      {"null", user_text(ErrorCode::NotABackup).zh.data()},
      {R"({"format":"mirabo-vault","version":1})", "missing field `prompts`"},
      {R"({"format":"mirabo-vault","version":1,"prompts":{}})",
       "invalid type for field `prompts`: expected an array"},
      {bad_element.dump(), "missing field `title`"},
      {R"({"format":"mirabo-vault","version":1,"prompts":[{"id":"a","title":"","body":"b",)"
       R"("tags":[],"created_at":"","updated_at":"","revision":1.5}]})",
       "invalid value for field `revision`: expected a signed 64-bit integer, found a floating "
       "point number"},
      {R"({"format":"mirabo-vault","format":"mirabo-vault","version":1,"prompts":[]})",
       "duplicate field `format`"},
      {too_many, user_text(ErrorCode::TooManyRecords).zh.data()},
  };
  // Taken after the local entry was added, so that a backup made by that save is not counted
  // against the refusals.
  const size_t folders = folder_count();
  const auto before = rows();
  for (const auto& c : cases) {
    EXPECT_EQ(error_of("import", c.payload), c.error) << c.payload.substr(0, 200);
    EXPECT_EQ(folder_count(), folders) << c.payload.substr(0, 200);
  }
  // For JSON that breaks off, only the presence of an error is checked, not its wording.
  EXPECT_FALSE(error_of("import", R"({"format":"mirabo-vault",)").empty());
  EXPECT_EQ(folder_count(), folders);
  EXPECT_EQ(rows(), before);
}

// Checked before the pre-restore backup: a refused file writes nothing, so refusals cannot
// push good backups out of the 30 kept.
TEST_F(RestoreTest, ABrokenLimitFailsTheWholeRestoreAndWritesNothing) {
  // A purged record would be skipped by the restore, yet its content is still checked. The body is
  // a space, a tab and an ideographic space, so blank covers more than ASCII whitespace.
  Json purged_blank = record("p", "Gone", " \t\u3000");
  purged_blank["purged_at"] = "2024-01-09T00:00:00.000Z";
  Json long_title = record("l", std::string(201, 'x'));
  Json many_tags = record("t", "T", "b", Json(std::vector<std::string>(21, "t")));
  for (const Json& bad : {purged_blank, long_title, many_tags}) {
    const size_t folders = folder_count();
    now += std::chrono::seconds(1);
    // The good record comes first in the list, and the empty library afterwards shows that it was
    // not added before the bad one was found.
    EXPECT_EQ(error_of("import", backup_of({record("ok", "Fine"), bad}).dump()),
              user_text(ErrorCode::InvalidRecord).zh.data());
    EXPECT_EQ(folder_count(), folders);
    EXPECT_TRUE(rows().empty());
  }
}

// Exactly 10000 records pass, the other side of the 10001 refused above. The cap counts the
// records in the file, including those that will be skipped.
TEST_F(RestoreTest, TheCapIsTenThousandRecords) {
  Json full = backup_of(Json::array());
  Json gone = record("r", "", "b");
  gone["purged_at"] = "2024-01-09T00:00:00.000Z";  // valid but skipped: a cheap full backup
  for (int i = 0; i < 10000; ++i) full["prompts"].push_back(gone);
  EXPECT_EQ(import(full), 0);
}

TEST_F(RestoreTest, OneTransactionForAllAdditions) {
  // The trigger refuses the second record only after the first has been inserted. RAISE(ABORT)
  // undoes just the failing statement, so the empty library below proves that the restore rolled
  // back its whole transaction.
  vault_database(store()).exec(
      "CREATE TRIGGER refuse_boom BEFORE INSERT ON entries WHEN NEW.data LIKE '%boom%' "
      "BEGIN SELECT RAISE(ABORT, 'boom refused'); END;");
  const size_t folders = folder_count();
  EXPECT_EQ(error_of("import", backup_of({record("a", "A"), record("b", "boom")}).dump()),
            "数据库读写失败（boom refused）");
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(folder_count(), folders + 1);  // the pre-restore backup remains
}

}  // namespace
}  // namespace tessary::testing
