#include "server/record_sync.h"

#include <sodium.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "core/base/json_strict.h"
#include "core/base/json_writer.h"
#include "core/base/text_rules.h"
#include "core/store/prompt.h"
#include "core/store/trash_clock.h"
#include "server/service_texts.h"

namespace tessary::server {

namespace {

constexpr size_t kMaxIdBytes = 128;
constexpr size_t kMaxTimeBytes = 64;
constexpr size_t kPullPage = 500;
constexpr size_t kMaxSupersededOperations = 20;

struct Change {
  Prompt record;
  std::string operation_id;
  int64_t base_revision = 0;
  // The device's earlier operations on this entry that this change replaces.
  std::vector<std::string> superseded;
  // A purge because the entry's time in the trash ran out (by the device's clock).
  bool expired = false;
};

SyncAnswer error_answer(int status, const std::string& text) {
  std::string body;
  JsonWriter w(body);
  w.begin_object();
  w.key("error"), w.string(text);
  w.end_object();
  return {status, body, {}};
}

SyncAnswer error_answer(int status, ServiceText which, Language language) {
  return error_answer(status, std::string(service_text(which, language)));
}

bool plain_text(std::string_view s, size_t max_bytes) {
  if (s.empty() || s.size() > max_bytes) return false;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

bool optional_time(const std::optional<std::string>& t) { return !t || t->size() <= kMaxTimeBytes; }

// Checks one change object and reads it; the text says what is wrong.
Result<Change> read_change(const Json& object, size_t index, Language language) {
  const std::string number = std::to_string(index + 1);
  auto wrong = [&](ServiceText which) { return fail(service_text(which, language, {number})); };
  if (!object.is_object()) return wrong(ServiceText::ChangeNotObject);
  auto record = read_record_object(object);
  if (!record)
    return fail(service_text(ServiceText::ChangeUnreadable, language, {number, record.error()}));
  Change c{std::move(record).value(), {}, 0, {}, false};
  auto op = object.find("operation_id");
  if (op == object.end() || !op->is_string() || !plain_text(op->get<std::string>(), kMaxIdBytes))
    return wrong(ServiceText::ChangeWithoutOperation);
  c.operation_id = op->get<std::string>();
  if (auto list = object.find("superseded_operations"); list != object.end()) {
    const std::string bad = service_text(ServiceText::ChangeBadSuperseded, language,
                                         {number, std::to_string(kMaxSupersededOperations)});
    if (!list->is_array() || list->size() > kMaxSupersededOperations) return fail(bad);
    for (const auto& earlier : *list) {
      if (!earlier.is_string() || !plain_text(earlier.get<std::string>(), kMaxIdBytes))
        return fail(bad);
      c.superseded.push_back(earlier.get<std::string>());
    }
  }
  if (auto expired = object.find("expired"); expired != object.end()) {
    if (!expired->is_boolean()) return wrong(ServiceText::ChangeBadExpired);
    c.expired = expired->get<bool>();
  }
  auto base = object.find("base_revision");
  std::optional<int64_t> base_value;
  if (base != object.end()) base_value = json_int64(*base);
  if (!base_value || *base_value < 0) return wrong(ServiceText::ChangeWithoutBase);
  c.base_revision = *base_value;

  Prompt& p = c.record;
  if (!plain_text(p.id, kMaxIdBytes)) return wrong(ServiceText::ChangeBadId);
  if (p.conflict_of && !plain_text(*p.conflict_of, kMaxIdBytes))
    return wrong(ServiceText::ChangeBadConflictOf);
  if (p.created_at.size() > kMaxTimeBytes || p.updated_at.size() > kMaxTimeBytes ||
      !optional_time(p.last_used_at) || !optional_time(p.deleted_at) || !optional_time(p.purged_at))
    return wrong(ServiceText::ChangeBadTime);
  if (p.purged_at) {
    // A tombstone keeps only its identity and times.
    p.title.clear();
    p.body.clear();
    p.tags.clear();
  } else if (!within_limits(p, /*check_tag_characters=*/false)) {
    return wrong(ServiceText::ChangeOverLimits);
  }
  return c;
}

Prompt decode(const ServerRecord& r) {
  auto p = read_record(r.data);
  if (!p) throw std::runtime_error("stored record " + r.id + " cannot be read: " + p.error());
  return std::move(p).value();
}

ServerRecord stored(const Prompt& p, const std::string& operation) {
  return {p.id, write_record(p), p.revision, operation, p.purged_at.has_value()};
}

// A conflict copy keeps a text the service would otherwise lose; changes of the trash or
// the conflict mark alone, made on both sides, leave no text to keep.
bool same_text(const Prompt& a, const Prompt& b) {
  return a.title == b.title && a.body == b.body && a.tags == b.tags;
}

// The conflict copy's id follows from the entry and the rejected operation, so a repeated
// push finds the copy it made before.
std::string conflict_copy_id(const std::string& id, const std::string& operation) {
  const std::string seed = "conflict\n" + id + "\n" + operation;
  unsigned char b[16];
  crypto_generichash(b, sizeof b, reinterpret_cast<const unsigned char*>(seed.data()), seed.size(),
                     nullptr, 0);
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[b[i] >> 4]);
    out.push_back(digits[b[i] & 15]);
  }
  return out;
}

void write_acknowledgement(JsonWriter& w, const Change& c, bool accepted,
                           const std::optional<Prompt>& version,
                           const std::optional<Prompt>& conflict) {
  w.begin_object();
  w.key("accepted"), w.boolean(accepted);
  if (accepted && version) w.key("accepted_revision"), w.integer(version->revision);
  if (conflict) w.key("conflict"), write_record(w, *conflict);
  w.key("id"), w.string(c.record.id);
  w.key("operation_id"), w.string(c.operation_id);
  // An accepted purge is answered without a version: the device drops its tombstone, and
  // learns the service's one from the next pull like every other device.
  const bool confirmed_purge = accepted && version && version->purged_at;
  if (version && !confirmed_purge) w.key("prompt"), write_record(w, *version);
  w.end_object();
}

// Whether the service's record of the entry was written by one of the operations the change
// replaces: the device's own earlier change, whose answer it never got.
Result<bool> supersedes(RecordTransaction& txn, const Change& c, const ServerRecord& existing) {
  for (const auto& earlier : c.superseded)
    if (earlier == existing.last_operation) return true;
  for (const auto& earlier : c.superseded) {
    TRY_ASSIGN(std::optional<std::string> answer, txn.remembered_answer(c.record.id, earlier));
    if (!answer) continue;
    auto ack = parse_json(*answer);
    if (!ack || !ack->is_object()) continue;
    auto accepted = ack->find("accepted");
    auto revision = ack->find("accepted_revision");
    if (accepted != ack->end() && *accepted == true && revision != ack->end() &&
        json_int64(*revision) == existing.revision)
      return true;
  }
  return false;
}

bool in_trash(const Prompt& p) { return p.deleted_at && !p.purged_at; }

// Stores a version of an entry and keeps its trash time: set when it goes into the trash,
// kept while it stays there, cleared when it leaves.
Result<void> put_version(RecordTransaction& txn, const Prompt& p, const std::string& operation,
                         const std::optional<Prompt>& before, int64_t now) {
  TRY_VOID(txn.put(stored(p, operation)));
  if (!in_trash(p)) return txn.set_trashed_at(p.id, std::nullopt);
  if (before && in_trash(*before)) return ok();
  return txn.set_trashed_at(p.id, now);
}

// Whether an expiry of the entry, in the trash as `current`, comes too early by the
// service's clock. An entry trashed before the service kept trash times starts counting now.
Result<bool> expires_early(RecordTransaction& txn, const Prompt& current, int64_t now) {
  TRY_ASSIGN(std::optional<int64_t> since, txn.trashed_at(current.id));
  if (!since) {
    TRY_VOID(txn.set_trashed_at(current.id, now));
    since = now;
  }
  return now - *since <
         std::chrono::duration_cast<std::chrono::microseconds>(kTrashLifetime).count();
}

// Decides one change and writes its acknowledgement into `ack`.
Result<void> decide(RecordTransaction& txn, const Change& c, int64_t now, JsonWriter& ack) {
  TRY_ASSIGN(std::optional<ServerRecord> existing, txn.load(c.record.id));
  // A purge because the trash ran out on the device keeps the time it went there; one
  // without that time is taken as the user's purge.
  const bool trash_ran_out = c.expired && c.record.purged_at && c.record.deleted_at;
  if (!existing && trash_ran_out) {
    // The trash of an entry this service never held ran out on the device alone: stored, the
    // tombstone would purge the entry from a device whose trash still holds it (this service
    // went back to a copy older than the entry). That device gives the entry back instead.
    write_acknowledgement(ack, c, false, std::nullopt, std::nullopt);
    return ok();
  }
  if (!existing) {
    Prompt accepted = c.record;
    TRY_ASSIGN(accepted.revision, txn.next_revision());
    TRY_VOID(put_version(txn, accepted, c.operation_id, std::nullopt, now));
    write_acknowledgement(ack, c, true, accepted, std::nullopt);
    return ok();
  }
  if (existing->last_operation == c.operation_id) {
    // The same change again, too long ago to be remembered: the record still names it.
    write_acknowledgement(ack, c, true, decode(*existing), std::nullopt);
    return ok();
  }
  Prompt current = decode(*existing);
  if (current.purged_at && !c.record.purged_at) {
    // Deleted for good: no change brings the entry back, not even as a copy.
    write_acknowledgement(ack, c, false, current, std::nullopt);
    return ok();
  }
  if (c.expired && c.record.purged_at && in_trash(current)) {
    // A device's clock may run weeks ahead: the trash expires by this clock only.
    TRY_ASSIGN(bool early, expires_early(txn, current, now));
    if (early) {
      write_acknowledgement(ack, c, false, current, std::nullopt);
      return ok();
    }
  }
  // A base above the service's revision names a version the service no longer holds (it
  // went back to a backup, which raised its counter past every revision handed out): no
  // other change can have come since, so the change is made on what the service holds.
  bool based_on_current = existing->revision <= c.base_revision;
  if (!based_on_current) {
    TRY_ASSIGN(based_on_current, supersedes(txn, c, *existing));
  }
  if (based_on_current && trash_ran_out && !current.deleted_at && !current.purged_at) {
    // The entry is not in this service's trash (the trashing reaches it only now, with the
    // expiry, or it went back to a copy older than the trashing), so its 30 days there have
    // not begun: it goes into the trash from now.
    Prompt trashed = current;
    trashed.deleted_at = c.record.deleted_at;
    trashed.updated_at = *c.record.deleted_at;
    TRY_ASSIGN(trashed.revision, txn.next_revision());
    TRY_VOID(put_version(txn, trashed, "", current, now));
    write_acknowledgement(ack, c, false, trashed, std::nullopt);
    return ok();
  }
  if (based_on_current) {
    Prompt accepted = c.record;
    TRY_ASSIGN(accepted.revision, txn.next_revision());
    TRY_VOID(put_version(txn, accepted, c.operation_id, current, now));
    write_acknowledgement(ack, c, true, accepted, std::nullopt);
    return ok();
  }
  std::optional<Prompt> copy;
  if (!c.record.purged_at && !same_text(c.record, current)) {
    const std::string copy_id = conflict_copy_id(c.record.id, c.operation_id);
    TRY_ASSIGN(std::optional<ServerRecord> made, txn.load(copy_id));
    if (made) {
      copy = decode(*made);
    } else {
      copy = c.record;
      copy->id = copy_id;
      copy->conflict_of = c.record.id;
      TRY_ASSIGN(copy->revision, txn.next_revision());
      TRY_VOID(put_version(txn, *copy, "", std::nullopt, now));
    }
  }
  write_acknowledgement(ack, c, false, current, copy);
  return ok();
}

// Answers a change, as it was answered the first time when it came before.
Result<void> answer(RecordTransaction& txn, const Change& c, int64_t now, JsonWriter& acks) {
  TRY_ASSIGN(std::optional<std::string> before, txn.remembered_answer(c.record.id, c.operation_id));
  if (before) {
    acks.raw(*before);
    return ok();
  }
  std::string text;
  JsonWriter ack(text);
  TRY_VOID(decide(txn, c, now, ack));
  TRY_VOID(txn.remember(c.record.id, c.operation_id, text, now));
  acks.raw(text);
  return ok();
}

int64_t now_microseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Why the push's outcome is more than the account may keep, or "" when it is not. Only a
// measure the push grew can refuse it, so an account over a lowered quota can still shrink.
std::string over_quota(const Usage& before, const Usage& after, const Quota& quota,
                       Language language) {
  if (quota.max_records > 0 && after.records > quota.max_records && after.records > before.records)
    return service_text(ServiceText::RecordsQuotaFull, language,
                        {std::to_string(quota.max_records)});
  if (quota.max_bytes > 0 && after.bytes > quota.max_bytes && after.bytes > before.bytes)
    return service_text(ServiceText::BytesQuotaFull, language,
                        {std::to_string(quota.max_bytes / (1024 * 1024))});
  return {};
}

// A storage failure as the client hears it: a full disk is worth telling, the rest is not.
SyncAnswer storage_failure(const std::string& problem, Language language) {
  const bool full = problem == kStorageFullText;
  SyncAnswer failed = error_answer(
      503, full ? ServiceText::StorageFull : ServiceText::ServiceUnavailable, language);
  failed.problem = problem;
  return failed;
}

}  // namespace

SyncAnswer push_changes(Storage& storage, const std::string& account, std::string_view body,
                        const Quota& quota, Language language) {
  if (body.size() > kMaxPushBytes) return error_answer(413, ServiceText::PushTooLarge, language);
  if (quota.pushes_per_minute > 0) {
    // Counted in the database, so the limit holds however the pushes spread over processes.
    auto pushes = storage.count_attempt("push " + account, now_seconds(), 60);
    if (!pushes) return storage_failure(pushes.error(), language);
    if (*pushes > quota.pushes_per_minute)
      return error_answer(429, ServiceText::TooManyPushes, language);
  }
  auto parsed = parse_json(body);
  if (!parsed)
    return error_answer(400, service_text(ServiceText::PushUnreadable, language, {parsed.error()}));
  const Json& push = *parsed;
  if (!push.is_object()) return error_answer(400, ServiceText::PushNotObject, language);
  auto protocol = push.find("protocol");
  if (protocol == push.end() || json_int64(*protocol) != 2)
    return error_answer(400, ServiceText::ProtocolMismatch, language);
  auto changes = push.find("changes");
  if (changes == push.end() || !changes->is_array() || changes->empty())
    return error_answer(400, ServiceText::PushWithoutChanges, language);
  if (changes->size() > kMaxChangesPerPush)
    return error_answer(413, service_text(ServiceText::TooManyChanges, language,
                                          {std::to_string(kMaxChangesPerPush)}));

  // Every change is checked before any is applied: a refused push changes nothing.
  std::vector<Change> batch;
  for (size_t i = 0; i < changes->size(); ++i) {
    auto change = read_change((*changes)[i], i, language);
    if (!change) return error_answer(422, change.error());
    for (const auto& earlier : batch)
      if (earlier.record.id == change->record.id)
        return error_answer(422, ServiceText::EntryTwice, language);
    batch.push_back(std::move(change).value());
  }

  std::string out;
  std::string over;
  auto done = storage.in_record_transaction(account, [&](RecordTransaction& txn) -> Result<void> {
    out.clear();
    over.clear();
    const int64_t now = now_microseconds();
    TRY_ASSIGN(Usage before, txn.usage());
    JsonWriter w(out);
    w.begin_object();
    w.key("acknowledgements"), w.begin_array();
    for (const auto& c : batch) TRY_VOID(answer(txn, c, now, w));
    w.end_array();
    w.end_object();
    TRY_ASSIGN(Usage after, txn.usage());
    over = over_quota(before, after, quota, language);
    // Failing rolls the whole push back, its remembered answers too.
    if (!over.empty()) return fail(over);
    return txn.forget_operations(now - kRememberOperationsFor.count(), kMaxRememberedOperations);
  });
  if (!over.empty()) return error_answer(413, over);
  if (!done) return storage_failure(done.error(), language);
  return {200, out, {}};
}

Result<void> write_pull_answer(Storage& storage, const std::string& account,
                               const std::function<bool(std::string_view)>& write) {
  // The stored texts were written by the record writer; they go out as they are, a page of
  // them at a time, and each piece is handed on as soon as it is written.
  std::string chunk;
  JsonWriter w(chunk);
  w.begin_object();
  w.key("changes"), w.begin_array();
  if (!write(chunk)) return ok();
  std::string after;
  for (;;) {
    TRY_ASSIGN(auto page, storage.read_records(account, after, kPullPage));
    if (page.empty()) break;
    chunk.clear();
    for (const auto& r : page) w.raw(r.data);
    if (!write(chunk)) return ok();
    after = page.back().id;
    if (page.size() < kPullPage) break;
  }
  chunk.clear();
  w.end_array();
  w.key("protocol"), w.integer(2);
  w.end_object();
  write(chunk);
  return ok();
}

}  // namespace tessary::server
