#pragma once
// The one door through which the core writes, renames, lists and removes files. The
// process uses the operating system's file system; tests put a faulty one in its place
// (a full disk at the Nth byte, failing flushes or renames) to see what survives.
// The database file itself is SQLite's own business and does not pass through here.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace tessary {

// Folders and files the program creates are for the user alone, whatever the umask.
inline constexpr mode_t kPrivateFolderMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// A file being written. Not thread-safe; close() is called once, also after a failure.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // One write: may accept fewer bytes than given (answers how many), never zero for a
  // non-empty input unless it fails.
  virtual Result<size_t> write_some(std::string_view bytes) = 0;
  // Flushes the file's content to the disk.
  virtual Result<void> sync() = 0;
  virtual Result<void> close() = 0;

  // Writes all bytes, going on after short writes; a write that accepts nothing is an error.
  Result<void> append(std::string_view bytes);
};

// A file of derived data that never outlives the process and has no name in its folder:
// what the system keeps of it stays in the page cache, which it may reclaim. Not
// thread-safe.
class ScratchFile {
 public:
  virtual ~ScratchFile() = default;
  // Writes all of `bytes` at `offset`, growing the file as needed.
  virtual Result<void> write_at(uint64_t offset, std::string_view bytes) = 0;
  // Reads up to `size` bytes at `offset` into `into`; fewer only at the end of the file.
  // Two threads may read at once (nothing writes meanwhile).
  virtual Result<size_t> read_at(uint64_t offset, char* into, size_t size) = 0;
};

struct DirEntry {
  std::string name;
  bool is_directory = false;  // a real directory, not a link to one
  bool is_symlink = false;
  bool is_regular = false;
  int64_t modified = 0;  // seconds since the epoch
};

// What a path names once its symbolic links are followed.
// OpenFile: one of the process's own open files (/dev/stdout, /dev/fd/N), whatever it is.
enum class FileKind { Missing, Regular, Directory, Pipe, CharacterDevice, Socket, OpenFile, Other };
struct ResolvedPath {
  std::filesystem::path path;  // where the links lead (a dangling one: where it points)
  FileKind kind = FileKind::Missing;
};

// Every method may be called from any thread. Errors carry the system's text; a full disk
// always says so in words ("磁盘空间已满").
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Creates `path`, which must not exist yet, for writing with exactly `mode`.
  virtual Result<std::unique_ptr<WritableFile>> create_new(const std::filesystem::path& path,
                                                           mode_t mode) = 0;
  // Opens an existing file for writing, neither creating nor truncating it: a pipe or a
  // device, whose reader takes the bytes as they come. Waits for a pipe's reader. One of
  // the process's own files is written through a copy of its descriptor, where what the
  // process writes there anyway follows.
  virtual Result<std::unique_ptr<WritableFile>> open_existing(
      const std::filesystem::path& path) = 0;
  // `path` with its symbolic links followed, and what is there.
  virtual Result<ResolvedPath> resolve(const std::filesystem::path& path) = 0;
  // Replaces `to` by `from` in one step.
  virtual Result<void> rename(const std::filesystem::path& from,
                              const std::filesystem::path& to) = 0;
  // Makes the names in `dir` (a rename, a new file) survive a power cut.
  virtual Result<void> sync_dir(const std::filesystem::path& dir) = 0;
  // Creates `dir` and its missing parents, each new one with kPrivateFolderMode; answers
  // whether `dir` itself was created (false: it was already there).
  virtual Result<bool> create_dirs(const std::filesystem::path& dir) = 0;
  // The entries of `dir` without "." and "..", in no particular order.
  virtual Result<std::vector<DirEntry>> list(const std::filesystem::path& dir) = 0;
  // Removes a file, a link (never what it points to) or an empty directory.
  virtual Result<void> remove(const std::filesystem::path& path) = 0;
  // Removes a directory with everything in it; links inside go alone.
  virtual Result<void> remove_all(const std::filesystem::path& path) = 0;
  // Narrows the mode of an existing file or folder to `mode`.
  virtual Result<void> set_mode(const std::filesystem::path& path, mode_t mode) = 0;
  // A new scratch file on the file system of `dir`, readable by the user alone.
  virtual Result<std::unique_ptr<ScratchFile>> create_scratch(const std::filesystem::path& dir) = 0;

  // An exclusive lock on a directory shared by every process on this machine, held until
  // the answer is destroyed; waits for another holder.
  class Lock {
   public:
    virtual ~Lock() = default;
  };
  virtual Result<std::unique_ptr<Lock>> lock_dir(const std::filesystem::path& dir) = 0;
};

// The file system the core uses: the operating system's unless a test replaced it.
FileSystem& file_system();
FileSystem& os_file_system();

// Puts `replacement` in place of the process's file system for this object's lifetime.
// For tests: set it before any thread uses file_system().
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem& replacement);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

// The error text for a system error number; a full disk or quota is said in words.
Error system_error_text(int code);

}  // namespace tessary
