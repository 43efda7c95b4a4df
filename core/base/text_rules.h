#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace tessary {

// Length in UTF-16 code units of valid UTF-8 text: characters outside the Basic
// Multilingual Plane count 2, every other character 1.
size_t utf16_length(std::string_view utf8);

// True when every character is Unicode White_Space (the empty text counts as blank).
bool is_blank(std::string_view utf8);

// `utf8` unchanged when it has at most `limit` code points (limit >= 1); otherwise its first
// limit - 1 code points and "…", so the result has exactly `limit`. A cut falls only before
// a lead byte, never inside a multi-byte sequence.
std::string cut_to_code_points(std::string_view utf8, size_t limit);

}  // namespace tessary
