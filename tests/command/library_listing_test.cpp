// The first screen and the header's counts, answered from the store's listing before the
// library's index is built, against what the index answers once it is; and the index
// built in short steps between writes.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <functional>

#include "core/command/maintenance.h"
#include "core/store/entry_use.h"
#include "core/store/vault_connection.h"
#include "tests/support/vault_fixture.h"

namespace tessary {
namespace {

using namespace std::chrono;
using testing::VaultTest;

const TimePoint kT0 = sys_days{2026y / 3 / 1};

std::string at(int minute) { return format_timestamp(kT0 + minutes(minute)); }

class LibraryListing : public VaultTest {
 protected:
  // An entry written as the store writes it, `minute` minutes after kT0.
  void plant(const std::string& id, int created, int updated, Json extra = Json::object(),
             bool pending = true) {
    Prompt p{.id = id, .title = "t " + id, .body = "body of " + id, .tags = {"x"},
             .created_at = at(created), .updated_at = at(updated)};
    if (extra.contains("deleted_at")) p.deleted_at = at(extra["deleted_at"].get<int>());
    if (extra.contains("purged_at")) p.purged_at = at(extra["purged_at"].get<int>());
    if (extra.contains("conflict_of")) p.conflict_of = extra["conflict_of"].get<std::string>();
    ASSERT_TRUE(store().upsert_entry(kGuest, p, pending ? std::optional<std::string>("op-" + id)
                                                        : std::nullopt,
                                     0));
  }
  // A row with `data` as it is, as a damaged file or another program may hold it.
  void raw(const std::string& id, const std::string& data) {
    SQLite::Statement q(vault_database(store()),
                        "INSERT INTO entries(owner,id,data,operation_id,base_revision) "
                        "VALUES('guest',?,?,NULL,0) ON CONFLICT(owner,id) DO UPDATE SET "
                        "data=excluded.data");
    q.bind(1, id);
    q.bind(2, data);
    q.exec();
  }
  // A record readable by SQL's rules, newest of all, with `member` given twice etc.
  static std::string record_text(const std::string& id, const std::string& tail) {
    return R"({"id":")" + id + R"(","title":"d","body":"b","tags":[],"created_at":")" + at(999) +
           R"(","updated_at":")" + at(999) + "\"" + tail + "}";
  }
  void copy(const std::string& id, int minute) {
    now = kT0 + minutes(minute);
    call("record-use", Json{{"id", id}}.dump());
  }

  // Every question the first screen may ask that the listing answers.
  std::vector<Json> questions(const std::vector<std::string>& find) {
    std::vector<Json> out;
    for (const char* view : {"library", "trash"})
      for (const char* order : {"used", "edited"})
        for (int limit : {0, 3, 100}) {
          out.push_back({{"view", view}, {"order", order}, {"limit", limit}});
          out.push_back({{"view", view}, {"order", order}, {"limit", limit}, {"find", "nobody"}});
        }
    // Where an entry of the first screen is (further down, only the index knows).
    for (const std::string& id : find)
      out.push_back({{"view", "library"}, {"order", "used"}, {"limit", 100}, {"find", id}});
    return out;
  }
  Json answers(const std::vector<Json>& asked) {
    Json out = Json::array();
    for (const Json& q : asked) out.push_back(call("rows", q.dump()));
    out.push_back(call("overview")["counts"]);
    return out;
  }
};

TEST_F(LibraryListing, TheFirstScreenIsWhatTheIndexAnswers) {
  struct Fixture {
    const char* name;
    std::function<void()> fill;
    std::vector<std::string> find;  // ids whose position is asked
  };
  const Fixture fixtures[] = {
      {"ties in time keep the ids' order",
       [&] {
         for (const char* id : {"e5", "e1", "e3", "e0", "e4", "e2"}) plant(id, 1, 1);
         copy("e4", 7);
         copy("e3", 7);
       },
       {"e3", "e0"}},
      {"copies on this device, older and newer than the entries",
       [&] {
         for (int i = 0; i < 8; ++i) plant("e" + std::to_string(i), i, 10 - i);
         copy("e0", 20);  // first
         copy("e1", 3);   // ties with e3's creation: by id
         copy("e7", 2);   // older than its creation: no change
         copy("e5", 20);  // ties with e0: by id
       },
       {"e5", "e1"}},
      {"trash, purged, conflicts, accepted and pending",
       [&] {
         plant("a", 1, 1);
         plant("b", 2, 2, {{"conflict_of", "a"}});
         plant("c", 3, 9, {{"deleted_at", 9}});
         plant("d", 4, 8, {{"deleted_at", 8}}, false);
         plant("e", 5, 5, {{"deleted_at", 5}, {"purged_at", 6}});
         plant("f", 6, 6);
         plant("g", 7, 7, {}, false);
         copy("d", 30);
         copy("f", 31);
         plant("f", 6, 6, {{"purged_at", 32}});  // copied, then purged
       },
       {"d", "f"}},
      {"damaged rows, newest of all",
       [&] {
         for (int i = 0; i < 5; ++i) plant("e" + std::to_string(i), i, i);
         raw("d0", "not json");
         raw("d1", R"({"id":1})");
         raw("d2", record_text("d2", R"(,"title":"twice")"));           // SQL takes the first
         raw("d3", record_text("d3", R"(,"revision":99999999999999999999)"));
         raw("d4", R"({"id":"d4","title":"d","body":"b","tags":[1],"created_at":"x","updated_at":"x"})");
         raw("d5", record_text("d5", R"(,"deleted_at":7)"));
         copy("e0", 2000);
       },
       {"d2", "e0"}},
      {"another process wrote since",
       [&] {
         for (int i = 0; i < 5; ++i) plant("e" + std::to_string(i), i, i);
         auto other = open_store(dir.path() / "data");
         ASSERT_TRUE(other) << other.error();
         auto row = other->load_entry(kGuest, "e1");
         ASSERT_TRUE(row && *row);
         Prompt p = (*row)->prompt;
         p.created_at = at(100);
         p.deleted_at = at(100);
         ASSERT_TRUE(other->upsert_entry(kGuest, p, std::nullopt, 0));
         ASSERT_TRUE(other->delete_entry_row(kGuest, "e2"));
         p.id = "n";
         p.deleted_at.reset();
         ASSERT_TRUE(other->upsert_entry(kGuest, p, std::nullopt, 0));
       },
       {"n"}},
      {"rows changed while the index was half read",
       [&] {
         for (int i = 0; i < 9; ++i) plant("e" + std::to_string(i), i, i);
         ASSERT_FALSE(*app->library.build_step(store(), kGuest, 4));
         plant("e1", 50, 50);                    // read already
         plant("e7", 51, 51, {{"deleted_at", 51}});  // not yet
         ASSERT_TRUE(store().delete_entry_row(kGuest, "e2"));
         raw("e3", "{");
         copy("e8", 60);
       },
       {"e1", "e8"}},
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(vault_database(store()).exec("DELETE FROM entries") >= 0);
    ASSERT_TRUE(vault_database(store()).exec("DROP TABLE IF EXISTS entry_use") >= 0);
    open();
    f.fill();
    // What runs at start reads no more than the listing either.
    ASSERT_TRUE(run_maintenance(*app));
    const std::vector<Json> asked = questions(f.find);
    const Json listed = answers(asked);
    ASSERT_FALSE(app->library.built_for(kGuest)) << "a first-screen answer read the library";
    ASSERT_TRUE(app->library.build_step(store(), kGuest, INT64_MAX));
    const Json indexed = answers(asked);
    ASSERT_EQ(listed.size(), indexed.size());
    for (size_t i = 0; i < listed.size(); ++i)
      EXPECT_EQ(listed[i], indexed[i]) << (i < asked.size() ? asked[i].dump() : "counts");
  }
}

TEST_F(LibraryListing, ARowOnlyItsReaderFindsDamagedIsLeftOutOfTheFirstScreen) {
  for (int i = 0; i < 4; ++i) plant("e" + std::to_string(i), i, i);
  raw("d", record_text("d", R"(,"title":"\ud800")"));  // valid JSON to SQL, not to the reader
  open();
  const Json asked = {{"view", "library"}, {"order", "used"}, {"limit", 3}};
  const Json listed = call("rows", asked.dump());
  const Json counts = call("overview")["counts"];
  ASSERT_FALSE(app->library.built_for(kGuest));
  ASSERT_TRUE(app->library.build_step(store(), kGuest, INT64_MAX));
  EXPECT_EQ(listed, call("rows", asked.dump()));
  EXPECT_EQ(counts, call("overview")["counts"]);
  EXPECT_EQ(listed["rows"][0]["id"], "e3");
}

TEST_F(LibraryListing, ABuildInStepsBetweenWritesEndsAsAFreshOne) {
  for (int i = 0; i < 20; ++i) plant("e" + std::to_string(10 + i), i, 40 - i);
  raw("e15", "not json");
  raw("e25", "{");
  open();
  // After each step of two rows, one write of each kind, before the build's
  // cursor and after it; one by another process makes the build start over.
  std::vector<std::function<void()>> writes = {
      [&] { plant("e11", 50, 50); },                         // read already
      [&] { ASSERT_TRUE(store().delete_entry_row(kGuest, "e12")); },
      [&] { plant("e105", 51, 51); },                        // new, before the cursor
      [&] { plant("e28", 52, 52, {{"deleted_at", 52}}); },   // not read yet
      [&] { raw("e13", "[]"); },                             // damaged, read already
      [&] { raw("e15", record_text("e15", "")); },           // repaired
      [&] { ASSERT_TRUE(store().delete_entry_row(kGuest, "e25")); },
      [&] {
        ASSERT_TRUE(record_use(store(), kGuest, "e14"));
        app->library.used("e14", format_timestamp(store().now()));
      },
      [&] {
        auto other = open_store(dir.path() / "data");
        ASSERT_TRUE(other) << other.error();
        ASSERT_TRUE(other->delete_entry_row(kGuest, "e16"));
      },
      [&] { plant("e29", 53, 53, {{"purged_at", 53}}); },
      [&] { raw("e999", "nope"); },                          // damaged, not read yet
  };
  size_t steps = 0;
  for (bool whole = false; !whole; ++steps) {
    auto step = app->library.build_step(store(), kGuest, 2);
    ASSERT_TRUE(step) << step.error();
    whole = *step;
    if (steps < writes.size()) writes[steps]();
  }
  EXPECT_GT(steps, writes.size());

  const auto everything = [&] {
    Json out = Json::array();
    for (const char* view : {"library", "trash", "conflicts"})
      for (const char* order : {"used", "edited", "title"}) {
        out.push_back(call("rows", Json{{"view", view}, {"order", order}, {"limit", 500}}.dump()));
        out.push_back(call("rows", Json{{"view", view}, {"order", order}, {"query", "BODY"}}.dump()));
      }
    out.push_back(call("overview")["counts"]);
    std::vector<std::string> damaged;
    for (const DamagedRow& d : app->library.damaged()) damaged.push_back(d.id);
    std::ranges::sort(damaged);
    out.push_back(damaged);
    return out;
  };
  const Json stepped = everything();
  open();
  EXPECT_EQ(stepped, everything());
  EXPECT_EQ(stepped.back(), (Json{"e13", "e999"}));
}

TEST_F(LibraryListing, AVaultOfAnOlderVersionGetsItsListingAndStillTakesAnyRow) {
  for (int i = 0; i < 4; ++i) plant("e" + std::to_string(i), i, i, i == 3 ? Json{{"deleted_at", 5}} : Json::object());
  // As an older version left it: no listing.
  {
    SQLite::Database& db = vault_database(store());
    for (const char* trigger : {"entry_listing_insert", "entry_listing_update", "entry_listing_delete"})
      db.exec(std::string("DROP TRIGGER ") + trigger);
    db.exec("DROP TABLE entry_listing");
  }
  open();
  const auto counts = [&] { return call("overview")["counts"]; };
  EXPECT_EQ(counts(), (Json{{"conflicts", 0}, {"library", 3}, {"pending", 4}, {"trash", 1}}));
  EXPECT_EQ(vault_database(store()).execAndGet("PRAGMA user_version").getInt(), 1);

  // Whatever a row holds, it can be written (the listing's expressions never fail on it),
  // and the listing follows: damaged rows are left out, repaired ones come back.
  raw("e0", "not json");
  raw("e1", "{");
  raw("x", R"({"id":)");
  EXPECT_EQ(counts()["library"], 1);
  raw("e0", record_text("e0", ""));
  EXPECT_EQ(counts()["library"], 2);
  vault_database(store()).exec("DELETE FROM entries WHERE id IN ('e0','x')");
  EXPECT_EQ(counts()["library"], 1);
  EXPECT_FALSE(app->library.built_for(kGuest));
}

}  // namespace
}  // namespace tessary
