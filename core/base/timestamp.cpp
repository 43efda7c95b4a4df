/*
 * Converts between nanosecond UTC time points and text with the calendar types of std::chrono.
 * Formatting rounds down and splits the time into a day and the rest of that day. Parsing walks
 * the text from left to right, checks each field, and builds the time point at the end, once no
 * character is left unread.
 */
#include "core/base/timestamp.h"

#include <cstdio>

namespace tessary {

using namespace std::chrono;

TimePoint system_now() { return time_point_cast<nanoseconds>(system_clock::now()); }

std::string format_timestamp(TimePoint t) {
  // floor, unlike a cast, also rounds down before 1970: one millisecond before the epoch gives
  // 1969-12-31T23:59:59.999Z, not a negative time of day.
  auto ms = floor<milliseconds>(t);
  auto day = floor<days>(ms);
  year_month_day ymd{day};
  hh_mm_ss<milliseconds> hms{ms - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02lld.%03lldZ", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), long(hms.hours().count()),
                long(hms.minutes().count()), (long long)hms.seconds().count(),
                (long long)hms.subseconds().count());
  return buf;
}

std::string format_date(TimePoint t) {
  year_month_day ymd{floor<days>(t)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()));
  return buf;
}

namespace {
// Reads exactly n decimal digits at s[pos].
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}
}  // namespace

std::optional<TimePoint> parse_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  // The length check covers the fixed positions up to s[18], which are partly indexed without
  // digits' own bounds check.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) ||
      s[7] != '-' || !digits(s, 8, 2, d))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
      !digits(s, 17, 2, se))
    return std::nullopt;
  year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  // ymd.ok() refuses dates such as 2023-02-30. Second 60 is let through for leap seconds and runs
  // into the next minute.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;

  size_t pos = 19;
  long long frac_ns = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    long long scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // For .25 this adds 200000000 and 50000000; after nine digits scale is 0, so further digits
      // are read but add nothing.
      frac_ns += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  int offset_min = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset_min = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  TimePoint t = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} + nanoseconds{frac_ns};
  // The offset is local time minus UTC, so 10:30+02:00 takes off 120 minutes and gives 08:30 UTC.
  return t - minutes{offset_min};
}

}  // namespace tessary
