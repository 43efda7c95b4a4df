#include "tests/support/environment.h"

#include <stdlib.h>

namespace tessary::testing {

// An empty value removes the variable on Windows; the C runtime and the system's own
// block both change.
void set_environment(const char* name, const std::string& value) { ::_putenv_s(name, value.c_str()); }
void unset_environment(const char* name) { ::_putenv_s(name, ""); }

}  // namespace tessary::testing
