// The import action over arbitrary payloads: every answer must be a count or an error; a
// failure adds no entry, a success adds exactly `count` pending entries, and the local
// entries the restore matched against are never changed.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/base/json_strict.h"
#include "core/command/app_state.h"
#include "core/command/vault_command.h"
#include "tests/support/fake_platform.h"

namespace {

using namespace tessary;

// Local entries that the seed backups name by id: one equal to its backup copy, one
// edited, one in the trash, one purged.
Prompt local(const char* id, const char* title, bool trashed = false, bool purged = false) {
  Prompt p;
  p.id = id;
  p.title = title;
  p.body = purged ? "" : "正文 body";
  p.tags = {"seed"};
  p.created_at = p.updated_at = "2024-05-01T08:30:00.000Z";
  if (trashed || purged) p.deleted_at = "2024-05-02T08:30:00.000Z";
  if (purged) p.purged_at = "2024-05-02T08:30:00.000Z", p.title.clear(), p.tags.clear();
  return p;
}

struct World {
  std::filesystem::path dir;
  testing::FakePlatform platform;
  std::unique_ptr<AppState> app;
  std::vector<StoredEntry> seeded;

  World() {
    // Every accepted payload writes a pre-restore backup: keep it in memory when possible.
    std::string pattern =
        (std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                             : std::filesystem::temp_directory_path()) /
        "tessary-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    dir = pattern;
    auto store = open_store(dir);
    if (!store) abort();
    app = std::make_unique<AppState>(std::move(store).value(), platform);
    auto guard = app->lock_store();
    for (const Prompt& p : {local("11111111-1111-4111-8111-111111111111", "Same"),
                            local("22222222-2222-4222-8222-222222222222", "Edited here"),
                            local("33333333-3333-4333-8333-333333333333", "Trashed", true),
                            local("44444444-4444-4444-8444-444444444444", "", false, true)})
      if (!(*guard)->upsert_entry(kGuest, p, std::nullopt, 2)) abort();
    seeded = *(*guard)->load_entries(kGuest);
  }
  ~World() {
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::vector<StoredEntry> rows() { return *(*app->lock_store())->load_entries(kGuest); }
  // Removes every row the input added.
  void reset() {
    auto store = app->lock_store();
    auto listed = (*store)->list_rows(kGuest);
    if (!listed) abort();
    for (const auto& row : *listed) {
      bool was_seeded = false;
      for (const auto& e : seeded) was_seeded = was_seeded || e.prompt.id == row.id;
      if (!was_seeded && !(*store)->delete_entry_row(kGuest, row.id)) abort();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  std::string_view payload(reinterpret_cast<const char*>(data), size);
  auto answer = vault(*world.app, "import", payload);
  auto after = world.rows();
  if (!answer) {
    if (after != world.seeded) abort();
    return 0;
  }
  auto count = Json::parse(*answer).at("count").get<int64_t>();
  if (static_cast<int64_t>(after.size() - world.seeded.size()) != count) abort();
  size_t kept = 0;
  for (const auto& row : after) {
    bool seeded = false;
    for (const auto& s : world.seeded) seeded = seeded || s == row;
    if (seeded) {
      ++kept;
    } else if (!row.operation_id || row.base_revision != 0 || row.prompt.revision != 0 ||
               row.prompt.purged_at) {
      abort();
    }
  }
  if (kept != world.seeded.size()) abort();
  world.reset();
  return 0;
}
