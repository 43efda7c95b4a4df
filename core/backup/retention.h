#pragma once
#include <cstddef>
#include <filesystem>

#include "core/base/result.h"

namespace tessary {

inline constexpr size_t kBackupsKept = 30;

// Keeps the `keep` directories of `owner_dir` whose names sort last (byte order) and
// deletes the others with their content, first name first. Every directory counts, also
// one this program did not make, and a link to a directory counts as one; files are never
// touched. Deleting a link removes the link alone, never what it points to. The first
// failure ends the pass with its error; folders not yet reached stay for the next pass.
Result<void> apply_retention(const std::filesystem::path& owner_dir, size_t keep = kBackupsKept);

}  // namespace tessary
