#pragma once
// The actions that reach outside the database into the desktop: bring the main window
// forward, open the backups folder, open the downloads page, choose the backups folder.
// They only use the Platform interface, so every front end (desktop, CLI) has them.

#include <string>

namespace tessary {

// The service origin (https, no trailing slash) that the downloads page hangs off.
//
// MERGE SEAM: a stand-in until core/account/service_config lands; the lead points this at
// its service base URL (the build-time value, with the run-time override for tests).
std::string service_base_url();

inline constexpr const char* kBackupFolderPickerTitle = "选择备份目录";

}  // namespace tessary
