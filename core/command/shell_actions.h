#pragma once
// The actions that reach outside the database into the desktop: bring the main window
// forward, open the backups folder, open the downloads page, choose the backups folder.
// They only use the Platform interface, so every front end (desktop, CLI) has them.

#include <string>

namespace tessary {

class AppState;

// The service origin (no trailing slash) that the downloads page hangs off: the shared
// client's, which honours the development override, else the one built in.
std::string service_base_url(const AppState& app);

inline constexpr const char* kBackupFolderPickerTitle = "选择备份目录";

}  // namespace tessary
