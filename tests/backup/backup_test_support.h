#pragma once
// Small helpers shared by the backup tests.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/timestamp.h"
#include "tests/support/run_cli.h"


namespace tessary::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Names of the directories (links to directories included) in dir, sorted.
inline std::vector<std::string> folder_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.is_directory()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A UTC time from its RFC 3339 text.
inline TimePoint at(const char* rfc3339) { return *parse_rfc3339(rfc3339); }

// Runs tessary-vault with PATH set to `path`.
inline CliRun run_cli(const std::string& path, const std::vector<std::string>& args) {
  return run_cli(args, "", {{"PATH", path}});
}

}  // namespace tessary::testing
