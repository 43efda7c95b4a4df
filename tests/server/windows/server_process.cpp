#include "tests/server/server_process.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/platform/windows/command_line.h"
#include "core/platform/windows/win_text.h"
#include "tests/support/temp_dir.h"

namespace tessary::testing {

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

HANDLE open_for_child(const std::filesystem::path& p, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(p.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts args[0] with the given standard handles; the process handle, or null.
HANDLE start(const std::vector<std::string>& args, HANDLE in, HANDLE out, HANDLE err) {
  std::vector<std::wstring> rest;
  for (size_t i = 1; i < args.size(); ++i) rest.push_back(windows::wide(args[i]));
  const std::wstring program = windows::wide(args[0]);
  std::wstring line = windows::command_line(program, rest);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info{};
  // No application name: a bare program name is looked up as the command line's first word.
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &info))
    return nullptr;
  ::CloseHandle(info.hThread);
  return info.hProcess;
}

}  // namespace

CliRun run_program(std::vector<std::string> args, const std::string& input) {
  TempDir io;
  std::ofstream(io / "in", std::ios::binary) << input;
  CliRun run;
  HANDLE in = open_for_child(io / "in", false), out = open_for_child(io / "out", true),
         err = open_for_child(io / "err", true);
  if (HANDLE process = start(args, in, out, err)) {
    ::WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    if (::GetExitCodeProcess(process, &code)) run.exit_code = static_cast<int>(code);
    ::CloseHandle(process);
  }
  ::CloseHandle(in);
  ::CloseHandle(out);
  ::CloseHandle(err);
  run.out = slurp(io / "out");
  run.err = slurp(io / "err");
  return run;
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
  process_->process = start(args, none, write_end, none);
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
