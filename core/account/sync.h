#pragma once
// The sync run: push the outbox to the service five changes at a time, apply each
// acknowledgement, then pull the service's records and keep every one that does not collide
// with a local pending change.
//
// The rule everything here keeps: a pending row leaves the outbox only through an
// acknowledgement that names its current operation id, and the service's data never
// overwrites a pending row.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_strict.h"
#include "core/base/result.h"
#include "core/store/vault_store.h"

namespace tessary {

// Where pushes and pulls go.
inline constexpr const char* kSyncPath = "/api/prompts/sync";

inline constexpr int kChangesPerPush = 5;
// The bound on a pull answer: the whole library in one body. 100,000 entries of about
// 1 KB each come to some 120 MB of JSON; 256 MiB leaves room for twice that.
inline constexpr size_t kMaxPullBodyBytes = size_t{256} << 20;

// Stores a record from the service unless the local row is pending or has a higher revision.
Result<void> apply_remote(VaultStore& store, const std::string& owner, const Prompt& record);

// The push request body for an outbox batch: {"changes":[...],"protocol":2}, each change
// the row's record plus operation_id, base_revision and purged, members in byte order.
// `superseded[i]` lists operations sent earlier for batch[i] whose answers never came;
// when any differs from the change's own, the change names them (superseded_operations),
// so the service takes the change as made on top of what they wrote. A tombstone whose
// `deleted_at` differs from its `purged_at` (the trash ran out) carries "expired":true.
std::string push_request_body(const std::vector<StoredEntry>& batch,
                              const std::vector<std::vector<std::string>>& superseded = {});

// After a pull (the service's whole set of records): the rows this device holds as
// accepted (no pending change, a revision) that the service lacks or holds at a lower
// revision. The service went back in time (a power cut, a restored backup): each such row
// is pending again, based on what the service holds now, so the next push gives it back.
// Answers how many.
Result<int> requeue_lost_records(VaultStore& store, const std::string& owner,
                                 const std::vector<Prompt>& pulled);

// Applies the acknowledgements of a push answer in order. The first failing one ends the
// pass with its text; the ones before it stay applied.
Result<void> apply_push_answer(VaultStore& store, const std::string& owner, const Json& answer);

// The most of a service's own error text the program shows, in code points: the status line
// has room for a sentence, not for whatever a broken or hostile service sends.
inline constexpr size_t kShownServiceTextLimit = 200;

// The failure of a push answered with a status outside 200-299; nullopt for 2xx. 401 means
// the session ended; an `error` text is the service's reason (a refused quota among them:
// 413 for too many records or bytes, 429 for too many pushes), shown cut to
// kShownServiceTextLimit. Without a text, 413 and 429 name their status, anything else
// reads as the service being unavailable. `answer` is null when the body was not JSON.
std::optional<Error> push_failure(long status, const Json& answer);

// Reads the body of a pull answered 2xx: `protocol` must be the integer 2, and `changes`
// a list of records. Read as a stream (pull_answer.cpp): the answer is never held as a DOM.
Result<std::vector<Prompt>> read_pull_answer(std::string_view body);

// Decodes a record the service sent; one beyond the length limits is refused with
// ErrorCode::RemoteRecordTooLong.
Result<Prompt> read_remote_record(std::string_view json);

}  // namespace tessary
