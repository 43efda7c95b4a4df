#include "core/account/sync.h"

#include <SQLiteCpp/Exception.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>

#include "core/account/http_client.h"
#include "core/account/session_token.h"
#include "core/base/json_writer.h"
#include "core/command/app_state.h"
#include "core/command/snapshot.h"
#include "core/store/entry_operations.h"

namespace tessary {

namespace {

constexpr const char* kSyncPath = "/api/prompts/sync";

const Json* member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

Result<Prompt> read_record(const Json& object) { return read_remote_record(object.dump()); }

// The revision an accepted change was given: `accepted_revision`, else the `revision` of the
// service's version.
std::optional<int64_t> accepted_revision(const Json& ack) {
  if (const Json* r = member(ack, "accepted_revision"))
    if (auto value = json_int64(*r)) return value;
  if (const Json* prompt = member(ack, "prompt"))
    if (const Json* r = member(*prompt, "revision")) return json_int64(*r);
  return std::nullopt;
}

Result<void> apply_acknowledgement(VaultStore& store, const std::string& owner, const Json& ack) {
  const Json* id = member(ack, "id");
  if (!id || !id->is_string()) return fail(ErrorCode::BadAcknowledgement);
  const Json* operation = member(ack, "operation_id");
  if (!operation || !operation->is_string()) return fail(ErrorCode::BadAcknowledgedOperation);
  const std::string entry_id = id->get<std::string>();

  TRY_ASSIGN(auto local, store.load_entry(owner, entry_id));
  const Json* prompt = member(ack, "prompt");
  if (prompt && !prompt->is_object()) prompt = nullptr;
  if (local && local->operation_id == operation->get<std::string>()) {
    // The acknowledged change is still the row's latest: the row leaves the outbox.
    if (prompt) {
      TRY_ASSIGN(Prompt version, read_record(*prompt));
      // The service's version must be of this very entry, or it would replace another row.
      if (version.id != entry_id) return fail(ErrorCode::BadAcknowledgement);
      TRY_VOID(store.upsert_entry(owner, version, std::nullopt, version.revision));
    } else {
      // Only a confirmed deletion may remove a row; a live entry without the service's
      // version would be lost.
      if (!local->prompt.purged_at) return fail(ErrorCode::BadAcknowledgement);
      TRY_VOID(store.delete_entry_row(owner, entry_id));
    }
  } else if (local) {
    // The entry changed again after the push: the newer change stays pending, now based on
    // the revision the service gave the acknowledged one.
    const Json* accepted = member(ack, "accepted");
    auto revision = accepted_revision(ack);
    if (accepted && accepted->is_boolean() && accepted->get<bool>() && revision) {
      Prompt rebased = local->prompt;
      rebased.revision = *revision;
      return store.upsert_entry(owner, rebased, local->operation_id, *revision);
    }
  }
  if (const Json* conflict = member(ack, "conflict"); conflict && conflict->is_object()) {
    TRY_ASSIGN(Prompt copy, read_record(*conflict));
    TRY_VOID(apply_remote(store, owner, copy));
  }
  return ok();
}

// Applies a batch of row writes with one commit instead of one per row. The writes made
// before a failing step are committed all the same, as they would have been one by one; when
// the commit itself fails, none are, and the rows concerned simply stay pending.
template <class F>
Result<void> with_one_commit(VaultStore& store, F&& apply) {
  try {
    store.db().exec("BEGIN DEFERRED");
  } catch (const SQLite::Exception& e) {
    return fail(e.what());
  }
  Result<void> applied = apply();
  try {
    store.db().exec("COMMIT");
  } catch (const SQLite::Exception& e) {
    try {
      store.db().exec("ROLLBACK");
    } catch (const SQLite::Exception&) {
      // No transaction left to end.
    }
    if (applied) return fail(ErrorCode::DatabaseFailed, e.what());
  }
  return applied;
}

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
      // Expired trash is purged once per run: it reads every row of the account, and no
      // entry can expire in the seconds between two pushes.
      if (push == 0) TRY_VOID(purge_expired(*store, owner));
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
      TRY_VOID(with_one_commit(*store, [&] { return apply_push_answer(*store, owner, answer); }));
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
  TRY_VOID(with_one_commit(*store, [&]() -> Result<void> {
    for (const auto& record : records) TRY_VOID(apply_remote(*store, owner, record));
    return ok();
  }));
  TRY_ASSIGN(auto pending, store->load_pending(owner));
  if (!pending.empty()) return fail(ErrorCode::StillPending);
  return ok();
}

}  // namespace

Result<void> apply_remote(VaultStore& store, const std::string& owner, const Prompt& record) {
  TRY_ASSIGN(auto local, store.load_entry(owner, record.id));
  if (local && local->operation_id) return ok();  // a pending local change wins
  if (local && local->prompt.revision > record.revision) return ok();
  return store.upsert_entry(owner, record, std::nullopt, record.revision);
}

std::string push_request_body(const std::vector<StoredEntry>& batch) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("changes"), w.begin_array();
  for (const auto& e : batch) write_stored_entry(w, e, /*with_purged_flag=*/true);
  w.end_array();
  w.key("protocol"), w.integer(2);
  w.end_object();
  return out;
}

Result<void> apply_push_answer(VaultStore& store, const std::string& owner, const Json& answer) {
  const Json* acks = member(answer, "acknowledgements");
  if (!acks || !acks->is_array()) return ok();
  for (const Json& ack : *acks) TRY_VOID(apply_acknowledgement(store, owner, ack));
  return ok();
}

std::optional<Error> push_failure(long status, const Json& answer) {
  if (status >= 200 && status <= 299) return std::nullopt;
  if (status == 401) return fail(ErrorCode::SessionExpired);
  const Json* error = member(answer, "error");
  if (!error || !error->is_string()) return fail(ErrorCode::SyncPaused);
  return fail(ErrorCode::SyncPausedBecause, error->get<std::string>());
}

Result<Prompt> read_remote_record(std::string_view json) {
  TRY_ASSIGN(Prompt record, read_prompt(json));
  if (!within_length_limits(record)) return fail(ErrorCode::RemoteRecordTooLong);
  return record;
}

Result<std::string> run_sync(AppState& app) {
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
    return build_snapshot(app);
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
  return build_snapshot(app);
}

}  // namespace tessary
