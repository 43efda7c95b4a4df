#pragma once
// How long a record's texts may be, counted in UTF-16 code units as the page counts them.
// The page receives these numbers from the core (page_rules_json) and keeps no copy.

#include <cstddef>

namespace tessary {

inline constexpr size_t kMaxTitleLength = 200;
inline constexpr size_t kMaxBodyLength = 50000;
inline constexpr size_t kMaxTagCount = 20;
inline constexpr size_t kMaxTagLength = 50;

}  // namespace tessary
