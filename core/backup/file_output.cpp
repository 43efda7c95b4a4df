/*
 * Writes whole files through POSIX descriptors and turns errno into the system's message text.
 * Both public functions go through write_file; the atomic one aims it at a sibling temporary file
 * and then renames that over the target.
 */
#include "core/backup/file_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tessary {

namespace fs = std::filesystem;

namespace {

Error os_error(int code) { return fail(std::error_code(code, std::generic_category()).message()); }

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A signal arrived before any byte was written, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) return os_error(EIO);  // a write that accepts nothing would loop forever
    // A write may take only part: if 4 of 10 bytes go out, the next pass offers the other 6.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ok();
}

// Opens, writes, optionally flushes to the disk, and closes; the descriptor never leaks.
Result<void> write_file(const fs::path& path, std::string_view bytes, bool flush) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return os_error(errno);
  Result<void> r = write_all(fd, bytes);
  if (r && flush && ::fsync(fd) != 0) r = os_error(errno);
  // Close runs even after a failed write, but its error counts only when nothing failed earlier,
  // so the first cause is reported.
  if (::close(fd) != 0 && r) r = os_error(errno);
  return r;
}

}  // namespace

Result<void> write_file_directly(const fs::path& path, std::string_view bytes) {
  return write_file(path, bytes, /*flush=*/false);
}

Result<void> write_file_atomically(const fs::path& path, std::string_view bytes) {
  fs::path temporary = path;
  temporary.replace_extension("tmp");
  TRY_VOID(write_file(temporary, bytes, /*flush=*/true));
  if (::rename(temporary.c_str(), path.c_str()) != 0) return os_error(errno);
  return ok();
}

}  // namespace tessary
