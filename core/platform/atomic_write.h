#pragma once
// Replacing a whole file so that nobody, not even after a crash or a full disk, sees it
// half-written: the bytes go to a new file with a unique name beside the target, reach the
// disk, and a rename puts them in place. Two processes writing the same target at once
// never mix their bytes; the last rename wins.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/platform/file_system.h"

namespace tessary {

// Writes `bytes` over `target` with exactly `mode`. On failure the target is whole: as it
// was, except after a failed folder sync, when the new content is already in place but may
// not survive a power cut (the answer is still that failure). The answer is the fault that
// stopped the write; the temporary file is removed, or, when even that fails, left under
// its temporary name for remove_stale_temporaries.
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                   mode_t mode = kPrivateFileMode);

// A new file beside a target under a temporary name, written in pieces: what is appended
// is gathered and handed to the disk in large writes, so a long document never has to be
// held whole. Until finish() succeeds the file is the writer's own: destroyed unfinished
// (or after a failure) it is closed and removed.
class TemporaryFile {
 public:
  static Result<TemporaryFile> create(const std::filesystem::path& target,
                                      mode_t mode = kPrivateFileMode);
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile();

  // After a failure the file is of no use: stop writing and let it go.
  Result<void> append(std::string_view bytes);
  // The last bytes written, the content flushed to the disk and the file closed: answers
  // its name, which the caller now renames over the target or removes.
  Result<std::filesystem::path> finish();

 private:
  TemporaryFile(std::filesystem::path path, std::unique_ptr<WritableFile> file);
  Result<void> write_buffer();

  std::filesystem::path path_;
  std::unique_ptr<WritableFile> file_;  // null once finished, failed to finish or moved away
  std::string buffer_;
};

// write_file_atomically with the bytes given in pieces: `write` appends them to the
// temporary file; its failure, like any other, leaves the target as it was.
Result<void> write_file_atomically(const std::filesystem::path& target,
                                   const std::function<Result<void>(TemporaryFile&)>& write,
                                   mode_t mode = kPrivateFileMode);

// Writes the pieces `write` gives to a path the user chose, as a shell's redirection would
// but never leaving a regular file half-written: a pipe or a character device (a terminal,
// /dev/null) is written to directly, and so is one of the process's own files
// (/dev/stdout, /dev/fd/N, whatever they are); a symbolic link is followed and what it
// leads to is replaced (or created) as write_file_atomically does, mode included, after
// temporaries a killed writer left there an hour or more ago are removed; a folder, a
// socket or anything else is refused and left alone. A failure halfway through a pipe or a
// device leaves what was written there.
Result<void> write_chosen_file(
    const std::filesystem::path& target,
    const std::function<Result<void>(const std::function<Result<void>(std::string_view)>&)>& write,
    mode_t mode = kPrivateFileMode);

// The second half: renames the complete `temporary` over `target` (removing it when that
// fails) and syncs the target's folder.
Result<void> put_in_place(const std::filesystem::path& temporary,
                          const std::filesystem::path& target);

// The first half: a complete, flushed and closed file beside `target` under a new
// temporary name, which the caller renames over the target or removes.
Result<std::filesystem::path> write_temporary(const std::filesystem::path& target,
                                              std::string_view bytes,
                                              mode_t mode = kPrivateFileMode);

// A new name beside `target` that no other writer will choose: ".<name>.<random>.tmp".
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

// The target's name inside such a temporary name, or empty when `name` is not one.
std::string_view temporary_target(std::string_view name);
// Whether `name` is such a temporary name (for `target_name` only, when given).
bool is_temporary_name(std::string_view name, std::string_view target_name = {});

// Removes temporaries of `target` that a killed writer left, when they are at least
// `min_age` old (a younger one may belong to a writer still at work). Failures are ignored:
// the next write tries again.
void remove_stale_temporaries(const std::filesystem::path& target, std::chrono::seconds min_age);

}  // namespace tessary
