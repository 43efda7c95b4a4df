#pragma once
// The real file system with faults put in where a test says: a disk that fills up at the
// Nth byte written, a failing write, short writes, failing flushes, renames, removals.

#include <cstddef>
#include <optional>

#include "core/platform/file_system.h"

namespace tessary::testing {

struct Faults {
  std::optional<size_t> disk_full_at;  // bytes accepted in all before ENOSPC
  bool write_fails = false;            // EIO on every write
  size_t short_writes = 0;             // a write accepts at most this many bytes (0: all)
  bool sync_fails = false;             // fsync of a file
  bool dir_sync_fails = false;
  bool rename_fails = false;
  bool create_fails = false;  // a new file or folder
  bool open_fails = false;    // an existing file opened for writing
  bool remove_fails = false;
  bool scratch_fails = false;          // a new scratch file
  bool scratch_write_fails = false;    // EIO on every write to a scratch file
  bool scratch_read_fails = false;     // EIO on every read of a scratch file
};

class FaultyFileSystem : public FileSystem {
 public:
  Faults faults;
  size_t written = 0;  // bytes accepted so far

  Result<std::unique_ptr<WritableFile>> create_new(const std::filesystem::path& path,
                                                   mode_t mode) override;
  Result<std::unique_ptr<WritableFile>> open_existing(const std::filesystem::path& path) override;
  Result<ResolvedPath> resolve(const std::filesystem::path& path) override;
  Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Result<void> sync_dir(const std::filesystem::path& dir) override;
  Result<bool> create_dirs(const std::filesystem::path& dir) override;
  Result<std::vector<DirEntry>> list(const std::filesystem::path& dir) override;
  Result<void> remove(const std::filesystem::path& path) override;
  Result<void> remove_all(const std::filesystem::path& path) override;
  Result<void> set_mode(const std::filesystem::path& path, mode_t mode) override;
  Result<std::unique_ptr<ScratchFile>> create_scratch(const std::filesystem::path& dir) override;
  Result<std::unique_ptr<Lock>> lock_dir(const std::filesystem::path& dir) override;

 private:
  FileSystem& real_ = os_file_system();
};

}  // namespace tessary::testing
