/*
 * Creates a freshly named folder under the system's temporary path and removes it with its
 * contents on destruction.
 */
#include "tests/support/temp_dir.h"

#include <windows.h>

#include <stdexcept>
#include <string>

#include "core/base/uuid.h"

namespace tessary::testing {

TempDir::TempDir() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        std::filesystem::temp_directory_path() / ("tessary-test-" + new_uuid().substr(0, 8));
    // Fails if the name already exists, so success means a new folder; otherwise the next attempt
    // draws another name.
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overloads keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

}  // namespace tessary::testing
