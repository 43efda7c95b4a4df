#include "core/command/entry_texts.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <random>

#include "core/command/snapshot.h"
#include "core/store/vault_connection.h"
#include "tests/support/vault_fixture.h"

namespace tessary {
namespace {

using namespace std::chrono;
using testing::VaultTest;

using EntryTextsTest = VaultTest;

// The snapshot reuses each entry's text until its row changes: after any mix of actions,
// writes straight to this connection, rolled-back writes, writes by another process and
// trash expiry, it equals a snapshot read from scratch over another connection.
TEST_F(EntryTextsTest, TheSnapshotStaysEqualToOneReadAfresh) {
  const auto path = dir.path() / "data";
  SQLite::Database other((path / "vault.sqlite3").string(), SQLite::OPEN_READWRITE);
  auto fresh_store = open_store(path);
  ASSERT_TRUE(fresh_store) << fresh_store.error();
  fresh_store->set_clock([this] { return now; });
  AppState fresh(std::move(fresh_store).value(), platform);

  std::mt19937 random(12);
  std::vector<std::string> ids;
  const auto any_id = [&] { return ids[random() % ids.size()]; };
  const auto id_payload = [&] { return "{\"id\":\"" + any_id() + "\"}"; };
  for (int step = 0; step < 160; ++step) {
    const int kind = ids.empty() ? 0 : static_cast<int>(random() % 9);
    switch (kind) {
      case 0:
        ids.push_back(add("t" + std::to_string(step)));
        break;
      case 1: {  // an edit through the page
        Json e = call("snapshot")["entries"][random() % ids.size()];
        if (e["purged_at"].is_null()) {
          e["title"] = "edited " + std::to_string(step);
          (void)vault(*app, "save", e.dump());
        }
        break;
      }
      case 2:
        (void)vault(*app, "delete", id_payload());
        break;
      case 3:
        (void)vault(*app, "restore", id_payload());
        break;
      case 4:
        (void)vault(*app, "purge", id_payload());
        break;
      case 5:  // another process changes a title, removes a row, or copies one under a
               // key its record's own id does not match
        if (const int what = random() % 3; what == 0)
          other.exec("UPDATE entries SET data=json_set(data,'$.title','other " +
                     std::to_string(step) + "') WHERE id='" + any_id() + "'");
        else if (what == 1)
          other.exec("DELETE FROM entries WHERE id='" + any_id() + "'");
        else
          other.exec("INSERT OR IGNORE INTO entries SELECT owner,'copy-" + std::to_string(step) +
                     "',data,operation_id,base_revision FROM entries WHERE id='" + any_id() + "'");
        break;
      case 6:  // this connection, past the vault command; then a write undone
        vault_database(store()).exec("UPDATE entries SET base_revision=base_revision+1 WHERE id='" +
                                     any_id() + "'");
        ASSERT_FALSE(store().in_transaction([&]() -> Result<void> {
          vault_database(store()).exec("UPDATE entries SET base_revision=99 WHERE id='" + any_id() +
                                       "'");
          return fail("undone");
        }));
        break;
      case 7:  // time passes: trash expires
        now += hours(24 * 11);
        break;
      case 8:  // the row of an id is removed and the id comes back under another rowid
        other.exec("DELETE FROM entries WHERE id='" + any_id() + "'");
        ids.push_back(add("again " + std::to_string(step)));
        break;
    }
    const Json seen = call("snapshot");
    auto expected = build_snapshot(fresh);
    ASSERT_TRUE(expected) << expected.error();
    const Json afresh = Json::parse(*expected);
    ASSERT_EQ(seen["entries"], afresh["entries"]) << "step " << step << " kind " << kind;
    ASSERT_EQ(seen["guest_count"], afresh["guest_count"]) << "step " << step;
  }
}

}  // namespace
}  // namespace tessary
