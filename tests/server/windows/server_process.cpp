#include "tests/server/server_process.h"

#include <windows.h>

#include "core/platform/windows/command_line.h"
#include "core/platform/windows/win_text.h"
#include "tests/support/windows/child_process.h"

namespace tessary::testing {

namespace {

// args[0] is looked up as the command line's first word.
std::wstring command_line_of(const std::vector<std::string>& args) {
  std::vector<std::wstring> rest;
  for (size_t i = 1; i < args.size(); ++i) rest.push_back(windows::wide(args[i]));
  return windows::command_line(windows::wide(args[0]), rest);
}

}  // namespace

CliRun run_program(std::vector<std::string> args, const std::string& input) {
  return run_child(nullptr, command_line_of(args), nullptr, input);
}

CliRun run_server_command(std::vector<std::string> args, const std::string& input) {
  args.insert(args.begin(), TESSARY_SERVER_BIN);
  return run_program(std::move(args), input);
}

struct RunningServer::Process {
  HANDLE process = nullptr;
  HANDLE out = nullptr;  // the reading end of the service's standard output
};

RunningServer::RunningServer(std::vector<std::string> args) : process_(new Process) {
  args.insert(args.begin(), TESSARY_SERVER_BIN);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&process_->out, &write_end, &inherit, 0)) return;
  ::SetHandleInformation(process_->out, HANDLE_FLAG_INHERIT, 0);
  HANDLE none =
      ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
  process_->process = start_child(nullptr, command_line_of(args), nullptr, none, write_end, none);
  ::CloseHandle(write_end);
  ::CloseHandle(none);
  if (!process_->process) return;
  std::string line;
  char c;
  DWORD n = 0;
  while (::ReadFile(process_->out, &c, 1, &n, nullptr) && n == 1 && c != '\n') line.push_back(c);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  address = line;
}

RunningServer::~RunningServer() {
  // A console program started without a console of its own has no Ctrl+C to be sent: it is
  // ended as a crash would end it, which the service must survive anyway.
  if (process_->process) {
    ::TerminateProcess(process_->process, 1);
    ::WaitForSingleObject(process_->process, INFINITE);
    ::CloseHandle(process_->process);
  }
  if (process_->out) ::CloseHandle(process_->out);
  delete process_;
}

}  // namespace tessary::testing
