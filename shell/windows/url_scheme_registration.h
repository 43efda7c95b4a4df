#pragma once
// Makes a program the current user's handler of a URL scheme on Windows: the keys under
// HKEY_CURRENT_USER\Software\Classes\<scheme> that the shell reads, which need no
// administrator. Qt-free, so that it is built and tested without a Windows Qt.

#include <filesystem>
#include <string>

#include "core/base/result.h"

namespace tessary::windows {

// The command Windows runs for a link: the program with the link as its one argument.
std::wstring url_open_command(const std::filesystem::path& program);

// Writes the keys when they do not already name `program`; answers whether it wrote.
Result<bool> register_url_scheme(const std::wstring& scheme, const std::wstring& description,
                                 const std::filesystem::path& program);

// The command registered for `scheme`, empty when there is none.
std::wstring registered_url_command(const std::wstring& scheme);

// Removes the scheme's keys (what an uninstaller does); removing what is not there succeeds.
Result<void> unregister_url_scheme(const std::wstring& scheme);

}  // namespace tessary::windows
