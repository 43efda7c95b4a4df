#pragma once
// Verification of minisign signatures for update packages. Only public keys are handled
// here; nothing in this program can sign.

#include <sodium.h>

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tessary {

// The same check as verify_minisign for a package that arrives in pieces: the key and the
// signature file are read first, so a refused signature costs no download, and a prehashed
// ("ED") signature needs nothing of the package kept in memory. A plain ("Ed") one needs the
// whole package at the end, so its pieces are kept.
class MinisignCheck {
 public:
  static Result<MinisignCheck> start(std::string_view signature_file,
                                     std::string_view public_key_file,
                                     std::string_view expected_version);
  void add(std::string_view piece);
  Result<void> finish();

 private:
  MinisignCheck() = default;
  std::string key_;        // the Ed25519 public key
  std::string signature_;  // the signature over the package or its BLAKE2b-512 hash
  bool prehashed_ = false;
  crypto_generichash_state hash_{};
  std::string whole_;  // the package itself, for a plain signature
};

// Checks that `package` was signed by the key in `public_key_file` (the text of a minisign
// public key file) and that the signature file's trusted comment states `version:V` as one
// of its words, with V equal to `expected_version`. Both "Ed" (plain) and "ED" (BLAKE2b
// prehashed) signatures are read; the global signature over the trusted comment must
// verify too. Any failure answers a text saying what was refused.
Result<void> verify_minisign(std::string_view package, std::string_view signature_file,
                             std::string_view public_key_file, std::string_view expected_version);

// Decodes standard base64 (the encoding of the key setting and of a release's signature).
Result<std::string> decode_base64(std::string_view text);

}  // namespace tessary
