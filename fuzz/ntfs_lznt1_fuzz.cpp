// ctest-labels: ntfs
// One LZNT1 compression unit.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/ntfs/lznt1.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // The 64 KiB output buffer is reused across runs.
  static std::vector<uint8_t> dest(65536);
  uint32_t produced = 0;
  DecompressBufLZ77(data, dest.data(), static_cast<uint32_t>(size), 65536, produced);
  // The same unit is decoded again with only 4096 bytes of output room.
  DecompressBufLZ77(data, dest.data(), static_cast<uint32_t>(size), 4096, produced);
  return 0;
}
