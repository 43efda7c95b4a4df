#pragma once
// One sync run of the signed-in account, from the status "syncing" to "synced" or the
// failure: the push cycles, then the pull, each database step under the store lock.

#include <string>

#include "core/base/result.h"

namespace tessary {

class AppState;

// The meta key of the time (RFC 3339) the owner's last sync run succeeded on this device.
inline std::string synced_at_key(const std::string& owner) { return "synced-at:" + owner; }

// One sync run for the signed-in account, then the maintenance step; the failure also
// becomes the status. A guest vault only gets the status "local". Holds sync_gate for the
// whole run; the store lock only for the database steps, never across a request.
Result<void> sync_and_maintain(AppState& app);

// The `sync` action: the run above, answering the snapshot after it.
Result<std::string> run_sync(AppState& app);

}  // namespace tessary
