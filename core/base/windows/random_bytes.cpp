/*
 * Fills a buffer from the Windows system random generator, chunk by chunk; any failure aborts, so
 * callers never see unfilled bytes.
 */
#include "core/base/random_bytes.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>

namespace tessary {

void fill_random(uint8_t* out, size_t n) {
  while (n > 0) {
    const ULONG chunk = static_cast<ULONG>(n > 0x10000000 ? 0x10000000 : n);
    if (::BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) std::abort();
    out += chunk;
    n -= chunk;
  }
}

}  // namespace tessary
