// Figures for the vault core: snapshot, save and trash expiry over large libraries.
#include <benchmark/benchmark.h>

#include "core/base/json_strict.h"
#include "core/command/app_state.h"
#include "core/command/vault_call.h"
#include "core/command/vault_command.h"
#include "core/store/entry_operations.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"

namespace tessary {
namespace {

// A vault of n entries with bodies of about 1 KB of mixed Chinese and ASCII text.
struct Library {
  testing::TempDir dir;
  testing::FakePlatform platform;
  std::unique_ptr<AppState> app;

  explicit Library(int n, bool trashed = false) {
    auto store = open_store(dir.path());
    if (!store) std::abort();
    std::string body;
    while (body.size() < 1000)
      body += "请把以下要点整理成周报：进展、风险与下一步。Summarise the notes. ";
    auto& s = *store;
    (void)s.in_transaction([&]() -> Result<void> {
      for (int i = 0; i < n; ++i) {
        Prompt p;
        p.id = "entry-" + std::to_string(100000 + i);
        p.title = "提示词 " + std::to_string(i);
        p.body = body;
        p.tags = {"工作", "写作"};
        p.created_at = p.updated_at = "2024-05-01T08:30:00.000Z";
        if (trashed) p.deleted_at = "2099-01-01T00:00:00.000Z";  // in the trash, not expired
        TRY_VOID(s.upsert_entry(kGuest, p, std::nullopt, 0));
      }
      return ok();
    });
    app = std::make_unique<AppState>(std::move(store).value(), platform);
    // Automatic backups are measured with the backup writer, not here.
    auto r = vault(
        *app, "settings",
        R"({"tray":true,"update_mode":"download","backup":false,"backup_dir":"","theme":"system","locale":"zh"})");
    if (!r) std::abort();
  }
};

void BM_Snapshot(benchmark::State& state) {
  Library lib(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    auto r = vault(*lib.app, "snapshot", "null");
    bytes = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["snapshot_MB"] = bytes / 1e6;
}
BENCHMARK(BM_Snapshot)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SaveInto10k(benchmark::State& state) {
  Library lib(10000);
  const std::string payload =
      R"({"id":"entry-100500","title":"改过的标题","body":"新的正文","tags":["工作"],"created_at":"2024-05-01T08:30:00.000Z","updated_at":""})";
  for (auto _ : state) {
    auto r = vault(*lib.app, "save", payload);  // answers the full snapshot, as the page sees it
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SaveInto10k)->Unit(benchmark::kMillisecond);

// The same save as the desktop program runs it for a page: it answers what changed, and the
// page asks for what it shows.
void BM_SaveInto10kForAPage(benchmark::State& state) {
  Library lib(10000);
  const std::string payload =
      R"({"id":"entry-100500","title":"改过的标题","body":"新的正文","tags":["工作"],"created_at":"2024-05-01T08:30:00.000Z","updated_at":""})";
  for (auto _ : state) {
    auto r = call_vault(*lib.app, {.action = "save", .payload = payload, .window = "page"});
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SaveInto10kForAPage)->Unit(benchmark::kMillisecond);

void BM_SaveEntryOnly(benchmark::State& state) {
  Library lib(10000);
  auto guard = lib.app->lock_store();
  Prompt p;
  p.id = "entry-100500";
  p.title = "改过的标题";
  p.body = "新的正文";
  for (auto _ : state) {
    auto r = save_entry(**guard, kGuest, p);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SaveEntryOnly)->Unit(benchmark::kMicrosecond);

void BM_PurgeExpired10k(benchmark::State& state) {
  Library lib(10000, /*trashed=*/true);  // every row must be read and its time parsed
  auto guard = lib.app->lock_store();
  for (auto _ : state) {
    auto r = purge_expired(**guard, kGuest);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PurgeExpired10k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessary
