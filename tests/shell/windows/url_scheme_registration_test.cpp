// Against the registry of the Wine prefix the tests run in (a throwaway one).
#include "shell/windows/url_scheme_registration.h"

#include <windows.h>
#include <gtest/gtest.h>

namespace tessary::windows {
namespace {

const std::wstring kScheme = L"tessary-test-link";

TEST(UrlSchemeRegistration, WritesTheUsersKeysOnceAndRemovesThem) {
  // Clears what an interrupted earlier run may have left, so that the first registration really
  // has something to write.
  ASSERT_TRUE(unregister_url_scheme(kScheme));
  EXPECT_EQ(registered_url_command(kScheme), L"");
  const std::filesystem::path program = L"C:\\Users\\周\\AppData\\Local\\Programs\\Tessary\\Tessary.exe";

  auto first = register_url_scheme(kScheme, L"Tessary", program);
  // The outer result tells whether the call succeeded, the inner bool whether it changed the
  // registry.
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(*first);
  EXPECT_EQ(registered_url_command(kScheme),
            L"\"C:\\Users\\周\\AppData\\Local\\Programs\\Tessary\\Tessary.exe\" \"%1\"");
  DWORD size = 0;
  // Windows takes a class key for a URL scheme only if it has this value. No buffer is passed, so
  // just its presence and string type are checked.
  EXPECT_EQ(::RegGetValueW(HKEY_CURRENT_USER, (L"Software\\Classes\\" + kScheme).c_str(),
                           L"URL Protocol", RRF_RT_REG_SZ, nullptr, nullptr, &size),
            ERROR_SUCCESS);

  auto again = register_url_scheme(kScheme, L"Tessary", program);  // nothing to change
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  // Another program path has to rewrite the stored command.
  auto moved = register_url_scheme(kScheme, L"Tessary", L"D:\\Tessary\\Tessary.exe");
  ASSERT_TRUE(moved);
  EXPECT_TRUE(*moved);
  EXPECT_EQ(registered_url_command(kScheme), L"\"D:\\Tessary\\Tessary.exe\" \"%1\"");

  ASSERT_TRUE(unregister_url_scheme(kScheme));
  EXPECT_EQ(registered_url_command(kScheme), L"");
  EXPECT_TRUE(unregister_url_scheme(kScheme));  // already gone
}

}  // namespace
}  // namespace tessary::windows
