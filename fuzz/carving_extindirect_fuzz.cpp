// The ext2/ext3 block map step of the carving: byte 0 picks the block size (1, 2 or 4 KiB), where the
// file starts (0 to 3 blocks in) and (bit 4) whether blocks of zeros where map blocks stand are taken as
// cleared map blocks, byte 1 how far its run reaches; the rest is the disk from the volume's block 0. What
// is stepped over must be map blocks (or, taken so, blocks of zeros) inside the run, and the file's
// offsets must map into the run in order.
// ctest-labels: carving
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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
  const bool takeCleared = (data[0] >> 4) & 1;
  std::vector<int64_t> cleared{-1};
  const TBlockSkips skips =
      ExtBlockMapSkips(TExtLayout{0, blockSize}, start, stop, read, takeCleared ? &cleared : nullptr);
  const auto zeros = [&](int64_t at) {
    for (uint32_t i = 0; i < blockSize; ++i)
      if (disk[at + i] != 0) return false;
    return true;
  };
  size_t nextCleared = 0;
  int64_t previous = start - 1;
  for (int64_t s : skips.skipped()) {
    if (s <= previous || s < start || s + blockSize - 1 > stop || (s - start) % blockSize != 0) __builtin_trap();
    const bool isCleared = takeCleared && nextCleared < cleared.size() && cleared[nextCleared] == s;
    if (isCleared) {
      if (!zeros(s)) __builtin_trap();
      ++nextCleared;
    } else if (!IsIndirectBlock(disk + s, blockSize, s / blockSize)) {
      __builtin_trap();
    }
    previous = s;
  }
  // Every block taken as cleared is one of those stepped over.
  if (takeCleared && nextCleared != cleared.size()) __builtin_trap();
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
