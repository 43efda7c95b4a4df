#include "core/command/sync_run.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "core/account/session_token.h"
#include "core/account/sync.h"
#include "core/command/app_state.h"
#include "core/command/maintenance.h"
#include "core/command/snapshot.h"
#include "core/net/http_client.h"
#include "core/store/entry_operations.h"

namespace tessary {

namespace {

// What every request of a run shares: one deadline for the whole run, and a sign-out that
// ends it early (the outbox keeps whatever was not acknowledged).
class RunBounds {
  static constexpr std::chrono::milliseconds kClockSlack{100};

 public:
  explicit RunBounds(AppState& app)
      : app_(app), deadline_(std::chrono::steady_clock::now() + app.sync_run_limit) {}

  Result<void> check() const {
    if (app_.sign_outs_waiting.load() > 0) return fail(ErrorCode::SyncCancelled);
    if (std::chrono::steady_clock::now() >= deadline_) return fail(ErrorCode::SyncTimedOut);
    return ok();
  }

  // Sends one request of the run within the time the run has left.
  Result<HttpResponse> send(HttpClient& client, HttpRequest request) const {
    TRY_VOID(check());
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    request.timeout = std::clamp(left, std::chrono::milliseconds(1), client.timeout());
    request.cancel = [this] { return app_.sign_outs_waiting.load() > 0; };
    auto response = client.send(request);
    // A cancelled or cut-short request fails with the run's reason, not libcurl's (whose
    // timer may fire a moment before the run's own clock reaches the deadline).
    if (!response) {
      if (app_.sign_outs_waiting.load() > 0) return fail(ErrorCode::SyncCancelled);
      if (std::chrono::steady_clock::now() + kClockSlack >= deadline_)
        return fail(ErrorCode::SyncTimedOut);
    }
    return response;
  }

 private:
  AppState& app_;
  std::chrono::steady_clock::time_point deadline_;
};

Result<void> check_owner(VaultStore& store, const std::string& run_owner) {
  TRY_ASSIGN(std::string owner, store.current_owner());
  if (owner != run_owner) return fail(ErrorCode::AccountSwitched);
  return ok();
}

// Steps of a run after "syncing": the push cycles, then the pull.
Result<void> push_and_pull(AppState& app, const std::string& owner, const std::string& session) {
  if (!app.client) return fail(ErrorCode::NoNetworkClient);
  HttpClient& client = *app.client;
  const std::string authorization = "Authorization: Bearer " + session;
  const RunBounds bounds(app);

  for (int push = 0; push < kMaxPushesPerRun; ++push) {
    std::vector<StoredEntry> batch;
    {
      TRY_ASSIGN(auto store, app.lock_store());
      TRY_VOID(check_owner(*store, owner));
      // Expired trash is purged once per run: no entry can expire in the seconds between
      // two pushes.
      if (push == 0) TRY_VOID(purge_expired_trash(app, *store, owner));
      TRY_ASSIGN(batch, store->load_pending(owner));
    }
    if (batch.empty()) break;
    TRY_ASSIGN(HttpResponse response,
               bounds.send(client, {"POST",
                                    kSyncPath,
                                    {authorization, "Content-Type: application/json"},
                                    push_request_body(batch)}));
    TRY_ASSIGN(Json answer, parse_json(response.body));
    {
      TRY_ASSIGN(auto store, app.lock_store());
      TRY_VOID(check_owner(*store, owner));
      // A batch of rows with one commit: acknowledgements applied before a failing one
      // stay applied, as they would one by one; the rest stay pending.
      TRY_VOID(store->in_transaction([&] { return apply_push_answer(*store, owner, answer); },
                                     VaultStore::OnFailure::KeepDone));
    }
    if (auto failure = push_failure(response.status, answer)) return *failure;
  }

  TRY_ASSIGN(HttpResponse response, bounds.send(client, {.method = "GET",
                                                         .path = kSyncPath,
                                                         .headers = {authorization},
                                                         .max_body_bytes = kMaxPullBodyBytes}));
  if (response.status == 401) return fail(ErrorCode::SessionExpired);
  if (response.status < 200 || response.status > 299)
    return fail(ErrorCode::SyncServiceAnswered, status_line(response.status));
  TRY_ASSIGN(std::vector<Prompt> records, read_pull_answer(response.body));
  TRY_ASSIGN(auto store, app.lock_store());
  TRY_VOID(check_owner(*store, owner));
  TRY_VOID(store->in_transaction(
      [&]() -> Result<void> {
        for (const auto& record : records) TRY_VOID(apply_remote(*store, owner, record));
        return ok();
      },
      VaultStore::OnFailure::KeepDone));
  TRY_ASSIGN(auto pending, store->load_pending(owner));
  if (!pending.empty()) return fail(ErrorCode::StillPending);
  return ok();
}

}  // namespace

Result<void> sync_and_maintain(AppState& app) {
  std::lock_guard gate(app.sync_gate);
  std::string owner;
  std::optional<std::string> session;
  {
    TRY_ASSIGN(auto store, app.lock_store());
    TRY_ASSIGN(owner, store->current_owner());
    TRY_ASSIGN(session, read_session_token(*store, owner));
  }
  if (owner == kGuest) {
    TRY_VOID(app.set_status({Status::Local}));
    return run_maintenance(app);
  }
  if (!session) return fail(ErrorCode::SignInToSync);

  TRY_VOID(app.set_status({Status::Syncing}));
  app.platform.emit_vault_changed();
  if (auto done = push_and_pull(app, owner, *session); !done) {
    (void)app.set_status({Status::Failed, done.take_error()});
    app.platform.emit_vault_changed();
    return done.take_error();
  }
  TRY_VOID(app.set_status({Status::Synced}));
  app.platform.emit_vault_changed();
  return run_maintenance(app);
}

Result<std::string> run_sync(AppState& app) {
  TRY_VOID(sync_and_maintain(app));
  return build_snapshot(app);
}

}  // namespace tessary
