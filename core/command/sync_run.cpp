#include "core/command/sync_run.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>

#include "core/account/session_token.h"
#include "core/account/sync.h"
#include "core/command/app_state.h"
#include "core/command/maintenance.h"
#include "core/command/snapshot.h"
#include "core/net/http_client.h"
#include "core/store/entry_operations.h"
#include "core/store/own_changes.h"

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

// Runs `change` in one transaction that first checks the run's owner, so that a sign-out
// committed by another process in the meantime stops the run before it writes anything.
Result<void> as_owner(VaultStore& store, const std::string& owner,
                      const std::function<Result<void>()>& change) {
  return store.in_transaction(
      [&]() -> Result<void> {
        TRY_VOID(check_owner(store, owner));
        return change();
      },
      VaultStore::OnFailure::KeepDone);
}

bool same_operations(const std::vector<StoredEntry>& a, const std::vector<StoredEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].prompt.id != b[i].prompt.id || a[i].operation_id != b[i].operation_id) return false;
  return true;
}

// The next outbox batch, without deletions of entries the service never heard of: those
// rows simply go (no operation of theirs was ever sent, and they were never accepted).
Result<std::vector<StoredEntry>> next_batch(VaultStore& store, const std::string& owner) {
  for (;;) {
    TRY_ASSIGN(auto batch, store.load_pending(owner));
    bool dropped = false;
    for (const auto& e : batch) {
      if (!e.prompt.purged_at || e.base_revision != 0) continue;
      TRY_ASSIGN(auto sent, sent_operations(store, owner, e.prompt.id));
      if (!sent.empty()) continue;
      TRY_VOID(store.delete_entry_row(owner, e.prompt.id));
      dropped = true;
    }
    if (!dropped) return batch;
  }
}

// Pushes the outbox until it is empty, the run's time is spent, or a batch comes back
// unchanged (the service acknowledged none of it).
Result<void> push_outbox(AppState& app, HttpClient& client, const RunBounds& bounds,
                         const std::string& owner, const std::string& authorization) {
  std::vector<StoredEntry> previous;
  for (bool first = true;; first = false) {
    std::vector<StoredEntry> batch;
    std::string body;
    {
      TRY_ASSIGN(auto store, app.lock_store());
      if (first) {
        // Expired trash is purged once per run: no entry can expire in the seconds between
        // two pushes. (Outside the batch's transaction, which would cost the cache of the
        // entries' texts a full rebuild.)
        TRY_VOID(check_owner(*store, owner));
        TRY_VOID(purge_expired_trash(app, *store, owner));
      }
      TRY_VOID(as_owner(*store, owner, [&]() -> Result<void> {
        TRY_ASSIGN(batch, next_batch(*store, owner));
        std::vector<std::vector<std::string>> superseded;
        for (const auto& e : batch) {
          TRY_ASSIGN(auto sent, sent_operations(*store, owner, e.prompt.id));
          superseded.push_back(std::move(sent));
        }
        body = push_request_body(batch, superseded);
        return note_sent(*store, owner, batch);
      }));
    }
    if (batch.empty() || (!first && same_operations(batch, previous))) return ok();
    TRY_ASSIGN(HttpResponse response,
               bounds.send(client, {"POST",
                                    kSyncPath,
                                    {authorization, "Content-Type: application/json"},
                                    std::move(body)}));
    const bool accepted = response.status >= 200 && response.status <= 299;
    auto parsed = parse_json(response.body);
    // A refusal need not be JSON (a proxy's page): then its status alone tells the failure.
    if (!parsed && accepted) return parsed.take_error();
    const Json answer = parsed ? std::move(parsed).value() : Json();
    {
      TRY_ASSIGN(auto store, app.lock_store());
      // A batch of rows with one commit: acknowledgements applied before a failing one
      // stay applied, as they would one by one; the rest stay pending.
      TRY_VOID(as_owner(*store, owner, [&] { return apply_push_answer(*store, owner, answer); }));
    }
    if (auto failure = push_failure(response.status, answer)) return *failure;
    previous = std::move(batch);
  }
}

// Pulls the service's records and keeps each that does not collide with a pending change;
// answers how many accepted rows the service turned out to have lost (now pending again).
Result<int> pull(AppState& app, HttpClient& client, const RunBounds& bounds,
                 const std::string& owner, const std::string& authorization) {
  TRY_ASSIGN(HttpResponse response, bounds.send(client, {.method = "GET",
                                                         .path = kSyncPath,
                                                         .headers = {authorization},
                                                         .max_body_bytes = kMaxPullBodyBytes}));
  if (response.status == 401) return fail(ErrorCode::SessionExpired);
  if (response.status < 200 || response.status > 299)
    return fail(ErrorCode::SyncServiceAnswered, status_line(response.status));
  TRY_ASSIGN(std::vector<Prompt> records, read_pull_answer(response.body));
  TRY_ASSIGN(auto store, app.lock_store());
  int requeued = 0;
  TRY_VOID(as_owner(*store, owner, [&]() -> Result<void> {
    TRY_ASSIGN(requeued, requeue_lost_records(*store, owner, records));
    for (const auto& record : records) TRY_VOID(apply_remote(*store, owner, record));
    return ok();
  }));
  return requeued;
}

// Steps of a run after "syncing": the pushes, then the pull; once more when the pull found
// that the service lost accepted changes, so they are given back in the same run.
Result<void> push_and_pull(AppState& app, const std::string& owner, const std::string& session) {
  if (!app.client) return fail(ErrorCode::NoNetworkClient);
  HttpClient& client = *app.client;
  const std::string authorization = "Authorization: Bearer " + session;
  const RunBounds bounds(app);

  for (int round = 0; round < 2; ++round) {
    TRY_VOID(push_outbox(app, client, bounds, owner, authorization));
    TRY_ASSIGN(int requeued, pull(app, client, bounds, owner, authorization));
    if (requeued == 0) break;
  }
  TRY_ASSIGN(auto store, app.lock_store());
  TRY_VOID(check_owner(*store, owner));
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
  {
    TRY_ASSIGN(auto store, app.lock_store());
    TRY_VOID(store->meta_set(synced_at_key(owner), format_timestamp(store->now())));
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
