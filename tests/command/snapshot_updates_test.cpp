#include "core/command/snapshot_updates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/base/json_strict.h"

namespace tessary {
namespace {

// A snapshot with the given entries (id → title), in the order given.
SnapshotParts snapshot(const std::vector<std::pair<std::string, std::string>>& entries,
                       const std::string& status = "local") {
  SnapshotParts parts;
  parts.members = R"({"owner":"guest","status":)" + json_quote(status) + "}";
  parts.entries_at = parts.members.find(",");
  for (const auto& [id, title] : entries)
    parts.entries.push_back(std::make_shared<const EntryText>(
        make_entry_text(id, Json{{"id", id}, {"title", title}}.dump())));
  return parts;
}

// The page's side: a copy of the snapshot, brought forward by each update as the page does.
struct PageCopy {
  uint64_t seq = 0;
  Json doc;

  void apply(const Json& u) {
    ASSERT_TRUE(u["base"] == 0 || u["base"] == seq) << u.dump();
    std::map<std::string, Json> changed;
    for (const Json& e : u["entries"]) changed[e["id"].get<std::string>()] = e;
    Json entries = Json::array();
    if (u["base"] == 0) {
      entries = u["entries"];
    } else {
      std::map<std::string, Json> old;
      for (const Json& e : doc["entries"]) old[e["id"].get<std::string>()] = e;
      std::vector<std::string> order;
      if (u.contains("order")) {
        order = u["order"].get<std::vector<std::string>>();
      } else {
        for (const Json& e : doc["entries"])
          if (std::find(u["removed"].begin(), u["removed"].end(), e["id"]) == u["removed"].end())
            order.push_back(e["id"].get<std::string>());
        for (const Json& at : u["inserted"])
          order.insert(order.begin() + at[0].get<long>(), at[1].get<std::string>());
      }
      for (const auto& id : order) entries.push_back(changed.count(id) ? changed[id] : old[id]);
    }
    doc = u["members"];
    doc["entries"] = entries;
    seq = u["seq"].get<uint64_t>();
  }
};

struct Step {
  std::vector<std::pair<std::string, std::string>> entries;
  size_t sent;  // entries the update carries
};

TEST(SnapshotUpdates, EachUpdateCarriesOnlyWhatChangedAndBringsTheCopyToTheSnapshot) {
  // A first copy, an edit, an addition in the middle and one at the end, a removal, a
  // reordering (sent as the whole order), and nothing at all.
  const std::vector<Step> steps = {
      {{{"a", "1"}, {"c", "3"}, {"e", "5"}}, 3},
      {{{"a", "1"}, {"c", "three"}, {"e", "5"}}, 1},
      {{{"a", "1"}, {"b", "2"}, {"c", "three"}, {"e", "5"}, {"f", "6"}}, 2},
      {{{"b", "2"}, {"c", "three"}, {"f", "6"}}, 0},
      {{{"f", "6"}, {"b", "2"}, {"c", "three"}}, 0},
      {{{"f", "6"}, {"b", "2"}, {"c", "three"}}, 0},
  };
  SnapshotUpdates updates;
  PageCopy page;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const SnapshotParts parts = snapshot(steps[i].entries, "s" + std::to_string(i));
    const std::string update = updates.update_for("main", page.seq, parts);
    Json u = Json::parse(update);
    EXPECT_EQ(u["entries"].size(), steps[i].sent) << update;
    EXPECT_EQ(u.contains("order"), i == 4) << update;
    page.apply(u);
    EXPECT_EQ(page.doc, Json::parse(join_snapshot(parts)));
  }
}

TEST(SnapshotUpdates, ACopyThatMissedAStepGetsTheWholeList) {
  SnapshotUpdates updates;
  const SnapshotParts one = snapshot({{"a", "1"}, {"b", "2"}});
  Json first = Json::parse(updates.update_for("main", 0, one));
  Json second = Json::parse(updates.update_for("main", first["seq"].get<uint64_t>(), one));
  EXPECT_EQ(second["base"], first["seq"]);
  EXPECT_TRUE(second["entries"].empty());

  // The page still holds `first` (the answer `second` was lost): it is given everything.
  Json again = Json::parse(updates.update_for("main", first["seq"].get<uint64_t>(), one));
  EXPECT_EQ(again["base"], 0);
  EXPECT_EQ(again["entries"].size(), 2u);
  EXPECT_FALSE(again.contains("removed"));
  EXPECT_GT(again["seq"], second["seq"]);
  // A number the bridge never gave is a missed step too.
  EXPECT_EQ(Json::parse(updates.update_for("main", 999, one))["base"], 0);
}

TEST(SnapshotUpdates, WindowsKeepTheirOwnCopies) {
  SnapshotUpdates updates;
  const SnapshotParts one = snapshot({{"a", "1"}});
  const SnapshotParts two = snapshot({{"a", "1"}, {"b", "2"}});
  Json main = Json::parse(updates.update_for("main", 0, one));
  Json quick = Json::parse(updates.update_for("quick", 0, two));
  Json next = Json::parse(updates.update_for("main", main["seq"].get<uint64_t>(), two));
  EXPECT_EQ(next["base"], main["seq"]);
  EXPECT_EQ(next["entries"], Json::parse(R"([{"id":"b","title":"2"}])"));
  EXPECT_TRUE(Json::parse(updates.update_for("quick", quick["seq"].get<uint64_t>(), two))["entries"]
                  .empty());
}

}  // namespace
}  // namespace tessary
