// A process that answers one call (AppState::one_call) builds its snapshot another way:
// streamed from the rows, uncached, with the upkeep reading the rows once. Its answer must
// be the program's, byte for byte.
#include "core/command/snapshot.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/backup/fingerprint.h"
#include "core/store/settings.h"
#include "core/store/vault_connection.h"
#include "tests/support/vault_fixture.h"

namespace tessary {
namespace {

using namespace std::chrono;
using testing::VaultTest;

class OneCallSnapshot : public VaultTest {
 protected:
  // The answer of `action` as the command line gets it: in pieces, as it is built.
  std::string one_call(std::string_view action, std::string_view payload = "null") {
    app->one_call = true;
    std::string text;
    auto r = vault(*app, action, payload, [&](std::string_view piece) -> Result<void> {
      text += piece;
      ++pieces;
      return ok();
    });
    app->one_call = false;
    EXPECT_TRUE(r) << action << ": " << r.error();
    return text;
  }
  std::string program(SnapshotForm form = SnapshotForm::Texts) {
    auto r = build_snapshot(*app, form);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::string();
  }
  std::string one_call_built(SnapshotForm form) {
    app->one_call = true;
    auto r = build_snapshot(*app, form);
    app->one_call = false;
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::string();
  }

  void damage(const std::string& id) {
    vault_database(store()).exec("UPDATE entries SET data='{\"id\":\"" + id +
                                 "\",\"title\":\"\"}' WHERE id='" + id + "'");
  }

  // A library of several pieces: text that needs escaping, one entry in the trash, one
  // purged, one damaged row.
  void fill(int count) {
    const std::string body = "引号\" 反斜杠\\ 换行\n 制表\t 控制\x01 " + std::string(3000, 'x');
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) ids.push_back(add("条目 " + std::to_string(i), body, {"标签"}));
    call("delete", "{\"id\":\"" + ids[1] + "\"}");
    call("purge", "{\"id\":\"" + ids[2] + "\"}");
    damage(ids[3]);
  }

  int pieces = 0;
};

TEST_F(OneCallSnapshot, AnswersWhatTheProgramAnswers) {
  fill(60);
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool large = false;  // shown in several pieces
  } cases[] = {
      {"the guest's library", [] {}, true},
      {"an account's, beside the guest's",
       [&] {
         ASSERT_TRUE(store().meta_set("owner", "acct-1"));
         ASSERT_TRUE(store().meta_set("user", R"({"id":"acct-1","email":"a@example.com"})"));
         add("账户的条目");
       },
       false},
      {"with a failing automatic backup",
       [&] {
         std::ofstream(dir / "a-file") << "x";
         Settings settings;
         settings.backup_dir = (dir / "a-file" / "backups").string();
         ASSERT_TRUE(store().meta_set("settings", write_settings_record(settings)));
         add("changed since the last backup");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    pieces = 0;
    const std::string streamed = one_call("snapshot");
    if (c.large) EXPECT_GT(pieces, 1);  // handed on while the rows were read
    EXPECT_EQ(streamed, program());
    EXPECT_EQ(one_call_built(SnapshotForm::Codes), program(SnapshotForm::Codes));
  }
  const Json last = Json::parse(program());
  EXPECT_NE(last["warning"].get<std::string>().find("自动备份失败"), std::string::npos);
}

TEST_F(OneCallSnapshot, AChangingActionAnswersTheSnapshotAfterIt) {
  fill(5);
  const std::string saved = one_call(
      "save", R"({"id":"","title":"新","body":"正文","tags":[],"created_at":"","updated_at":""})");
  EXPECT_EQ(Json::parse(saved)["status"], "等待同步");
  EXPECT_EQ(saved, program());
  EXPECT_EQ(one_call("uses"), *vault(*app, "uses", "null"));
}

// The trash and the backup's fingerprint come from one read of the rows; an entry expiring
// in between changes the content, which the backup must then record as it is after.
TEST_F(OneCallSnapshot, AnExpiryIsBackedUpAsTheLibraryIsAfterIt) {
  const std::string id = add("old");
  add("kept");
  call("delete", "{\"id\":\"" + id + "\"}");
  now += hours(24 * 31);

  const Json snapshot = Json::parse(one_call("snapshot"));
  for (const Json& e : snapshot["entries"])
    EXPECT_EQ(e["purged_at"].is_string(), e["id"] == id) << e;
  std::vector<DamagedRow> damaged;
  auto rows = store().load_entries(kGuest, damaged);
  ASSERT_TRUE(rows);
  EXPECT_EQ(*store().meta_get("backup-content:guest"), content_fingerprint(*rows));
}

// Taken on the snapshot's own read: the trash this device sees for the first time starts
// its 30 days now, and the fingerprint is the library's, so the backup is not written again.
TEST_F(OneCallSnapshot, TheUpkeepOnTheSnapshotsReadSeesTheTrashAndTheContent) {
  add("kept");
  const std::string trashed_elsewhere =
      R"({"id":"from-elsewhere","title":"t","body":"b","tags":[],"created_at":"2024-01-01T00:00:00.000Z",)"
      R"("updated_at":"2024-01-01T00:00:00.000Z","deleted_at":"2024-01-02T00:00:00.000Z"})";
  call("import", R"({"format":"mirabo-vault","version":1,"prompts":[)" + trashed_elsewhere + "]}");

  Json first = Json::parse(one_call("snapshot"));
  std::string id;
  for (const Json& e : first["entries"])
    if (e["deleted_at"].is_string()) id = e["id"];
  ASSERT_FALSE(id.empty()) << first;  // long deleted elsewhere, but seen here only now
  // Backed up as it is: a backup tried again would now fail and say so.
  std::ofstream(dir / "a-file") << "x";
  Settings settings;
  settings.backup_dir = (dir / "a-file" / "backups").string();
  ASSERT_TRUE(store().meta_set("settings", write_settings_record(settings)));
  EXPECT_EQ(Json::parse(one_call("snapshot"))["warning"], "");

  now += hours(24 * 31);
  const Json later = Json::parse(one_call("snapshot"));
  ASSERT_EQ(later["entries"].size(), 2u);
  for (const Json& e : later["entries"]) EXPECT_EQ(e["purged_at"].is_string(), e["id"] == id) << e;
}

}  // namespace
}  // namespace tessary
