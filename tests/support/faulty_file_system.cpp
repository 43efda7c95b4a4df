/*
 * Puts a FileSystem in front of the real one and fails chosen operations with a matching errno
 * text. FaultyFileSystem wraps each file it opens in a FaultyFile or FaultyScratch, and these
 * refer back to it for the faults and the shared byte count. A fault that is not set lets the call
 * through to the real system. Because the faults are read on each call, a test can switch one on
 * while a file is already open.
 */
#include "tests/support/faulty_file_system.h"

#include <algorithm>
#include <cerrno>

namespace tessary::testing {

namespace fs = std::filesystem;

namespace {

class FaultyFile : public WritableFile {
 public:
  FaultyFile(FaultyFileSystem& owner, std::unique_ptr<WritableFile> real)
      : owner_(owner), real_(std::move(real)) {}

  Result<size_t> write_some(std::string_view bytes) override {
    const Faults& f = owner_.faults;
    if (f.write_fails) return system_error_text(EIO);
    // Shortened before the disk limit is applied, so the smaller of the two bounds wins.
    if (f.short_writes) bytes = bytes.substr(0, f.short_writes);
    if (f.disk_full_at) {
      // With a limit of 10 and 8 bytes written, a write of 5 is cut to 2, and the next one fails
      // with ENOSPC. The comparison keeps the unsigned subtraction from wrapping when the limit is
      // at or below the count.
      const size_t room = *f.disk_full_at > owner_.written ? *f.disk_full_at - owner_.written : 0;
      if (room == 0) return system_error_text(ENOSPC);
      bytes = bytes.substr(0, room);
    }
    TRY_ASSIGN(size_t n, real_->write_some(bytes));
    // Counts what the real file accepted, which may be less than was offered.
    owner_.written += n;
    return n;
  }
  Result<void> sync() override {
    if (owner_.faults.sync_fails) return system_error_text(EIO);
    return real_->sync();
  }
  Result<void> close() override { return real_->close(); }

 private:
  // A plain reference, so the file system object has to outlive the files it hands out.
  FaultyFileSystem& owner_;
  std::unique_ptr<WritableFile> real_;
};

// Writes count against the same disk as every other file's.
class FaultyScratch : public ScratchFile {
 public:
  FaultyScratch(FaultyFileSystem& owner, std::unique_ptr<ScratchFile> real)
      : owner_(owner), real_(std::move(real)) {}

  Result<void> write_at(uint64_t offset, std::string_view bytes) override {
    const Faults& f = owner_.faults;
    if (f.scratch_write_fails) return system_error_text(EIO);
    if (f.disk_full_at) {
      const size_t room = *f.disk_full_at > owner_.written ? *f.disk_full_at - owner_.written : 0;
      // write_at cannot report a short count, so the part that fits is written and counted before
      // the error. With room for 3 of 5 bytes, 3 reach the file and the call still fails; a write
      // that fits exactly succeeds.
      if (room < bytes.size()) {
        TRY_VOID(real_->write_at(offset, bytes.substr(0, room)));
        owner_.written += room;
        return system_error_text(ENOSPC);
      }
    }
    TRY_VOID(real_->write_at(offset, bytes));
    // Writing the same offset again counts again, since the total follows bytes written and not
    // file size.
    owner_.written += bytes.size();
    return ok();
  }
  Result<size_t> read_at(uint64_t offset, char* into, size_t size) override {
    if (owner_.faults.scratch_read_fails) return system_error_text(EIO);
    return real_->read_at(offset, into, size);
  }

 private:
  FaultyFileSystem& owner_;
  std::unique_ptr<ScratchFile> real_;
};

}  // namespace

Result<std::unique_ptr<WritableFile>> FaultyFileSystem::create_new(const fs::path& path,
                                                                   mode_t mode) {
  if (faults.create_fails) return system_error_text(EACCES);
  TRY_ASSIGN(auto real, real_.create_new(path, mode));
  return std::unique_ptr<WritableFile>(std::make_unique<FaultyFile>(*this, std::move(real)));
}

Result<std::unique_ptr<WritableFile>> FaultyFileSystem::open_existing(const fs::path& path) {
  if (faults.open_fails) return system_error_text(EACCES);
  TRY_ASSIGN(auto real, real_.open_existing(path));
  return std::unique_ptr<WritableFile>(std::make_unique<FaultyFile>(*this, std::move(real)));
}

Result<ResolvedPath> FaultyFileSystem::resolve(const fs::path& path) { return real_.resolve(path); }

Result<void> FaultyFileSystem::rename(const fs::path& from, const fs::path& to) {
  // EXDEV is what a rename between two file systems reports.
  if (faults.rename_fails) return system_error_text(EXDEV);
  return real_.rename(from, to);
}

Result<void> FaultyFileSystem::sync_dir(const fs::path& dir) {
  if (faults.dir_sync_fails) return system_error_text(EIO);
  return real_.sync_dir(dir);
}

Result<bool> FaultyFileSystem::create_dirs(const fs::path& dir) {
  if (faults.create_fails) {
    std::error_code ec;
    // A folder that already exists still passes, because nothing new would have to be created. The
    // error_code overload turns a failed lookup into "not a folder" instead of an exception.
    if (!fs::is_directory(dir, ec)) return system_error_text(EACCES);
  }
  return real_.create_dirs(dir);
}

Result<std::vector<DirEntry>> FaultyFileSystem::list(const fs::path& dir) {
  return real_.list(dir);
}

Result<void> FaultyFileSystem::remove(const fs::path& path) {
  if (faults.remove_fails) return system_error_text(EACCES);
  return real_.remove(path);
}

Result<void> FaultyFileSystem::remove_all(const fs::path& path) {
  if (faults.remove_fails) return system_error_text(EACCES);
  return real_.remove_all(path);
}

Result<void> FaultyFileSystem::set_mode(const fs::path& path, mode_t mode) {
  return real_.set_mode(path, mode);
}

Result<std::unique_ptr<ScratchFile>> FaultyFileSystem::create_scratch(const fs::path& dir) {
  if (faults.scratch_fails) return system_error_text(EROFS);
  TRY_ASSIGN(auto real, real_.create_scratch(dir));
  return std::unique_ptr<ScratchFile>(std::make_unique<FaultyScratch>(*this, std::move(real)));
}

Result<std::unique_ptr<FileSystem::Lock>> FaultyFileSystem::lock_dir(const fs::path& dir) {
  return real_.lock_dir(dir);
}

}  // namespace tessary::testing
