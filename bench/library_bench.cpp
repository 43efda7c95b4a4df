// Figures for the library a window queries: the first answer of a start (the whole index
// read), a keystroke's search over every entry, and a save followed by a query.
#include <benchmark/benchmark.h>

#include <chrono>

#include "core/command/app_state.h"
#include "core/command/vault_call.h"
#include "core/command/vault_command.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"

namespace tessary {
namespace {

// n entries of about 1 KB of mixed Chinese and ASCII text, each with a title of its own.
struct Library {
  testing::TempDir dir;
  testing::FakePlatform platform;
  std::unique_ptr<AppState> app;

  explicit Library(int n) {
    auto store = open_store(dir.path());
    if (!store) std::abort();
    std::string body;
    while (body.size() < 1000)
      body += "请把以下要点整理成周报：进展、风险与下一步。Summarise the notes. ";
    auto& s = *store;
    (void)s.in_transaction([&]() -> Result<void> {
      for (int i = 0; i < n; ++i) {
        Prompt p;
        p.id = "entry-" + std::to_string(1000000 + i);
        p.title = "提示词 " + std::to_string(i);
        p.body = std::to_string(i * 7919) + body;
        p.tags = {"工作", "写作"};
        p.created_at = p.updated_at = "2024-05-01T08:30:00.000Z";
        TRY_VOID(s.upsert_entry(kGuest, p, std::nullopt, 0));
      }
      return ok();
    });
    reopen(std::move(store).value());
    // Automatic backups are measured with the backup writer, not here.
    if (!vault(*app, "settings",
               R"({"tray":true,"update_mode":"download","backup":false,"backup_dir":"","theme":"system","locale":"zh"})"))
      std::abort();
  }
  void reopen(VaultStore store) { app = std::make_unique<AppState>(std::move(store), platform); }
  // The vault opened again once the AppState is gone, as a new start finds it.
  VaultStore closed_and_opened() {
    app.reset();
    auto store = open_store(dir.path());
    if (!store) std::abort();
    return std::move(store).value();
  }
  std::string rows(const std::string& query, const char* order = "used") {
    auto r = vault(*app, "rows",
                   R"({"view":"library","order":")" + std::string(order) + R"(","query":")" +
                       query + R"(","limit":100})");
    if (!r) std::abort();
    return *r;
  }
};

Library& library(int n) {
  static std::map<int, std::unique_ptr<Library>> made;
  auto& l = made[n];
  if (!l) l = std::make_unique<Library>(n);
  return *l;
}

// A start: a new AppState over the vault, and its first rows.
void BM_FirstRows(benchmark::State& state) {
  Library& lib = library(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    VaultStore store = lib.closed_and_opened();
    state.ResumeTiming();
    lib.reopen(std::move(store));
    benchmark::DoNotOptimize(lib.rows(""));
  }
}
BENCHMARK(BM_FirstRows)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A keystroke whose query no earlier result narrows, matching nothing: its characters are
// in no entry, so the pass is over the signatures, not the texts.
void BM_QueryScansEverything(benchmark::State& state) {
  Library& lib = library(static_cast<int>(state.range(0)));
  lib.rows("");
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(lib.rows("q" + std::to_string(++i) + "z"));
}
BENCHMARK(BM_QueryScansEverything)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A keystroke whose query every entry holds, of one and of two characters: every text is
// read up to its first match, and the whole result ordered. Each run starts from a fresh
// index (built before the timing) so that no earlier result answers it.
void BM_QueryMatchesEverything(benchmark::State& state, const char* query) {
  Library& lib = library(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    lib.reopen(lib.closed_and_opened());
    lib.rows("qqq");  // the whole index built, and ordered as the query asks
    state.ResumeTiming();
    benchmark::DoNotOptimize(lib.rows(query));
  }
}
BENCHMARK_CAPTURE(BM_QueryMatchesEverything, one_latin, "s")->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_QueryMatchesEverything, two_chinese, "请把")->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_QueryMatchesEverything, two_latin, "su")->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

// Typing into the search box: one character matching every entry, then longer queries
// each narrowing the one before, in a view ordered again after a save.
void BM_SaveThenTyping(benchmark::State& state) {
  Library& lib = library(static_cast<int>(state.range(0)));
  const std::string payload =
      R"({"id":"entry-1000500","title":"改过的标题","body":"新的正文","tags":["工作"],"created_at":"2024-05-01T08:30:00.000Z","updated_at":""})";
  for (auto _ : state) {
    auto saved = call_vault(*lib.app, {.action = "save", .payload = payload, .window = "main"});
    benchmark::DoNotOptimize(saved);
    for (const char* q : {"周", "周报", "su", "summ", "summarise the", "7919"})
      benchmark::DoNotOptimize(lib.rows(q, "title"));
  }
}
BENCHMARK(BM_SaveThenTyping)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessary
