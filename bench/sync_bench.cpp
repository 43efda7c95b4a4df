// A sync run that pushes 1,000 pending changes (200 pushes of 5) to a service on loopback
// and pulls the account's records back.
#include <benchmark/benchmark.h>

#include "bench/pending_changes.h"
#include "core/account/sync.h"
#include "core/command/app_state.h"
#include "core/command/sync_run.h"
#include "core/net/http_client.h"
#include "tests/support/fake_platform.h"
#include "tests/support/scripted_service.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace tessary;
using namespace tessary::testing;

void BM_SyncOfThousandPendingChanges(benchmark::State& state) {
  ScriptedService service;
  // The service objects are declared before the app and so are destroyed after it, staying alive
  // for as long as the app can send to them.
  AcceptingSyncService remote(service);
  TempDir dir;
  FakePlatform platform;
  auto store = open_store(dir / "data");
  if (!store) return state.SkipWithError(store.error().c_str());
  AppState app(std::move(store).value(), platform,
               std::make_shared<HttpClient>(HttpClientOptions{.service_url = service.url()}));
  {
    // This owner must equal the one given to save_thousand_changes below, or the run would sync an
    // account without pending changes.
    auto s = app.lock_store();
    (void)(*s)->meta_set("owner", "acc-bench");
    (void)(*s)->meta_set("session", "bench");
  }
  std::vector<std::string> ids;
  for (auto _ : state) {
    // Saving the thousand entries is preparation, so the clock stands still until the sync itself
    // starts.
    state.PauseTiming();
    bench::save_thousand_changes(app, "acc-bench", ids, std::string(1000, 'x'));
    state.ResumeTiming();
    auto result = run_sync(app);
    if (!result) return state.SkipWithError(result.error().c_str());
  }
  app.client.reset();
  // Averages over the rounds: 1,000 pushes recorded in 5 iterations give 200 for each sync of
  // 1,000 changes.
  state.counters["pushes"] =
      static_cast<double>(service.requests_to("POST", "/api/prompts/sync").size()) /
      state.iterations();
}
BENCHMARK(BM_SyncOfThousandPendingChanges)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
