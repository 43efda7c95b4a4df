/*
 * Passes straight through to std::filesystem, whose call takes the target first and the link
 * second.
 */
#include "tests/support/links.h"

namespace tessary::testing {

void make_directory_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::filesystem::create_directory_symlink(target, link);
}

}  // namespace tessary::testing
