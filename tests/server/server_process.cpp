/*
 * Starts programs with posix_spawn and talks to them through pipes. One path runs a program to its
 * end: it feeds the input, closes it, collects both output streams and then reaps the child for
 * its exit code. The other keeps tessary-server running: it reads one line for the address and
 * leaves the process alone until the object's destructor ends it.
 */
#include "tests/server/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tests/server/spawn_actions.h"

extern char** environ;

namespace tessary::testing {

CliRun run_program(std::vector<std::string> args, const std::string& input) {
  CliRun out;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the pipes' original ends out of the child, which gets just the dup2
  // copies. Otherwise it would hold the write end of its own input and never see that input end.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    return out;
  SpawnActions spawn;
  auto* a = &spawn.actions;
  posix_spawn_file_actions_adddup2(a, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(a, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(a, err_pipe[1], 2);
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], a, nullptr, argv.data(), environ) != 0) return out;
  close(in_pipe[0]);
  // The parent's copies of the write ends must go, or the reads below would never reach end of
  // file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  (void)!write(in_pipe[1], input.data(), input.size());
  close(in_pipe[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(out_pipe[0], buf, sizeof buf)) > 0) out.out.append(buf, n);
  while ((n = read(err_pipe[0], buf, sizeof buf)) > 0) out.err.append(buf, n);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code and answers -1.
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

CliRun run_server_command(std::vector<std::string> args, const std::string& input) {
  args.insert(args.begin(), TESSARY_SERVER_BIN);
  return run_program(std::move(args), input);
}

struct RunningServer::Process {
  pid_t pid = -1;
  FILE* out = nullptr;
};

RunningServer::RunningServer(std::vector<std::string> args) : process_(new Process) {
  args.insert(args.begin(), TESSARY_SERVER_BIN);
  int p[2];
  if (pipe2(p, O_CLOEXEC)) return;
  SpawnActions spawn;
  auto* a = &spawn.actions;
  posix_spawn_file_actions_adddup2(a, p[1], 1);
  posix_spawn_file_actions_addopen(a, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  const bool spawned = posix_spawn(&process_->pid, argv[0], a, nullptr, argv.data(), environ) == 0;
  close(p[1]);
  process_->out = fdopen(p[0], "r");
  if (!spawned) {
    process_->pid = -1;
    return;
  }
  char line[256] = {};
  if (fgets(line, sizeof line, process_->out))
    address = std::string(line).substr(0, std::strlen(line) - 1);
}

RunningServer::~RunningServer() {
  if (process_->pid > 0) {
    kill(process_->pid, SIGTERM);
    int status;
    waitpid(process_->pid, &status, 0);
  }
  if (process_->out) fclose(process_->out);
  delete process_;
}

}  // namespace tessary::testing
