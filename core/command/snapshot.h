#pragma once
// The snapshot: the nine-member JSON object the page renders.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json_writer.h"
#include "core/base/result.h"
#include "core/command/entry_texts.h"
#include "core/command/vault_call.h"
#include "core/store/vault_store.h"

namespace tessary {

class AppState;
class UpkeepAlongside;

// Builds the snapshot under one hold of the store lock. It only reads: the actions that
// answer a snapshot run the maintenance step (maintenance.h) first. Entries unchanged
// since the last snapshot are not read again (AppState::entry_texts), except for
// AppState::one_call, which has no later snapshot to spare the reads for (write_snapshot).
// Whoever shows the status and the warnings in either language reads them as codes with
// their texts in both (a window); everyone else reads the Chinese texts. `upkeep`, for
// AppState::one_call only, is the maintenance step left to run on the snapshot's read of
// the rows (begin_maintenance).
enum class SnapshotForm { Texts, Codes };
Result<std::string> build_snapshot(AppState& app, SnapshotForm form = SnapshotForm::Texts,
                                   UpkeepAlongside* upkeep = nullptr);

// The snapshot handed to `out` in pieces as it is built: each entry is written from its
// row as the row is read, and nothing is kept (not even in AppState::entry_texts), so the
// snapshot is never held whole. Everything but the rows is read before the first piece:
// only a failing read of a row, or `out` failing, leaves the pieces handed on incomplete;
// but the warning of `upkeep`'s backup check, which runs after the last row.
Result<void> write_snapshot(AppState& app, SnapshotForm form, const AnswerSink& out,
                            UpkeepAlongside* upkeep = nullptr);

// The snapshot's members but `entries` as one object, in key order, into `w`;
// `after_backup_dir` writes the members that sort between "backup_dir" and "guest_count"
// (the snapshot's data folder and entries, the overview's counts and data folder). The
// caller holds the store lock.
struct StateFacts {
  const std::string& owner;
  int64_t guest_count;
  const std::vector<DamagedRow>& damaged;  // named in the warnings
};
Result<void> write_state_members(AppState& app, VaultStore& store, const StateFacts& facts,
                                 SnapshotForm form, JsonWriter& w,
                                 const std::function<void(JsonWriter&)>& after_backup_dir);

}  // namespace tessary
