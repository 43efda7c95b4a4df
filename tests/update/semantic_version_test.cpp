/*
 * Checks that valid version texts parse and rank correctly in both directions, and that malformed
 * ones give no value.
 */
#include "core/update/semantic_version.h"

#include <gtest/gtest.h>

namespace tessary {
namespace {

TEST(SemanticVersion, OrdersByPrecedence) {
  // Each version ranks strictly above the one before it.
  const char* ascending[] = {"0.1.9",       "0.2.0-alpha", "0.2.0-alpha.1", "0.2.0-alpha.beta",
                             "0.2.0-beta",  "0.2.0-beta.2", "0.2.0-beta.11", "0.2.0-rc.1",
                             "0.2.0",       "0.2.1",        "0.10.0",        "1.0.0"};
  // Twelve versions make eleven neighbouring pairs. Numbers compare by value, not as text: beta.2
  // comes before beta.11, and 0.2.1 before 0.10.0.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_semantic_version(ascending[i]), b = parse_semantic_version(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " / " << ascending[i + 1];
    EXPECT_LT(compare_versions(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare_versions(*b, *a), 0);
  }
  // A leading v is accepted and build metadata does not affect the order.
  EXPECT_EQ(compare_versions(*parse_semantic_version("v0.2.0+build.5"),
                             *parse_semantic_version("0.2.0")),
            0);
}

TEST(SemanticVersion, RefusesMalformedText) {
  // The last text is well formed, but its major number does not fit in 64 bits.
  for (const char* s : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01",
                        "1.2.3+", "1.2.3-a..b", " 1.2.3", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_semantic_version(s)) << s;
}

}  // namespace
}  // namespace tessary
