#pragma once
// Runs tessary-vault (argument vector, no shell) and collects what it printed.

#include <map>
#include <string>
#include <vector>

namespace tessary::testing {

struct CliRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// env entries replace or add variables of the test's own environment. A `launcher`
// (a program given by its path, and its arguments) runs the program in its place, e.g. as
// another user.
CliRun run_cli(const std::vector<std::string>& args, const std::string& stdin_text = "",
               const std::map<std::string, std::string>& env = {},
               const std::vector<std::string>& launcher = {});

}  // namespace tessary::testing
