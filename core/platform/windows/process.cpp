#include "core/platform/process.h"

#include <windows.h>

#include "core/platform/windows/command_line.h"
#include "core/platform/windows/win_text.h"

namespace tessary {

namespace {

struct Started {
  HANDLE process;
};

Result<Started> start(const std::string& program, const std::vector<std::string>& args,
                      HANDLE output, DWORD flags) {
  std::vector<std::wstring> wide_args;
  for (const auto& a : args) wide_args.push_back(windows::wide(a));
  std::wstring line = windows::command_line(windows::wide(program), wide_args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (output) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION info{};
  // No application name: the system looks the program up as a command line would.
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, output != nullptr,
                        flags | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &info))
    return windows::last_win_error();
  ::CloseHandle(info.hThread);
  return Started{info.hProcess};
}

}  // namespace

Result<std::string> run_program(const std::string& program, const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return windows::last_win_error();
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  auto started = start(program, args, write_end, 0);
  ::CloseHandle(write_end);
  if (!started) {
    ::CloseHandle(read_end);
    return started.take_error();
  }
  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  ::CloseHandle(read_end);
  ::WaitForSingleObject(started->process, INFINITE);
  ::CloseHandle(started->process);
  return out;
}

std::string system_program(const std::string& name) {
  wchar_t folder[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return name;
  return windows::utf8(std::wstring(folder, n) + L"\\" + windows::wide(name));
}

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  TRY_ASSIGN(Started started, start(program, args, nullptr, DETACHED_PROCESS));
  ::CloseHandle(started.process);
  return ok();
}

}  // namespace tessary
