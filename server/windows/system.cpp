/*
 * Does the same work as the POSIX version through Winsock, the C runtime and the console API.
 * Winsock is started on the first call to listen_on, before any socket is made. A stop request
 * arrives as a console event, whose handler reaches the stored callback through a global pointer,
 * so that pointer is set before the handler is registered.
 */
#include "server/system.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shlobj.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "core/base/utf8_path.h"
#include "core/platform/windows/owner_only.h"
#include "core/platform/windows/win_text.h"

namespace tessary::server {

namespace {

bool sockets_ready() {
  // A static local is initialised once even when threads race, so WSAStartup runs a single time; a
  // failure is remembered too and not tried again.
  static const bool ready = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace

Result<ListeningSocket> listen_on(const std::string& host, int port) {
  // inet_pton and the socket calls below all fail until Winsock has been started.
  if (!sockets_ready()) return fail("无法监听 " + host + "：Winsock");
  const bool v6 = host.find(':') != std::string::npos;
  sockaddr_storage addr{};
  int addr_len = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<u_short>(port));
    if (inet_pton(AF_INET6, host.c_str(), &a->sin6_addr) != 1) return fail("无效的监听地址 " + host);
    addr_len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<u_short>(port));
    if (inet_pton(AF_INET, host.c_str(), &a->sin_addr) != 1) return fail("无效的监听地址 " + host);
    addr_len = sizeof *a;
  }
  const std::string where = host + ":" + std::to_string(port);
  ListeningSocket s;
  // The no-inherit flag keeps child processes from getting the handle, which would hold the port
  // open after the service has closed it.
  s.socket = ::WSASocketW(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s.socket == INVALID_SOCKET) return fail("无法监听 " + where);
  // Another process may never take the port over (Windows' SO_REUSEADDR would allow that).
  BOOL exclusive = TRUE;
  setsockopt(s.socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
             sizeof exclusive);
  u_long non_blocking = 1;
  // WSASocketW has no flag for non-blocking mode, so it is set separately, before the socket
  // listens.
  ioctlsocket(s.socket, FIONBIO, &non_blocking);
  if (::bind(s.socket, reinterpret_cast<sockaddr*>(&addr), addr_len) != 0 ||
      ::listen(s.socket, SOMAXCONN) != 0) {
    ::closesocket(s.socket);
    return fail("无法监听 " + where);
  }
  int len = sizeof addr;
  getsockname(s.socket, reinterpret_cast<sockaddr*>(&addr), &len);
  s.port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  return s;
}

void close_socket(MHD_socket socket) { ::closesocket(socket); }

void shut_down(MHD_socket socket) { ::shutdown(socket, SD_BOTH); }

std::string address_text(const sockaddr* sa) {
  char text[INET6_ADDRSTRLEN] = "";
  if (!sa) return {};
  if (sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
  } else if (sa->sa_family == AF_INET6) {
    const auto* a6 = reinterpret_cast<const sockaddr_in6*>(sa);
    if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr))
      inet_ntop(AF_INET, &a6->sin6_addr.s6_addr[12], text, sizeof text);
    else
      inet_ntop(AF_INET6, &a6->sin6_addr, text, sizeof text);
  }
  return text;
}

void raise_open_file_limit() {}  // sockets are not counted against a descriptor limit

// Leaves the choice to libmicrohttpd, as epoll belongs to Linux.
unsigned polling_flag() { return MHD_USE_AUTO; }

MHD_Response* file_response(const std::string& path, int64_t& bytes) {
  const std::wstring name = windows::wide(path);
  // Without _O_BINARY the runtime would turn CRLF into LF on reading, and the content would fall
  // short of the size taken from _fstat64.
  const int fd = ::_wopen(name.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  struct _stat64 st {};
  if (fd < 0 || ::_fstat64(fd, &st) != 0) {
    if (fd >= 0) ::_close(fd);
    return nullptr;
  }
  bytes = st.st_size;
  return MHD_create_response_from_fd64(static_cast<uint64_t>(st.st_size), fd);
}

// Windows grants by access list, not mode: the service's files are put right every time.
bool file_open_to_others(const std::filesystem::path& path) {
  std::error_code ec;
  // True for every plain file, so prepare_sqlite_file sets the mode of an existing database each
  // time. A missing file or a symlink gives false, and the error code keeps a failed lookup from
  // throwing.
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec));
}

// The machine's program data: a service's files belong to no one user's profile.
std::string default_data_home() {
  if (const wchar_t* data = _wgetenv(L"PROGRAMDATA"); data && *data)
    return utf8_text(std::filesystem::path(data));
  // Asked only when the variable is unset or empty. CoTaskMemFree is called whether or not the
  // lookup succeeded and accepts null; if both sources fail, the answer is empty.
  wchar_t* known = nullptr;
  std::string home;
  if (::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &known) == S_OK)
    home = utf8_text(std::filesystem::path(known));
  ::CoTaskMemFree(known);
  return home;
}

namespace {

std::function<void()>* stop_request = nullptr;  // set once, never destroyed

// Windows calls this on a thread of its own. Every kind of event is treated alike, and stop runs
// on another thread so that the handler returns without waiting for it. TRUE marks the event as
// handled, which keeps the default handler from ending the process on Ctrl+C.
BOOL WINAPI on_console_event(DWORD) {
  if (stop_request) std::thread(*stop_request).detach();
  return TRUE;
}

}  // namespace

// Nothing to prepare: Winsock reports a broken connection as an error code and raises no signal,
// and console events need no mask.
void prepare_for_stop_requests() {}

void on_stop_request(std::function<void()> stop) {
  stop_request = new std::function<void()>(std::move(stop));
  ::SetConsoleCtrlHandler(&on_console_event, TRUE);
}

}  // namespace tessary::server
