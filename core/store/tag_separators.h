#pragma once
// Where tags are typed as one text, these characters separate them, so none of them may
// appear inside a tag (nor may a line break). The page receives them from the core.

#include <array>
#include <string_view>

namespace tessary {

inline constexpr std::array<std::string_view, 3> kTagSeparators = {",", "\xEF\xBC\x8C" /* ， */,
                                                                   "\xE3\x80\x81" /* 、 */};

}  // namespace tessary
