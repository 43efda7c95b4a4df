// Backups over a 10,000-entry library of ~1.2 KB entries (TESSARY_BENCH_ENTRIES for
// another size; the imports need 10,000 or fewer): the automatic check every snapshot pays
// when nothing changed, a backup that is due, a manual backup, and an import of the whole
// library. The backups also report how far the process's resident memory rose above what
// it held before (peak_growth_MB), which must not grow with the library.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/backup/backup_writer.h"
#include "core/backup/restore.h"
#include "core/backup/restore_document.h"
#include "core/command/app_state.h"
#include "core/command/maintenance.h"
#include "core/command/snapshot.h"
#include "core/store/settings.h"
#include "tests/support/fake_platform.h"

namespace {

using namespace tessary;
namespace fs = std::filesystem;

const int kEntries = [] {
  const char* n = std::getenv("TESSARY_BENCH_ENTRIES");
  return n ? std::atoi(n) : 10000;
}();

// A line "<name>: <n> kB" of /proc/self/status.
long status_kb(const std::string& name) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(name + ":")) return std::atol(line.c_str() + name.size() + 1);
  return 0;
}

// Resident memory now, with the peak reset to it and what the allocator holds free handed
// back first, so that the peak after a run is that run's own.
long reset_peak_kb() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_kb("VmRSS");
}

void report_peak(benchmark::State& state, long before_kb) {
  state.counters["peak_growth_MB"] = double(status_kb("VmHWM") - before_kb) / 1024;
}

Prompt sample(int i) {
  Prompt p;
  char id[40];
  std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012d", i * 2654435761u, i);
  p.id = id;
  p.title = "提示词 " + std::to_string(i) + " — weekly report";
  for (int k = 0; p.body.size() < 1000; ++k)
    p.body += "请把以下要点整理成周报，包含进展、风险与下周计划。Line " + std::to_string(k) + "\n";
  p.tags = {"工作", "写作", "tag" + std::to_string(i % 17)};
  p.created_at = p.updated_at = "2024-05-01T08:30:00.000Z";
  // Trashed recently, so the snapshot's trash expiry leaves the library unchanged.
  if (i % 10 == 0) p.deleted_at = format_timestamp(system_now() - std::chrono::hours(24));
  return p;
}

// One vault with 10,000 guest entries, shared by every benchmark of the run.
struct Library {
  fs::path dir;
  tessary::testing::FakePlatform platform;
  std::unique_ptr<AppState> app;
  std::string backup_payload;  // restore.json of the whole library

  Library() {
    std::string pattern = (fs::temp_directory_path() / "tessary-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) abort();
    dir = pattern;
    auto store = open_store(dir);
    if (!store) abort();
    app = std::make_unique<AppState>(std::move(store).value(), platform);
    auto guard = app->lock_store();
    VaultStore& s = **guard;
    for (int start = 0; start < kEntries; start += 10000) {
      if (!s.in_transaction([&]() -> Result<void> {
            for (int i = start; i < std::min(kEntries, start + 10000); ++i)
              TRY_VOID(s.upsert_entry(kGuest, sample(i), {}, 1));
            return ok();
          }))
        abort();
    }
    if (kEntries <= 10000)
      backup_payload = write_restore_document(*s.load_entries(kGuest), "2024-06-01T00:00:00.000Z");
    if (!write_backup(s, kGuest, BackupMode::Automatic)) abort();  // fingerprint recorded
  }
  ~Library() {
    app.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  VaultStore& store() { return **app->lock_store(); }
  void set_backup(bool on) {
    Settings s;
    s.backup = on;
    if (!store().meta_set("settings", write_settings_record(s))) abort();
  }
};

Library& library() {
  static Library lib;
  return lib;
}

// The whole automatic step on its own: read the rows, fingerprint them, compare.
void BM_AutomaticCheckUnchanged(benchmark::State& state) {
  VaultStore& s = library().store();
  for (auto _ : state) {
    auto r = write_backup(s, kGuest, BackupMode::Automatic);
    if (!r) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_AutomaticCheckUnchanged)->Unit(benchmark::kMillisecond);

// What the snapshot adds: the rows are already read, so only fingerprint and compare.
void BM_SnapshotHookUnchanged(benchmark::State& state) {
  VaultStore& s = library().store();
  auto rows = *s.load_entries(kGuest);
  for (auto _ : state) {
    if (auto warning = automatic_backup_warning(s, kGuest, rows))
      state.SkipWithError(error_text(*warning).c_str());
  }
}
BENCHMARK(BM_SnapshotHookUnchanged)->Unit(benchmark::kMillisecond);

// The maintenance step and a whole snapshot, as an action answering one pays them, with
// automatic backups on (arg 1) and off (arg 0).
void BM_Snapshot(benchmark::State& state) {
  library().set_backup(state.range(0) != 0);
  for (auto _ : state) {
    if (auto m = run_maintenance(*library().app); !m) state.SkipWithError(m.error().c_str());
    auto r = build_snapshot(*library().app);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  library().set_backup(true);
}
BENCHMARK(BM_Snapshot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The first start's backup, and every one after a change: nothing recorded matches.
void BM_AutomaticBackupDue(benchmark::State& state) {
  VaultStore& s = library().store();
  const long before = reset_peak_kb();
  for (auto _ : state) {
    state.PauseTiming();
    if (!s.meta_set("backup-content:" + std::string(kGuest), "stale")) abort();
    state.ResumeTiming();
    auto r = automatic_backup_warning(s, kGuest);
    if (!r || *r) state.SkipWithError("automatic backup failed");
  }
  report_peak(state, before);
}
BENCHMARK(BM_AutomaticBackupDue)->Unit(benchmark::kMillisecond);

void BM_ManualBackup(benchmark::State& state) {
  VaultStore& s = library().store();
  const long before = reset_peak_kb();
  for (auto _ : state) {
    auto r = write_backup(s, kGuest, BackupMode::Manual);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  report_peak(state, before);
}
BENCHMARK(BM_ManualBackup)->Unit(benchmark::kMillisecond);

// 10,000 records into an empty library: every one is added (pre-restore backup included).
void BM_ImportAllNew(benchmark::State& state) {
  VaultStore& s = library().store();
  int round = 0;
  for (auto _ : state) {
    const std::string owner = "bench-" + std::to_string(round++);
    auto r = restore_backup(s, owner, library().backup_payload);
    if (!r || *r != kEntries) state.SkipWithError("import failed");
    state.PauseTiming();
    (void)s.delete_owner_rows(owner);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ImportAllNew)->Unit(benchmark::kMillisecond);

// 10,000 records that all equal their local entries: everything is compared and skipped.
void BM_ImportAllIdentical(benchmark::State& state) {
  VaultStore& s = library().store();
  for (auto _ : state) {
    auto r = restore_backup(s, kGuest, library().backup_payload);
    if (!r || *r != 0) state.SkipWithError("import failed");
  }
}
BENCHMARK(BM_ImportAllIdentical)->Unit(benchmark::kMillisecond);

}  // namespace
