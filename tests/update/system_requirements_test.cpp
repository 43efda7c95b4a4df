/*
 * Checks how a build number is read from version text and how the update-compatible action uses
 * it. The fixture tests call the action in-process against a fake platform that returns a canned
 * answer and records the commands asked for. The CLI tests run the real program with PATH pointing
 * at a decoy cmd. Windows and other systems get separate cases, since only Windows is expected to
 * run a command.
 */
#include "core/update/system_requirements.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/run_cli.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vault_fixture.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;

TEST(UpdateCompatible, BuildNumberIsTheLargestDigitRunThatFits) {
  // The \xff case is split into adjacent literals because a hex escape would otherwise swallow the
  // digits that follow it.
  const struct {
    std::string ver;
    uint64_t build;
  } cases[] = {
      {"\r\nMicrosoft Windows [Version 10.0.22631.4169]\r\n", 22631},
      {"\r\nMicrosoft Windows [版本 10.0.19045.5247]\r\n", 19045},
      {"Microsoft Windows [Versión 6.1.7601]", 7601},
      {"no digits at all", 0},
      {"", 0},
      {"a1b22c3", 22},
      {"00000000000000000000000012 and 9", 12},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616 then 7", 7},  // one past 64 bits: dropped
      {"\xff"
       "12\xc3"
       "9",
       12},
      {"٣٤٥ 8", 8},  // only ASCII digits count
  };
  // For 10.0.22631.4169 the runs are 10, 0, 22631 and 4169, so the largest, 22631, is the build.
  for (const auto& c : cases) EXPECT_EQ(build_number_of(c.ver), c.build) << c.ver;
}

class UpdateCompatibleTest : public VaultTest {
 protected:
  // The prefix keeps a failure distinguishable from a JSON answer in one string comparison.
  std::string raw(std::string_view action, std::string_view payload) {
    auto r = vault(*app, action, payload);
    return r ? *r : "error: " + r.error();
  }
};

#ifdef _WIN32
TEST_F(UpdateCompatibleTest, OnWindowsTheSystemsVerDecidesAgainstAPositiveMinimum) {
  platform.command_answer = std::string("\r\nMicrosoft Windows [Version 10.0.22631.4169]\r\n");
  for (const char* minimum :
       {"{}", "null", "7", R"({"windows":null})", R"({"windows":0})", R"({"windows":-22000})",
        R"({"windows":1.5})", R"({"windows":"22000"})", R"({"linux":5})"})
    EXPECT_EQ(raw("update-compatible", minimum), R"({"compatible":true})") << minimum;
  // Must come before the positive minimums below: it shows that unusable ones are answered without
  // running a command.
  EXPECT_TRUE(platform.commands.empty());
  // An equal build is compatible; the minimum is inclusive.
  EXPECT_EQ(raw("update-compatible", R"({"windows":22631})"),
            R"({"compatible":true,"current":22631,"required":22631})");
  EXPECT_EQ(raw("update-compatible", R"({"windows":99999,"macos":3})"),
            R"({"compatible":false,"current":22631,"required":99999})");
  ASSERT_EQ(platform.commands.size(), 2u);
  EXPECT_TRUE(platform.commands[0].front().ends_with("\\cmd.exe")) << platform.commands[0].front();
  EXPECT_TRUE(fs::path(platform.commands[0].front()).is_absolute());
}

// A cmd.exe on PATH or in the current folder is never the one asked.
TEST(UpdateCompatibleCli, RunsTheSystemsCmdNotOneFoundOnPathOrHere) {
  TempDir dir;
  fs::create_directories(dir / "bin");
  // Prints nothing on standard output, so it would give build 0.
  fs::copy_file(TESSARY_VAULT_BIN, dir / "bin" / "cmd.exe");
  const std::string data = (dir / "data").string();
  const auto run = run_cli({"--data-dir", data, "update-compatible", R"({"windows":1})"}, "",
                           {{"PATH", (dir / "bin").string()}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Json answer = Json::parse(run.out);
  EXPECT_EQ(answer["compatible"], true) << run.out;
  // The decoy would give 0, so a large build shows that the system's own cmd answered.
  EXPECT_GT(answer["current"].get<uint64_t>(), 1000u) << run.out;
}
#else
TEST_F(UpdateCompatibleTest, OnLinuxNoMinimumRunsAnythingAndEveryReleaseIsCompatible) {
  // A canned answer is set so that a command run by mistake would have a build to report, 22631,
  // below the 99999 tried here.
  platform.command_answer = std::string("\r\nMicrosoft Windows [Version 10.0.22631.4169]\r\n");
  for (const char* minimum :
       {"{}", "null", "7", R"({"windows":null})", R"({"windows":0})", R"({"windows":-22000})",
        R"({"windows":1.5})", R"({"windows":"22000"})", R"({"linux":5})", R"({"windows":22631})",
        R"({"windows":99999,"macos":3})"}) {
    EXPECT_EQ(raw("update-compatible", minimum), R"({"compatible":true})") << minimum;
  }
  EXPECT_TRUE(platform.commands.empty());
  // Malformed JSON is still an error, unlike well-formed payloads without a usable minimum; rfind
  // from position 0 tests the prefix.
  EXPECT_EQ(raw("update-compatible", "{").rfind("error: ", 0), 0u);
}

TEST(UpdateCompatibleCli, NeverRunsACmdFoundOnPath) {
  TempDir dir;
  fs::create_directories(dir / "bin");
  // Leaves a mark when it runs, and would claim an old Windows build.
  std::ofstream(dir / "bin" / "cmd") << "#!/bin/sh\ntouch \"$0.ran\"\n"
                                        "printf 'Microsoft Windows [Version 10.0.1]'\n";
  // Without the execute bit the decoy could not run, and the test would pass for the wrong reason.
  fs::permissions(dir / "bin" / "cmd", fs::perms::owner_all);
  const std::string data = (dir / "data").string();
  const std::string path = (dir / "bin").string();

  // The decoy's 10.0.1 would parse as build 10, below 22000; the bare answer shows its output was
  // not used.
  EXPECT_EQ(run_cli({"--data-dir", data, "update-compatible", R"({"windows":22000})"}, "",
                    {{"PATH", path}})
                .out,
            "{\"compatible\":true}\n");
  EXPECT_FALSE(fs::exists(dir / "bin" / "cmd.ran"));
}
#endif

}  // namespace
}  // namespace tessary::testing
