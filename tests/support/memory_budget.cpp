/*
 * Forks, runs the work in the child under an address-space limit, and carries its text back
 * through a pipe. The parent reads to the end of the pipe before it reaps the child, then lets
 * death by signal override whatever text arrived.
 */
#include "tests/support/memory_budget.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <new>

namespace tessary::testing {

namespace {

size_t current_address_space() {
  std::ifstream statm("/proc/self/statm");
  // The first field of statm is the total program size, counted in pages.
  size_t pages = 0;
  statm >> pages;
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

void write_all(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

bool memory_budget_enforced() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#else
  return true;
#endif
}

std::string run_with_memory_budget(size_t budget, const std::function<std::string()>& work) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "<no pipe>";
  // Flushes stdio first, so the child does not inherit buffered output that could be printed
  // twice.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return "<no fork>";
  if (pid == 0) {
    close(pipe_fds[0]);
    if (memory_budget_enforced()) {
      // The limit covers what is already mapped: at 200 MB in use, a 50 MB budget gives a 250 MB
      // limit.
      const rlim_t limit = current_address_space() + budget;
      rlimit bound{limit, limit};
      setrlimit(RLIMIT_AS, &bound);
    }
    std::string answer;
    try {
      answer = work();
    } catch (const std::bad_alloc&) {
      answer = "<out of memory>";
    }
    write_all(pipe_fds[1], answer);
    // _exit skips the exit handlers and static destructors copied from the test process.
    _exit(0);
  }
  // Without this the parent would hold a write end itself and the read loop would never see end of
  // file.
  close(pipe_fds[1]);
  std::string answer;
  char buffer[4096];
  // Reading before waitpid matters: an answer larger than the pipe's buffer would block the child
  // while the parent waited for it.
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return "<killed by signal " + std::to_string(WTERMSIG(status)) + ">";
  return answer;
}

}  // namespace tessary::testing
