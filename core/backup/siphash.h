#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessary {

// SipHash-1-3 (one compression round, three finalisation rounds) under the 128-bit key
// (k0, k1), both halves read little-endian. Input can arrive in pieces of any size, so a
// large text never has to exist in one piece.
class SipHash13 {
 public:
  explicit SipHash13(uint64_t k0 = 0, uint64_t k1 = 0);
  void update(std::string_view bytes);
  // The hash of everything given to update; call once.
  uint64_t finish();

 private:
  void compress(uint64_t m);
  void round();

  uint64_t v0_, v1_, v2_, v3_;
  unsigned char pending_[8] = {};  // bytes not yet making a whole 8-byte block
  size_t pending_size_ = 0;
  uint64_t total_ = 0;
};

inline uint64_t siphash13(std::string_view bytes, uint64_t k0 = 0, uint64_t k1 = 0) {
  SipHash13 h(k0, k1);
  h.update(bytes);
  return h.finish();
}

}  // namespace tessary
