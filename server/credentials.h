#pragma once
// Secrets of the service: password hashes (Argon2id), random tokens and the hashes under
// which tokens are stored, and comparisons that take the same time whatever they compare.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/base/user_texts.h"

namespace tessary::server {

inline constexpr size_t kMinPasswordLength = 8;
inline constexpr size_t kMaxPasswordLength = 1024;

// 32 random bytes as 64 lower-case hexadecimal characters.
std::string random_token();

// The text under which a token is stored: BLAKE2b-256 of it, in hexadecimal.
std::string token_hash(std::string_view token);

// Argon2id through crypto_pwhash_str. At most two hashes run at once, so a burst of
// sign-ins cannot take all memory (each uses 64 MiB).
Result<std::string> hash_password(std::string_view password);
bool verify_password(const std::string& hash, std::string_view password);
// The same work as a failed verification, for an unknown account: the answer's timing does
// not tell which addresses have accounts.
void verify_password_of_nobody(std::string_view password);

bool constant_time_equal(std::string_view a, std::string_view b);

// Trimmed and lower-cased (ASCII), or nullopt when it is not a plausible address.
std::optional<std::string> normalise_email(std::string_view email);

// The reason a new password is refused, or nullopt when it is acceptable.
std::optional<std::string> password_problem(std::string_view password,
                                            Language language = Language::Chinese);

// A new account identifier: a random UUID (ASCII letters, digits and hyphens).
std::string new_account_id();

}  // namespace tessary::server

namespace tessary::server {

// HMAC-SHA-256 of `text` under `key`, in hexadecimal.
std::string keyed_hash(std::string_view key, std::string_view text);

// The challenge a sign-in verifier answers: SHA-256 of it, base64url without padding.
std::string challenge_of(std::string_view verifier);

// A challenge as programs send it: 43 base64url characters.
bool plausible_challenge(std::string_view challenge);

}  // namespace tessary::server
