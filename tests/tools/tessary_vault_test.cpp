#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>

#include "core/base/json_strict.h"
#include "core/base/utf8_path.h"
#include "core/command/vault_command.h"
#include "tests/support/private_access.h"
#include "tests/support/run_cli.h"
#include "tests/support/temp_dir.h"

namespace tessary {
namespace {

using testing::CliRun;
using testing::open_to_others;
using testing::run_cli;
using testing::ScopedUmask;
using testing::TempDir;

TEST(TessaryVault, PrintsTheSnapshotOfANewVaultOnOneLine) {
  TempDir dir;
  auto run = run_cli({"--data-dir", (dir / "x").string(), "snapshot"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);
  Json snap = Json::parse(run.out);
  EXPECT_EQ(snap["owner"], "guest");
  EXPECT_EQ(snap["entries"], Json::array());
  EXPECT_EQ(snap["status"], "local");
  EXPECT_EQ(snap["update_supported"], false);  // the command line has no updater
  EXPECT_TRUE(snap["backup_dir"].get<std::string>().ends_with("backups"));
  EXPECT_TRUE(std::filesystem::exists(dir / "x" / "vault.sqlite3"));
}

#ifdef _WIN32
constexpr const char* kDataHome = "LOCALAPPDATA";
#else
constexpr const char* kDataHome = "XDG_DATA_HOME";
#endif

TEST(TessaryVault, ReadsThePayloadFromStandardInputAndUsesTheDefaultDataDir) {
  TempDir home;
  std::map<std::string, std::string> env{{kDataHome, (home / "data").string()}};
  auto saved = run_cli(
      {"save", "-"},
      R"({"id":"","title":"周报","body":"正文","tags":[],"created_at":"","updated_at":""})", env);
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  EXPECT_EQ(Json::parse(saved.out)["status"], "等待同步");
  EXPECT_TRUE(std::filesystem::exists(home / "data" / "Tessary" / "vault.sqlite3"));

#ifndef _WIN32  // Windows asks the shell for the local application data when the variable is unset
  env = {{"XDG_DATA_HOME", ""}, {"HOME", home.path().string()}};
  auto fallback = run_cli({"snapshot"}, "", env);
  ASSERT_EQ(fallback.exit_code, 0) << fallback.err;
  EXPECT_TRUE(std::filesystem::exists(home / ".local" / "share" / "Tessary" / "vault.sqlite3"));
#endif
}

// Arguments reach the program as UTF-8 (on Windows the "?" of the legacy code page would
// be stored and the command would still succeed), and a folder named in them is that folder.
TEST(TessaryVault, TakesNonAsciiArgumentsAndFolderNamesAsUtf8) {
  TempDir dir;
  const std::filesystem::path data = dir.path() / utf8_path("数据");
  auto saved = run_cli({"--data-dir", utf8_text(data), "save",
                        R"({"id":"","title":"周报","body":"正文 ✓","tags":["工作"],"created_at":"","updated_at":""})"});
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  EXPECT_TRUE(std::filesystem::exists(data / "vault.sqlite3"));
  auto snapshot = run_cli({"--data-dir", utf8_text(data), "snapshot"});
  ASSERT_EQ(snapshot.exit_code, 0) << snapshot.err;
  const Json entry = Json::parse(snapshot.out)["entries"][0];
  EXPECT_EQ(entry["title"], "周报");
  EXPECT_EQ(entry["body"], "正文 ✓");
  EXPECT_EQ(entry["tags"], Json::array({"工作"}));
}

TEST(TessaryVault, AFailurePrintsTheErrorTextAloneAndExitsOne) {
  TempDir dir;
  // Action names are case-sensitive, so "Snapshot" is unknown. A numeric id counts as missing,
  // while a text id that matches nothing gets its own message.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--data-dir", dir.path().string(), "Snapshot"}, "未知操作\n"},
      {{"--data-dir", dir.path().string(), "delete", "{\"id\":1}"}, "缺少条目 ID\n"},
      {{"--data-dir", dir.path().string(), "delete", "{\"id\":\"nope\"}"}, "找不到条目\n"},
  };
  for (const auto& c : cases) {
    auto run = run_cli(c.args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  auto usage = run_cli({"--data-dir"});
  EXPECT_EQ(usage.exit_code, 2);
}

// The answer is written by a thread of its own; a write that fails still fails the command.
TEST(TessaryVault, AnAnswerThatCannotBeWrittenExitsOne) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no /dev/full to make a write fail";
#else
  TempDir dir;
  const std::string command = std::string(TESSARY_VAULT_BIN) + " --data-dir '" +
                              (dir / "x").string() + "' snapshot >/dev/full 2>'" +
                              (dir / "err").string() + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream err(dir / "err");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(err), {}), "No space left on device\n");
#endif
}

#ifndef _WIN32
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}
#endif

// A folder given with --data-dir is used as it is, never narrowed; one that other users may
// write to is refused before anything is written into it.
TEST(TessaryVault, AnExistingDataFolderKeepsItsModeAndOneOpenToOthersIsRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX modes: Windows takes an existing folder with the access list it has";
#else
  const struct {
    mode_t mode;
    bool accepted;
  } cases[] = {{0700, true},  {0755, true},  {0750, true},  {0770, false},
               {0722, false}, {0777, false}, {01777, false}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::filesystem::path data = dir / "data";
    std::filesystem::create_directory(data);
    ASSERT_EQ(::chmod(data.c_str(), c.mode), 0);
    auto run = run_cli({"--data-dir", data.string(), "snapshot"});
    SCOPED_TRACE(::testing::Message() << std::oct << c.mode);
    EXPECT_EQ(mode_of(data), c.mode);
    EXPECT_EQ(std::filesystem::exists(data / "vault.sqlite3"), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_EQ(mode_of(data / "vault.sqlite3"), 0600u);
    } else {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.err, "数据目录 " + data.string() +
                             " 可被其他用户写入，因此未使用。请换一个只有你能写入的目录，或先执行 "
                             "chmod go-w。\n");
    }
  }
#endif
}

// Folders the program makes, parents included, are the user's alone whatever the umask.
TEST(TessaryVault, AMissingDataFolderAndItsParentsAreMadePrivate) {
  TempDir dir;
  CliRun run;
  {
    ScopedUmask open(0);  // inherited by the child
    run = run_cli({"--data-dir", (dir / "a" / "b").string(), "snapshot"});
  }
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(open_to_others(dir / "a"), "");
  EXPECT_EQ(open_to_others(dir / "a" / "b"), "");
}

// What help2man and a person read: a usage line, each option and each action on a line of
// its own; help and version never touch a data folder.
TEST(TessaryVault, HelpListsEveryOptionAndActionAndVersionNamesTheProgram) {
  TempDir dir;
  const std::string data = (dir / "data").string();
  auto help = run_cli({"--data-dir", data, "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with("Usage: tessary-vault ")) << help.out;
  for (const char* option :
       {"--data-dir DIR", "--save-to PATH", "--deep-link URL", "--help", "--version"})
    EXPECT_NE(help.out.find(std::string("\n  ") + option + " "), std::string::npos) << option;
  for (std::string_view action : vault_action_names())
    EXPECT_TRUE(std::regex_search(help.out, std::regex("\n  " + std::string(action) + " +\\S")))
        << action;

  auto version = run_cli({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_TRUE(std::regex_match(version.out, std::regex("tessary-vault [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "data"));

  for (std::vector<std::string> wrong :
       {std::vector<std::string>{}, {"--bogus", "x"}, {"--data-dir"}}) {
    auto refused = run_cli(wrong);
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_TRUE(refused.err.starts_with("Usage: tessary-vault ")) << refused.err;
    EXPECT_EQ(refused.out, "");
  }
}

// The language of the settings when one was chosen, else the environment's; Chinese texts
// stay what they always were.
TEST(TessaryVault, MessagesFollowTheSettingsOrTheEnvironment) {
  const std::string settings_en =
      R"({"tray":true,"update_mode":"download","backup":true,"backup_dir":"","theme":"system",)"
      R"("locale":"en"})";
  std::string settings_zh = settings_en;
  settings_zh.replace(settings_zh.find("\"en\""), 4, "\"zh\"");
  const struct {
    const char* settings;  // stored before, or none
    std::map<std::string, std::string> env;
    const char* missing;  // the text for an entry that is not there
  } cases[] = {
      {nullptr, {}, "找不到条目\n"},
      {nullptr, {{"LANG", "C.UTF-8"}}, "找不到条目\n"},
      {nullptr, {{"LANG", "zh_CN.UTF-8"}}, "找不到条目\n"},
      {nullptr, {{"LANG", "en_GB.UTF-8"}}, "The entry was not found\n"},
      {nullptr, {{"LANG", "en_US.UTF-8"}, {"LC_ALL", "zh_CN.UTF-8"}}, "找不到条目\n"},
      {nullptr,
       {{"LANG", "zh_CN.UTF-8"}, {"LC_MESSAGES", "en_US.UTF-8"}},
       "The entry was not found\n"},
      {settings_en.c_str(), {{"LANG", "zh_CN.UTF-8"}}, "The entry was not found\n"},
      {settings_zh.c_str(), {{"LANG", "en_US.UTF-8"}}, "找不到条目\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string data = (dir / "data").string();
    if (c.settings) ASSERT_EQ(run_cli({"--data-dir", data, "settings", c.settings}).exit_code, 0);
    auto missing = run_cli({"--data-dir", data, "delete", R"({"id":"nope"})"}, "", c.env);
    SCOPED_TRACE(c.settings ? c.settings : "no settings");
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, c.missing);
  }
  // Before any vault is opened only the environment can say.
  EXPECT_EQ(run_cli({"Snapshot"}, "", {{"LANG", "en_US.UTF-8"}}).err, "Unknown action\n");
}

}  // namespace
}  // namespace tessary
