#include "core/platform/program_file.h"

#include "core/base/uuid.h"
#include "core/platform/atomic_write.h"
#include "core/platform/file_system.h"

namespace tessary {

namespace fs = std::filesystem;

bool is_set_aside_name(std::string_view name, std::string_view program_name) {
  // ".<program>.<random>.old"
  return name.size() > program_name.size() + 6 && name.starts_with('.') &&
         name.substr(1, program_name.size()) == program_name &&
         name[program_name.size() + 1] == '.' && name.ends_with(".old");
}

Result<void> put_program_in_place(const fs::path& temporary, const fs::path& program) {
  FileSystem& files = file_system();
  auto replaced = files.rename(temporary, program);
  if (replaced) return ok();
  // A running program's file may be renamed, not replaced: set it aside and try again.
  const fs::path aside = program.parent_path() /
                         ("." + program.filename().string() + "." + new_uuid().substr(0, 8) + ".old");
  if (!files.rename(program, aside)) {
    (void)files.remove(temporary);
    return replaced.take_error();
  }
  if (auto placed = files.rename(temporary, program); !placed) {
    (void)files.rename(aside, program);  // put it back
    (void)files.remove(temporary);
    return placed.take_error();
  }
  // Gone at once when no process runs it any more, else at the next start.
  (void)files.remove(aside);
  return ok();
}

void remove_set_aside_programs(const fs::path& program) {
  auto entries = file_system().list(program.parent_path());
  if (!entries) return;
  const std::string name = program.filename().string();
  for (const auto& e : *entries)
    if (e.is_regular && is_set_aside_name(e.name, name))
      (void)file_system().remove(program.parent_path() / e.name);
}

}  // namespace tessary
