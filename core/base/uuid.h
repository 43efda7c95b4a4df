#pragma once
#include <string>

namespace tessary {

// A random version-4 UUID from the system's random source, as 36 lower-case
// hexadecimal characters with hyphens (8-4-4-4-12).
std::string new_uuid();

}  // namespace tessary
