// The check of a carved file as the carving closes it: the first byte picks the kind and whether the
// carving gave the end itself, the rest is the disk from the file's start. Small limits make the walks
// meet them.
// ctest-labels: carving
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "carving/carvedcheck.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const TContentKind kKinds[] = {TContentKind::Jpeg, TContentKind::Png,  TContentKind::Gif,
                                        TContentKind::Zip,  TContentKind::Pdf,  TContentKind::QuickTime,
                                        TContentKind::Riff, TContentKind::Bmp,  TContentKind::Mp3,
                                        TContentKind::TransportStream, TContentKind::Tiff, TContentKind::Psd};
  // Bits 0 to 2 and bit 4 pick the kind, bit 3 whether the carving gave the end.
  const unsigned pick = (data[0] & 7u) | ((data[0] >> 1) & 8u);
  const TContentKind kind = kKinds[std::min<unsigned>(pick, std::size(kKinds) - 1)];
  const bool endOpen = (data[0] >> 3) & 1;
  const uint8_t* bytes = data + 1;
  const int64_t n = static_cast<int64_t>(size - 1);
  TCarvedLimits limits;
  limits.MaxPrefix = 1 << 14;
  limits.MaxWhole = 1 << 16;
  CheckCarvedFile(kind, n, endOpen, 512, [&](int64_t ofs, void* buffer, int32_t count) -> int32_t {
    if (ofs < 0 || count <= 0 || ofs + count > n) return 0;
    std::memcpy(buffer, bytes + ofs, static_cast<size_t>(count));
    return count;
  }, limits);
  return 0;
}
