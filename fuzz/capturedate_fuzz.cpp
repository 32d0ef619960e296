// The time a camera kept in a photo's or a RAW file's bytes: the input is the whole file (a JPEG with its
// Exif segment, or a TIFF), read through a reader that answers only what lies inside it. The answer is
// 0 or a time a camera's clock can give.
// ctest-labels: engine
#include <cstdlib>
#include <cstring>

#include "engine/capturedate.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  const int64_t n = static_cast<int64_t>(size);
  const int64_t t = CaptureTimeOf(n, [&](int64_t ofs, void* buffer, int32_t count) -> int32_t {
    if (ofs < 0 || count <= 0 || ofs > n || count > n - ofs) std::abort();
    std::memcpy(buffer, data + ofs, static_cast<size_t>(count));
    return count;
  });
  // From 1970 to the last year a Unix time of 32 bits holds.
  if (t < 0 || t > int64_t{0xFFFFFFFF}) std::abort();
  return 0;
}
