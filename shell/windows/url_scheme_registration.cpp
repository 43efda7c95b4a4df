/*
 * Reads, writes and deletes the current user's registry keys that tie a URL scheme to a program.
 * Registering compares the stored open command with the one it would write and stops when they
 * match, so that command doubles as the mark of a finished registration. Failed writes and
 * deletions come back as errors, while a failed read counts as no command.
 */
#include "shell/windows/url_scheme_registration.h"

#include <windows.h>

#include "core/platform/windows/win_text.h"

namespace tessary::windows {

namespace {

std::wstring classes_key(const std::wstring& scheme) { return L"Software\\Classes\\" + scheme; }

Result<void> set_value(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  // A null name sets the key's default value. The size is in bytes with the terminating null:
  // "abc" takes (3 + 1) * 2 = 8.
  const LSTATUS rc = ::RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, REG_SZ, value.c_str(),
                                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS) return win_error(static_cast<DWORD>(rc));
  return ok();
}

}  // namespace

std::wstring url_open_command(const std::filesystem::path& program) {
  // The quotes keep a path with spaces in one piece; Windows puts the link in place of %1.
  return L"\"" + program.wstring() + L"\" \"%1\"";
}

std::wstring registered_url_command(const std::wstring& scheme) {
  const std::wstring key = classes_key(scheme) + L"\\shell\\open\\command";
  DWORD size = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr,
                     &size) != ERROR_SUCCESS)
    return {};
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr,
                     value.data(), &size) != ERROR_SUCCESS)
    return {};
  // The size counts bytes and includes the terminating null, which must go or the comparison with
  // a fresh command would never match.
  value.resize(size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return value;
}

Result<bool> register_url_scheme(const std::wstring& scheme, const std::wstring& description,
                                 const std::filesystem::path& program) {
  const std::wstring command = url_open_command(program);
  if (registered_url_command(scheme) == command) return false;
  const std::wstring key = classes_key(scheme);
  // A failure part-way leaves the earlier values written, but the command still differs, so the
  // next call writes them all again.
  TRY_VOID(set_value(key, nullptr, L"URL:" + description));
  TRY_VOID(set_value(key, L"URL Protocol", L""));
  TRY_VOID(set_value(key + L"\\DefaultIcon", nullptr, L"\"" + program.wstring() + L"\",0"));
  // The command last: until it is written no half-made registration can start anything.
  TRY_VOID(set_value(key + L"\\shell\\open\\command", nullptr, command));
  return true;
}

Result<void> unregister_url_scheme(const std::wstring& scheme) {
  const LSTATUS rc = ::RegDeleteTreeW(HKEY_CURRENT_USER, classes_key(scheme).c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return win_error(static_cast<DWORD>(rc));
  return ok();
}

}  // namespace tessary::windows
