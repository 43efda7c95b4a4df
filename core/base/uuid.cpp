/*
 * Turns 16 random bytes into a UUID string, fixing the version and variant bits before the hex
 * digits are written.
 */
#include "core/base/uuid.h"

#include <cstdint>

#include "core/base/random_bytes.h"

namespace tessary {

std::string new_uuid() {
  uint8_t b[16];
  fill_random(b, sizeof b);
  // A random 0xb7 becomes 0x47: the low four bits stay random.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static const char* hex = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(hex[b[i] >> 4]);
    s.push_back(hex[b[i] & 0x0f]);
  }
  return s;
}

}  // namespace tessary
