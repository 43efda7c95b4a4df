#pragma once
// Replacing a whole file so that nobody, not even after a crash or a full disk, sees it
// half-written: the bytes go to a new file with a unique name beside the target, reach the
// disk, and a rename puts them in place. Two processes writing the same target at once
// never mix their bytes; the last rename wins.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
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
