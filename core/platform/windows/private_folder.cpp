#include "core/platform/private_folder.h"

#include "core/platform/file_system.h"

namespace tessary {

// A new folder gets the owner-only access list from create_dirs. An existing one is taken
// as it is: a folder of the user's profile already keeps other users out.
Result<void> prepare_data_folder(const std::filesystem::path& dir) {
  TRY_VOID(file_system().create_dirs(dir));
  return ok();
}

}  // namespace tessary
