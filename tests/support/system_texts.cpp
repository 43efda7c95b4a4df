/*
 * Asks the C++ library for each message at run time, so that expectations follow the wording of
 * the machine the tests run on.
 */
#include "tests/support/system_texts.h"

#include <cerrno>
#include <system_error>

namespace tessary::testing {

namespace {
std::string text_of(int code) { return std::error_code(code, std::generic_category()).message(); }
}  // namespace

std::string no_such_file_text() { return text_of(ENOENT); }
std::string not_a_directory_text() { return text_of(ENOTDIR); }
std::string is_a_directory_text() { return text_of(EISDIR); }

}  // namespace tessary::testing
