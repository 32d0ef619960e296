// The search for a pieced photo's rest over a data area: five bytes pick the cluster size, the photo's
// first cluster, its size and one taken range; the rest is the data area.
// ctest-labels: engine
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/jpegjoin.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const int64_t cs = int64_t(64) << (data[0] & 3);
  const uint8_t* heap = data + 5;
  const int64_t n = static_cast<int64_t>(size - 5);
  std::vector<TJpegToJoin> files{{"a.jpg", data[1] % 16, int64_t(data[2]) << 8 | data[3]}};
  std::vector<std::pair<int64_t, int64_t>> taken;
  if (data[4] != 0xFF) taken.emplace_back(data[4], data[4] + 2);
  TJpegJoinLimits limits;
  limits.MaxChecks = 4;
  limits.MaxGapClusters = 64;
  JoinJpegPieces(files, cs, n / cs, taken, [&](int64_t ofs, void* buffer, int32_t count) {
    if (ofs < 0 || count < 0 || ofs + count > n) return false;
    std::memcpy(buffer, heap + ofs, static_cast<size_t>(count));
    return true;
  }, nullptr, limits);
  JpegDecodesCleanly(heap, static_cast<size_t>(n));
  return 0;
}
