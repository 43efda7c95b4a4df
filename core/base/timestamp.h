#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessary {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;
// Where "now" comes from; tests inject their own.
using Clock = std::function<TimePoint()>;

TimePoint system_now();

// UTC, exactly three fractional digits and Z: 2024-05-01T08:30:00.000Z (24 characters).
std::string format_timestamp(TimePoint t);

// The UTC date of t: 2024-05-01.
std::string format_date(TimePoint t);

// Reads RFC 3339: date, T/t or space, hh:mm:ss, optional fraction, Z/z or +hh:mm/-hh:mm.
// Anything else (including out-of-range fields) gives nullopt.
std::optional<TimePoint> parse_rfc3339(std::string_view text);

}  // namespace tessary
