// One device's sync of 1,000 pending changes to tessary-server on loopback (200 pushes of 5,
// then the pull), end to end: the program's sync run, HTTP, and the service's storage.
// The service runs in this process over SQLite in a temporary folder.
#include <benchmark/benchmark.h>

#include <thread>

#include "bench/pending_changes.h"
#include "core/account/session_token.h"
#include "core/account/sync.h"
#include "core/command/app_state.h"
#include "core/command/sync_run.h"
#include "core/net/http_client.h"
#include "server/credentials.h"
#include "server/service.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace tessary;
using namespace tessary::testing;

// Times only run_sync: the storage, account, session, service thread and client are set up once
// before the loop, and the preparation of each round is paused out.
void BM_SyncOfThousandPendingChangesToTessaryServer(benchmark::State& state) {
  TempDir dir;
  auto storage = server::open_sqlite_storage((dir / "server").string());
  if (!storage) return state.SkipWithError(storage.error().c_str());
  // Held jointly by this function, which adds the account and session directly, and by the
  // service, which answers requests from the same storage.
  std::shared_ptr<server::Storage> shared = std::move(storage).value();
  const std::string account = "acc-bench";
  // The client's store receives this token itself while the service's storage receives its hash,
  // so both must come from the same value.
  const std::string session = server::random_token();
  (void)shared->add_account({account, "bench@example.com", "unused", false});
  (void)shared->add_session(server::token_hash(session), account, 4102444800);

  server::ServiceOptions options;
  // Port 0 lets the system pick a free port, so the client has to take its address from what
  // bind() answers.
  options.port = 0;
  options.access_log = false;
  server::Service service(options, shared);
  auto url = service.bind();
  if (!url) return state.SkipWithError(url.error().c_str());
  std::thread serving([&] { service.run(); });

  FakePlatform platform;
  auto store = open_store(dir / "data");
  if (!store) return state.SkipWithError(store.error().c_str());
  AppState app(std::move(store).value(), platform,
               std::make_shared<HttpClient>(HttpClientOptions{.service_url = *url}));
  {
    // The block ends the guard on the store before the loop, where save_thousand_changes takes its
    // own.
    auto s = app.lock_store();
    (void)(*s)->meta_set("owner", account);
    (void)write_session_token(**s, account, session);
  }
  // Empty in the first round, which therefore creates the entries; later rounds edit those same
  // thousand.
  std::vector<std::string> ids;
  for (auto _ : state) {
    state.PauseTiming();
    bench::save_thousand_changes(app, account, ids, std::string(1000, 'x') + std::to_string(state.iterations()));
    state.ResumeTiming();
    auto result = run_sync(app);
    if (!result) {
      state.SkipWithError(result.error().c_str());
      // Leaves the loop instead of the function, so the service is still stopped and its thread
      // joined; destroying a joinable std::thread ends the process.
      break;
    }
  }
  // The order matters: the app lets go of its client first, then stop() ends run(), without which
  // join() would wait forever.
  app.client.reset();
  service.stop();
  serving.join();
}
// Real time is used because much of the work happens on the service's thread, which this thread's
// CPU time would not show.
BENCHMARK(BM_SyncOfThousandPendingChangesToTessaryServer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
