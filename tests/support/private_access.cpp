/*
 * Judges access by the permission bits alone and swaps the process-wide umask for a scope.
 */
#include "tests/support/private_access.h"

#include <sys/stat.h>

#include <cstdio>

namespace tessary::testing {

ScopedUmask::ScopedUmask(unsigned mask) : previous_(::umask(static_cast<mode_t>(mask))) {}
ScopedUmask::~ScopedUmask() { ::umask(static_cast<mode_t>(previous_)); }

std::string open_to_others(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "cannot stat " + path.string();
  const unsigned mode = st.st_mode & 0777;
  // The match is exact: a folder at 0755 answers "mode 755", and a file at 0400 is reported too.
  const unsigned expected = S_ISDIR(st.st_mode) ? 0700 : 0600;
  if (mode == expected) return {};
  char text[16];
  std::snprintf(text, sizeof text, "mode %03o", mode);
  return text;
}

}  // namespace tessary::testing
