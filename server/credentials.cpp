/*
 * Makes random tokens and account ids, hashes and checks passwords, normalises sign-in input, and
 * derives the digests used for stored tokens and sign-in challenges. Password work goes through a
 * process-wide pair of slots, taken on entry and given back on return, because an Argon2id
 * computation holds its memory until it ends. Binary results leave as text: hexadecimal for tokens
 * and hashes, base64url for challenges. Apart from the slot count and two statics set on first
 * use, nothing is kept between calls.
 */
#include "server/credentials.h"

#include <sodium.h>

#include <cctype>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "core/base/uuid.h"
#include "server/service_texts.h"

namespace tessary::server {

namespace {

// The static is initialised once even when several threads arrive together. sodium_init answers 1
// if the library was already started, hence >= 0 rather than == 0.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium cannot start");
}

std::string hex(const unsigned char* bytes, size_t n) {
  // sodium_bin2hex also writes a closing NUL: 32 bytes need 65 characters, and pop_back leaves the
  // 64 digits.
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, n);
  out.pop_back();
  return out;
}

// Bounds the Argon2id computations running at once.
class HashSlots {
 public:
  void acquire() {
    std::unique_lock lock(mutex_);
    // The condition is tested again after each wake-up, so a spurious one cannot let a third
    // computation in.
    free_.wait(lock, [&] { return busy_ < kSlots; });
    ++busy_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    --busy_;
    free_.notify_one();
  }

 private:
  static constexpr int kSlots = 2;
  std::mutex mutex_;
  std::condition_variable free_;
  int busy_ = 0;
};

HashSlots& slots() {
  static HashSlots s;
  return s;
}

// Ties a slot to a scope, so that a failed hash gives its slot back as well.
struct SlotGuard {
  SlotGuard() { slots().acquire(); }
  ~SlotGuard() { slots().release(); }
};

// crypto_pwhash_str writes its costs and salt into the hash text. Changing these limits therefore
// affects new hashes, while stored ones still verify with their own.
constexpr unsigned long long kOpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr size_t kMemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

}  // namespace

std::string random_token() {
  ensure_sodium();
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  return hex(bytes, sizeof bytes);
}

std::string token_hash(std::string_view token) {
  ensure_sodium();
  unsigned char out[32];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(token.data()),
                     token.size(), nullptr, 0);
  return hex(out, sizeof out);
}

Result<std::string> hash_password(std::string_view password) {
  ensure_sodium();
  char out[crypto_pwhash_STRBYTES];
  SlotGuard slot;
  // The salt is fresh on each call, so the same password gives a different text every time;
  // compare with verify_password, not with ==. Failure here means the memory could not be had.
  if (crypto_pwhash_str(out, password.data(), password.size(), kOpsLimit, kMemLimit) != 0)
    return fail("内存不足，无法保存密码");
  return std::string(out);
}

bool verify_password(const std::string& hash, std::string_view password) {
  ensure_sodium();
  SlotGuard slot;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

void verify_password_of_nobody(std::string_view password) {
  // The decoy is made once, on the first call, with the same costs as real hashes. hash_password
  // has released its slot before verify_password takes one, so a caller never holds two.
  static const std::string decoy = [] {
    auto h = hash_password(random_token());
    return h ? *h : std::string();
  }();
  (void)verify_password(decoy, password);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  ensure_sodium();
  // sodium_memcmp takes a single length, so different sizes must be answered before it reads.
  if (a.size() != b.size()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> normalise_email(std::string_view email) {
  while (!email.empty() && (email.front() == ' ' || email.front() == '\t')) email.remove_prefix(1);
  while (!email.empty() && (email.back() == ' ' || email.back() == '\t')) email.remove_suffix(1);
  if (email.empty() || email.size() > 254) return std::nullopt;
  std::string out;
  size_t at = std::string_view::npos;
  for (size_t i = 0; i < email.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(email[i]);
    // Refuses spaces, control characters, and the quotes, brackets and backslash of the longer
    // address forms. Bytes from 0x80 up pass unchanged, as only A-Z is lower-cased.
    if (c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == '"' || c == '\\')
      return std::nullopt;
    if (c == '@') {
      if (at != std::string_view::npos) return std::nullopt;
      at = i;
    }
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
  }
  // Needs one @ with text on both sides: "@b" fails on at == 0, and "a@" fails because at + 1
  // equals the size, 2.
  if (at == std::string_view::npos || at == 0 || at + 1 == email.size()) return std::nullopt;
  return out;
}

std::optional<std::string> password_problem(std::string_view password, Language language) {
  size_t characters = 0;
  // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "密码" is six bytes but two
  // characters.
  for (unsigned char c : password)
    if ((c & 0xC0) != 0x80) ++characters;
  if (characters < kMinPasswordLength)
    return service_text(ServiceText::PasswordTooShort, language,
                        {std::to_string(kMinPasswordLength)});
  // The upper limit is in bytes, unlike the lower one: 400 three-byte characters make 1200 bytes
  // and are refused.
  if (password.size() > kMaxPasswordLength)
    return std::string(service_text(ServiceText::PasswordTooLong, language));
  return std::nullopt;
}

std::string new_account_id() { return new_uuid(); }

}  // namespace tessary::server

namespace tessary::server {

std::string keyed_hash(std::string_view key, std::string_view text) {
  unsigned char k[crypto_auth_hmacsha256_KEYBYTES] = {};
  // Brings a key of whatever length to the fixed size the HMAC takes. The result thus differs from
  // an HMAC under the raw key.
  crypto_generichash(k, sizeof k, reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                     nullptr, 0);
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(text.data()), text.size(), k);
  char hex[sizeof mac * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
  return hex;
}

std::string challenge_of(std::string_view verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()),
                     verifier.size());
  // 32 bytes become 43 characters without padding; the macro's length includes the closing NUL, 44
  // in all.
  char text[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest,
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return text;
}

bool plausible_challenge(std::string_view c) {
  // The length challenge_of gives for a 32-byte digest.
  if (c.size() != 43) return false;
  for (char ch : c)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_') return false;
  return true;
}

}  // namespace tessary::server
