#pragma once
#include <cstddef>
#include <string_view>

namespace tessary {

// Length in UTF-16 code units of valid UTF-8 text: characters outside the Basic
// Multilingual Plane count 2, every other character 1.
size_t utf16_length(std::string_view utf8);

// True when every character is Unicode White_Space (the empty text counts as blank).
bool is_blank(std::string_view utf8);

}  // namespace tessary
