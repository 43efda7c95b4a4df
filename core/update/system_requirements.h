#pragma once
// Whether the running system meets a release's minimum system version.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tessary {

class Platform;

// The build number in the output of `ver`: the largest run of ASCII digits that fits 64
// unsigned bits, or 0 when there is none.
uint64_t build_number_of(std::string_view ver_output);

// The `update-compatible` action. Only the running system's own minimum counts: on Windows a
// positive integer `windows` runs `cmd /C ver` and answers
// {"compatible":…,"current":…,"required":…} (a command interpreter that cannot be started
// fails with the system's text). Every other minimum, and every minimum on Linux (none is
// defined there), answers {"compatible":true} and starts nothing.
Result<std::string> check_update_compatible(Platform& platform, std::string_view payload);

}  // namespace tessary
