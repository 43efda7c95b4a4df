#pragma once
// What the service asks of the operating system besides files: its listening socket, the
// peer's address in words, closing a connection at once, the limit on open files, a file
// answered from its descriptor, and the request to stop.

#include <microhttpd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/base/result.h"

struct sockaddr;

namespace tessary::server {

struct ListeningSocket {
  MHD_socket socket = MHD_INVALID_SOCKET;
  int port = 0;  // the one the system chose when 0 was asked for
};

// A bound, listening, non-blocking TCP socket on `host` (an IPv4 or IPv6 address) and `port`.
Result<ListeningSocket> listen_on(const std::string& host, int port);
void close_socket(MHD_socket socket);
// Ends both directions of a connection; the polling thread then drops it.
void shut_down(MHD_socket socket);
std::string address_text(const sockaddr* address);
// As many open files as the system allows this process.
void raise_open_file_limit();
// The polling mechanism of libmicrohttpd's threads.
unsigned polling_flag();
// A response streaming the file at `path`, its size in `bytes`; nullptr when it cannot be
// opened.
MHD_Response* file_response(const std::string& path, int64_t& bytes);

// Whether group or others may reach the file at `path` (false when it is not a plain file).
bool file_open_to_others(const std::filesystem::path& path);

// Where the service keeps its data without --data: the folder that holds "tessary-server".
std::string default_data_home();

// Before any thread starts: a broken connection is an error of one write, never the end of
// the process, and the stop request goes to one waiter only.
void prepare_for_stop_requests();
// Calls `stop` once, from a thread of its own, when the user or the system asks the
// service to stop (SIGTERM or SIGINT; on Windows Ctrl+C, Ctrl+Break or the console closing).
void on_stop_request(std::function<void()> stop);

}  // namespace tessary::server
