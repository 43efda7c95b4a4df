#pragma once
// A raw TCP client of a service on 127.0.0.1, bound to `source` so that tests can speak from
// several loopback addresses, for requests no HTTP client would send.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessary::testing {

class RawClient {
 public:
  explicit RawClient(int port, const char* source = "127.0.0.1");
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool send_all(std::string_view data);
  // Everything until the server closes or `limit` passes.
  std::string read_all(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  // True once the server has closed the connection (within `limit`).
  bool closed_within(std::chrono::milliseconds limit);
  bool connected() const { return connected_; }

 private:
  std::intptr_t socket_ = -1;  // a descriptor, or a SOCKET on Windows
  bool connected_ = false;
};

}  // namespace tessary::testing
