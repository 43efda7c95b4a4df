#include "tests/server/raw_client.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace tessary::testing {

namespace {

SOCKET of(std::intptr_t s) { return static_cast<SOCKET>(s); }

}  // namespace

RawClient::RawClient(int port, const char* source) {
  WSADATA wsa;
  ::WSAStartup(MAKEWORD(2, 2), &wsa);  // counted: each client ends its own use
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  socket_ = static_cast<std::intptr_t>(s);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  // The port stays 0, so the system picks a free one; only the address is fixed, before
  // connecting.
  inet_pton(AF_INET, source, &from.sin_addr);
  ::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  connected_ = ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

RawClient::~RawClient() {
  ::closesocket(of(socket_));
  ::WSACleanup();
}

bool RawClient::send_all(std::string_view data) {
  while (!data.empty()) {
    const int n = ::send(of(socket_), data.data(), static_cast<int>(data.size()), 0);
    if (n <= 0) return false;
    // A send may take only part: of 10 bytes with 4 taken, the next round sends 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string RawClient::read_all(std::chrono::milliseconds limit) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Recomputed each round, so the limit covers the whole read: 300 ms into 1000, the next wait
    // is at most 700.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    WSAPOLLFD p{of(socket_), POLLRDNORM, 0};
    if (::WSAPoll(&p, 1, static_cast<INT>(left.count())) <= 0) break;
    char buf[8192];
    const int n = ::recv(of(socket_), buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool RawClient::closed_within(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    WSAPOLLFD p{of(socket_), POLLRDNORM, 0};
    if (::WSAPoll(&p, 1, 50) > 0) {
      // Readable: data to take, or the end (0) or a reset (-1) of the connection.
      char buf[4096];
      // Bytes read here are dropped, so call read_all first if they matter.
      const int n = ::recv(of(socket_), buf, sizeof buf, 0);
      if (n <= 0) return true;
    }
  }
  return false;
}

}  // namespace tessary::testing
