#pragma once
// Replacing the file of a program that may be running: POSIX renames over it (the running
// process keeps the old file); Windows refuses to replace a running .exe but lets it be
// renamed, so the old one is set aside under a name of its own and removed at a later start.

#include <filesystem>

#include "core/base/result.h"

namespace tessary {

// Renames the complete `temporary` over `program`; the temporary is removed on failure.
Result<void> put_program_in_place(const std::filesystem::path& temporary,
                                  const std::filesystem::path& program);

// Removes what an earlier replacement set aside beside `program`; failures are ignored
// (a copy still running keeps its file until it ends).
void remove_set_aside_programs(const std::filesystem::path& program);

// Whether `name` is such a set-aside copy of `program_name`.
bool is_set_aside_name(std::string_view name, std::string_view program_name);

}  // namespace tessary
