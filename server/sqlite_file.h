#pragma once
// Where the embedded database lives, and who may read it.

#include <filesystem>
#include <string>

#include "core/base/result.h"

namespace tessary::server {

inline constexpr const char* kSqliteFileName = "server.sqlite3";

// Readies `folder` (prepare_data_folder: created 0700 when missing, refused when others may
// write to it, otherwise left as it is) and answers the path of its server.sqlite3, which is
// created empty with mode 0600 when missing. SQLite gives the -wal and -shm files it creates
// the database file's mode, so they are 0600 too whatever the umask. Those files, when an
// earlier version left them wider, are narrowed to 0600.
Result<std::filesystem::path> prepare_sqlite_file(const std::string& folder);

}  // namespace tessary::server
