/*
 * Works from the outside in: the folder is made ready first, then the database file, then the
 * modes of the database and its side files, and the path is answered only when every step has
 * succeeded.
 */
#include "server/sqlite_file.h"

#include "core/platform/file_system.h"
#include "core/platform/private_folder.h"
#include "server/system.h"

namespace tessary::server {

namespace fs = std::filesystem;

Result<fs::path> prepare_sqlite_file(const std::string& folder) {
  if (auto ready = prepare_data_folder(folder); !ready) {
    if (ready.error_code() == ErrorCode::DataFolderOpenToOthers) return ready.take_error();
    return fail("无法创建数据目录 " + folder + "：" + ready.error());
  }
  const fs::path file = fs::path(folder) / kSqliteFileName;
  FileSystem& files = file_system();
  std::error_code ec;
  // symlink_status looks at the link itself, so even a dangling link counts as present and nothing
  // is created in its place.
  if (!fs::exists(fs::symlink_status(file, ec))) {
    auto created = files.create_new(file, kPrivateFileMode);
    // Another process (a `user add` beside the running service) may have been quicker.
    if (!created && !fs::exists(fs::symlink_status(file, ec)))
      return fail("无法创建数据库 " + file.string() + "：" + created.error());
    if (created) TRY_VOID((*created)->close());
  }
  // The empty suffix stands for the database itself; a side file that does not exist is passed
  // over, because file_open_to_others answers false for it.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const fs::path p = file.string() + suffix;
    if (file_open_to_others(p)) TRY_VOID(files.set_mode(p, kPrivateFileMode));
  }
  return file;
}

}  // namespace tessary::server
