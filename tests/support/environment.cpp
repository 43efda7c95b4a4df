/*
 * Wraps POSIX setenv and unsetenv; an existing value is overwritten by set_environment.
 */
#include "tests/support/environment.h"

#include <stdlib.h>

namespace tessary::testing {

void set_environment(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
void unset_environment(const char* name) { ::unsetenv(name); }

}  // namespace tessary::testing
