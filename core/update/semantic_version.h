#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) and their precedence.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary {

struct SemanticVersion {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
};

// nullopt when the text is not a semantic version (a leading "v" is accepted).
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: negative when a < b, zero when equal (build metadata is ignored), positive
// when a > b.
int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace tessary
