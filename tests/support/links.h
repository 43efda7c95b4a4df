#pragma once
#include <filesystem>

namespace tessary::testing {

// A symbolic link `link` to the folder `target`; throws when the system refuses. (GCC 12's
// MinGW library has no std::filesystem::create_directory_symlink.)
void make_directory_link(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace tessary::testing
