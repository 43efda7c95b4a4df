/*
 * Turns three Win32 codes into the error texts for failed paths.
 */
#include "tests/support/system_texts.h"

#include "core/platform/windows/win_text.h"

namespace tessary::testing {

namespace {
std::string text_of(DWORD code) { return error_text(windows::win_error(code)); }
}  // namespace

std::string no_such_file_text() { return text_of(ERROR_PATH_NOT_FOUND); }
std::string not_a_directory_text() { return text_of(ERROR_DIRECTORY); }
// Windows reports access denied when a folder is opened as a file.
std::string is_a_directory_text() { return text_of(ERROR_ACCESS_DENIED); }

}  // namespace tessary::testing
