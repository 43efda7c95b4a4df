/*
 * Creates the directory link with the Win32 call and turns a failure into a filesystem_error
 * carrying the system's code.
 */
#include "tests/support/links.h"

#include <windows.h>

#include <system_error>

namespace tessary::testing {

void make_directory_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  // The link comes first here, the reverse of this function's order. The second flag lets accounts
  // without the privilege create links in developer mode.
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY |
                                 SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    throw std::filesystem::filesystem_error(
        "cannot create directory link", target, link,
        std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
}

}  // namespace tessary::testing
