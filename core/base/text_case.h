#pragma once
// Case-insensitive matching without ICU: Unicode's simple lower-case mapping (one code
// point to one code point), so that "ÄB" and "äb" match, over UTF-8 text. Bytes that are
// no well-formed UTF-8 stay as they are.

#include <string>
#include <string_view>

namespace tessary {

std::string lower_case(std::string_view text);
void append_lower_case(std::string& out, std::string_view text);

}  // namespace tessary
