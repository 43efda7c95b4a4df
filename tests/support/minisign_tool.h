#pragma once
// Key pairs and signatures made at test time by Debian's real minisign tool.

#include <filesystem>
#include <string>

namespace tessary::testing {

std::string slurp(const std::filesystem::path& file);

// Writes NAME.pub and NAME.key (no password) into dir.
void make_minisign_key(const std::filesystem::path& dir, const std::string& name);

// Signs file with dir/NAME.key and answers the signature file's text; legacy makes a plain
// "Ed" signature over the whole file instead of the prehashed default.
std::string minisign_sign(const std::filesystem::path& dir, const std::string& name,
                          const std::filesystem::path& file, const std::string& trusted_comment,
                          bool legacy = false);

}  // namespace tessary::testing
