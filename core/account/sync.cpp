#include "core/account/sync.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "core/account/session_token.h"
#include "core/base/json_writer.h"
#include "core/base/text_rules.h"
#include "core/base/uuid.h"
#include "core/net/http_client.h"
#include "core/store/entry_operations.h"
#include "core/store/own_changes.h"
#include "core/store/trash_clock.h"

namespace tessary {

namespace {

// A record from the service must keep the length limits even as a tombstone.
Result<Prompt> keep_remote_limits(Prompt record) {
  if (!within_length_limits(record)) return fail(ErrorCode::RemoteRecordTooLong);
  return record;
}

const Json* member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// A record the service sent inside an acknowledgement.
Result<Prompt> read_acknowledged_record(const Json& object) {
  TRY_ASSIGN(Prompt record, read_record_object(object));
  return keep_remote_limits(std::move(record));
}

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
  const Json* accepted = member(ack, "accepted");
  const bool was_accepted = accepted && accepted->is_boolean() && accepted->get<bool>();
  if (local && local->operation_id == operation->get<std::string>()) {
    // The acknowledged change is still the row's latest: the row leaves the outbox. What
    // was sent is forgotten only once the acknowledgement is taken: one refused leaves the
    // row pending on an operation the service may hold, whose deletion must then be sent.
    if (prompt) {
      TRY_ASSIGN(Prompt version, read_acknowledged_record(*prompt));
      // The service's version must be of this very entry, or it would replace another row.
      if (version.id != entry_id) return fail(ErrorCode::BadAcknowledgement);
      TRY_VOID(store.upsert_entry(owner, version, std::nullopt, version.revision));
      // The service kept the entry in the trash (it refused an early expiry): the 30 days
      // start again here, rather than a purge at every run.
      if (local->prompt.purged_at && !version.purged_at && version.deleted_at)
        TRY_VOID(note_trashed(store, entry_id, *version.deleted_at));
      if (was_accepted)
        TRY_VOID(note_own_version(store, owner, entry_id, local->base_revision, version.revision));
    } else {
      // Only a confirmed deletion may remove a row; a live entry without the service's
      // version would be lost.
      if (!local->prompt.purged_at) return fail(ErrorCode::BadAcknowledgement);
      TRY_VOID(store.delete_entry_row(owner, entry_id));
      // A refused expiry of an entry the service does not hold: should another device give
      // the entry back, its 30 days in this trash start again.
      if (!was_accepted && local->prompt.deleted_at)
        TRY_VOID(note_trashed(store, entry_id, *local->prompt.deleted_at));
    }
    TRY_VOID(forget_sent(store, owner, entry_id));
  } else if (local) {
    // The entry changed again after the push: the newer change stays pending, now based on
    // the revision the service gave the acknowledged one.
    auto revision = accepted_revision(ack);
    if (was_accepted && revision) {
      TRY_VOID(note_own_version(store, owner, entry_id, local->base_revision, *revision));
      Prompt rebased = local->prompt;
      rebased.revision = *revision;
      return store.upsert_entry(owner, rebased, local->operation_id, *revision);
    }
  }
  if (const Json* conflict = member(ack, "conflict"); conflict && conflict->is_object()) {
    TRY_ASSIGN(Prompt copy, read_acknowledged_record(*conflict));
    TRY_VOID(apply_remote(store, owner, copy));
  }
  return ok();
}

}  // namespace

Result<void> apply_remote(VaultStore& store, const std::string& owner, const Prompt& record) {
  TRY_ASSIGN(auto local, store.load_entry(owner, record.id));
  if (local && local->operation_id) return ok();  // a pending local change wins
  if (local && local->prompt.revision > record.revision) return ok();
  return store.upsert_entry(owner, record, std::nullopt, record.revision);
}

std::string push_request_body(const std::vector<StoredEntry>& batch,
                              const std::vector<std::vector<std::string>>& superseded) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("changes"), w.begin_array();
  for (size_t i = 0; i < batch.size(); ++i) {
    const StoredEntry& e = batch[i];
    w.begin_object();
    write_record_members(w, e, KeyOrder::Ascending, RowMembers::OutboxMarkAndPurged);
    // A tombstone that kept its trashing time is the trash running out, not the user's
    // purge: the service may refuse it while the entry has not been 30 days in its trash.
    const Prompt& p = e.prompt;
    if (p.purged_at && p.deleted_at && *p.deleted_at != *p.purged_at)
      w.key("expired"), w.boolean(true);
    std::vector<std::string> earlier;
    if (i < superseded.size())
      for (const auto& op : superseded[i])
        if (op != e.operation_id) earlier.push_back(op);
    if (!earlier.empty()) w.key("superseded_operations"), w.string_array(earlier);
    w.end_object();
  }
  w.end_array();
  w.key("protocol"), w.integer(2);
  w.end_object();
  return out;
}

Result<int> requeue_lost_records(VaultStore& store, const std::string& owner,
                                 const std::vector<Prompt>& pulled) {
  std::unordered_map<std::string_view, int64_t> service;
  service.reserve(pulled.size());
  for (const auto& r : pulled) service.emplace(r.id, r.revision);
  TRY_ASSIGN(auto rows, store.load_entries(owner));
  int requeued = 0;
  for (const auto& row : rows) {
    if (row.operation_id || row.prompt.revision <= 0) continue;
    auto held = service.find(row.prompt.id);
    const int64_t base = held == service.end() ? 0 : held->second;
    if (held != service.end() && base >= row.prompt.revision) continue;
    Prompt again = row.prompt;
    again.revision = base;
    TRY_VOID(store.upsert_entry(owner, again, new_uuid(), base));
    ++requeued;
  }
  return requeued;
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
  if (error && error->is_string())
    return fail(ErrorCode::SyncPausedBecause,
                cut_to_code_points(error->get_ref<const std::string&>(), kShownServiceTextLimit));
  if (status == 413 || status == 429)
    return fail(ErrorCode::SyncServiceAnswered, status_line(status));
  return fail(ErrorCode::SyncPaused);
}

Result<Prompt> read_remote_record(std::string_view json) {
  TRY_ASSIGN(Prompt record, read_record(json));
  return keep_remote_limits(std::move(record));
}

}  // namespace tessary
