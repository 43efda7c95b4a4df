#pragma once
// Setting and removing the test process's environment variables, on every system.
#include <string>

namespace tessary::testing {

void set_environment(const char* name, const std::string& value);
void unset_environment(const char* name);

}  // namespace tessary::testing
