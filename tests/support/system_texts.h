#pragma once
// The operating system's own words for the failures tests provoke, as the core passes
// them on: strerror's on POSIX, FormatMessage's on Windows.
#include <string>

namespace tessary::testing {

std::string no_such_file_text();      // ENOENT; ERROR_PATH_NOT_FOUND
std::string not_a_directory_text();   // ENOTDIR; ERROR_DIRECTORY
std::string is_a_directory_text();    // EISDIR; ERROR_ACCESS_DENIED (a folder opened as a file)

}  // namespace tessary::testing
