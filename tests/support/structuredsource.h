#pragma once
// Blocks that switch between runs of one repeated byte and random data at places unrelated to any stripe,
// so that a wrong RAID layout shows entropy jumps at its stripe boundaries that the true layout does not.

#include <cstdint>
#include <cstring>
#include <vector>

inline std::vector<uint8_t> StructuredSource(size_t blocks, uint64_t seed, uint8_t filler) {
  std::vector<uint8_t> source(blocks * 512);
  uint64_t x = seed;
  uint64_t fill = 0;
  std::memset(&fill, filler, sizeof fill);
  bool random = true;
  for (size_t b = 0, run = 0; b < blocks; ++b) {
    if (run == 0) {
      random = !random;
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      run = 20 + x % 90;
    }
    --run;
    for (size_t i = 0; i < 512; i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      const uint64_t v = random ? x : fill;
      std::memcpy(source.data() + b * 512 + i, &v, 8);
    }
  }
  return source;
}
