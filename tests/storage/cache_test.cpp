// The read cache, the partition window and the disk stream.
// ctest-labels: storage-s1
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "storage/cacheddisk.h"
#include "storage/diskstream.h"
#include "storage/partition.h"
#include "tests/support/capture_sink.h"
#include "tests/support/fakedisk.h"

namespace cache_test {

using CacheTest = LoggedTest;

TEST_F(CacheTest, LinesHoldAtLeastOneBlockAndTheCacheAtLeastThreeLines) {
  TFakeDisk disk(64);
  TCachedDisk small(&disk, 4096, 100);
  EXPECT_EQ(small.blocksPerRead, 1u);
  // A cache smaller than one line still gets three: the locked line and the scan window's line must
  // both survive a miss.
  TCachedDisk tiny(&disk, 4096, 65536);
  EXPECT_EQ(tiny.blocksPerRead, 128u);
  EXPECT_EQ(tiny.cacheLines, 3);
}

// Zeros the cache hands out for blocks that could not be read are counted for the reader that gets
// them, and only for the blocks it asked for: again when a later read finds the line in the cache.
TEST_F(CacheTest, ZeroFilledBlocksAreCountedForTheReaderThatGetsThem) {
  struct TRow {
    const char* name;
    bool listed;      // in the disk's bad-block list before any read, or failing when read
    int64_t first;    // the range read, in blocks (lines of 8 blocks; block 13 is the bad one)
    uint32_t count;
    uint64_t filled;  // zero-filled blocks it gets
    bool viaPartition = false;  // the cache reads a partition starting at block 40 of the disk
  };
  const TRow rows[] = {
      {"failing, the bad block", false, 13, 1, 1},      {"failing, its line around it", false, 8, 8, 1},
      {"failing, same line, other blocks", false, 8, 5, 0}, {"failing, lines before and after", false, 0, 24, 1},
      {"listed, the bad block", true, 13, 1, 1},        {"listed, same line, other blocks", true, 14, 2, 0},
      {"listed, lines before and after", true, 4, 16, 1},
      {"partition, failing, the bad block", false, 13, 1, 1, true},
      {"partition, failing, same line, other blocks", false, 8, 5, 0, true},
      {"partition, listed, same line, other blocks", true, 14, 2, 0, true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    const int64_t start = row.viaPartition ? 40 : 0;
    // Block 13 of what is read (the disk, or the partition on it) fails or is listed.
    const auto spoil = [&](TFakeDisk& d) {
      if (row.listed)
        d.badBlockTable.AddRange(start + 13, start + 13);
      else
        d.Failing.insert(start + 13);
    };
    TFakeDisk disk(128);
    spoil(disk);
    TPartition part("Part00", &disk, 40, 103);
    TCachedDisk cache(row.viaPartition ? static_cast<TDisk*>(&part) : &disk, 3 * 4096, 4096);
    ASSERT_TRUE(cache.open(false));
    std::vector<uint8_t> buf(static_cast<size_t>(row.count) * 512);
    // Each way in twice: the first read fills the line, the second finds it cached.
    for (int pass = 0; pass < 2; ++pass) {
      for (int way = 0; way < 4; ++way) {
        SCOPED_TRACE(testing::Message() << "pass " << pass << ", way " << way);
        const uint64_t before = ReadBlocksFilled;
        TDataBlock block;
        if (way == 0)
          ASSERT_TRUE(cache.readBlocks(row.first, row.count, buf.data()));
        else if (way == 1)
          ASSERT_TRUE(cache.read(row.first * 512 + 7, row.count * 512 - 7, buf.data()));
        else if (way == 2)
          ASSERT_TRUE(cache.getOfsData(row.first * 512, row.count * 512, block));
        else
          ASSERT_TRUE(cache.readThrough(row.first * 512 + 7, row.count * 512 - 7, buf.data()));
        EXPECT_EQ(ReadBlocksFilled - before, row.filled);
      }
    }
    // A read through a cache that holds none of the lines counts the same zeros.
    {
      TFakeDisk other(128);
      spoil(other);
      TPartition otherPart("Part00", &other, 40, 103);
      TCachedDisk fresh(row.viaPartition ? static_cast<TDisk*>(&otherPart) : &other, 3 * 4096, 4096);
      ASSERT_TRUE(fresh.open(false));
      const uint64_t before = ReadBlocksFilled;
      ASSERT_TRUE(fresh.readThrough(row.first * 512 + 7, row.count * 512 - 7, buf.data()));
      EXPECT_EQ(ReadBlocksFilled - before, row.filled) << "read through";
      fresh.close();
    }
    // The zeros are kept: a recovery takes what the disk still gives.
    ASSERT_TRUE(cache.readBlocks(13, 1, buf.data()));
    EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + 512, [](uint8_t b) { return b == 0; }));
    cache.close();
  }
}

// A read through the cache copies the lines it holds and reads the others from the source in one
// request per stretch, without entering them: the lines the scan placed stay, and nothing is read twice.
TEST_F(CacheTest, ReadThroughTakesHeldLinesAndLeavesTheCacheAsItWas) {
  struct TRow {
    const char* name;
    int64_t offset;
    uint32_t size;
    std::vector<std::pair<int64_t, uint32_t>> sourceReads;  // blocks the source is asked for
  };
  // Lines of 8 blocks; lines 2 and 5 (blocks 16-23 and 40-47) are held.
  const TRow rows[] = {
      {"a held line", 16 * 512, 8 * 512, {}},
      {"inside a held line, unaligned", 17 * 512 + 3, 100, {}},
      {"a line not held", 8 * 512, 8 * 512, {{8, 8}}},
      {"unaligned, not held", 9 * 512 + 5, 600, {{9, 2}}},
      {"held, two not held, held", 20 * 512, 24 * 512, {{24, 16}}},
      {"not held, held, not held, unaligned ends", 12 * 512 + 1, 40 * 512, {{12, 4}, {24, 16}, {48, 5}}},
      {"up to the disk's last byte", 250 * 512 + 9, 6 * 512 - 9, {{250, 6}}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    TFakeDisk disk(256);
    TCachedDisk cache(&disk, 3 * 4096, 4096);
    ASSERT_TRUE(cache.open(false));
    std::vector<uint8_t> buf(512);
    ASSERT_TRUE(cache.readBlocks(16, 1, buf.data()));
    ASSERT_TRUE(cache.readBlocks(40, 1, buf.data()));
    disk.Reads.clear();
    std::vector<uint8_t> got(row.size);
    ASSERT_TRUE(cache.readThrough(row.offset, row.size, got.data()));
    EXPECT_EQ(0, std::memcmp(got.data(), disk.Data.data() + row.offset, row.size));
    EXPECT_EQ(disk.Reads, row.sourceReads);
    // The held lines are still held; a line only read through was not entered.
    disk.Reads.clear();
    ASSERT_TRUE(cache.readBlocks(16, 1, buf.data()));
    ASSERT_TRUE(cache.readBlocks(47, 1, buf.data()));
    EXPECT_TRUE(disk.Reads.empty());
    ASSERT_TRUE(cache.readBlocks(8, 1, buf.data()));
    EXPECT_EQ(disk.Reads.size(), 1u);
    cache.close();
  }
  TFakeDisk disk(256);
  TCachedDisk cache(&disk, 3 * 4096, 4096);
  ASSERT_TRUE(cache.open(false));
  std::vector<uint8_t> buf(4096);
  EXPECT_FALSE(cache.readThrough(255 * 512, 513, buf.data()));
  EXPECT_FALSE(cache.readThrough(-1, 10, buf.data()));
  EXPECT_FALSE(cache.readThrough(0, 10, nullptr));
}

TEST_F(CacheTest, TheScanWindowsLineOutlivesReadsElsewhereUntilTheNextWindow) {
  TFakeDisk disk(1024);
  TCachedDisk cache(&disk, 3 * 4096, 4096);  // three lines of 8 blocks
  ASSERT_TRUE(cache.open(false));
  for (const bool tail : {false, true}) {
    cache.setLineTail(tail ? 2048 : 0);
    TDataBlock window;
    TCachedDisk::TScanRun run;
    // With a tail the window reaches into the next line and still lies in place.
    const uint32_t size = tail ? 4096 : 1024;
    ASSERT_TRUE(cache.getScanData(2048, size, window, &run));
    ASSERT_NE(run.ptr, nullptr);
    ASSERT_EQ(window.data(), run.ptr);
    const uint64_t stamp = cache.scanStamp();
    // Scanners read far and wide between two windows: many more lines than the cache holds.
    std::vector<uint8_t> buf(512);
    TDataBlock other;
    for (int64_t line = 1; line < 60; ++line) {
      ASSERT_TRUE(cache.getOfsData(line * 4096 + 100, 300, other));
      ASSERT_TRUE(cache.readBlocks(line * 8 + 3, 1, buf.data()));
    }
    for (uint32_t at = 0; at < size; at += 512) EXPECT_EQ(StampOf(window.data() + at), static_cast<int64_t>((2048 + at) / 512)) << at;
    EXPECT_EQ(cache.scanStamp(), stamp);
    // The next window ends the promise, and so does an emptying.
    ASSERT_TRUE(cache.getScanData(40 * 4096, 512, window, &run));
    EXPECT_NE(cache.scanStamp(), stamp);
    const uint64_t next = cache.scanStamp();
    cache.invalidate();
    EXPECT_NE(cache.scanStamp(), next);
  }
  cache.close();
}

TEST_F(CacheTest, TinyCacheReadsCorrectly) {
  TFakeDisk disk(1024);
  TCachedDisk cache(&disk, 4096, 65536);
  ASSERT_TRUE(cache.open(false));
  std::vector<uint8_t> buf(512);
  for (int64_t b : {0, 700, 130, 5, 1023, 300}) {
    ASSERT_TRUE(cache.readBlocks(b, 1, buf.data())) << b;
    EXPECT_EQ(StampOf(buf.data()), b);
  }
  cache.close();
  EXPECT_EQ(disk.LockCount(), 0);
}

TEST_F(CacheTest, HitReadsTheSourceOnceAndWriteEmptiesTheCache) {
  TFakeDisk disk(64);
  TCachedDisk cache(&disk, 8 * 4096, 4096);
  ASSERT_TRUE(cache.open(true));
  std::vector<uint8_t> buf(512);
  ASSERT_TRUE(cache.readBlocks(9, 1, buf.data()));
  ASSERT_TRUE(cache.readBlocks(9, 1, buf.data()));
  EXPECT_EQ(disk.Reads.size(), 1u);
  EXPECT_EQ(disk.Reads[0], (std::pair<int64_t, uint32_t>{8, 8}));

  std::fill(buf.begin(), buf.end(), 0xEE);
  ASSERT_TRUE(cache.writeBlocks(9, 1, buf.data()));
  ASSERT_TRUE(cache.readBlocks(9, 1, buf.data()));
  EXPECT_EQ(disk.Reads.size(), 2u);
  EXPECT_EQ(buf[0], 0xEE);
}

TEST_F(CacheTest, LockedLeastRecentLineSurvivesAMiss) {
  TFakeDisk disk(64);
  TCachedDisk cache(&disk, 2 * 4096, 4096);  // two lines of 8 blocks
  ASSERT_TRUE(cache.open(false));
  TDataBlock block;
  ASSERT_TRUE(cache.getOfsData(0, 100, block));  // locks line 0
  const uint8_t* inPlace = block.data();
  std::vector<uint8_t> buf(512);
  ASSERT_TRUE(cache.readBlocks(8, 1, buf.data()));   // line 1
  ASSERT_TRUE(cache.readBlocks(16, 1, buf.data()));  // miss: line 1 goes, line 0 stays
  EXPECT_EQ(StampOf(inPlace), 0);
  disk.Reads.clear();
  ASSERT_TRUE(cache.readBlocks(0, 1, buf.data()));
  EXPECT_TRUE(disk.Reads.empty());
}

TEST_F(CacheTest, ShortLastLineAndRequestsBeyondTheEnd) {
  TFakeDisk disk(20);
  TCachedDisk cache(&disk, 4 * 4096, 4096);
  ASSERT_TRUE(cache.open(false));
  std::vector<uint8_t> buf(4 * 512);
  ASSERT_TRUE(cache.readBlocks(16, 4, buf.data()));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(StampOf(buf.data() + i * 512), 16 + i);
  EXPECT_TRUE(Capture->Contains("limiting cache reading by disk size"));
  EXPECT_EQ(disk.Reads.back(), (std::pair<int64_t, uint32_t>{16, 4}));
  EXPECT_FALSE(cache.readBlocks(17, 4, buf.data()));
  EXPECT_FALSE(cache.read(20 * 512 - 10, 11, buf.data()));
  EXPECT_TRUE(cache.read(20 * 512 - 10, 10, buf.data()));
}

TEST_F(CacheTest, GetOfsDataAcrossLinesCopiesAndNeverWritesIntoALine) {
  TFakeDisk disk(256);
  TCachedDisk cache(&disk, 8 * 4096, 4096);  // 8 lines of 8 blocks
  ASSERT_TRUE(cache.open(false));
  TDataBlock block;
  ASSERT_TRUE(cache.getOfsData(100, 1000, block));  // inside line 0, in place
  EXPECT_FALSE(block.ownsData());
  ASSERT_TRUE(cache.getOfsData(3800, 1000, block));  // across lines 0 and 1, same size
  EXPECT_TRUE(block.ownsData());
  EXPECT_EQ(0, std::memcmp(block.data(), disk.Data.data() + 3800, 1000));
  std::vector<uint8_t> line0(4096);
  ASSERT_TRUE(cache.read(0, 4096, line0.data()));
  EXPECT_EQ(0, std::memcmp(line0.data(), disk.Data.data(), 4096));
  EXPECT_FALSE(cache.getOfsData(256 * 512 - 10, 11, block));
}

TEST_F(CacheTest, LineWhoseSourceGivesUpReadsAsZeros) {
  TFakeDisk disk(64);
  std::fill(disk.Data.begin(), disk.Data.begin() + 2 * 4096, 0xAA);
  TCachedDisk cache(&disk, 2 * 4096, 4096);
  ASSERT_TRUE(cache.open(false));
  std::vector<uint8_t> buf(4096);
  ASSERT_TRUE(cache.read(0, 4096, buf.data()));
  ASSERT_TRUE(cache.read(4096, 4096, buf.data()));
  for (int64_t b = 16; b < 24; ++b) disk.Failing.insert(b);
  disk.autoSkipBadBlocks = false;
  ASSERT_TRUE(cache.read(16 * 512, 4096, buf.data()));
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0; }));
}

// With tails, a window that reaches into the next line is handed out in place and locks its line; the
// tail never outlives the bytes it copied: not a write, nor a new read of the next line.
TEST_F(CacheTest, TailsHandOutWindowsAcrossLinesInPlaceAndFollowTheNextLine) {
  TFakeDisk disk(256);
  TCachedDisk cache(&disk, 3 * 4096, 4096);  // 3 lines of 8 blocks
  cache.setLineTail(1000);
  EXPECT_EQ(cache.lineTail(), 1024u);
  ASSERT_TRUE(cache.open(true));
  TDataBlock block;
  ASSERT_TRUE(cache.getOfsData(3800, 1000, block));
  EXPECT_FALSE(block.ownsData());
  EXPECT_EQ(0, std::memcmp(block.data(), disk.Data.data() + 3800, 1000));
  ASSERT_TRUE(cache.getOfsData(3800, 1400, block));  // past the tail: pieced together
  EXPECT_TRUE(block.ownsData());
  EXPECT_EQ(0, std::memcmp(block.data(), disk.Data.data() + 3800, 1400));

  std::vector<uint8_t> changed(512, 0xC3);
  ASSERT_TRUE(cache.writeBlocks(8, 1, changed.data()));
  ASSERT_TRUE(cache.getOfsData(3800, 1000, block));
  EXPECT_EQ(block.data()[500], 0xC3);

  // Line 1 is replaced while line 0 stays locked, then read again with other bytes on the disk.
  const std::vector<uint8_t> lineZero(disk.Data.begin(), disk.Data.begin() + 4096);
  std::vector<uint8_t> buf(512);
  for (int64_t b : {16, 24}) ASSERT_TRUE(cache.readBlocks(b, 1, buf.data()));
  std::fill(disk.Data.begin() + 4096, disk.Data.begin() + 8192, 0x5A);
  ASSERT_TRUE(cache.readBlocks(8, 1, buf.data()));
  ASSERT_EQ(buf[0], 0x5A);
  ASSERT_TRUE(cache.getOfsData(3800, 1000, block));
  EXPECT_FALSE(block.ownsData());
  EXPECT_EQ(0, std::memcmp(block.data(), lineZero.data() + 3800, 296));
  EXPECT_TRUE(std::all_of(block.data() + 296, block.data() + 1000, [](uint8_t b) { return b == 0x5A; }));
  cache.close();
}

// Read ahead, every line is still read from the source once, with one request, in order, and never
// beyond the limit; the bytes are those of the disk.
TEST_F(CacheTest, ReadAheadReadsEachLineOnceInOrderUpToTheLimit) {
  TFakeDisk disk(260);  // 32 lines of 8 blocks and one of 4
  TCachedDisk cache(&disk, 4 * 4096, 4096);
  cache.setLineTail(4096);
  ASSERT_TRUE(cache.open(true));
  cache.setReadAhead(true);
  TDataBlock block;
  for (int64_t ofs = 0; ofs + 3000 <= 260 * 512; ofs += 512) {
    ASSERT_TRUE(cache.getScanData(ofs, 3000, block));
    ASSERT_EQ(0, std::memcmp(block.data(), disk.Data.data() + ofs, 3000)) << ofs;
    ASSERT_FALSE(block.ownsData()) << ofs;
  }
  std::vector<std::pair<int64_t, uint32_t>> expected;
  for (int64_t line = 0; line < 33; ++line) expected.emplace_back(line * 8, line < 32 ? 8u : 4u);
  cache.setReadAhead(false);
  EXPECT_EQ(disk.Reads, expected);

  // A write drops what was read ahead; the scan then reads the new bytes, up to the limit only.
  disk.Reads.clear();
  cache.setReadAhead(true);
  cache.setReadAheadLimit(10 * 4096);
  std::vector<uint8_t> changed(512, 0x77);
  for (int64_t ofs = 0; ofs + 3000 <= 4096; ofs += 512) ASSERT_TRUE(cache.getScanData(ofs, 3000, block));
  // Until line 5 has been read ahead (the bound only catches a hang).
  for (int i = 0; i < 10000 && disk.ReadCount() < 6; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(disk.ReadCount(), 6u);
  ASSERT_TRUE(cache.writeBlocks(40, 1, changed.data()));
  for (int64_t ofs = 4096; ofs < 6 * 4096; ofs += 512) {
    ASSERT_TRUE(cache.getScanData(ofs, 3000, block));
    if (ofs == 40 * 512) {
      EXPECT_EQ(block.data()[0], 0x77);
    }
  }
  cache.setReadAhead(false);
  for (const auto& [first, count] : disk.Reads) EXPECT_LT(first, 10 * 8) << "read ahead past the limit";
  cache.close();
}

// The fault of large clusters: a scan window of more lines than the cache holds. Pieced together from
// the lines at every step, each window read all its lines again (each miss replaced the line the window
// needed next), and a 4 MiB window over lines of 256 KiB read 4 MiB of disk per 512-byte step. From the
// sliding run every line is read once, in order, with read-ahead or without, and the windows lie in
// place with the disk's bytes.
TEST_F(CacheTest, WindowOfMoreLinesThanTheCacheHoldsReadsEachLineOnce) {
  constexpr int64_t kBlocks = 2000;  // 250 lines of 8 blocks
  constexpr uint32_t kWindow = 20000;  // 5 lines, more than the cache's 4
  for (const bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "read ahead" : "no read-ahead");
    TFakeDisk disk(kBlocks);
    TCachedDisk cache(&disk, 4 * 4096, 4096);
    ASSERT_EQ(cache.cacheLines, 4);
    cache.setScanWindow(kWindow);
    EXPECT_EQ(cache.lineTail(), 0u);
    // Two windows of whole lines and one line: the most the run holds.
    EXPECT_EQ(cache.slideCapacity(), 11u * 4096);
    ASSERT_TRUE(cache.open(false));
    if (ahead) cache.setReadAhead(true);
    TDataBlock window;
    TCachedDisk::TScanRun run;
    const int64_t diskBytes = kBlocks * 512;
    int64_t asked = 0;
    for (int64_t ofs = 0; ofs < diskBytes; ofs += 512) {
      const auto size = static_cast<uint32_t>(std::min<int64_t>(kWindow, diskBytes - ofs));
      // As the scan loop does: a window inside the last run handed out needs no cache call.
      const uint8_t* bytes;
      if (run.ptr && ofs >= run.ofs && ofs + size <= run.end && cache.scanStamp() == run.stamp) {
        bytes = run.ptr + (ofs - run.ofs);
      } else {
        ASSERT_TRUE(cache.getScanData(ofs, size, window, &run)) << ofs;
        ASSERT_FALSE(window.ownsData()) << ofs;
        bytes = window.data();
        ++asked;
      }
      ASSERT_EQ(0, std::memcmp(bytes, disk.Data.data() + ofs, size)) << ofs;
      ASSERT_LE(cache.slideBytes(), cache.slideCapacity());
    }
    cache.setReadAhead(false);
    std::vector<std::pair<int64_t, uint32_t>> expected;
    for (int64_t line = 0; line < kBlocks / 8; ++line) expected.emplace_back(line * 8, 8u);
    EXPECT_EQ(disk.Reads, expected);
    // The run moves on by a window's length at least: few calls for the 2000 steps.
    EXPECT_LT(asked, 2 * kBlocks * 512 / kWindow);
    cache.close();
  }
}

// Reads of blocks whose line lies in the run are answered from it; a skip far ahead takes only the
// window's lines; a write empties the run, and the next window holds the new bytes.
TEST_F(CacheTest, TheRunServesItsLinesAndFollowsJumpsAndWrites) {
  TFakeDisk disk(1000);
  TCachedDisk cache(&disk, 4 * 4096, 4096);
  cache.setScanWindow(10000);  // 3 lines
  ASSERT_TRUE(cache.open(true));
  TDataBlock window;
  TCachedDisk::TScanRun run;
  ASSERT_TRUE(cache.getScanData(1024, 10000, window, &run));
  EXPECT_EQ(run.ofs, 1024);
  EXPECT_EQ(run.end, 3 * 4096);  // whole lines up to the window's end
  EXPECT_EQ(disk.Reads.size(), 3u);
  std::vector<uint8_t> buf(3 * 512);
  ASSERT_TRUE(cache.readBlocks(5, 3, buf.data()));
  ASSERT_TRUE(cache.read(2 * 4096 + 100, 1000, buf.data()));
  TDataBlock other;
  ASSERT_TRUE(cache.getOfsData(4096 + 10, 200, other));
  EXPECT_EQ(StampOf(other.data() + 502), 9);
  EXPECT_EQ(disk.Reads.size(), 3u) << "lines in the run were read again";

  // A skip far ahead: the window's lines only, from its line on.
  ASSERT_TRUE(cache.getScanData(500 * 512, 10000, window, &run));
  EXPECT_EQ(run.ofs, 500 * 512);
  EXPECT_EQ(disk.Reads.size(), 6u);
  EXPECT_EQ(disk.Reads[3].first, 496);
  EXPECT_EQ(0, std::memcmp(window.data(), disk.Data.data() + 500 * 512, 10000));

  std::vector<uint8_t> changed(512, 0x5C);
  ASSERT_TRUE(cache.writeBlocks(502, 1, changed.data()));
  EXPECT_EQ(cache.slideBytes(), 0u);
  ASSERT_TRUE(cache.getScanData(500 * 512, 10000, window, &run));
  EXPECT_EQ(window.data()[2 * 512], 0x5C);
  EXPECT_EQ(0, std::memcmp(window.data(), disk.Data.data() + 500 * 512, 10000));

  // After the scan the run's memory goes; a later window makes it again.
  const uint64_t stamp = cache.scanStamp();
  cache.dropScanRun();
  EXPECT_EQ(cache.slideBytes(), 0u);
  EXPECT_NE(cache.scanStamp(), stamp);
  ASSERT_TRUE(cache.getScanData(600 * 512, 10000, window, &run));
  EXPECT_EQ(0, std::memcmp(window.data(), disk.Data.data() + 600 * 512, 10000));
  cache.close();
}

TEST_F(CacheTest, TwoThreadsReadOneTranslatedDiskThroughOneCache) {
  TFakeDisk disk(4096, 512, 2352);
  TCachedDisk cache(&disk, 4 * 16384, 16384);
  ASSERT_TRUE(cache.open(false));
  Logger->Level = TLogLevel::ERROR;
  std::atomic<int> wrong{0};
  auto reader = [&](int64_t base) {
    std::vector<uint8_t> buf(2 * 2048);
    for (int i = 0; i < 10000; ++i) {
      const int64_t b = base + (i * 37) % 2000;
      if (!cache.readBlocks(b, 2, buf.data()) || StampOf(buf.data()) != b || StampOf(buf.data() + 2048) != b + 1)
        ++wrong;
      if (!disk.read(static_cast<int64_t>(b) * 2048 + 8, 8, buf.data()) || StampOf(buf.data()) != b) ++wrong;
    }
  };
  std::thread t1(reader, 0);
  std::thread t2(reader, 2000);
  t1.join();
  t2.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------------------------------------------

using PartitionTest = LoggedTest;

TEST_F(PartitionTest, WindowShiftsReadsAndNamesItself) {
  TFakeDisk disk(8192);
  ASSERT_TRUE(disk.addPartition(std::make_unique<TPartition>("Part00", &disk, 2048, 4095)));
  TDisk* p = disk.GetPartition(0);
  EXPECT_EQ(p->GetBlockCount(), 2048);
  EXPECT_EQ(p->GetID(), disk.GetID() + "_Partition_Part00_2048_4095_512");
  EXPECT_FALSE(p->GetIsPhysical());
  ASSERT_TRUE(p->open(false));
  std::vector<uint8_t> buf(512);
  ASSERT_TRUE(p->readBlocks(0, 1, buf.data()));
  EXPECT_EQ(StampOf(buf.data()), 2048);
  p->close();
}

TEST_F(PartitionTest, RequestsPastTheWindowNeverReachTheParent) {
  TFakeDisk disk(8192);
  TPartition part("Part00", &disk, 2048, 4095);
  ASSERT_TRUE(part.open(true));
  std::vector<uint8_t> buf(2 * 512);
  EXPECT_FALSE(part.readBlocks(2047, 2, buf.data()));
  EXPECT_FALSE(part.writeBlocks(2048, 1, buf.data()));
  EXPECT_FALSE(part.readBlocks(-1, 1, buf.data()));
  EXPECT_TRUE(disk.Reads.empty());
  EXPECT_TRUE(disk.Writes.empty());
  EXPECT_TRUE(part.readBlocks(2047, 1, buf.data()));
  EXPECT_EQ(StampOf(buf.data()), 4095);
  part.close();
}

TEST_F(PartitionTest, DestroyingPartitionsGivesBackOnlyTheirOwnOpens) {
  TFakeDisk disk(8192);
  ASSERT_TRUE(disk.open(false));
  disk.addPartition(std::make_unique<TPartition>("never", &disk, 0, 99));
  disk.addPartition(std::make_unique<TPartition>("opened", &disk, 100, 199));
  ASSERT_TRUE(disk.GetPartition(1)->open(false));
  EXPECT_EQ(disk.LockCount(), 2);
  disk.clearPartitionList();
  EXPECT_EQ(disk.LockCount(), 1);
  std::vector<uint8_t> buf(512);
  ASSERT_TRUE(disk.readBlocks(7, 1, buf.data()));
  EXPECT_EQ(StampOf(buf.data()), 7);
}

// ---------------------------------------------------------------------------------------------------

using DiskStreamTest = LoggedTest;

TEST_F(DiskStreamTest, ReadsSeeksAndKeepsTheDiskOpen) {
  TFakeDisk disk(2048);  // 1 MiB
  {
    TDiskStream stream(&disk);
    EXPECT_EQ(disk.LockCount(), 1);
    EXPECT_EQ(stream.Seek(4096, TSeekOrigin::soBeginning), 4096);
    EXPECT_EQ(stream.Seek(-5, TSeekOrigin::soBeginning), 4096);
    EXPECT_EQ(stream.Seek(1 << 20, TSeekOrigin::soCurrent), 4096);
    std::vector<uint8_t> buf(4096);
    disk.Reads.clear();
    EXPECT_EQ(stream.Read(buf.data(), 4096), 4096);
    EXPECT_EQ(disk.Reads.size(), 1u);
    EXPECT_EQ(StampOf(buf.data()), 8);
    EXPECT_EQ(stream.Seek(-3, TSeekOrigin::soCurrent), 8189);
    EXPECT_EQ(stream.Read(buf.data(), 3), 3);
    EXPECT_EQ(stream.Seek(0, TSeekOrigin::soEnd), 1 << 20);
    EXPECT_EQ(stream.Read(buf.data(), 10), 0);
    EXPECT_EQ(stream.Write(buf.data(), 10), 0);
  }
  EXPECT_EQ(disk.LockCount(), 0);
}

}  // namespace cache_test
