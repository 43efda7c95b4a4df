#pragma once
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tessary {

class AppState;

// The `export` action: asks the platform's save picker for a file (default name
// "Tessary-" + UTC date + ".md" or ".txt") with the store lock released, then, under the
// lock, writes the selected entries there as they are read (without the trash and the
// conflict copies when the payload's `trash_and_conflicts` is false). Answers
// {"path":file,"saved":true}, or {"saved":false} when the user cancelled the picker.
Result<std::string> export_entries(AppState& app, std::string_view payload);

}  // namespace tessary
