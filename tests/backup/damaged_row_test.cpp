// One row whose data cannot be read: every other entry stays usable, nothing is written
// twice, and the damaged row is named and left exactly as it is for recovery.
#include <gtest/gtest.h>

#include "core/store/vault_connection.h"
#include "tests/backup/backup_test_support.h"
#include "tests/support/vault_fixture.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;

class DamagedRowTest : public VaultTest {};

TEST_F(DamagedRowTest, OneBadRowHidesNothingElse) {
  add("kept one");
  const std::string bad = add("to be damaged");
  vault_database(store()).exec("UPDATE entries SET data='{\"id\":1' WHERE id='" + bad + "'");

  // A save succeeds once, and its answer shows every readable entry and names the bad one.
  auto saved =
      vault(*app, "save",
            R"({"id":"","title":"new one","body":"b","tags":[],"created_at":"","updated_at":""})");
  ASSERT_TRUE(saved) << saved.error();
  const Json snapshot = Json::parse(*saved);
  std::vector<std::string> titles;
  for (const auto& e : snapshot["entries"]) titles.push_back(e["title"]);
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"kept one", "new one"}));
  const std::string warning = snapshot["warning"];
  EXPECT_NE(warning.find(bad), std::string::npos) << warning;
  EXPECT_EQ(vault_database(store()).execAndGet("SELECT count(*) FROM entries").getInt(), 3);

  // Export and backup carry the readable entries.
  platform.save_answer = dir / "out.md";
  EXPECT_EQ(call("export", "{}")["saved"], true);
  EXPECT_NE(read_file(dir / "out.md").find("## new one"), std::string::npos);
  const fs::path folder = call("backup")["path"].get<std::string>();
  EXPECT_EQ(Json::parse(read_file(folder / "restore.json"))["prompts"].size(), 2u);

  // A restore of a backup that holds the damaged entry adds it beside, as a conflict copy.
  Json doc = {{"format", "mirabo-vault"},
              {"version", 1},
              {"prompts",
               {{{"id", bad},
                 {"title", "to be damaged"},
                 {"body", "body"},
                 {"tags", Json::array()},
                 {"created_at", "c"},
                 {"updated_at", "u"},
                 {"revision", 0}}}}};
  EXPECT_EQ(call("import", doc.dump())["count"], 1);
  doc["part"] = 2;  // a later part looks the row up alone, and finds it damaged too
  EXPECT_EQ(call("import", doc.dump())["count"], 1);

  EXPECT_EQ(vault_database(store())
                .execAndGet("SELECT data FROM entries WHERE id='" + bad + "'")
                .getString(),
            "{\"id\":1");
}

}  // namespace
}  // namespace tessary::testing
