#pragma once
// Test data that NTFS compression shrinks to about half: of every 4 KiB, the second half zeros.

#include <algorithm>
#include <cstddef>
#include <string>

inline std::string HalfZeroed(std::string bytes) {
  for (size_t i = 2048; i < bytes.size(); i += 4096)
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(i), std::min<size_t>(2048, bytes.size() - i), '\0');
  return bytes;
}
