/*
 * Carries out the service's socket, file and signal work with POSIX and Linux calls. Sockets and
 * descriptors are released here when a step fails, and handed on when it succeeds. Stopping
 * depends on order: prepare_for_stop_requests fills and blocks a shared signal set, and
 * on_stop_request later starts a thread that waits on that same set.
 */
#include "server/system.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

namespace tessary::server {

Result<ListeningSocket> listen_on(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  sockaddr_storage addr{};
  socklen_t addr_len = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET6, host.c_str(), &a->sin6_addr) != 1) return fail("无效的监听地址 " + host);
    addr_len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &a->sin_addr) != 1) return fail("无效的监听地址 " + host);
    addr_len = sizeof *a;
  }
  const std::string where = host + ":" + std::to_string(port);
  ListeningSocket s;
  s.socket = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s.socket < 0) return fail("无法监听 " + where);
  int yes = 1;
  // Lets a restarted service bind its port while connections of the previous run are still in
  // TIME_WAIT.
  setsockopt(s.socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(s.socket, reinterpret_cast<sockaddr*>(&addr), addr_len) != 0 ||
      ::listen(s.socket, 1024) != 0) {
    ::close(s.socket);
    return fail("无法监听 " + where);
  }
  // addr now receives the address actually bound, which is where the port comes from when 0 was
  // asked for.
  socklen_t len = sizeof addr;
  getsockname(s.socket, reinterpret_cast<sockaddr*>(&addr), &len);
  s.port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  return s;
}

void close_socket(MHD_socket socket) { ::close(socket); }

void shut_down(MHD_socket socket) { ::shutdown(socket, SHUT_RDWR); }

std::string address_text(const sockaddr* sa) {
  char text[INET6_ADDRSTRLEN] = "";
  if (!sa) return {};
  if (sa->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
  else if (sa->sa_family == AF_INET6) {
    const auto* a6 = reinterpret_cast<const sockaddr_in6*>(sa);
    if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr))
      inet_ntop(AF_INET, &a6->sin6_addr.s6_addr[12], text, sizeof text);
    else
      inet_ntop(AF_INET6, &a6->sin6_addr, text, sizeof text);
  }
  return text;
}

void raise_open_file_limit() {
  rlimit files{};
  // A process may raise its soft limit up to the hard one without privileges; if that fails, the
  // old limit simply stays.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
}

unsigned polling_flag() { return MHD_USE_EPOLL; }

MHD_Response* file_response(const std::string& path, int64_t& bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  bytes = st.st_size;
  // The response owns fd from here and closes it when it is destroyed.
  return MHD_create_response_from_fd(static_cast<uint64_t>(st.st_size), fd);
}

bool file_open_to_others(const std::filesystem::path& path) {
  struct stat st {};
  // 077 covers the group and other bits: 0640 leaves 040 and answers true, 0600 leaves 0. lstat
  // does not follow links, so a symlink answers false.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0;
}

std::string default_data_home() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return x;
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.local/share";
  return {};
}

namespace {
sigset_t stops;
}  // namespace

void prepare_for_stop_requests() {
  std::signal(SIGPIPE, SIG_IGN);
  // Blocked before any thread starts, so that every thread inherits the mask and only the
  // waiter takes them.
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

void on_stop_request(std::function<void()> stop) {
  std::thread([stop = std::move(stop)] {
    int sig = 0;
    // sigwait needs the signals to be blocked already, otherwise their default action would end
    // the process before stop could run.
    sigwait(&stops, &sig);
    stop();
  }).detach();
}

}  // namespace tessary::server
