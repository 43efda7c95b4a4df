#pragma once
#include <cstddef>
#include <cstdint>

namespace tessary {

// Fills `out` with `n` bytes from the system's random source. Aborts the process when the
// source fails: nothing that needs unpredictable bytes can go on without them.
void fill_random(uint8_t* out, size_t n);

}  // namespace tessary
