#pragma once
// The snapshot: the nine-member JSON object the page renders.

#include <string>
#include <vector>

#include "core/base/json_writer.h"
#include "core/base/result.h"
#include "core/store/vault_store.h"

namespace tessary {

class AppState;

// One element of the snapshot's `entries`: the record plus `operation_id` and
// `base_revision`, keys in ascending byte order. A sync change also carries `purged`.
void write_stored_entry(JsonWriter& w, const StoredEntry& e, bool with_purged_flag = false);

// Builds the snapshot under one hold of the store lock. It purges expired trash and may
// write the daily backup, but never emits an event or changes the status.
Result<std::string> build_snapshot(AppState& app);

}  // namespace tessary
