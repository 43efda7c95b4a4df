// Replacing the file of a running program, with a copy of tessary-vault.exe as that program
// (it waits for a line on standard input, which the test holds back).
#include "core/platform/program_file.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/platform/atomic_write.h"
#include "core/platform/windows/command_line.h"
#include "tests/support/minisign_tool.h"
#include "tests/support/temp_dir.h"

namespace tessary {
namespace {

namespace fs = std::filesystem;

// A program started from `exe` that runs until its standard input is closed.
class RunningProgram {
 public:
  RunningProgram(const fs::path& exe, const fs::path& data) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr;
    ::CreatePipe(&read_end, &input_, &inherit, 0);
    ::SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    std::wstring line = windows::command_line(
        exe.wstring(), {L"--data-dir", data.wstring(), L"--deep-link", L"-"});
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read_end;
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    started_ = ::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE,
                                CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
    ::CloseHandle(read_end);
    if (started_) {
      ::CloseHandle(info.hThread);
      process_ = info.hProcess;
    }
  }
  ~RunningProgram() { stop(); }
  bool started() const { return started_; }
  bool running() const { return process_ && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  void stop() {
    if (input_) ::CloseHandle(input_);
    input_ = nullptr;
    if (process_) {
      ::WaitForSingleObject(process_, 10000);
      ::CloseHandle(process_);
    }
    process_ = nullptr;
  }

 private:
  HANDLE input_ = nullptr;
  HANDLE process_ = nullptr;
  bool started_ = false;
};

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ProgramFile, ARunningProgramIsReplacedAndWhatWasSetAsideGoesLater) {
  testing::TempDir dir;
  const fs::path program = dir / "tessary.exe";
  fs::copy_file(TESSARY_VAULT_BIN, program);
  fs::create_directories(dir / "data");
  RunningProgram running(program, dir / "data");
  ASSERT_TRUE(running.started());
  ::Sleep(300);
  ASSERT_TRUE(running.running());

  auto temporary = write_temporary(program, "the new program");
  ASSERT_TRUE(temporary) << temporary.error();
  auto replaced = put_program_in_place(*temporary, program);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(testing::slurp(program), "the new program");
  EXPECT_TRUE(running.running());  // the old copy runs on from the file set aside

  running.stop();
  remove_set_aside_programs(program);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"data", "tessary.exe"}));
}

TEST(ProgramFile, SetAsideNamesBelongToTheirProgramOnly) {
  EXPECT_TRUE(is_set_aside_name(".tessary.exe.1a2b3c4d.old", "tessary.exe"));
  EXPECT_FALSE(is_set_aside_name(".tessary.exe.1a2b3c4d.old", "other.exe"));
  EXPECT_FALSE(is_set_aside_name("tessary.exe.1a2b3c4d.old", "tessary.exe"));
  EXPECT_FALSE(is_set_aside_name(".tessary.exe.old", "tessary.exe"));
  EXPECT_FALSE(is_set_aside_name(".tessary.exe.1a2b3c4d.tmp", "tessary.exe"));
}

}  // namespace
}  // namespace tessary
