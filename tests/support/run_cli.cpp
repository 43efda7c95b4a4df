/*
 * Spawns the program with its three standard streams tied to files in a throwaway folder, waits
 * for it, then reads the files back. With files instead of pipes, neither side can block on a full
 * buffer, however much is printed. Arguments and environment are built as owned strings first and
 * as pointer arrays second.
 */
#include "tests/support/run_cli.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace tessary::testing {

namespace {
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

CliRun run_cli(const std::vector<std::string>& args, const std::string& stdin_text,
               const std::map<std::string, std::string>& env,
               const std::vector<std::string>& launcher) {
  TempDir io;
  std::ofstream(io / "in", std::ios::binary) << stdin_text;
  const std::string in = (io / "in").string(), out = (io / "out").string(),
                    err = (io / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  // The pointers in argv lead into these strings, so the list must be complete before the first is
  // taken: a later push_back could move them. With a launcher, its first word becomes the program
  // to spawn.
  std::vector<std::string> owned = launcher;
  owned.push_back(TESSARY_VAULT_BIN);
  owned.insert(owned.end(), args.begin(), args.end());
  std::string program = owned.front();
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // The program speaks the environment's language when its settings name none: Chinese
  // unless a test asks for another, whatever the machine's own.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) vars.erase(name);
  // Laid over last, so that a language variable given by the test survives the erasure above.
  for (const auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  CliRun run;
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal answers -1, the same as one that never started.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = slurp(out);
  run.err = slurp(err);
  return run;
}

}  // namespace tessary::testing
