/*
 * Replaces files through a temporary sibling. TemporaryFile creates it, gathers appended bytes
 * into large writes, then syncs and closes it in finish(), after which put_in_place renames it
 * over the target and syncs the folder. That order matters: renaming before the sync could leave a
 * name pointing at content that never reached the disk. write_chosen_file takes this route for
 * regular or missing files and writes straight to pipes, devices and the process's own
 * descriptors.
 */
#include "core/platform/atomic_write.h"

#include <algorithm>
#include <ctime>
#include <string>

#include "core/base/uuid.h"

namespace tessary {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSuffix = ".tmp";
constexpr size_t kRandomLength = 32;

}  // namespace

// The name stays in the target's folder because a rename cannot cross file systems.
// temporary_target parses this same layout, so the two must change together.
fs::path temporary_path_for(const fs::path& target) {
  std::string random = new_uuid();
  std::erase(random, '-');
  return target.parent_path() / ("." + target.filename().string() + "." + random + ".tmp");
}

// Reads the name from its end, so dots inside the target's name do no harm. For target "a" the
// name has 39 characters: the random part starts at 3, the dot before it is at 2, and substr(1, 1)
// gives "a".
std::string_view temporary_target(std::string_view name) {
  // "." + target + "." + 32 hex + ".tmp"
  if (name.size() < 1 + 1 + 1 + kRandomLength + kSuffix.size()) return {};
  if (name.front() != '.' || !name.ends_with(kSuffix)) return {};
  const std::string_view random =
      name.substr(name.size() - kSuffix.size() - kRandomLength, kRandomLength);
  if (!std::all_of(random.begin(), random.end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return {};
  const size_t dot = name.size() - kSuffix.size() - kRandomLength - 1;
  if (name[dot] != '.') return {};
  return name.substr(1, dot - 1);
}

bool is_temporary_name(std::string_view name, std::string_view target_name) {
  const std::string_view target = temporary_target(name);
  return !target.empty() && (target_name.empty() || target == target_name);
}

// Pieces of this size reach the disk in one write; smaller appends are gathered first.
constexpr size_t kPieceSize = 256 * 1024;

TemporaryFile::TemporaryFile(fs::path path, std::unique_ptr<WritableFile> file)
    : path_(std::move(path)), file_(std::move(file)) {}

// Moving leaves other.file_ null, so the destructor of the moved-from object does not remove the
// file that now belongs to this one.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      buffer_(std::move(other.buffer_)) {}

TemporaryFile::~TemporaryFile() {
  if (!file_) return;
  (void)file_->close();
  (void)file_system().remove(path_);
}

Result<TemporaryFile> TemporaryFile::create(const fs::path& target, mode_t mode) {
  fs::path temporary = temporary_path_for(target);
  TRY_ASSIGN(auto file, file_system().create_new(temporary, mode));
  return TemporaryFile(std::move(temporary), std::move(file));
}

// The buffer is emptied even when the write fails, so a failed append cannot be retried.
Result<void> TemporaryFile::write_buffer() {
  Result<void> r = file_->append(buffer_);
  buffer_.clear();
  return r;
}

// The buffer stays below kPieceSize, 262144 bytes. With 200000 gathered, a piece of 100000 would
// reach 300000, so the 200000 are written first and the 100000 start a new buffer. A piece of
// kPieceSize or more skips the buffer, but only after the older bytes went out, which keeps the
// order.
Result<void> TemporaryFile::append(std::string_view bytes) {
  if (buffer_.size() + bytes.size() < kPieceSize) {
    if (buffer_.capacity() < kPieceSize) buffer_.reserve(kPieceSize);
    buffer_.append(bytes);
    return ok();
  }
  if (!buffer_.empty()) TRY_VOID(write_buffer());
  if (bytes.size() >= kPieceSize) return file_->append(bytes);
  buffer_.append(bytes);
  return ok();
}

Result<fs::path> TemporaryFile::finish() {
  Result<void> r = buffer_.empty() ? ok() : write_buffer();
  if (r) r = file_->sync();
  // The close runs whatever happened before, and its fault is reported only when nothing failed
  // earlier. Resetting file_ then tells the destructor that there is nothing left to remove.
  Result<void> closed = file_->close();
  file_.reset();
  if (r && !closed) r = closed;
  if (!r) {
    (void)file_system().remove(path_);
    return r.take_error();
  }
  return path_;
}

Result<fs::path> write_temporary(const fs::path& target, std::string_view bytes, mode_t mode) {
  TRY_ASSIGN(TemporaryFile file, TemporaryFile::create(target, mode));
  TRY_VOID(file.append(bytes));
  return file.finish();
}

Result<void> put_in_place(const fs::path& temporary, const fs::path& target) {
  FileSystem& files = file_system();
  if (auto renamed = files.rename(temporary, target); !renamed) {
    (void)files.remove(temporary);
    return renamed;
  }
  // Without this the rename itself may not survive a power cut. The new content is in
  // place either way, so a failure here is reported but leaves nothing to clean up.
  return files.sync_dir(target.parent_path());
}

Result<void> write_file_atomically(const fs::path& target, std::string_view bytes, mode_t mode) {
  TRY_ASSIGN(fs::path temporary, write_temporary(target, bytes, mode));
  return put_in_place(temporary, target);
}

Result<void> write_file_atomically(const fs::path& target,
                                   const std::function<Result<void>(TemporaryFile&)>& write,
                                   mode_t mode) {
  TRY_ASSIGN(TemporaryFile file, TemporaryFile::create(target, mode));
  TRY_VOID(write(file));
  TRY_ASSIGN(fs::path temporary, file.finish());
  return put_in_place(temporary, target);
}

Result<void> write_chosen_file(
    const fs::path& target,
    const std::function<Result<void>(const std::function<Result<void>(std::string_view)>&)>& write,
    mode_t mode) {
  TRY_ASSIGN(ResolvedPath resolved, file_system().resolve(target));
  switch (resolved.kind) {
    case FileKind::Missing:
    case FileKind::Regular:
      // From here on the resolved path is used, so the temporary lies beside the real file and a
      // symbolic link to it survives the rename.
      remove_stale_temporaries(resolved.path, std::chrono::hours(1));
      return write_file_atomically(
          resolved.path,
          [&](TemporaryFile& file) {
            return write([&](std::string_view piece) { return file.append(piece); });
          },
          mode);
    case FileKind::Pipe:
    case FileKind::CharacterDevice:
    case FileKind::OpenFile: {
      TRY_ASSIGN(auto file, file_system().open_existing(resolved.path));
      // Gathered like a temporary file's pieces: a reader gets few large writes.
      std::string buffer;
      Result<void> r = write([&](std::string_view piece) -> Result<void> {
        if (buffer.size() + piece.size() < kPieceSize) {
          buffer.append(piece);
          return ok();
        }
        Result<void> written = file->append(buffer);
        buffer.clear();
        if (written) written = file->append(piece);
        return written;
      });
      // What is still gathered is written only when `write` succeeded; after a failure it is
      // dropped.
      if (r) r = file->append(buffer);
      Result<void> closed = file->close();
      if (r && !closed) r = closed;
      return r;
    }
    case FileKind::Directory:
      return fail(ErrorCode::SaveToFolder, target.string());
    case FileKind::Socket:
    case FileKind::Other:
      break;
  }
  return fail(ErrorCode::SaveToNonFile, target.string());
}

void remove_stale_temporaries(const fs::path& target, std::chrono::seconds min_age) {
  FileSystem& files = file_system();
  const fs::path dir = target.parent_path();
  auto entries = files.list(dir.empty() ? fs::path(".") : dir);
  if (!entries) return;
  // With a min_age of 3600 at time 10000, only files last modified at 6400 or earlier qualify.
  const int64_t newest = static_cast<int64_t>(std::time(nullptr)) - min_age.count();
  const std::string name = target.filename().string();
  for (const auto& e : *entries)
    if (e.is_regular && e.modified <= newest && is_temporary_name(e.name, name))
      (void)files.remove(dir / e.name);
}

}  // namespace tessary
