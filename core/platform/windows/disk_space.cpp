/*
 * Asks Windows how many bytes the calling user may still write, quotas included; nullopt when the
 * query fails.
 */
#include "core/platform/disk_space.h"

#include <windows.h>

namespace tessary {

std::optional<uint64_t> free_bytes(const std::filesystem::path& dir) {
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(dir.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return static_cast<uint64_t>(available.QuadPart);
}

}  // namespace tessary
