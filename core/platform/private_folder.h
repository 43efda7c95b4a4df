#pragma once
// The folder a program keeps its data in, chosen by the user or by default.

#include <filesystem>

#include "core/base/result.h"

namespace tessary {

// Creates `dir` and its missing parents for the user alone (kPrivateFolderMode), or accepts
// an existing directory as it is: its mode is never changed, since it may hold other things
// (`/tmp`, a home folder). An existing one that group or others may write to is refused
// (DataFolderOpenToOthers): they could replace the database or plant links beside it.
Result<void> prepare_data_folder(const std::filesystem::path& dir);

}  // namespace tessary
