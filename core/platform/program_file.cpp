/*
 * Replaces a program's file by the plain rename of atomic_write.h, with nothing to clean up later.
 */
#include "core/platform/program_file.h"

#include "core/platform/atomic_write.h"

namespace tessary {

Result<void> put_program_in_place(const std::filesystem::path& temporary,
                                  const std::filesystem::path& program) {
  return put_in_place(temporary, program);
}

void remove_set_aside_programs(const std::filesystem::path&) {}  // nothing is ever set aside

// The 6 counts two dots and "old" plus one, so the random part cannot be empty: for "app",
// ".app.x.old" (10 characters) passes and ".app..old" (9) does not.
bool is_set_aside_name(std::string_view name, std::string_view program_name) {
  // ".<program>.<random>.old"
  return name.size() > program_name.size() + 6 && name.starts_with('.') &&
         name.substr(1, program_name.size()) == program_name &&
         name[program_name.size() + 1] == '.' && name.ends_with(".old");
}

}  // namespace tessary
