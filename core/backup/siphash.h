#pragma once
#include <cstdint>
#include <string_view>

namespace tessary {

// SipHash-1-3 (one compression round, three finalisation rounds) of `bytes` under the
// 128-bit key (k0, k1), both halves read little-endian.
uint64_t siphash13(std::string_view bytes, uint64_t k0 = 0, uint64_t k1 = 0);

}  // namespace tessary
