// What both systems' file systems share: writing a whole buffer, and the one place where
// tests put a faulty file system in the operating system's stead.
#include <algorithm>
#include <atomic>
#include <cerrno>

#include "core/platform/file_system.h"

namespace tessary {

Result<void> WritableFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    TRY_ASSIGN(size_t n, write_some(bytes));
    if (n == 0) return system_error_text(EIO);  // would loop forever
    bytes.remove_prefix(std::min(n, bytes.size()));
  }
  return ok();
}

namespace {

std::atomic<FileSystem*> replaced{nullptr};

}  // namespace

FileSystem& file_system() {
  FileSystem* r = replaced.load(std::memory_order_acquire);
  return r ? *r : os_file_system();
}

ScopedFileSystem::ScopedFileSystem(FileSystem& replacement)
    : previous_(replaced.exchange(&replacement)) {}

ScopedFileSystem::~ScopedFileSystem() { replaced.store(previous_); }

}  // namespace tessary
