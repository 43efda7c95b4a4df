#include "tests/support/run_cli.h"

#include <windows.h>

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

// The test's own environment with `env` laid over it, as CreateProcessW takes it:
// NAME=VALUE strings, each ended by a NUL, one more NUL at the end. Names are compared
// without case, as Windows does.
std::wstring environment_block(const std::map<std::string, std::string>& env) {
  std::map<std::wstring, std::wstring> vars;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
    std::wstring kv = e;
    const auto eq = kv.find(L'=', 1);  // "=C:=C:\..." entries start with '='
    if (eq != std::wstring::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  ::FreeEnvironmentStringsW(block);
  for (const auto& [k, v] : env) {
    const std::wstring name = windows::wide(k);
    for (auto it = vars.begin(); it != vars.end();) {
      if (::lstrcmpiW(it->first.c_str(), name.c_str()) == 0) it = vars.erase(it);
      else ++it;
    }
    vars[name] = windows::wide(v);
  }
  std::wstring out;
  for (const auto& [k, v] : vars) {
    out += k + L"=" + v;
    out += L'\0';
  }
  out += L'\0';
  return out;
}

}  // namespace

CliRun run_cli(const std::vector<std::string>& args, const std::string& stdin_text,
               const std::map<std::string, std::string>& env,
               const std::vector<std::string>& launcher) {
  TempDir io;
  std::ofstream(io / "in", std::ios::binary) << stdin_text;
  CliRun run;
  HANDLE in = open_for_child(io / "in", false), out = open_for_child(io / "out", true),
         err = open_for_child(io / "err", true);
  std::wstring program = std::filesystem::path(TESSARY_VAULT_BIN).wstring();
  std::vector<std::wstring> wide_args;
  if (!launcher.empty()) {
    for (size_t i = 1; i < launcher.size(); ++i) wide_args.push_back(windows::wide(launcher[i]));
    wide_args.push_back(program);
    program = windows::wide(launcher[0]);
  }
  for (const auto& a : args) wide_args.push_back(windows::wide(a));
  std::wstring line = windows::command_line(program, wide_args);
  std::wstring environment = environment_block(env);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info{};
  if (::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                       nullptr, &startup, &info)) {
    ::WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    if (::GetExitCodeProcess(info.hProcess, &code)) run.exit_code = static_cast<int>(code);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
  }
  ::CloseHandle(in);
  ::CloseHandle(out);
  ::CloseHandle(err);
  run.out = slurp(io / "out");
  run.err = slurp(io / "err");
  return run;
}

}  // namespace tessary::testing
