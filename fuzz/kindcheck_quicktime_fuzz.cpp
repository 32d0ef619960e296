// The kind check of MP4, MOV and 3GP files: boxes, sample tables and the NAL units of video samples; the input is the file.
// ctest-labels: engine
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/contentkind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int64_t n = static_cast<int64_t>(size);
  TContentWalk walk;
  WalkContent(TContentKind::QuickTime, n, [&](int64_t ofs, void* buffer, int32_t count) -> int32_t {
    if (ofs < 0 || count <= 0 || ofs + count > n) return 0;
    std::memcpy(buffer, data + ofs, static_cast<size_t>(count));
    return count;
  }, walk);
  return 0;
}
