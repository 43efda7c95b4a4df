#include "core/platform/platform.h"

#include <windows.h>
#include <shellapi.h>

#include "core/platform/process.h"
#include "core/platform/windows/win_text.h"

namespace tessary {

Result<void> Platform::open_url(const std::string& url) {
  const std::wstring target = windows::wide(url);
  const auto rc = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc <= 32) return windows::last_win_error();
  return ok();
}

Result<std::string> Platform::run_command(const std::string& program,
                                          const std::vector<std::string>& args) {
  return run_program(program, args);
}

}  // namespace tessary
