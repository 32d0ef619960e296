#pragma once
// A plain 256-bit set (bit n for id n): group ids of the signature matcher and analyser ids of the
// raw scan driver.

#include <bit>
#include <cstdint>

struct TBits256 {
  uint64_t w[4] = {0, 0, 0, 0};

  static constexpr TBits256 All() { return {{~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}}}; }

  void set(uint32_t n) { w[n >> 6] |= uint64_t{1} << (n & 63); }
  void reset(uint32_t n) { w[n >> 6] &= ~(uint64_t{1} << (n & 63)); }
  bool test(uint32_t n) const { return (w[n >> 6] >> (n & 63)) & 1; }
  bool none() const { return (w[0] | w[1] | w[2] | w[3]) == 0; }
  void clear() { w[0] = w[1] = w[2] = w[3] = 0; }
  TBits256& operator|=(const TBits256& o) {
    for (int i = 0; i < 4; ++i) w[i] |= o.w[i];
    return *this;
  }
  TBits256& operator&=(const TBits256& o) {
    for (int i = 0; i < 4; ++i) w[i] &= o.w[i];
    return *this;
  }
  friend TBits256 operator&(TBits256 a, const TBits256& b) { return a &= b; }
  bool operator==(const TBits256& o) const = default;
  // Calls fn(n) for every set bit in ascending order.
  template <typename F>
  void forEach(F&& fn) const {
    for (uint32_t i = 0; i < 4; ++i)
      for (uint64_t bits = w[i]; bits; bits &= bits - 1) fn(i * 64 + static_cast<uint32_t>(std::countr_zero(bits)));
  }
};
