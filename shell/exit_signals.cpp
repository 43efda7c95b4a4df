/*
 * Turns a signal into an ordinary event: the handler writes a byte to one end of a socket pair,
 * and the notifier on the other end has the event loop read it and request the exit.
 */
#include "shell/exit_signals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>

#include "shell/windows.h"

namespace tessary {

namespace {

int signal_fds[2] = {-1, -1};

void on_signal(int) {
  char byte = 1;
  // Only async-signal-safe work here: the event loop reads the byte.
  [[maybe_unused]] auto n = ::write(signal_fds[0], &byte, 1);
}

}  // namespace

void end_cleanly_on_signals() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_fds) != 0) return;
  auto* notifier = new QSocketNotifier(signal_fds[1], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    char byte;
    [[maybe_unused]] auto n = ::read(signal_fds[1], &byte, 1);
    request_exit(0);
  });
  // The handlers go in last, once the socket pair and its notifier are ready.
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART resumes many system calls that the signal interrupts.
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace tessary
