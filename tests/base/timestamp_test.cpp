/*
 * Checks both directions of the timestamp code: writing a time point as UTC text with
 * milliseconds, and reading RFC 3339 text back into a time point. The reader accepts more forms
 * than the writer produces, but refuses incomplete or impossible dates.
 */
#include "core/base/timestamp.h"

#include <gtest/gtest.h>

namespace tessary {
namespace {

TEST(Timestamp, WritesMillisecondsAndZ) {
  using namespace std::chrono;
  // The nanoseconds 123456789 come out as .123; the digits after the third are not written.
  TimePoint t = sys_days{2024y / May / 1} + 8h + 30min + 5s + 123456789ns;
  EXPECT_EQ(format_timestamp(t), "2024-05-01T08:30:05.123Z");
  EXPECT_EQ(format_timestamp(sys_days{1999y / December / 31}), "1999-12-31T00:00:00.000Z");
  EXPECT_EQ(format_date(t), "2024-05-01");
  // The width is fixed: ten characters of date, "T", twelve of time and "Z" make 24.
  EXPECT_EQ(format_timestamp(system_now()).size(), 24u);
}

TEST(Timestamp, ReadsRfc3339Variants) {
  using namespace std::chrono;
  // Offsets are taken off to reach UTC: 16:30 at +08:00 and 03:00 at -05:30 are both 08:30.
  const TimePoint base = sys_days{2024y / May / 1} + 8h + 30min;
  struct Case {
    const char* text;
    TimePoint expected;
  } cases[] = {
      {"2024-05-01T08:30:00Z", base},
      {"2024-05-01t08:30:00z", base},
      {"2024-05-01 08:30:00.000Z", base},
      {"2024-05-01T08:30:00.5Z", base + 500ms},
      {"2024-05-01T08:30:00.123456789Z", base + 123456789ns},
      {"2024-05-01T16:30:00+08:00", base},
      {"2024-05-01T03:00:00-05:30", base},
      {"2024-05-01T08:30:00.250+00:00", base + 250ms},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.text);
    // Stops the test here on a failed parse, since the next line dereferences the result.
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(*t, c.expected) << c.text;
  }
  // Each text breaks one rule, such as a missing zone, a month 13, 29 February in a common year, a
  // point without digits or a trailing space.
  const char* invalid[] = {"",
                           "yesterday",
                           "2024-05-01",
                           "2024-05-01T08:30Z",
                           "2024-05-01T08:30:00",
                           "2024-05-01X08:30:00Z",
                           "2024-13-01T08:30:00Z",
                           "2023-02-29T08:30:00Z",
                           "2024-05-01T24:00:00Z",
                           "2024-05-01T08:30:00.Z",
                           "2024-05-01T08:30:00+0800",
                           "2024-05-01T08:30:00Z ",
                           "2024-5-01T08:30:00Z"};
  for (const char* s : invalid) EXPECT_FALSE(parse_rfc3339(s)) << s;
}

}  // namespace
}  // namespace tessary
