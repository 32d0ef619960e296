// The kind checks of AVI and WAV files (chunks, lists, index, motion JPEG frames) and of bitmaps (their
// sizes): the first byte picks the check, the rest is the file.
// ctest-labels: engine
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/contentkind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const TContentKind kind = data[0] % 2 ? TContentKind::Bmp : TContentKind::Riff;
  const uint8_t* bytes = data + 1;
  const int64_t n = static_cast<int64_t>(size - 1);
  TContentWalk walk;
  WalkContent(kind, n, [&](int64_t ofs, void* buffer, int32_t count) -> int32_t {
    if (ofs < 0 || count <= 0 || ofs + count > n) return 0;
    std::memcpy(buffer, bytes + ofs, static_cast<size_t>(count));
    return count;
  }, walk);
  return 0;
}
