/*
 * Sends bytes exactly as given over a plain blocking socket and reads back whatever comes, with no
 * HTTP parsing. Construction connects and records whether that succeeded; sending reports failure
 * as false, while the two reading methods share the incoming stream, so bytes taken by one are not
 * seen by the other.
 */
#include "tests/server/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessary::testing {

RawClient::RawClient(int port, const char* source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socket_ = fd;
  sockaddr_in from{};
  // The port stays 0, so the kernel picks one and just the source address is fixed.
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  connected_ = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

RawClient::~RawClient() { ::close(static_cast<int>(socket_)); }

bool RawClient::send_all(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE.
    // A partial send moves the view on and loops.
    ssize_t n = ::send(static_cast<int>(socket_), data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string RawClient::read_all(std::chrono::milliseconds limit) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The time left is worked out anew each round, so a server that trickles bytes cannot stretch
    // the limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{static_cast<int>(socket_), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[8192];
    ssize_t n = ::recv(static_cast<int>(socket_), buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool RawClient::closed_within(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{static_cast<int>(socket_), POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char buf[4096];
      // Data that arrives is thrown away; a result of 0 (closed) or an error such as a reset
      // counts as closed.
      ssize_t n = ::recv(static_cast<int>(socket_), buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) return true;
    }
  }
  return false;
}

}  // namespace tessary::testing
