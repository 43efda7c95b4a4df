#pragma once
// An access list that lets only the current user in: what 0600 and 0700 are on POSIX.

#include <windows.h>

#include <filesystem>

#include "core/base/result.h"

namespace tessary::windows {

// A security descriptor whose protected DACL grants the current user full access, files
// and folders below inheriting it. Valid for the process's lifetime.
SECURITY_ATTRIBUTES* owner_only_attributes();
// Whether a POSIX mode gives nothing to the group or others.
inline bool owner_only(unsigned mode) { return (mode & 077) == 0; }
// Replaces the DACL of an existing file or folder by the owner-only one.
Result<void> make_owner_only(const std::filesystem::path& path);

}  // namespace tessary::windows
