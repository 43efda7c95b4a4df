/*
 * Creates the data folder, or checks the write bits of one that already exists.
 */
#include "core/platform/private_folder.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/platform/file_system.h"

namespace tessary {

Result<void> prepare_data_folder(const std::filesystem::path& dir) {
  TRY_ASSIGN(const bool created, file_system().create_dirs(dir));
  if (created) return ok();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return system_error_text(errno);
  // Judges the mode only: 0755 passes, while 0775 fails on the group write bit.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fail(ErrorCode::DataFolderOpenToOthers, dir.string());
  return ok();
}

}  // namespace tessary
