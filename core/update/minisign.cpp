/*
 * Checks a minisign signature file against a public key file and an expected version, then checks
 * a package handed over in one or more pieces. MinisignCheck::start parses both files, compares
 * key ids, verifies the signed trusted comment and its version word, and returns an object holding
 * the key and the package signature. After that, add feeds bytes to a running hash or to a buffer,
 * and finish verifies the signature over the result, so finish comes once, after the last add.
 * verify_minisign runs these steps for a package already in memory.
 */
#include "core/update/minisign.h"

#include <cstring>
#include <vector>

namespace tessary {

namespace {

constexpr size_t kKeyIdBytes = 8;

struct PublicKey {
  unsigned char key_id[kKeyIdBytes];
  unsigned char key[crypto_sign_PUBLICKEYBYTES];
};

struct Signature {
  bool prehashed = false;
  unsigned char key_id[kKeyIdBytes];
  unsigned char signature[crypto_sign_BYTES];
  std::string trusted_comment;
  unsigned char global_signature[crypto_sign_BYTES];
};

// The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b": a final
// newline adds no empty line, while a blank line in the middle is kept and counts.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool ensure_sodium() {
  // sodium_init answers 1 when the library was already set up, so only a negative result is a
  // failure. The static runs it once, even with several threads.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Result<PublicKey> read_public_key(std::string_view file) {
  auto lines = lines_of(file);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:"))
    return fail(ErrorCode::BadUpdateKey);
  auto raw = decode_base64(lines[1]);
  // The decoded key is 2 algorithm bytes, 8 key id bytes and 32 key bytes, 42 in all. The exact
  // size must be settled before the memcpy calls below read at fixed offsets.
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES ||
      raw->substr(0, 2) != "Ed")
    return fail(ErrorCode::BadUpdateKey);
  PublicKey key;
  std::memcpy(key.key_id, raw->data() + 2, kKeyIdBytes);
  std::memcpy(key.key, raw->data() + 2 + kKeyIdBytes, crypto_sign_PUBLICKEYBYTES);
  return key;
}

Result<Signature> read_signature(std::string_view file) {
  auto lines = lines_of(file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with(kTrusted))
    return fail(ErrorCode::BadSignatureFormat);
  auto raw = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  // Here the first blob is 2 + 8 + 64 = 74 bytes and the global signature is a bare 64, with no
  // algorithm or key id in front.
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES)
    return fail(ErrorCode::BadSignatureFormat);
  Signature sig;
  std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  if (algorithm == "ED")
    sig.prehashed = true;
  else if (algorithm != "Ed")
    return fail(ErrorCode::UnsupportedSignatureAlgorithm);
  std::memcpy(sig.key_id, raw->data() + 2, kKeyIdBytes);
  std::memcpy(sig.signature, raw->data() + 2 + kKeyIdBytes, crypto_sign_BYTES);
  // A carriage return at the line's end is already gone, so it is not part of the text that the
  // global signature is verified over.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(sig.global_signature, global->data(), crypto_sign_BYTES);
  return sig;
}

// True when one whitespace-separated word of the comment is exactly "version:" + version.
bool states_version(std::string_view comment, std::string_view version) {
  // Comparing whole words keeps "version:1.2.30" from passing for version 1.2.3, which a plain
  // substring search would accept.
  const std::string wanted = "version:" + std::string(version);
  size_t i = 0;
  while (i < comment.size()) {
    while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
    size_t start = i;
    while (i < comment.size() && comment[i] != ' ' && comment[i] != '\t') ++i;
    if (comment.substr(start, i - start) == wanted) return true;
  }
  return false;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (!ensure_sodium()) return fail("libsodium could not be initialised");
  // Four characters carry three bytes, and the extra three cover an incomplete last group. A
  // 56-character key line gets 45 bytes of room for its 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character it cannot decode and still
  // reports success, so the comparison of `end` is what refuses trailing text. No characters are
  // ignored: a newline inside the text is an error.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("invalid base64 text");
  out.resize(len);
  return out;
}

Result<MinisignCheck> MinisignCheck::start(std::string_view signature_file,
                                           std::string_view public_key_file,
                                           std::string_view expected_version) {
  if (!ensure_sodium()) return fail("libsodium could not be initialised");
  TRY_ASSIGN(PublicKey key, read_public_key(public_key_file));
  TRY_ASSIGN(Signature sig, read_signature(signature_file));
  // The id only tells which key was meant, giving a clearer error than a failed verification. The
  // proof comes from the signatures.
  if (std::memcmp(key.key_id, sig.key_id, kKeyIdBytes) != 0)
    return fail(ErrorCode::UnknownSignatureKey);

  // The trusted comment is checked before the package: it is signed on its own.
  std::string signed_comment(reinterpret_cast<const char*>(sig.signature), crypto_sign_BYTES);
  // The global signature covers the 64 package signature bytes followed by the comment, so a
  // comment taken from another release's signature file does not verify here.
  signed_comment += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature,
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key) != 0)
    return fail(ErrorCode::BadTrustedComment);
  if (!states_version(sig.trusted_comment, expected_version))
    return fail(ErrorCode::SignatureVersionMissing, std::string(expected_version));

  MinisignCheck check;
  // Raw bytes may contain zeros, so the length is passed explicitly.
  check.key_.assign(reinterpret_cast<const char*>(key.key), sizeof key.key);
  check.signature_.assign(reinterpret_cast<const char*>(sig.signature), sizeof sig.signature);
  check.prehashed_ = sig.prehashed;
  // An unkeyed 64-byte hash; finish must ask for the same output length.
  if (check.prehashed_)
    crypto_generichash_init(&check.hash_, nullptr, 0, crypto_generichash_BYTES_MAX);
  return check;
}

void MinisignCheck::add(std::string_view piece) {
  if (prehashed_)
    crypto_generichash_update(&hash_, reinterpret_cast<const unsigned char*>(piece.data()),
                              piece.size());
  else
    whole_.append(piece);
}

Result<void> MinisignCheck::finish() {
  auto signature = reinterpret_cast<const unsigned char*>(signature_.data());
  auto key = reinterpret_cast<const unsigned char*>(key_.data());
  int rc;
  if (prehashed_) {
    // For a prehashed signature the signed message is this 64-byte digest, not the package.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&hash_, digest, sizeof digest);
    rc = crypto_sign_verify_detached(signature, digest, sizeof digest, key);
  } else {
    rc = crypto_sign_verify_detached(
        signature, reinterpret_cast<const unsigned char*>(whole_.data()), whole_.size(), key);
  }
  if (rc != 0) return fail(ErrorCode::BadPackageSignature);
  return ok();
}

Result<void> verify_minisign(std::string_view package, std::string_view signature_file,
                             std::string_view public_key_file, std::string_view expected_version) {
  TRY_ASSIGN(MinisignCheck check,
             MinisignCheck::start(signature_file, public_key_file, expected_version));
  check.add(package);
  return check.finish();
}

}  // namespace tessary
