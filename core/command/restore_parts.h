#pragma once
// Restoring a backup of any size: a library may hold more entries than one `import` call
// accepts (the bound keeps the store lock short), so a larger backup goes in parts of at
// most 10,000 records, each its own call and transaction. Every record is checked before
// the first part is sent, so a backup the import would refuse adds nothing.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tessary {

class AppState;

// Called after each part with the records sent so far and the total.
using RestoreProgress = std::function<void(size_t sent, size_t total)>;

// Restores `payload` (a restore.json text) through vault(app, "import", ...). A payload of
// at most 10,000 records is passed on unchanged. Answers the `import` result, {"count":N}
// with the sum over the parts. A failure after some parts names how many were restored.
Result<std::string> restore_in_parts(AppState& app, std::string_view payload,
                                     const RestoreProgress& progress = {});

// Where the desktop's file chooser for a restore starts: the current owner's backups, else
// the backups folder, else nothing (the chooser's own default). The folders sit in the
// hidden data folder, where nobody would look for them.
std::optional<std::filesystem::path> restore_chooser_folder(AppState& app);

}  // namespace tessary
