#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

namespace tessary {

// The bytes the current user may still write on the file system of `dir`; nullopt when
// the system cannot say.
std::optional<uint64_t> free_bytes(const std::filesystem::path& dir);

}  // namespace tessary
