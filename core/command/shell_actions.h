#pragma once
// The actions that reach outside the database into the desktop: bring the main window
// forward, open the backups folder, open the downloads page, choose the backups folder.
// They only use the Platform interface, so every front end (desktop, CLI) has them.

namespace tessary {

inline constexpr const char* kBackupFolderPickerTitle = "选择备份目录";
// open-backups with a root that is not an absolute path to a folder; the value follows.
inline constexpr const char* kBadBackupRootText = "备份目录无效：";

}  // namespace tessary
