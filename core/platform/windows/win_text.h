#pragma once
// UTF-8 ⇄ UTF-16 at the Win32 boundary, and the text of a Win32 error.

#include <windows.h>

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tessary::windows {

std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view wide);
// The system's words for `code` (GetLastError's), in UTF-8; a full disk says so in words.
Error win_error(DWORD code);
inline Error last_win_error() { return win_error(::GetLastError()); }

}  // namespace tessary::windows
