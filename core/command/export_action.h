#pragma once
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tessary {

class AppState;

// The `export` action: renders the selected entries under the store lock, then, with the
// lock released, asks the platform's save picker for a file (default name "Tessary-" +
// UTC date + ".md" or ".txt") and writes the text there directly. Answers {"saved":bool},
// false when the user cancelled the picker.
Result<std::string> export_entries(AppState& app, std::string_view payload);

}  // namespace tessary
