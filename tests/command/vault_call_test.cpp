// What a call answers a window and a command line, and what it says it changed.
#include "core/command/vault_call.h"

#include <gtest/gtest.h>

#include "tests/support/vault_fixture.h"

namespace tessary {
namespace {

using testing::VaultTest;

class VaultCallTest : public VaultTest {
 protected:
  // An empty window name stands for the command line. A failed call is recorded without ending the
  // test and gives an empty answer.
  VaultAnswer from(std::string_view window, std::string_view action,
                   std::string_view payload = "null") {
    auto answer = call_vault(*app, {.action = action, .payload = payload, .window = window});
    EXPECT_TRUE(answer) << action << ": " << answer.error();
    return answer ? std::move(*answer) : VaultAnswer{};
  }
};

TEST_F(VaultCallTest, AWindowIsAnsweredTheChangesAndTheCommandLineTheSnapshot) {
  const std::string id = add("first");
  const std::string payload = Json{{"id", id}}.dump();
  VaultAnswer window = from("main", "delete", payload);
  // The whole object is compared, so the answer may hold nothing beside the changes: no entries
  // and no status.
  EXPECT_EQ(Json::parse(window.json),
            (Json{{"changes", {{"all", false}, {"ids", {id}}, {"state", false}}}}));
  EXPECT_EQ(window.changes.ids, std::vector<std::string>{id});

  VaultAnswer cli = from("", "restore", payload);
  EXPECT_TRUE(Json::parse(cli.json).contains("entries"));
  EXPECT_EQ(cli.changes.ids, std::vector<std::string>{id});
  // The answer to restore is the same text as a snapshot asked for right after it, so a command
  // line needs no second call.
  EXPECT_EQ(cli.json, *vault(*app, "snapshot", "null"));

  // A window's snapshot carries the status and the warnings as codes; everyone else's, texts.
  EXPECT_EQ(Json::parse(from("main", "snapshot").json)["status"], (Json{{"token", "pending"}}));
  EXPECT_EQ(call("snapshot")["status"], "等待同步");
}

TEST_F(VaultCallTest, EachCallSaysWhatItChanged) {
  const std::string id = add("first");
  VaultAnswer saved = from("quick", "save", R"({"id":"","title":"new","body":"b","tags":[],
                                              "created_at":"","updated_at":""})");
  const Json answer = Json::parse(saved.json);
  const std::string new_id = answer["id"];
  EXPECT_EQ(answer["changes"]["ids"], Json::array({new_id}));
  // The saved entry comes along, as the window would otherwise ask for it.
  EXPECT_EQ(answer["entry"], call("entry", Json{{"id", new_id}}.dump()));

  struct Case {
    const char* action;
    std::string payload;
    bool all, state;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"rows", R"({"view":"library","order":"used"})", false, false, {}},
      {"overview", "null", false, false, {}},
      {"record-use", Json{{"id", id}}.dump(), false, false, {id}},
      {"settings", R"({"tray":true,"update_mode":"download","backup":false,"backup_dir":"","theme":"dark","locale":"zh"})", false, true, {}},
      {"purge", Json{{"id", new_id}}.dump(), false, false, {new_id}},
  };
  for (const Case& c : cases) {
    const Changes changes = from("main", c.action, c.payload).changes;
    EXPECT_EQ(changes.all, c.all) << c.action;
    EXPECT_EQ(changes.state, c.state) << c.action;
    EXPECT_EQ(changes.ids, c.ids) << c.action;
  }

  // A change another process made is announced by the next call, whatever it is.
  {
    auto other = open_store(dir.path() / "data");
    ASSERT_TRUE(other) << other.error();
    ASSERT_TRUE(other->delete_entry_row(kGuest, id));
  }
  EXPECT_TRUE(from("main", "overview").changes.all);
  EXPECT_FALSE(from("main", "overview").changes.any());
}

}  // namespace
}  // namespace tessary
