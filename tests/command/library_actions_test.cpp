// The actions a window reads the library through: overview, rows and entry, over the
// core's one copy of the library.
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/command/vault_call.h"
#include "core/store/vault_connection.h"
#include "tests/support/vault_fixture.h"

namespace tessary {
namespace {

using namespace std::chrono;
using testing::VaultTest;

class LibraryActions : public VaultTest {
 protected:
  // Saves an entry a minute after the last one, so that each is newer than the one before.
  std::string put(const std::string& title, const std::string& body, Json tags = Json::array(),
                  const char* conflict_of = nullptr) {
    now += minutes(1);
    Json p = {{"id", ""}, {"title", title}, {"body", body}, {"tags", tags},
              {"created_at", ""}, {"updated_at", ""}};
    if (conflict_of) p["conflict_of"] = conflict_of;
    auto answer = call_vault(*app, {.action = "save", .payload = p.dump(), .window = "main"});
    EXPECT_TRUE(answer) << answer.error();
    return answer ? Json::parse(answer->json)["id"].get<std::string>() : "";
  }

  Json rows(const Json& query) { return call("rows", query.dump()); }

  // The titles of a view, as the list shows them.
  std::vector<std::string> titles(const std::string& view, const std::string& order,
                                  const std::string& query = "") {
    std::vector<std::string> out;
    const Json answer = rows({{"view", view}, {"order", order}, {"query", query}});
    for (const Json& r : answer["rows"]) out.push_back(r["title"]);
    return out;
  }

  // A library with numbered titles, an untitled entry, two equal titles, Chinese, text
  // that differs only by case beyond ASCII, a conflict copy and an entry in the trash.
  void fill() {
    ten = put("note 10", "Alpha beta", {"Work"});
    two = put("Note 2", "ÄBC straße");
    untitled = put("", "中文内容测试");
    twin_a = put("same", "x");
    twin_b = put("same", "y");
    put("copy", "conflicting text", Json::array(), ten.c_str());
    trashed = put("Zebra", "汉字");
    call("delete", Json{{"id", trashed}}.dump());
  }

  std::string ten, two, untitled, twin_a, twin_b, trashed;
};

TEST_F(LibraryActions, ViewsOrdersAndQueries) {
  fill();
  struct Case {
    const char* view;
    const char* order;
    const char* query;
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {"library", "edited", "", {"copy", "same", "same", "", "Note 2", "note 10"}},
      {"library", "used", "", {"copy", "same", "same", "", "Note 2", "note 10"}},
      {"library", "title", "", {"copy", "Note 2", "note 10", "same", "same", ""}},
      {"trash", "edited", "", {"Zebra"}},
      {"conflicts", "title", "", {"copy"}},
      {"library", "title", "NOTE", {"Note 2", "note 10"}},
      {"library", "title", "äbc", {"Note 2"}},       // beyond ASCII, either case
      {"library", "title", "STRASSE", {}},           // simple mapping only: ß stays ß
      {"library", "title", "Straße", {"Note 2"}},
      {"library", "title", "中", {""}},               // one Chinese character
      {"library", "title", "内容", {""}},             // two
      {"library", "title", "work", {"note 10"}},     // a tag
      {"library", "title", "汉字", {}},               // only in the trash
      {"trash", "title", "汉", {"Zebra"}},
      {"library", "title", "nothing like it", {}},
      {"library", "title", "alpha", {"note 10"}},    // where the text starts
      {"library", "title", "ORK", {"note 10"}},      // where the text ends (a tag)
      {"library", "title", "a beta", {"note 10"}},
      {"library", "title", "alpha beta and more", {}},  // longer than the text
      {"library", "title", "ßx", {}},                // its bytes are there, not together
  };
  for (const Case& c : cases)
    EXPECT_EQ(titles(c.view, c.order, c.query), c.titles) << c.view << " " << c.order << " "
                                                         << c.query;
  // Equal titles keep the store's order: their ids' byte order.
  const Json r = rows({{"view", "library"}, {"order", "title"}, {"query", "same"}})["rows"];
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0]["id"], std::min(twin_a, twin_b));
}

TEST_F(LibraryActions, TheUsedOrderFollowsCopiesOnThisDevice) {
  fill();
  now += minutes(1);
  call("record-use", Json{{"id", ten}}.dump());
  EXPECT_EQ(titles("library", "used")[0], "note 10");
  EXPECT_EQ(titles("library", "edited")[0], "copy");
  // Read afresh by another process (a new AppState), the order is the same.
  open();
  EXPECT_EQ(titles("library", "used")[0], "note 10");
}

TEST_F(LibraryActions, AStretchOfTheViewAndWhereAnEntryIs) {
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) ids.push_back(put("t" + std::to_string(i), "b"));
  // Newest first: t11 … t0.
  Json r = rows({{"view", "library"}, {"order", "edited"}, {"offset", 10}, {"limit", 5},
                 {"find", ids[3]}});
  EXPECT_EQ(r["total"], 12);
  EXPECT_EQ(r["offset"], 10);
  EXPECT_EQ(r["position"], 8);
  ASSERT_EQ(r["rows"].size(), 2u);
  EXPECT_EQ(r["rows"][0]["title"], "t1");
  EXPECT_EQ(rows({{"view", "library"}, {"order", "edited"}, {"find", "nobody"}})["position"], -1);
  EXPECT_FALSE(rows({{"view", "library"}, {"order", "edited"}}).contains("position"));
  EXPECT_EQ(rows({{"view", "library"}, {"order", "edited"}, {"offset", 40}})["rows"].size(), 0u);

  Json all = rows({{"view", "library"}, {"order", "title"}, {"query", "T1"}, {"ids_only", true},
                   {"limit", 1}});
  EXPECT_EQ(all, (Json{{"total", 3}, {"ids", {ids[1], ids[10], ids[11]}}}));
}

TEST_F(LibraryActions, ARowCarriesAPreviewNotTheWholeBody) {
  const std::string body = std::string(290, 'a') + std::string(40, 'x') + "末";
  // 300 code points of a body with a multi-byte character at the cut.
  const std::string wide = std::string(299, 'a') + "中文";
  const std::string id = put("long", body, {"t1", "t2"});
  put("wide", wide);
  Json r = rows({{"view", "library"}, {"order", "title"}})["rows"];
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], (Json{{"id", id}, {"title", "long"}, {"preview", body.substr(0, 300)},
                        {"tags", {"t1", "t2"}}, {"conflict_of", nullptr},
                        {"deleted_at", nullptr}, {"pending", true},
                        {"created_at", r[0]["created_at"]}, {"updated_at", r[0]["updated_at"]}}));
  EXPECT_EQ(r[1]["preview"], std::string(299, 'a') + "中");
}

TEST_F(LibraryActions, BadQueriesAreRefusedByName) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("library")", "rows"},
      {R"({"order":"used"})", "view"},
      {R"({"view":"deleted","order":"used"})", "view"},
      {R"({"view":"library"})", "order"},
      {R"({"view":"library","order":"Used"})", "order"},
      {R"({"view":"library","order":"used","offset":-1})", "offset"},
      {R"({"view":"library","order":"used","offset":1.5})", "offset"},
      {R"({"view":"library","order":"used","limit":501})", "limit"},
      {R"({"view":"library","order":"used","query":3})", "query"},
      {R"({"view":"library","order":"used","find":3})", "find"},
      {R"({"view":"library","order":"used","ids_only":1})", "ids_only"},
  };
  for (const auto& [payload, member] : cases)
    EXPECT_EQ(error_of("rows", payload), std::string("无效的列表请求：“") + member + "”")
        << payload;
  EXPECT_EQ(error_of("entry", "{}"), error_of("delete", "{}"));
}

TEST_F(LibraryActions, TheRowsFollowEveryChangeIncludingAnotherProcesss) {
  fill();
  const auto library = [&] { return titles("library", "title", "e"); };
  EXPECT_EQ(library(), (std::vector<std::string>{"copy", "Note 2", "note 10", "same", "same"}));
  call("delete", Json{{"id", two}}.dump());
  EXPECT_EQ(library(), (std::vector<std::string>{"copy", "note 10", "same", "same"}));
  call("restore", Json{{"id", two}}.dump());
  Json e = call("entry", Json{{"id", ten}}.dump());
  e["title"] = "renamed";
  call("save", e.dump());
  EXPECT_EQ(library(), (std::vector<std::string>{"copy", "Note 2", "renamed", "same", "same"}));
  call("delete", Json{{"id", twin_a}}.dump());
  call("purge", Json{{"id", twin_a}}.dump());
  EXPECT_EQ(titles("trash", "title"), (std::vector<std::string>{"Zebra"}));

  // A second store on the same file (another process) renames an entry and removes one.
  {
    auto other = open_store(dir.path() / "data");
    ASSERT_TRUE(other) << other.error();
    auto row = other->load_entry(kGuest, twin_b);
    ASSERT_TRUE(row && *row);
    Prompt p = (*row)->prompt;
    p.title = "Other";
    ASSERT_TRUE(other->upsert_entry(kGuest, p, std::nullopt, p.revision));
    ASSERT_TRUE(other->delete_entry_row(kGuest, two));
  }
  EXPECT_EQ(library(), (std::vector<std::string>{"copy", "Other", "renamed"}));
  EXPECT_EQ(call("overview")["counts"],
            (Json{{"conflicts", 1}, {"library", 4}, {"pending", 4}, {"trash", 1}}));
}

TEST_F(LibraryActions, OrdersKeptAcrossChangesAreTheOrdersOfAFreshRead) {
  fill();
  // Every view in every order, and a search, as ids: what the index keeps between calls.
  const auto lists = [&] {
    std::vector<Json> out;
    for (const char* view : {"library", "trash", "conflicts"})
      for (const char* order : {"used", "edited", "title"})
        for (const char* query : {"", "e"})
          out.push_back(rows(
              {{"view", view}, {"order", order}, {"query", query}, {"ids_only", true}})["ids"]);
    return out;
  };
  lists();
  const auto edit = [&](const std::string& id, const char* title) {
    Json e = call("entry", Json{{"id", id}}.dump());
    e["title"] = title;
    call("save", e.dump());
  };
  // Changes made at the same instant tie on their times: the ids decide.
  const std::function<void()> changes[] = {
      [&] { edit(ten, "a first"); },
      [&] { edit(two, "zz last"); },
      [&] { edit(twin_a, "same"); },
      [&] { put("new", "entry"); },
      [&] {
        call("delete", Json{{"id", twin_b}}.dump());
      },
      [&] {
        call("restore", Json{{"id", trashed}}.dump());
      },
      [&] {
        call("record-use", Json{{"id", untitled}}.dump());
      },
      [&] {
        call("record-use", Json{{"id", two}}.dump());
      },
      [&] {
        call(
            "resolve",
            Json{{"id", rows({{"view", "conflicts"}, {"order", "used"}})["rows"][0]["id"]}}.dump());
      },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    if (i % 2 == 0) now += minutes(1);
    changes[i]();
    const std::vector<Json> kept = lists();
    open();  // a new AppState reads and sorts everything afresh
    EXPECT_EQ(kept, lists()) << "after change " << i;
  }
}

TEST_F(LibraryActions, TheOverviewIsTheSnapshotWithoutEntriesAndWithCounts) {
  fill();
  Json overview = call("overview");
  EXPECT_EQ(overview["counts"],
            (Json{{"conflicts", 1}, {"library", 6}, {"pending", 7}, {"trash", 1}}));
  EXPECT_EQ(overview["status"], (Json{{"token", "pending"}}));
  EXPECT_EQ(overview["warning"], Json::array());
  EXPECT_EQ(overview["guest_count"], 7);
  Json snapshot = call("snapshot");
  for (const char* member : {"backup_dir", "data_dir", "guest_count", "owner", "settings",
                             "update_supported", "user"})
    EXPECT_EQ(overview[member], snapshot[member]) << member;
  EXPECT_FALSE(overview.contains("entries"));

  // A damaged row is named in the warning as a code, and left out of the counts.
  SQLite::Database& db = vault_database(store());
  db.exec("UPDATE entries SET data='{' WHERE id='" + two + "'");
  open();
  overview = call("overview");
  EXPECT_EQ(overview["counts"]["library"], 5);
  // The warning comes once the library's index has read every row (the program builds it
  // behind the first screen and then announces the change).
  EXPECT_EQ(overview["warning"], Json::array());
  ASSERT_TRUE(app->library.build_step(store(), kGuest, INT64_MAX));
  overview = call("overview");
  EXPECT_EQ(overview["counts"]["library"], 5);
  ASSERT_EQ(overview["warning"].size(), 1u);
  EXPECT_EQ(overview["warning"][0]["code"], "damaged-rows");
  // Deleted since (through this connection, so the index hears of that one row), it is no
  // longer named.
  vault_database(store()).exec("DELETE FROM entries WHERE id='" + two + "'");
  overview = call("overview");
  EXPECT_EQ(overview["warning"], Json::array());
  EXPECT_EQ(overview["counts"]["library"], 5);
}

TEST_F(LibraryActions, AnEntryIsTheSnapshotsElementOrNull) {
  fill();
  const Json snapshot = call("snapshot");
  for (const Json& e : snapshot["entries"])
    EXPECT_EQ(call("entry", Json{{"id", e["id"]}}.dump()), e);
  EXPECT_TRUE(call("entry", R"({"id":"none"})").is_null());
}

}  // namespace
}  // namespace tessary
