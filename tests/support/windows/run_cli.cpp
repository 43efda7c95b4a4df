#include "tests/support/run_cli.h"

#include <windows.h>

#include <filesystem>
#include <map>

#include "core/platform/windows/command_line.h"
#include "core/platform/windows/win_text.h"
#include "tests/support/windows/child_process.h"

namespace tessary::testing {

namespace {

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
  std::wstring program = std::filesystem::path(TESSARY_VAULT_BIN).wstring();
  std::vector<std::wstring> wide_args;
  if (!launcher.empty()) {
    for (size_t i = 1; i < launcher.size(); ++i) wide_args.push_back(windows::wide(launcher[i]));
    wide_args.push_back(program);
    program = windows::wide(launcher[0]);
  }
  for (const auto& a : args) wide_args.push_back(windows::wide(a));
  std::wstring environment = environment_block(env);
  return run_child(program.c_str(), windows::command_line(program, wide_args), environment.data(),
                   stdin_text);
}

}  // namespace tessary::testing
