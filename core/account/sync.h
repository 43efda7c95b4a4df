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

inline constexpr const char* kSignInToSyncText = "请重新登录以继续同步；本地内容仍可使用。";
inline constexpr const char* kAccountSwitchedText = "账号已切换";
inline constexpr const char* kBadAcknowledgementText = "无效同步确认";
inline constexpr const char* kBadAcknowledgedOperationText = "无效同步操作";
inline constexpr const char* kSessionExpiredText = "登录已过期，请重新登录。本地修改已保留。";
inline constexpr const char* kProtocolMismatchText =
    "同步协议不兼容，请更新应用；本地查看和导出仍可用。";
inline constexpr const char* kStillPendingText = "仍有本地修改等待同步";
inline constexpr const char* kRemoteRecordTooLongText =
    "服务器发来的条目超出标题、正文或标签的长度限制，同步已停止；本地内容未被改动。";
inline constexpr const char* kSyncTimedOutText = "同步超时，已停止；本地修改已保留。";
inline constexpr const char* kSyncCancelledText = "同步已取消；本地修改已保留。";

// Where pushes and pulls go.
inline constexpr const char* kSyncPath = "/api/prompts/sync";

inline constexpr int kChangesPerPush = 5;
inline constexpr int kMaxPushesPerRun = 200;
// The bound on a pull answer: the whole library in one body. 100,000 entries of about
// 1 KB each come to some 120 MB of JSON; 256 MiB leaves room for twice that.
inline constexpr size_t kMaxPullBodyBytes = size_t{256} << 20;

// Stores a record from the service unless the local row is pending or has a higher revision.
Result<void> apply_remote(VaultStore& store, const std::string& owner, const Prompt& record);

// The push request body for an outbox batch: {"changes":[...],"protocol":2}, each change
// the row's record plus operation_id, base_revision and purged, members in byte order.
std::string push_request_body(const std::vector<StoredEntry>& batch);

// Applies the acknowledgements of a push answer in order. The first failing one ends the
// pass with its text; the ones before it stay applied.
Result<void> apply_push_answer(VaultStore& store, const std::string& owner, const Json& answer);

// The failure text for a push answered with a status outside 200-299; nullopt for 2xx.
std::optional<std::string> push_failure(long status, const Json& answer);

// Reads the body of a pull answered 2xx: `protocol` must be the integer 2, and `changes`
// a list of records. Read as a stream (pull_answer.cpp): the answer is never held as a DOM.
Result<std::vector<Prompt>> read_pull_answer(std::string_view body);

// Decodes a record the service sent; one beyond the length limits is refused with
// kRemoteRecordTooLongText.
Result<Prompt> read_remote_record(std::string_view json);

}  // namespace tessary
