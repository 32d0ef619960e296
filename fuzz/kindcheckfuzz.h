#pragma once
// The kind-check targets: the input is one whole file of the kind, read through the check's reader.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/contentkind.h"

inline int WalkInputAs(TContentKind kind, const uint8_t* data, size_t size) {
  const int64_t n = static_cast<int64_t>(size);
  TContentWalk walk;
  WalkContent(kind, n, [&](int64_t ofs, void* buffer, int32_t count) -> int32_t {
    if (ofs < 0 || count <= 0 || ofs + count > n) return 0;
    std::memcpy(buffer, data + ofs, static_cast<size_t>(count));
    return count;
  }, walk);
  return 0;
}
