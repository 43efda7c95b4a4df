/*
 * Multiplies the free blocks statvfs reports by the fragment size, counting blocks reserved for
 * root only when running as root.
 */
#include "core/platform/disk_space.h"

#include <sys/statvfs.h>
#include <unistd.h>

namespace tessary {

std::optional<uint64_t> free_bytes(const std::filesystem::path& dir) {
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) != 0) return std::nullopt;
  const unsigned long long blocks = ::geteuid() == 0 ? st.f_bfree : st.f_bavail;
  return static_cast<uint64_t>(blocks) * st.f_frsize;
}

}  // namespace tessary
