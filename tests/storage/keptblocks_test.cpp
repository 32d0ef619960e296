// The copies of blocks a disk keeps for the structures a scan found (KeepBytes), that answer reads once the
// disk is gone: what they answer, in whatever order they were kept, and what they take.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tests/support/bytesdisk.h"
#include "tests/support/heapinuse.h"

namespace keptblocks_test {

// A disk whose block b holds bytes that name b.
std::unique_ptr<TBytesDisk> NumberedDisk(int64_t blocks) {
  std::vector<uint8_t> bytes(static_cast<size_t>(blocks) * 512);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i / 512) * 7 + i % 13);
  auto disk = std::make_unique<TBytesDisk>(std::move(bytes));
  EXPECT_TRUE(disk->open(false));
  return disk;
}

uint8_t Expected(int64_t block, size_t at) {
  return static_cast<uint8_t>(block * 7 + (block * 512 + static_cast<int64_t>(at)) % 13);
}

// Windows kept ascending, descending, overlapping and touching earlier ones: once the disk is gone each kept
// block reads as it was, the others as zeros, and a read over both is told failed.
TEST(KeptBlocks, AGoneDiskAnswersEachKeptBlockWhateverTheOrderTheyWereKeptIn) {
  auto disk = NumberedDisk(4096);
  struct TWindow {
    int64_t First, Count;
  };
  const std::vector<TWindow> windows = {{100, 8}, {108, 4}, {50, 8}, {40, 10}, {104, 12}, {300, 1}, {299, 1}, {301, 3}};
  std::vector<bool> kept(4096, false);
  for (const TWindow& w : windows) {
    ASSERT_TRUE(disk->KeepBytes(w.First * 512, static_cast<uint32_t>(w.Count * 512)));
    for (int64_t b = w.First; b < w.First + w.Count; ++b) kept[static_cast<size_t>(b)] = true;
  }
  disk->NoteGone("pulled out");
  std::vector<uint8_t> block(512);
  for (int64_t b = 30; b < 320; ++b) {
    SCOPED_TRACE(b);
    const bool read = disk->readBlocks(b, 1, block.data());
    EXPECT_EQ(read, kept[static_cast<size_t>(b)]);
    for (size_t at = 0; at < 512; at += 97)
      EXPECT_EQ(block[at], kept[static_cast<size_t>(b)] ? Expected(b, at) : 0);
  }
  std::vector<uint8_t> span(512 * 20);
  EXPECT_FALSE(disk->readBlocks(95, 20, span.data())) << "blocks 95-99 were never kept";
  EXPECT_EQ(span[5 * 512 + 1], Expected(100, 1));
  EXPECT_EQ(span[0], 0);
}

// A scan keeps tens of thousands of blocks in windows a little apart (where entry sets were found): their
// copies take hardly more than their bytes (12,288 blocks here). A string and a map node for each block of
// 512 bytes took 585.
TEST(KeptBlocks, CopiesTakeLittleMoreThanTheirBytes) {
  auto disk = NumberedDisk(16384);
  const size_t before = HeapInUse();
  uint64_t keptBytes = 0;
  for (int64_t window = 0; window < 1536; ++window) {
    ASSERT_TRUE(disk->KeepBytes(window * 10 * 512, 8 * 512));
    keptBytes += 8 * 512;
  }
  const size_t held = HeapInUse() - before;
  EXPECT_LE(static_cast<double>(held), 1.05 * static_cast<double>(keptBytes));
}

}  // namespace keptblocks_test
