/*
 * Checks the form of new_uuid() and that two calls in a row differ.
 */
#include "core/base/uuid.h"

#include <gtest/gtest.h>

#include <cctype>

namespace tessary {
namespace {

TEST(Uuid, IsVersionFourLowerCaseAndFresh) {
  std::string a = new_uuid(), b = new_uuid();
  ASSERT_EQ(a.size(), 36u);
  EXPECT_NE(a, b);
  for (size_t i = 0; i < a.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(a[i], '-');
    else
      EXPECT_TRUE(std::isxdigit(a[i]) && !std::isupper(a[i])) << a;
  }
  EXPECT_EQ(a[14], '4');
  // The top two bits of this digit are the variant, binary 10, which leaves only 8, 9, a and b.
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos) << a;
}

}  // namespace
}  // namespace tessary
