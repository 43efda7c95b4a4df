#include "core/platform/write_access.h"

#include <unistd.h>

namespace tessary {

bool may_write(const std::filesystem::path& path) { return ::access(path.c_str(), W_OK) == 0; }

}  // namespace tessary
