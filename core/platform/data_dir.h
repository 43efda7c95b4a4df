#pragma once
#include <filesystem>

namespace tessary {

// The per-user application data directory: $XDG_DATA_HOME/Tessary, falling back to
// ~/.local/share/Tessary. The desktop program and tessary-vault share it.
std::filesystem::path default_data_dir();

}  // namespace tessary
