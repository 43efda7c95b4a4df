/*
 * Produces the verifier and challenge as URL-safe text. The challenge hashes the verifier's
 * encoded characters, not the random bytes behind them, so a check must hash the string exactly as
 * sent. Both results go through the same encoder.
 */
#include "core/account/sign_in_proof.h"

#include <sodium.h>

#include <cstdint>

#include "core/base/random_bytes.h"

namespace tessary {

std::string new_sign_in_verifier() {
  uint8_t bytes[32];
  fill_random(bytes, sizeof bytes);
  return base64url(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string sign_in_challenge(std::string_view verifier) {
  // libsodium asks for its initialisation before any use; it is idempotent and thread-safe.
  static const bool initialised = sodium_init() >= 0;
  (void)initialised;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()),
                     verifier.size());
  return base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string base64url(std::string_view bytes) {
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The length macro counts the terminating NUL: 32 bytes need 44, leaving 43 after the resize,
  // and empty input needs 1, leaving an empty string.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), kVariant);
  out.resize(out.size() - 1);  // the terminating NUL the encoder writes
  return out;
}

}  // namespace tessary
