#pragma once
// Writing whole files, with the operating system's error text on failure.

#include <filesystem>
#include <string_view>

#include "core/base/result.h"

namespace tessary {

// Creates or truncates `path` and writes `bytes`. A failure can leave a partial file.
Result<void> write_file_directly(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` to the sibling with the extension `tmp` (prompts.md -> prompts.tmp; a name
// without extension gets .tmp added), flushes it to the disk, then renames it over `path`,
// so a reader sees either the old file or the complete new one. After a failure the
// temporary file stays where it is.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tessary
