#pragma once
// The actions that reach outside the database into the desktop: bring the main window
// forward, open the backups folder, open the downloads page, choose the backups folder.
// They only use the Platform interface, so every front end (desktop, CLI) has them.

namespace tessary {

inline constexpr const char* kBackupFolderPickerTitle = "选择备份目录";

}  // namespace tessary
