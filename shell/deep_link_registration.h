#pragma once
// Makes this program the user's handler of mirabo:// links, the freedesktop way: a desktop
// entry in $XDG_DATA_HOME/applications that starts the running program with the URL, set
// as the default for x-scheme-handler/mirabo in $XDG_CONFIG_HOME/mimeapps.list. The
// Windows build's register_deep_link_handler (windows/deep_link_registration.cpp) writes
// the user's keys under HKEY_CURRENT_USER\Software\Classes instead; the other functions
// here are freedesktop's alone.

#include <QString>

#include "core/base/result.h"

namespace tessary {

// The desktop entry's file name (its id, as mimeapps.list names it).
QString deep_link_entry_name();

// Writes both files when they differ from what is there (run at every start, so a moved
// program keeps receiving its links). Fails with the file system's error text.
Result<void> register_deep_link_handler(const QString& program_path);

// The Exec= value that starts `program_path` with one URL argument, quoted and escaped
// as desktop entries require; fails for a path no desktop entry can hold.
Result<QString> desktop_exec_line(const QString& program_path);

// `mimeapps` with `mime`'s default handler in [Default Applications] set to `entry`;
// every other line kept.
QString with_default_handler(const QString& mimeapps, const QString& mime, const QString& entry);

}  // namespace tessary
