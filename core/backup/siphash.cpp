/*
 * Computes SipHash-1-3 over bytes that arrive in pieces. update compresses full eight-byte words
 * and carries up to seven leftover bytes in pending_, so the way the input is cut does not change
 * the result. finish alters the state, so it is called once, last.
 */
#include "core/backup/siphash.h"

#include <bit>
#include <cstring>

namespace tessary {

namespace {

uint64_t load_le64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

}  // namespace

SipHash13::SipHash13(uint64_t k0, uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHash13::round() {
  v0_ += v1_;
  v1_ = std::rotl(v1_, 13);
  v1_ ^= v0_;
  v0_ = std::rotl(v0_, 32);
  v2_ += v3_;
  v3_ = std::rotl(v3_, 16);
  v3_ ^= v2_;
  v0_ += v3_;
  v3_ = std::rotl(v3_, 21);
  v3_ ^= v0_;
  v2_ += v1_;
  v1_ = std::rotl(v1_, 17);
  v1_ ^= v2_;
  v2_ = std::rotl(v2_, 32);
}

void SipHash13::compress(uint64_t m) {
  v3_ ^= m;
  round();
  v0_ ^= m;
}

void SipHash13::update(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  total_ += n;
  // With 5 bytes pending and 10 arriving, 3 complete the word and the remaining 7 become the new
  // pending bytes.
  if (pending_size_ > 0) {
    const size_t take = std::min(n, 8 - pending_size_);
    std::memcpy(pending_ + pending_size_, p, take);
    pending_size_ += take;
    p += take;
    n -= take;
    if (pending_size_ < 8) return;
    compress(load_le64(pending_));
    pending_size_ = 0;
  }
  for (; n >= 8; p += 8, n -= 8) compress(load_le64(p));
  std::memcpy(pending_, p, n);
  pending_size_ = n;
}

uint64_t SipHash13::finish() {
  // The last block: the remaining bytes, zero-padded, with the length's low byte on top.
  unsigned char last[8] = {};
  std::memcpy(last, pending_, pending_size_);
  // Only the low eight bits of the length are kept: 300 bytes give 44. At most seven bytes are
  // pending, so this place is free.
  last[7] = static_cast<unsigned char>(total_);
  compress(load_le64(last));
  v2_ ^= 0xff;
  for (int i = 0; i < 3; ++i) round();
  return v0_ ^ v1_ ^ v2_ ^ v3_;
}

}  // namespace tessary
