#include "core/backup/retention.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

namespace tessary {

namespace fs = std::filesystem;

Result<void> apply_retention(const fs::path& owner_dir, size_t keep) {
  std::error_code ec;
  std::vector<std::string> names;
  fs::directory_iterator it(owner_dir, ec);
  if (ec) return fail(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code status_ec;  // an entry that cannot be read is skipped
    // is_directory follows links: a link to a directory counts, one to a file does not.
    if (it->is_directory(status_ec)) names.push_back(it->path().filename().string());
  }
  if (ec) return fail(ec.message());
  if (names.size() <= keep) return ok();

  std::stable_sort(names.begin(), names.end());
  for (size_t i = 0; i + keep < names.size(); ++i) {
    const fs::path old = owner_dir / names[i];
    // A link goes alone: following it would empty a folder that lives somewhere else.
    if (fs::is_symlink(fs::symlink_status(old, ec)))
      fs::remove(old, ec);
    else if (!ec)
      fs::remove_all(old, ec);
    if (ec) return fail(ec.message());
  }
  return ok();
}

}  // namespace tessary
