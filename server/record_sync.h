#pragma once
// The sync endpoint's two halves over a Storage: a push of up to five changes, decided
// change by change in one transaction, and the pull of the account's records.
//
// A change is accepted when its base revision is the service's revision of the entry, or
// when the service does not have the entry yet. Otherwise it is rejected with the service's
// version and, unless it deletes the entry for good or says what the service already holds,
// a conflict copy: the change under a new id with `conflict_of` naming the entry, stored
// like any other record so that every device gets it. Repeating a push (its answer was
// lost) answers the same again and makes no second copy: the service remembers the answer
// to every operation for a while. A purged entry is never brought back.
//
// A change naming the device's own earlier operations (`superseded_operations`) counts as
// based on the service's revision when one of them wrote it: the device edited again after
// its push's answer was lost, and its own text is no conflict.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/user_texts.h"
#include "server/storage.h"

namespace tessary::server {

inline constexpr size_t kMaxChangesPerPush = 5;
inline constexpr size_t kMaxPushBytes = 4 * 1024 * 1024;
// How long, and how many per account, answers to applied operations are remembered.
inline constexpr std::chrono::microseconds kRememberOperationsFor = std::chrono::hours(24 * 30);
inline constexpr size_t kMaxRememberedOperations = 10000;

// What one account may keep and how often it may push; 0 lifts a limit. Tombstones count
// only by their bytes. An account over a limit (lowered since) may still push changes that
// do not grow what is over it, such as purges.
struct Quota {
  int64_t max_records = 50000;
  int64_t max_bytes = int64_t{256} * 1024 * 1024;  // of record data texts
  // A push carries a handful of changes: 1,200 a minute lets a first sync of 10,000 entries
  // through in under two minutes while one account cannot flood the disk.
  int64_t pushes_per_minute = 1200;
};

struct SyncAnswer {
  int status = 200;
  std::string body;     // JSON
  std::string problem;  // for the log: what went wrong inside the service, if anything
};

// Handles a push body for the account. A push that would take the account over its records
// or bytes quota is refused whole (413), one over its pushes per minute too (429); both
// store nothing. Error texts are in `language`.
SyncAnswer push_changes(Storage& storage, const std::string& account, std::string_view body,
                        const Quota& quota, Language language = Language::Chinese);

// Writes the pull answer, {"changes":[…],"protocol":2}, in pieces through `write`, reading
// the records a page at a time. Stops early when `write` answers false (the client left).
Result<void> write_pull_answer(Storage& storage, const std::string& account,
                               const std::function<bool(std::string_view)>& write);

}  // namespace tessary::server
