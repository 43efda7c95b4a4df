#pragma once
// Key pairs and signatures made at test time by Debian's real minisign tool.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/json_strict.h"

namespace tessary::testing {

std::string slurp(const std::filesystem::path& file);

// Writes NAME.pub and NAME.key (no password) into dir.
void make_minisign_key(const std::filesystem::path& dir, const std::string& name);

// Signs file with dir/NAME.key and answers the signature file's text; legacy makes a plain
// "Ed" signature over the whole file instead of the prehashed default.
std::string minisign_sign(const std::filesystem::path& dir, const std::string& name,
                          const std::filesystem::path& file, const std::string& trusted_comment,
                          bool legacy = false);

// Standard base64 with padding, written apart from the updater's own decoder.
std::string base64(std::string_view bytes);

// The base64 text of dir/NAME.pub, the form in which a build carries the key it trusts.
std::string minisign_public_key(const std::filesystem::path& dir, const std::string& name);

// The update document of a release 0.3.0 whose package is at `url`, with `signature` (the
// text of a minisign signature file) and release notes `notes`.
Json release_document(const std::string& url, const std::string& signature,
                      const std::string& notes);

}  // namespace tessary::testing
