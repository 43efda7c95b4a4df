#pragma once
#include <filesystem>

namespace tessary {

// Whether the current user may write to the file or folder `path`.
bool may_write(const std::filesystem::path& path);

}  // namespace tessary
