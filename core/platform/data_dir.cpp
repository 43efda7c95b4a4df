/*
 * Builds the path from environment variables, counting empty ones as unset; without HOME it is
 * relative to the working directory.
 */
#include "core/platform/data_dir.h"

#include <cstdlib>

namespace tessary {

std::filesystem::path default_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return std::filesystem::path(xdg) / "Tessary";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / ".local" / "share" / "Tessary";
}

}  // namespace tessary
