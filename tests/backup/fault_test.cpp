// Every file the core writes, under every fault the disk can throw at it: afterwards the
// vault is sound, every acknowledged save is there, every backup folder is complete and
// restorable with a matching pair, nothing half-written or temporary is left, and the
// same operation succeeds once the fault is gone.
#include <gtest/gtest.h>

#include <functional>

#include "core/backup/readable_text.h"
#include "core/backup/restore.h"
#include "core/backup/retention.h"
#include "core/platform/atomic_write.h"
#include "core/platform/credential_store.h"
#include "core/store/settings.h"
#include "core/store/vault_connection.h"
#include "core/update/updater.h"
#include "tests/backup/backup_test_support.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/vault_fixture.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;

// Gives each kind of file the core writes a known earlier version: two saved entries with their
// backup, an export, a token reading "old" and a program reading "old program". After a fault,
// check_invariants can then tell the earlier version from the new one.
class FaultTest : public VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    now = at("2025-05-01T08:00:00.000Z");
    acknowledged = {add("first"), add("second")};  // with the day's automatic backup
    fs::create_directories(export_file().parent_path());
    platform.save_answer = export_file();
    ASSERT_TRUE(vault(*app, "export", "{}"));
    previous_export = read_file(export_file());
    ASSERT_TRUE(open_file_store(dir.path() / "data")->save_token("acct", "old"));
    std::ofstream(dir / "program") << "old program";
    now = at("2025-05-01T09:00:00.000Z");
  }

  fs::path export_file() { return dir / "exports" / "Tessary.md"; }
  fs::path backups() { return dir / "data" / "backups" / "guest"; }

  // Everything that must hold after any fault.
  void check_invariants(const std::string& what) {
    auto& db = vault_database(store());
    EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok") << what;
    // The star takes the value out of the Result, so what is tested is whether the row was found,
    // not merely whether the query ran.
    for (const auto& id : acknowledged)
      EXPECT_TRUE(*store().load_entry("guest", id)) << what << ": lost " << id;

    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      const std::string name = e.path().filename().string();
      EXPECT_FALSE(is_temporary_name(name) || name.ends_with(".tmp")) << what << ": " << e.path();
    }
    for (const auto& name : folder_names(backups())) {
      // A failed ASSERT returns from this helper alone: the remaining checks are skipped for this
      // call, but the calling test goes on.
      ASSERT_TRUE(is_backup_folder_name(name)) << what << ": " << name;
      const fs::path folder = backups() / name;
      ASSERT_TRUE(fs::exists(folder / "restore.json")) << what << ": half-written " << name;
      auto payload = read_backup_payload(read_file(folder / "restore.json"));
      ASSERT_TRUE(payload) << what << ": " << name << ": " << payload.error();
      // Renders the records of restore.json again and compares the text with prompts.md byte for
      // byte, so a folder mixing two states of the library fails. The empty selection means all
      // entries; format and language are the defaults, which the backup's own text has to match.
      std::vector<StoredEntry> rows;
      for (auto& p : payload->records) rows.push_back({p, std::nullopt, 0});
      EXPECT_EQ(read_file(folder / "prompts.md"), render_readable_text(rows, {}))
          << what << ": the pair of " << name << " differs";
    }
    // An export newer than the one from SetUp is made after an entry titled "third" was saved, so
    // that word tells the two versions apart.
    const std::string exported = read_file(export_file());
    EXPECT_TRUE(exported == previous_export || exported.find("third") != std::string::npos)
        << what << ": export half-written";
    auto token = open_file_store(dir.path() / "data")->read_token("acct");
    ASSERT_TRUE(token) << what << ": " << token.error();
    EXPECT_TRUE(**token == "old" || **token == "new") << what;
    const std::string program = read_file(dir / "program");
    EXPECT_TRUE(program == "old program" || program == "new program") << what;
  }

  // Ids of entries whose save was answered with success. SetUp and the automatic backup operation
  // fill it; the export operation drops the answer of its save and records nothing here.
  std::vector<std::string> acknowledged;
  std::string previous_export;
};

// One way the core writes files, reduced to a text answer so that the loop can treat vault
// commands, a token save and an executable replacement alike.
struct Operation {
  const char* name;
  // Runs the operation and answers its error text, or the empty text on success.
  std::function<std::string()> run;
};

std::string error_or_empty(const Result<std::string>& r) { return r ? "" : r.error(); }

// Six operations times eight faults make 48 pairs, all on the same vault, so later pairs meet the
// entries and backups that earlier ones left. Each pair runs first with the fault and then without
// it, with the invariants checked after both.
TEST_F(FaultTest, EveryOperationUnderEveryFault) {
  auto vault_error = [this](const char* action, std::string payload) {
    return error_or_empty(vault(*app, action, payload));
  };
  const std::vector<Operation> operations = {
      {"automatic backup",
       [&] {
         // The save is acknowledged even when its backup fails: only the warning says so.
         auto r = vault(
             *app, "save",
             R"({"id":"","title":"third","body":"b","tags":[],"created_at":"","updated_at":""})");
         if (!r) return r.error();
         const Json snapshot = Json::parse(*r);
         // The save is sent with an empty id, so the id given to the new entry is learned from the
         // snapshot: whatever is not yet in the list is added.
         for (const auto& e : snapshot["entries"])
           if (std::ranges::find(acknowledged, e["id"].get<std::string>()) == acknowledged.end())
             acknowledged.push_back(e["id"]);
         return snapshot["warning"].get<std::string>();
       }},
      {"manual backup", [&] { return vault_error("backup", "null"); }},
      {"restore",
       [&] {
         // A backup without records is valid and adds nothing, yet the import still writes its
         // pre-restore backup first. That write is the one the fault hits.
         Json doc = {{"format", "mirabo-vault"}, {"version", 1}, {"prompts", Json::array()}};
         return vault_error("import", doc.dump());
       }},
      {"export",
       [&] {
         (void)vault(
             *app, "save",
             R"({"id":"","title":"third","body":"b","tags":[],"created_at":"","updated_at":""})");
         // Only the export's own error counts. The save before it gives the export new content,
         // and its answer is dropped because the fault may touch its backup too.
         return vault_error("export", "{}");
       }},
      {"credential file",
       [this] {
         auto r = open_file_store(dir.path() / "data")->save_token("acct", "new");
         return r ? std::string() : r.error();
       }},
      {"update install",
       [this] {
         auto r = replace_executable(dir / "program", "new program");
         return r ? std::string() : r.error();
       }},
  };
  struct Fault {
    const char* name;
    Faults faults;
    const char* error;  // part of the error text; null: the operation succeeds
  };
  // Starts from default Faults and changes one setting, so each case below holds a single fault.
  const auto where = [](auto set) {
    Faults f;
    set(f);
    return f;
  };
  // Short writes are the one case without an error text: a write may take fewer bytes than
  // offered, and the writer has to go on with the rest until the file is whole.
  const std::vector<Fault> faults = {
      {"disk full at once", where([](Faults& f) { f.disk_full_at = 0; }), "磁盘空间已满"},
      {"disk full after 5 bytes", where([](Faults& f) { f.disk_full_at = 5; }), "磁盘空间已满"},
      {"disk full after 100 bytes", where([](Faults& f) { f.disk_full_at = 100; }), "磁盘空间已满"},
      {"write error", where([](Faults& f) { f.write_fails = true; }), "Input/output error"},
      {"short writes", where([](Faults& f) { f.short_writes = 3; }), nullptr},
      {"flush fails", where([](Faults& f) { f.sync_fails = true; }), "Input/output error"},
      {"rename fails", where([](Faults& f) { f.rename_fails = true; }),
       "Invalid cross-device link"},
      {"cannot create", where([](Faults& f) { f.create_fails = true; }), "Permission denied"},
  };

  for (const auto& op : operations) {
    for (const auto& f : faults) {
      const std::string what = std::string(op.name) + " / " + f.name;
      now += std::chrono::seconds(1);
      // A new object for each pair, because its count of written bytes is compared with the limit
      // below.
      FaultyFileSystem faulty;
      faulty.faults = f.faults;
      std::string error;
      {
        // The inner block ends the fault before the invariants are checked and the operation is
        // repeated.
        ScopedFileSystem scoped(faulty);
        error = op.run();
      }
      // A small file may fit before the disk fills up.
      const bool disk_filled = !f.faults.disk_full_at || faulty.written >= *f.faults.disk_full_at;
      // disk_full_at is an optional, so a limit of 0 counts as set and is reached without any
      // write. With a limit of 100, an operation that wrote 11 bytes never filled the disk and
      // must succeed.
      if (f.error && disk_filled) {
        EXPECT_NE(error.find(f.error), std::string::npos) << what << ": " << error;
      } else {
        EXPECT_EQ(error, "") << what;
      }
      check_invariants(what);
      now += std::chrono::seconds(1);
      EXPECT_EQ(op.run(), "") << what << ": after the fault is gone";
      check_invariants(what + " (again)");
    }
  }
}

TEST_F(FaultTest, ThirtyFailedBackupsLeaveNothingAndKeepEveryGoodOne) {
  // With automatic backups off, the folders counted below come from the backup command alone,
  // apart from the one made in SetUp.
  Settings manual_only;
  manual_only.backup = false;
  ASSERT_TRUE(store().meta_set("settings", write_settings_record(manual_only)));
  for (int i = 0; i < 29; ++i) {
    now += std::chrono::seconds(1);
    ASSERT_TRUE(vault(*app, "backup", "null"));
  }
  const auto good = folder_names(backups());
  // 29 manual backups and the automatic one from SetUp: exactly the number retention keeps, so one
  // more success must push one out.
  ASSERT_EQ(good.size(), 30u);
  FaultyFileSystem full;
  full.faults.disk_full_at = 0;
  for (int i = 0; i < 30; ++i) {
    now += std::chrono::seconds(1);
    ScopedFileSystem scoped(full);
    EXPECT_FALSE(vault(*app, "backup", "null"));
  }
  // Names are compared, not just their number: a failed backup that still ran retention would show
  // as a missing old folder.
  EXPECT_EQ(folder_names(backups()), good);
  now += std::chrono::seconds(1);
  auto written = vault(*app, "backup", "null");
  ASSERT_TRUE(written);
  auto after = folder_names(backups());
  EXPECT_EQ(after.size(), 30u);
  EXPECT_EQ(after.front(), good[1]);  // the oldest good one made room, nothing else
  check_invariants("after thirty failures");
}

TEST_F(FaultTest, ARefusedRestoreWritesNoBackup) {
  const auto before = folder_names(backups());
  // The body is a single space, which makes the record invalid while the header is fine. The extra
  // braces make prompts an array holding one object.
  Json bad = {{"format", "mirabo-vault"},
              {"version", 1},
              {"prompts",
               {{{"id", "x"},
                 {"title", "t"},
                 {"body", " "},
                 {"tags", Json::array()},
                 {"created_at", "c"},
                 {"updated_at", "u"},
                 {"revision", 0}}}}};
  EXPECT_EQ(error_of("import", bad.dump()), user_text(ErrorCode::InvalidRecord).zh.data());
  EXPECT_EQ(folder_names(backups()), before);
}

}  // namespace
}  // namespace tessary::testing
