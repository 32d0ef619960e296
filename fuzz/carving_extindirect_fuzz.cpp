// The ext2/ext3 block map step of the carving: byte 0 picks the block size (1, 2 or 4 KiB) and where the
// file starts (0 to 3 blocks in), byte 1 how far its run reaches; the rest is the disk from the volume's
// block 0. What is stepped over must be map blocks inside the run, and the file's offsets must map into
// the run in order.
// ctest-labels: carving
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "carving/extindirect.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t blockSize = 1024u << (data[0] % 3);
  const int64_t start = int64_t((data[0] >> 2) & 3) * blockSize;
  const uint8_t* disk = data + 2;
  const int64_t n = static_cast<int64_t>(size - 2);
  const int64_t stop = n - 1 - int64_t(data[1]) * 16;
  const TDiskRead read = [&](int64_t ofs, void* buffer, uint32_t count) {
    if (ofs < 0 || ofs + count > n) return false;
    std::memcpy(buffer, disk + ofs, count);
    return true;
  };
  const TBlockSkips skips = ExtBlockMapSkips(TExtLayout{0, blockSize}, start, stop, read);
  int64_t previous = start - 1;
  for (int64_t s : skips.skipped()) {
    if (s <= previous || s < start || s + blockSize - 1 > stop || (s - start) % blockSize != 0) __builtin_trap();
    if (!IsIndirectBlock(disk + s, blockSize, s / blockSize)) __builtin_trap();
    previous = s;
  }
  if (stop <= start) return 0;
  const int64_t fileSize = skips.fileSize(start, stop - start + 1);
  if (fileSize < 0 || skips.span(start, fileSize) > stop - start + 1) __builtin_trap();
  int64_t last = -1;
  for (int64_t ofs = 0; ofs < fileSize; ofs += 509) {
    const int64_t at = skips.diskOffset(start, ofs);
    if (at <= last || at > stop || skips.runLength(start, ofs, 1 << 20) <= 0) __builtin_trap();
    last = at;
  }
  return 0;
}
