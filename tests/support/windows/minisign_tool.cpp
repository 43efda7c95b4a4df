// Debian's minisign is a Linux program the Windows build cannot start: the keys and the
// signatures are made here with libsodium, in minisign's formats (the public key and
// signature files exactly; the secret key in a form only this file reads).
#include "tests/support/minisign_tool.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <iterator>

namespace tessary::testing {

std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

namespace {

std::string bytes_of(const unsigned char* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

std::string ed25519_sign(const std::string& secret, std::string_view message) {
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), reinterpret_cast<const unsigned char*>(secret.data()));
  return bytes_of(signature, sizeof signature);
}

}  // namespace

void make_minisign_key(const std::filesystem::path& dir, const std::string& name) {
  // libsodium must be initialised before use; a repeated call returns 1, which also passes. On
  // failure the macro returns from here, so no key files are written.
  ASSERT_GE(sodium_init(), 0);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], id[8];
  crypto_sign_keypair(pk, sk);
  randombytes_buf(id, sizeof id);
  const std::string key_id = bytes_of(id, sizeof id);
  // The encoded part is 42 bytes, the two letters, the 8-byte key id and the 32-byte public key,
  // which gives 56 characters.
  std::ofstream(dir / (name + ".pub"), std::ios::binary)
      << "untrusted comment: minisign public key\n"
      << base64("Ed" + key_id + bytes_of(pk, sizeof pk)) << "\n";
  // Raw bytes: the 8-byte id, then the 64-byte secret key. minisign_sign splits them at offset 8.
  std::ofstream(dir / (name + ".key"), std::ios::binary) << key_id << bytes_of(sk, sizeof sk);
}

std::string minisign_sign(const std::filesystem::path& dir, const std::string& name,
                          const std::filesystem::path& file, const std::string& trusted_comment,
                          bool legacy) {
  const std::string key = slurp(dir / (name + ".key"));
  EXPECT_EQ(key.size(), 8u + crypto_sign_SECRETKEYBYTES);
  const std::string key_id = key.substr(0, 8), secret = key.substr(8);
  std::string message = slurp(file);
  if (!legacy) {
    // The default form signs the 64-byte BLAKE2b hash of the file in place of its contents; the
    // letters "ED" written below tell a verifier so.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), nullptr, 0);
    message = bytes_of(hash, sizeof hash);
  }
  const std::string signature = ed25519_sign(secret, message);
  // The second signature covers the first one's 64 bytes followed by the trusted comment, which
  // ties the comment to this signature.
  const std::string global = ed25519_sign(secret, signature + trusted_comment);
  const std::string text = "untrusted comment: signature from minisign secret key\n" +
                           base64((legacy ? "Ed" : "ED") + key_id + signature) + "\n" +
                           "trusted comment: " + trusted_comment + "\n" + base64(global) + "\n";
  // The name tells key and form apart, so several signatures of one file can lie side by side:
  // app.zip signed in the legacy form with key a gives app.zip.a.legacy.minisig.
  const auto sig =
      dir / (file.filename().string() + "." + name + (legacy ? ".legacy" : "") + ".minisig");
  std::ofstream(sig, std::ios::binary) << text;
  return text;
}

std::string base64(std::string_view bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to uint8_t keeps a byte of 0x80 or more from sign-extending into the higher bits.
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    // A short last group is padded: "Ed" is 0x45 0x64, its six-bit values are 17, 22 and 16, and
    // the result is "RWQ=".
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

std::string minisign_public_key(const std::filesystem::path& dir, const std::string& name) {
  // The whole .pub file is encoded, its comment line included, so the key inside is encoded twice.
  return base64(slurp(dir / (name + ".pub")));
}

// The signature file's text, several lines long, is likewise encoded again as a whole.
Json release_document(const std::string& url, const std::string& signature,
                      const std::string& notes) {
  return {{"version", "0.3.0"},
          {"notes", notes},
          {"pub_date", "2026-12-01T00:00:00Z"},
          {"url", url},
          {"signature", base64(signature)}};
}

}  // namespace tessary::testing
