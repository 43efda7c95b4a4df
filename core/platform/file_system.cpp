/*
 * Implements the FileSystem interface with POSIX calls. Each opened file, scratch file or folder
 * lock is an object that owns one descriptor and closes it when destroyed. Failures become an
 * Error built from errno, so errno has to be read before another call can overwrite it. A path to
 * one of the process's own descriptors is recognised by own_descriptor in both resolve and
 * open_existing, so what resolve calls OpenFile is later duplicated rather than opened by name.
 */
#include "core/platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

namespace tessary {

namespace fs = std::filesystem;

// A full disk and an exhausted quota share ErrorCode::DiskFull, so callers can tell them from
// other faults, which carry only the system's text.
Error system_error_text(int code) {
  const std::string text = std::error_code(code, std::generic_category()).message();
  if (code == ENOSPC || code == EDQUOT) return fail(ErrorCode::DiskFull, text);
  return fail(text);
}

namespace {

Error last_error() { return system_error_text(errno); }

class PosixFile : public WritableFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // May write fewer bytes than given and answers how many; the caller has to send the rest. A
  // signal that interrupts the call before anything is written only repeats it.
  Result<size_t> write_some(std::string_view bytes) override {
    for (;;) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return last_error();
    }
  }
  Result<void> sync() override {
    if (::fsync(fd_) != 0) return last_error();
    return ok();
  }
  Result<void> close() override {
    const int fd = fd_;
    // Cleared before the close, even one that fails: the number may already belong to another
    // file, and the destructor must not close it again. A second close() therefore succeeds
    // without doing anything.
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) return last_error();
    return ok();
  }

 private:
  int fd_;
};

// Reads and writes at explicit offsets, so no call depends on a file position left by an earlier
// one.
class PosixScratch : public ScratchFile {
 public:
  explicit PosixScratch(int fd) : fd_(fd) {}
  ~PosixScratch() override { ::close(fd_); }
  Result<void> write_at(uint64_t offset, std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      // Zero bytes written for a non-empty piece counts as an I/O error; otherwise the loop could
      // run forever.
      if (n <= 0) return n < 0 ? last_error() : system_error_text(EIO);
      bytes.remove_prefix(static_cast<size_t>(n));
      offset += static_cast<uint64_t>(n);
    }
    return ok();
  }
  Result<size_t> read_at(uint64_t offset, char* into, size_t size) override {
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pread(fd_, into + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return last_error();
      // The end of the file is no failure: reading 50 bytes at offset 80 of a 100-byte file
      // answers 20.
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  }

 private:
  int fd_;
};

class DirLock : public FileSystem::Lock {
 public:
  explicit DirLock(int fd) : fd_(fd) {}
  ~DirLock() override { ::close(fd_); }  // closing releases the lock

 private:
  int fd_;
};

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISFIFO(mode)) return FileKind::Pipe;
  if (S_ISCHR(mode)) return FileKind::CharacterDevice;
  if (S_ISSOCK(mode)) return FileKind::Socket;
  return FileKind::Other;
}

// The descriptor `path` names when it names one of the process's own open files, as a
// shell's redirection would take it.
std::optional<int> own_descriptor(const fs::path& path) {
  const std::string text = path.string();
  if (text == "/dev/stdout") return 1;
  if (text == "/dev/stderr") return 2;
  for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    // At most six digits are accepted, so stoi below cannot overflow: "/dev/fd/3" gives 3, while a
    // longer number is treated as an ordinary path.
    if (!text.starts_with(prefix) || text.size() == prefix.size() ||
        text.size() > prefix.size() + 6)
      continue;
    const std::string number = text.substr(prefix.size());
    if (number.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const int fd = std::stoi(number);
    if (::fcntl(fd, F_GETFD) == -1) return std::nullopt;  // not open: a path like any other
    return fd;
  }
  return std::nullopt;
}

class PosixFileSystem : public FileSystem {
 public:
  Result<std::unique_ptr<WritableFile>> create_new(const fs::path& path, mode_t mode) override {
    // O_EXCL makes an existing name, even a dangling link, an error, so this never opens a file
    // that somebody else made.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return last_error();
    // The umask may have taken bits away, or a looser one never applied: set it exactly.
    if (::fchmod(fd, mode) != 0) {
      // Taken before close and unlink, which may change errno.
      Error e = last_error();
      ::close(fd);
      ::unlink(path.c_str());
      return e;
    }
    return std::unique_ptr<WritableFile>(std::make_unique<PosixFile>(fd));
  }

  Result<std::unique_ptr<WritableFile>> open_existing(const fs::path& path) override {
    if (auto own = own_descriptor(path)) {
      // A duplicate, so closing the returned file leaves the process's own descriptor open.
      const int fd = ::fcntl(*own, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) return last_error();
      return std::unique_ptr<WritableFile>(std::make_unique<PosixFile>(fd));
    }
    int fd;
    do {
      // Neither O_CREAT nor O_TRUNC: the path must exist and its content is not cut. Opening a
      // pipe waits for a reader, and a signal during that wait restarts the call. O_NOCTTY keeps a
      // terminal from becoming the controlling one.
      fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error();
    return std::unique_ptr<WritableFile>(std::make_unique<PosixFile>(fd));
  }

  Result<ResolvedPath> resolve(const fs::path& path) override {
    // The path goes back unchanged, since open_existing recognises the descriptor by its spelling.
    if (own_descriptor(path)) return ResolvedPath{path, FileKind::OpenFile};
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return ResolvedPath{path, kind_of(st.st_mode)};
      // The file itself is replaced, not a link to it. /dev/stdout and the like lead
      // through links of /proc that only the system can follow: realpath does.
      char* real = ::realpath(path.c_str(), nullptr);
      if (!real) return last_error();
      fs::path resolved = real;
      std::free(real);
      return ResolvedPath{std::move(resolved), FileKind::Regular};
    }
    if (errno != ENOENT) return last_error();
    // Missing, or a link to nothing yet: the file is created where the last link points.
    fs::path at = path;
    // Follows one link per pass. If "a/l" points to "b", the next path is "a/b", because a
    // relative link counts from its own folder. After 40 passes the chain is taken for a loop and
    // answers ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
      if (::lstat(at.c_str(), &st) != 0) {
        if (errno == ENOENT) return ResolvedPath{at, FileKind::Missing};
        return last_error();
      }
      if (!S_ISLNK(st.st_mode)) return ResolvedPath{at, kind_of(st.st_mode)};
      std::error_code ec;
      fs::path next = fs::read_symlink(at, ec);
      if (ec) return system_error_text(ec.value());
      at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return system_error_text(ELOOP);
  }

  Result<void> rename(const fs::path& from, const fs::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return ok();
  }

  Result<void> sync_dir(const fs::path& dir) override {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    Result<void> r;
    if (::fsync(fd) != 0 && errno != EINVAL) r = last_error();  // some file systems refuse
    ::close(fd);
    return r;
  }

  // Answers true only when this call made the folder itself. Missing parents are made first, by
  // recursion that ends at an existing folder or at the root; folders already there keep their
  // mode.
  Result<bool> create_dirs(const fs::path& dir) override {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return false;
      return system_error_text(ENOTDIR);
    }
    if (errno != ENOENT) return last_error();
    const fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir) TRY_VOID(create_dirs(parent));
    if (::mkdir(dir.c_str(), kPrivateFolderMode) != 0) {
      if (errno == EEXIST) return false;  // another process was quicker
      return last_error();
    }
    // mkdir applies the umask, so the exact mode is set afterwards.
    if (::chmod(dir.c_str(), kPrivateFolderMode) != 0) return last_error();
    return true;
  }

  Result<std::vector<DirEntry>> list(const fs::path& dir) override {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return last_error();
    std::vector<DirEntry> entries;
    // readdir answers null both at the end and on an error, and only errno tells them apart. It is
    // therefore zero before the first call and reset after each entry, where fstatat may have set
    // it.
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      DirEntry entry{name};
      struct stat st {};
      // Links are described as themselves, not as what they lead to. An entry that vanished since
      // readdir is still listed, with its type and time left as DirEntry starts them.
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.is_directory = S_ISDIR(st.st_mode);
        entry.is_symlink = S_ISLNK(st.st_mode);
        entry.is_regular = S_ISREG(st.st_mode);
        entry.modified = st.st_mtime;
      }
      entries.push_back(std::move(entry));
      errno = 0;
    }
    const int error = errno;
    ::closedir(d);
    if (error != 0) return system_error_text(error);
    return entries;
  }

  // A path that does not exist counts as removed.
  Result<void> remove(const fs::path& path) override {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return system_error_text(ec.value());
    return ok();
  }

  Result<void> remove_all(const fs::path& path) override {
    std::error_code ec;
    fs::remove_all(path, ec);  // does not follow links
    if (ec) return system_error_text(ec.value());
    return ok();
  }

  Result<void> set_mode(const fs::path& path, mode_t mode) override {
    if (::chmod(path.c_str(), mode) != 0) return last_error();
    return ok();
  }

  Result<std::unique_ptr<ScratchFile>> create_scratch(const fs::path& dir) override {
    int fd = ::open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      // No unnamed files here: a named one, unlinked at once.
      for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        const fs::path named = dir / (".scratch-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(attempt));
        fd = ::open(named.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
        // Unlinked while open, the file keeps its space until the descriptor closes, so even a
        // killed process leaves nothing behind after this point. A taken name moves on to the next
        // number; any other error ends the attempts.
        if (fd >= 0) ::unlink(named.c_str());
        else if (errno != EEXIST) break;
      }
    }
    if (fd < 0) return last_error();
    return std::unique_ptr<ScratchFile>(std::make_unique<PosixScratch>(fd));
  }

  // Waits until the lock is free. It is advisory: it holds back only others that also lock this
  // folder, and it lasts as long as the returned object.
  Result<std::unique_ptr<Lock>> lock_dir(const fs::path& dir) override {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      Error e = last_error();
      ::close(fd);
      return e;
    }
    return std::unique_ptr<Lock>(std::make_unique<DirLock>(fd));
  }
};

}  // namespace

// One shared instance, built on the first call; the language makes that safe across threads.
FileSystem& os_file_system() {
  static PosixFileSystem os;
  return os;
}

}  // namespace tessary
