#pragma once
// The one string CreateProcessW takes for an argument vector, quoted so that the child's
// CommandLineToArgvW (and the C runtime) splits it back into exactly these arguments.

#include <string>
#include <vector>

namespace tessary::windows {

std::wstring command_line(const std::wstring& program, const std::vector<std::wstring>& args);

}  // namespace tessary::windows
