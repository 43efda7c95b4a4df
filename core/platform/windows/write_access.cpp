#include "core/platform/write_access.h"

#include <io.h>

namespace tessary {

// The read-only attribute and the path's existence; the access list is the system's to
// enforce when the write happens.
bool may_write(const std::filesystem::path& path) { return ::_waccess(path.c_str(), 2) == 0; }

}  // namespace tessary
