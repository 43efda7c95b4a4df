/*
 * Checks, by a table of ids and expected times, that the digits after the last _TIME are read as
 * an unsigned 32-bit number, and that missing, malformed or overflowing digits give 0.
 */
#include "shell/linux/x11_activation.h"

#include <gtest/gtest.h>

namespace tessary::testing {
namespace {

TEST(StartupIdTime, ReadsTheTimeAtTheEndOfTheId) {
  struct Case {
    const char* id;
    uint32_t time;
  } cases[] = {
      {"gnome-shell-1234-host-tessary-0_TIME56789", 56789},
      {"_TIME1", 1},
      {"a_TIME7_TIME8", 8},  // the last one counts
      {"_TIME4294967295", 4294967295u},
      {"", 0},
      {"no-time-here", 0},
      {"x_TIME", 0},
      {"x_TIME12ab", 0},
      {"x_TIME-5", 0},
      {"x_TIME4294967296", 0},  // beyond the server's 32 bits
  };
  for (const auto& c : cases) EXPECT_EQ(startup_id_time(c.id), c.time) << c.id;
}

}  // namespace
}  // namespace tessary::testing
