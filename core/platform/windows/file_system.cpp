// The file system seam over Win32: replacing renames (MoveFileExW), flushes
// (FlushFileBuffers), locks (LockFileEx) and owner-only access lists for what POSIX gives
// modes 0600 and 0700.
#include "core/platform/file_system.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "core/platform/windows/owner_only.h"
#include "core/platform/windows/win_text.h"

namespace tessary {

namespace fs = std::filesystem;
using windows::last_win_error;
using windows::win_error;

// `code` is an errno value such as EIO, not a Win32 number, hence the generic category. ENOSPC
// alone gets a code of its own, so that callers can recognize a full disk.
Error system_error_text(int code) {
  const std::string text = std::error_code(code, std::generic_category()).message();
  if (code == ENOSPC) return fail(ErrorCode::DiskFull, text);
  return fail(text);
}

namespace {

// Mirrors std::filesystem's error codes, which carry Win32 numbers on this platform.
Error error_of(const std::error_code& ec) { return win_error(static_cast<DWORD>(ec.value())); }

// Owns its handle. INVALID_HANDLE_VALUE marks a file already closed, which keeps the destructor
// from closing the handle twice.
class WinFile : public WritableFile {
 public:
  explicit WinFile(HANDLE h) : h_(h) {}
  ~WinFile() override {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  Result<size_t> write_some(std::string_view bytes) override {
    DWORD written = 0;
    // WriteFile counts in 32 bits, so a length of exactly 4 GiB would become 0. The cap of 1 GiB
    // makes this a short write instead, and append() goes on with the rest.
    const DWORD n = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(h_, bytes.data(), n, &written, nullptr)) return last_win_error();
    return static_cast<size_t>(written);
  }
  Result<void> sync() override {
    if (!::FlushFileBuffers(h_)) return last_win_error();
    return ok();
  }
  Result<void> close() override {
    HANDLE h = h_;
    // Cleared before CloseHandle runs, so that even a failed close is not tried again by the
    // destructor.
    h_ = INVALID_HANDLE_VALUE;
    if (h != INVALID_HANDLE_VALUE && !::CloseHandle(h)) return last_win_error();
    return ok();
  }

 private:
  HANDLE h_;
};

// Each read and write carries its own offset in an OVERLAPPED, so two threads reading at once do
// not depend on the handle's shared file position.
class WinScratch : public ScratchFile {
 public:
  explicit WinScratch(HANDLE h) : h_(h) {}
  ~WinScratch() override { ::CloseHandle(h_); }  // FILE_FLAG_DELETE_ON_CLOSE removes it
  Result<void> write_at(uint64_t offset, std::string_view bytes) override {
    while (!bytes.empty()) {
      OVERLAPPED at{};
      // The offset travels in two 32-bit halves: 5 GiB (0x140000000) gives Offset 0x40000000 and
      // OffsetHigh 1.
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      DWORD n = 0;
      const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
      if (!::WriteFile(h_, bytes.data(), want, &n, &at)) return last_win_error();
      // Without progress the loop would never end, so a write that accepts nothing counts as an
      // input/output error.
      if (n == 0) return system_error_text(EIO);
      bytes.remove_prefix(n);
      offset += n;
    }
    return ok();
  }
  Result<size_t> read_at(uint64_t offset, char* into, size_t size) override {
    size_t done = 0;
    while (done < size) {
      OVERLAPPED at{};
      const uint64_t where = offset + done;
      at.Offset = static_cast<DWORD>(where);
      at.OffsetHigh = static_cast<DWORD>(where >> 32);
      DWORD n = 0;
      const DWORD want = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
      if (!::ReadFile(h_, into + done, want, &n, &at)) {
        // With an explicit offset, a read starting at or past the end fails with this code instead
        // of answering zero bytes. It is the normal end here, and the bytes gathered so far are
        // the answer.
        if (::GetLastError() == ERROR_HANDLE_EOF) break;
        return last_win_error();
      }
      if (n == 0) break;
      done += n;
    }
    return done;
  }

 private:
  HANDLE h_;
};

class FileLock : public FileSystem::Lock {
 public:
  explicit FileLock(HANDLE h) : h_(h) {}
  ~FileLock() override { ::CloseHandle(h_); }  // closing releases the lock

 private:
  HANDLE h_;
};

// FILETIME counts ticks of 100 nanoseconds since 1601, ten million to a second; 11644473600
// seconds lie between 1601 and 1970. 116444736000000000 ticks thus give 0. The subtraction is
// signed, so earlier dates come out negative.
int64_t unix_seconds(const FILETIME& t) {
  const uint64_t ticks = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

class WindowsFileSystem : public FileSystem {
 public:
  Result<std::unique_ptr<WritableFile>> create_new(const fs::path& path, mode_t mode) override {
    // Null attributes let the new file inherit the access list of its folder, which is what modes
    // wider than the owner's get.
    SECURITY_ATTRIBUTES* security = windows::owner_only(mode) ? windows::owner_only_attributes()
                                                              : nullptr;
    // CREATE_NEW fails when the name is taken. Sharing for delete allows a rename or removal while
    // the file is open; other writers are kept out.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                             security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_win_error();
    return std::unique_ptr<WritableFile>(std::make_unique<WinFile>(h));
  }

  Result<std::unique_ptr<WritableFile>> open_existing(const fs::path& path) override {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_win_error();
    return std::unique_ptr<WritableFile>(std::make_unique<WinFile>(h));
  }

  // Links are followed by the system; a name that opens as a pipe or a device (a named
  // pipe, NUL, CON) is told by the handle's type.
  Result<ResolvedPath> resolve(const fs::path& path) override {
    std::error_code ec;
    // An error here is not final: a name that is neither a folder nor a regular file goes on to
    // the open below, which decides what it is.
    const fs::file_status st = fs::status(path, ec);
    if (st.type() == fs::file_type::directory) return ResolvedPath{path, FileKind::Directory};
    if (st.type() == fs::file_type::regular) {
      fs::path real = fs::canonical(path, ec);
      if (ec) return win_error(static_cast<DWORD>(ec.value()));
      return ResolvedPath{std::move(real), FileKind::Regular};
    }
    // Opened only to learn the type; nothing is written, and the handle is closed before the
    // answer.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      // Just these two errors mean that nothing is there. Another one, such as access denied, is
      // passed on, so that an existing name is not taken for a free one.
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return ResolvedPath{path, FileKind::Missing};
      return win_error(error);
    }
    const DWORD type = ::GetFileType(h);
    ::CloseHandle(h);
    if (type == FILE_TYPE_PIPE) return ResolvedPath{path, FileKind::Pipe};
    if (type == FILE_TYPE_CHAR) return ResolvedPath{path, FileKind::CharacterDevice};
    return ResolvedPath{path, FileKind::Other};
  }

  Result<void> rename(const fs::path& from, const fs::path& to) override {
    // Copying is not allowed for, so a move to another volume fails instead of turning into a copy
    // that could be seen half done.
    if (!::MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return last_win_error();
    return ok();
  }

  // MOVEFILE_WRITE_THROUGH already waited for the rename to reach the disk; NTFS keeps
  // names in its journal and has no folder to flush.
  Result<void> sync_dir(const fs::path&) override { return ok(); }

  // Works from the top down by calling itself for the parent first. With only C:\a present,
  // C:\a\b\c creates b, then c, and answers true for c; what the inner calls answer about the
  // parents is dropped.
  Result<bool> create_dirs(const fs::path& dir) override {
    const DWORD attributes = ::GetFileAttributesW(dir.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) return false;
      return win_error(ERROR_DIRECTORY);
    }
    const fs::path parent = dir.parent_path();
    // The recursion ends at a root, which cannot be created, and at a relative name of one part,
    // whose parent is empty.
    if (!parent.empty() && parent != dir && parent != dir.root_path())
      TRY_VOID(create_dirs(parent));
    if (!::CreateDirectoryW(dir.c_str(), windows::owner_only_attributes())) {
      if (::GetLastError() == ERROR_ALREADY_EXISTS) return false;  // another process was quicker
      return last_win_error();
    }
    return true;
  }

  Result<std::vector<DirEntry>> list(const fs::path& dir) override {
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW((dir / L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return last_win_error();
    std::vector<DirEntry> entries;
    do {
      const std::wstring name = data.cFileName;
      // `continue` jumps to the loop's condition, so the search still moves on to the next entry.
      if (name == L"." || name == L"..") continue;
      DirEntry entry{windows::utf8(name)};
      // A reparse point counts as a link and as nothing else, so a caller that descends into
      // directories does not follow a junction out of the tree.
      const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      entry.is_symlink = link;
      entry.is_directory = folder && !link;
      entry.is_regular = !folder && !link;
      entry.modified = unix_seconds(data.ftLastWriteTime);
      entries.push_back(std::move(entry));
    } while (::FindNextFileW(find, &data));
    // Read before FindClose, which may overwrite it. Any end other than ERROR_NO_MORE_FILES means
    // a listing cut short, and that is answered as an error rather than as a complete list.
    const DWORD error = ::GetLastError();
    ::FindClose(find);
    if (error != ERROR_NO_MORE_FILES) return win_error(error);
    return entries;
  }

  // A path that does not exist is no error to fs::remove, so removing it again succeeds;
  // remove_all behaves alike.
  Result<void> remove(const fs::path& path) override {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return error_of(ec);
    return ok();
  }

  Result<void> remove_all(const fs::path& path) override {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return error_of(ec);
    return ok();
  }

  Result<void> set_mode(const fs::path& path, mode_t mode) override {
    // Checked first because a wider mode touches nothing below, and a missing path would otherwise
    // pass as a success.
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return last_win_error();
    if (windows::owner_only(mode)) return windows::make_owner_only(path);
    return ok();  // wider modes keep what the folder hands down
  }

  // The process number and a counter shared by all threads keep names apart. Should a name be
  // taken all the same, the next attempt uses the next count; any other error ends the search at
  // once.
  Result<std::unique_ptr<ScratchFile>> create_scratch(const fs::path& dir) override {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path named =
          dir / (L".scratch-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                 std::to_wstring(counter.fetch_add(1)));
      // Share mode 0 keeps everyone else from opening the file while it exists, and the temporary
      // attribute asks the system to hold its data in the cache where it can.
      HANDLE h = ::CreateFileW(named.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                               windows::owner_only_attributes(), CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN |
                                   FILE_FLAG_DELETE_ON_CLOSE,
                               nullptr);
      if (h != INVALID_HANDLE_VALUE)
        return std::unique_ptr<ScratchFile>(std::make_unique<WinScratch>(h));
      if (::GetLastError() != ERROR_FILE_EXISTS) return last_win_error();
    }
    return win_error(ERROR_FILE_EXISTS);
  }

  // A folder cannot be locked itself: the lock is on a file inside it, ".lock", which
  // nothing else reads or removes.
  Result<std::unique_ptr<Lock>> lock_dir(const fs::path& dir) override {
    // OPEN_ALWAYS creates the file the first time and opens it afterwards. All sharing is allowed
    // so that a second process gets this far and waits at the lock instead of failing to open.
    HANDLE h = ::CreateFileW((dir / L".lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             windows::owner_only_attributes(), OPEN_ALWAYS,
                             FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_win_error();
    OVERLAPPED whole{};
    // Without the flag to fail immediately, the call waits for the present holder. The range
    // starts at 0 and may reach past the end, so the empty file serves.
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
      // Taken before CloseHandle, which may change the last error.
      Error e = last_win_error();
      ::CloseHandle(h);
      return e;
    }
    return std::unique_ptr<Lock>(std::make_unique<FileLock>(h));
  }
};

}  // namespace

// Built at the first call, which the language makes safe among threads; every caller shares this
// one object.
FileSystem& os_file_system() {
  static WindowsFileSystem os;
  return os;
}

}  // namespace tessary
