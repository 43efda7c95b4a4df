#pragma once
// The proof that the program completing a sign-in is the one that started it: `login` keeps
// a random verifier and sends the sign-in page only its challenge (the verifier's SHA-256);
// the exchange of the one-time token then sends the verifier itself, which a program that
// merely caught the callback link cannot know.

#include <string>
#include <string_view>

namespace tessary {

// 32 bytes from the system's random source, base64url without padding: 43 characters.
std::string new_sign_in_verifier();

// base64url(SHA-256(verifier)) without padding: 43 characters.
std::string sign_in_challenge(std::string_view verifier);

// `bytes` in base64url (RFC 4648 §5) without padding.
std::string base64url(std::string_view bytes);

}  // namespace tessary
