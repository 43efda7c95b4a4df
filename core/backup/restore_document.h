#pragma once
// restore.json: the machine-readable copy in every backup folder, which `import` reads
// back. Pretty-printed so a person can read it too: two-space indentation, ": " between
// key and value, keys in alphabetical order at every level, non-ASCII text as is, no
// newline after the final brace.

#include <string>
#include <string_view>
#include <vector>

#include "core/store/vault_store.h"

namespace tessary {

inline constexpr const char* kBackupFormat = "mirabo-vault";
inline constexpr int kBackupVersion = 1;

// The document for the live (non-purged) records of `rows`, in the order given.
std::string write_restore_document(const std::vector<StoredEntry>& rows,
                                   std::string_view created_at);

}  // namespace tessary
