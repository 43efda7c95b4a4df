/*
 * Starts programs through posix_spawnp, which hands over the argument vector as it stands.
 * run_program collects the child's output through a pipe and reaps the child before it answers,
 * while spawn_detached returns at once and leaves the reaping to a thread. Errors from both
 * concern the start alone; the child's exit status is not passed on.
 */
#include "core/platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace tessary {

namespace {
// The pointers borrow from `program` and `args`, which must outlive the spawn call. The closing
// null marks the end of the vector.
std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}
}  // namespace

Result<std::string> run_program(const std::string& program, const std::vector<std::string>& args) {
  int pipe_fds[2];
  // Both pipe ends close in the child at exec; the copy made on standard output does not inherit
  // the flag.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  auto argv = argv_of(program, args);
  pid_t pid;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent still held a write end, the read loop below would never see the end of the
  // output.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    // posix_spawnp answers the error number itself instead of setting errno.
    return fail(std::strerror(rc));
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  close(pipe_fds[0]);
  // Waiting comes after the reading: a child with more output than the pipe holds would block and
  // never exit.
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return out;
}

std::string system_program(const std::string& name) { return name; }

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  auto argv = argv_of(program, args);
  pid_t pid;
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return fail(std::strerror(rc));
  // Reap it in the background so it does not linger as a zombie.
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return ok();
}

}  // namespace tessary
