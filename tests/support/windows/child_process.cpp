/*
 * Starts a Windows process on given standard handles and, for a run to its end, ties them to three
 * files in a throwaway folder that are read back once the process has ended. Files spare the
 * parent from draining pipes while it waits.
 */
#include "tests/support/windows/child_process.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/temp_dir.h"

namespace tessary::testing {

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

HANDLE open_for_child(const std::filesystem::path& p, bool write) {
  // TRUE makes the handle inheritable; without it the child could not use it as a standard handle.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(p.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// CreateProcessW may write into its command line, which is why `line` is taken by value. The
// caller owns the returned process handle and must close it.
HANDLE start_child(const wchar_t* program, std::wstring line, wchar_t* environment, HANDLE in,
                   HANDLE out, HANDLE err) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info{};
  // Without the Unicode flag a given block would be read as ANSI text.
  const DWORD flags = CREATE_NO_WINDOW | (environment ? CREATE_UNICODE_ENVIRONMENT : 0);
  if (!::CreateProcessW(program, line.data(), nullptr, nullptr, TRUE, flags, environment, nullptr,
                        &startup, &info))
    return nullptr;
  ::CloseHandle(info.hThread);
  return info.hProcess;
}

CliRun run_child(const wchar_t* program, std::wstring line, wchar_t* environment,
                 const std::string& input) {
  TempDir io;
  std::ofstream(io / "in", std::ios::binary) << input;
  CliRun run;
  HANDLE in = open_for_child(io / "in", false), out = open_for_child(io / "out", true),
         err = open_for_child(io / "err", true);
  if (HANDLE process = start_child(program, std::move(line), environment, in, out, err)) {
    ::WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    // Codes above the range of int turn negative: 0xC0000005 becomes -1073741819. A program that
    // did not start leaves -1.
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

}  // namespace tessary::testing
