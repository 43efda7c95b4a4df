/*
 * Loops over getrandom because one call may deliver fewer bytes than asked; a call interrupted by
 * a signal is repeated.
 */
#include "core/base/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace tessary {

void fill_random(uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    got += static_cast<size_t>(r);
  }
}

}  // namespace tessary
