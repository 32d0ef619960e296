/*
 * Finds the ext2/ext3 block map blocks inside one carved file's run on the disk, and maps file
 * offsets to disk offsets around them. ExtBlockMapSkips jumps from one map place to the next with
 * NextMapPlace, counts the map blocks standing there with MapBlocksBefore, and reads and checks
 * each one. TBlockSkips keeps the accepted disk offsets in ascending order, and its methods are
 * derived from diskOffset.
 */
#include "carving/extindirect.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int64_t kDirectBlocks = 12;

uint32_t LE32At(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

bool AllZeros(const uint8_t* p, size_t n) { return n > 0 && p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0; }

// How many map blocks stand before the file's data block number logical: 1 before the first block an
// indirect block maps, 2 (double indirect, indirect) or 3 (triple, double, indirect) where a larger map
// begins. n is the entries of one block.
int MapBlocksBefore(int64_t logical, int64_t n) {
  // With n 256 (1024-byte blocks): logical 12 gives 1, 268 gives 2, 524 gives 1 and 65804 gives 3.
  if (logical == kDirectBlocks) return 1;
  const int64_t x = logical - kDirectBlocks - n;
  if (x < 0) return 0;
  if (x == 0) return 2;
  if (x < n * n) return x % n == 0 ? 1 : 0;
  const int64_t y = x - n * n;
  if (y == 0) return 3;
  if (y < n * n * n) return y % (n * n) == 0 ? 2 : y % n == 0 ? 1 : 0;
  return 0;
}

// The next data block number after logical before which map blocks stand; -1 past the largest map.
int64_t NextMapPlace(int64_t logical, int64_t n) {
  if (logical < kDirectBlocks) return kDirectBlocks;
  if (logical < kDirectBlocks + n) return kDirectBlocks + n;
  const int64_t x = logical - kDirectBlocks - n;
  // With n 256: logical 12 gives 268, and 268 gives 524.
  if (x < n * n) return kDirectBlocks + n + (x / n + 1) * n;
  const int64_t y = x - n * n;
  if (y < n * n * n) return kDirectBlocks + n + n * n + (y / n + 1) * n;
  return -1;
}

}  // namespace

int64_t TBlockSkips::fileSize(int64_t start, int64_t span) const {
  int64_t size = span;
  for (int64_t s : FSkipped)
    if (s >= start && s < start + span) size -= std::min<int64_t>(FBlockSize, start + span - s);
  return size;
}

int64_t TBlockSkips::diskOffset(int64_t start, int64_t offset) const {
  int64_t disk = start + offset;
  // Each skip at or before the running offset pushes it one block on. With block 1024, start 0 and
  // a skip at 12288, offset 12288 lands on 13312.
  for (int64_t s : FSkipped) {
    if (s > disk) break;
    disk += FBlockSize;
  }
  return disk;
}

int64_t TBlockSkips::span(int64_t start, int64_t size) const {
  // The disk offset of the file's last byte plus one; sizes of 0 or less are returned as given.
  return size <= 0 ? size : diskOffset(start, size - 1) - start + 1;
}

int64_t TBlockSkips::runLength(int64_t start, int64_t offset, int64_t count) const {
  const int64_t disk = diskOffset(start, offset);
  // upper_bound needs the skips ascending; the first skip after the byte ends its run.
  const auto next = std::upper_bound(FSkipped.begin(), FSkipped.end(), disk);
  return next == FSkipped.end() ? count : std::min<int64_t>(count, *next - disk);
}

bool IsIndirectBlock(const uint8_t* block, uint32_t blockSize, int64_t blockNumber) {
  const uint32_t entries = blockSize / 4;
  // The first entry must name the block straight after this one.
  if (entries == 0 || blockNumber < 0 || LE32At(block) != static_cast<uint64_t>(blockNumber) + 1) return false;
  uint32_t previous = LE32At(block);
  uint32_t i = 1;
  for (; i < entries; ++i) {
    const uint32_t e = LE32At(block + 4 * i);
    if (e == 0) break;
    // Entries must rise strictly; the first zero ends them, and after it only zeros may follow.
    if (e <= previous) return false;
    previous = e;
  }
  for (; i < entries; ++i)
    if (LE32At(block + 4 * i) != 0) return false;
  return true;
}

TBlockSkips ExtBlockMapSkips(const TExtLayout& layout, int64_t start, int64_t stop, const TDiskRead& read,
                             std::vector<int64_t>* cleared) {
  const int64_t bs = layout.BlockSize;
  std::vector<int64_t> skipped;
  if (cleared) cleared->clear();
  // A block size below 1024 or not a multiple of 4, a start off a block boundary, or an empty run
  // gives no skips, with block size 0.
  if (bs < 1024 || bs % 4 != 0 || start < layout.FirstBlockOffset || (start - layout.FirstBlockOffset) % bs != 0 ||
      stop <= start)
    return {};
  const int64_t n = bs / 4;
  std::vector<uint8_t> block(static_cast<size_t>(bs));
  int64_t logical = 0;
  int64_t pos = start;  // the disk offset of data block logical
  for (;;) {
    const int64_t next = NextMapPlace(logical, n);
    if (next < 0) break;
    pos += (next - logical) * bs;
    logical = next;
    if (pos > stop) break;
    for (int m = MapBlocksBefore(logical, n); m > 0; --m, pos += bs) {
      const int64_t number = (pos - layout.FirstBlockOffset) / bs;
      // A map block running past stop, or one that cannot be read, ends the walk and keeps the
      // blocks found so far.
      if (pos + bs - 1 > stop || !read(pos, block.data(), static_cast<uint32_t>(bs)))
        return TBlockSkips(static_cast<uint32_t>(bs), std::move(skipped));
      if (!IsIndirectBlock(block.data(), static_cast<uint32_t>(bs), number)) {
        if (!cleared || !AllZeros(block.data(), block.size()))
          return TBlockSkips(static_cast<uint32_t>(bs), std::move(skipped));
        cleared->push_back(pos);
      }
      skipped.push_back(pos);
    }
  }
  return TBlockSkips(static_cast<uint32_t>(bs), std::move(skipped));
}
