// The block device core: readBlocks with its bad-block handling, translated blocks, byte reads,
// the counted open and writes.
// ctest-labels: storage-s1
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/environment.h"
#include "storage/partition.h"
#include "tests/support/capture_sink.h"
#include "tests/support/fakedisk.h"

namespace readblocks_test {

using ReadBlocksTest = LoggedTest;

bool IsZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// Each block of the buffer either carries its own number or is zero-filled.
void ExpectBlocks(const std::vector<uint8_t>& buf, int64_t first, uint32_t bs, const std::set<int64_t>& zeroed) {
  for (size_t i = 0; i < buf.size() / bs; ++i) {
    const int64_t block = first + static_cast<int64_t>(i);
    if (zeroed.count(block)) {
      EXPECT_TRUE(IsZero(buf.data() + i * bs, bs)) << "block " << block << " should be zero-filled";
    } else {
      EXPECT_EQ(StampOf(buf.data() + i * bs), block) << "block " << block;
    }
  }
}

std::vector<std::pair<int64_t, int64_t>> BadRanges(TDisk& d) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (int32_t i = 0; i < d.badBlockTable.Count(); ++i)
    out.emplace_back(d.badBlockTable.GetEntry(i)->fromBlock, d.badBlockTable.GetEntry(i)->toBlock);
  std::sort(out.begin(), out.end());
  return out;
}

struct FailureCase {
  const char* name;
  uint32_t counter;
  int64_t first;
  uint32_t count;
  std::set<int64_t> failing;
  bool fastSkip;
  bool answer;
  std::set<int64_t> zeroed;  // blocks expected zero-filled (when the answer is True)
  std::vector<std::pair<int64_t, int64_t>> recorded;
  uint32_t counterAfter;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ReadBlocksFailureTest : public LoggedTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ReadBlocksFailureTest, ZeroFillsRecordsAndAnswers) {
  const FailureCase& c = GetParam();
  TFakeDisk disk(256);
  ASSERT_TRUE(disk.open(false));
  disk.SetReadCounter(c.counter);
  disk.fastSkipBadBlocks = c.fastSkip;
  disk.Failing = c.failing;
  std::vector<uint8_t> buf(c.count * 512, 0x5A);
  EXPECT_EQ(disk.readBlocks(c.first, c.count, buf.data()), c.answer);
  if (c.answer) ExpectBlocks(buf, c.first, 512, c.zeroed);
  EXPECT_EQ(BadRanges(disk), c.recorded);
  // What the operation could not read is told as the blocks that failed, whether listed or not.
  std::vector<std::pair<int64_t, int64_t>> met;
  int64_t metBlocks = 0;
  for (const TReadFillRange& r : disk.UnreadMetRanges()) {
    met.emplace_back(r.first, r.last);
    metBlocks += r.last - r.first + 1;
  }
  EXPECT_EQ(met, c.recorded);
  EXPECT_EQ(disk.UnreadMetCount(), metBlocks);
  EXPECT_EQ(disk.ReadCounter(), c.counterAfter);
  int64_t failedAlone = 0;
  for (auto [first, count] : disk.Reads) {
    if (count != 1) continue;
    EXPECT_FALSE(c.zeroed.count(first) && !c.failing.count(first)) << "skipped block " << first << " was read";
    failedAlone += c.failing.count(first) ? 1 : 0;
  }
  // The error count is of blocks that do not read, as the window tells it beside the operation's tally:
  // an attempt of several blocks that failed is no error of its own.
  EXPECT_EQ(disk.GetReadErrorCount(), failedAlone);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadBlocksFailureTest,
    ::testing::Values(
        FailureCase{"whole_then_block_by_block", 100, 0, 16, {1}, false, true, {1}, {{1, 1}}, 0},
        FailureCase{"one_block_at_100_is_skipped", 100, 20, 1, {20}, false, true, {20}, {{20, 20}}, 0},
        FailureCase{"one_block_below_100_fails", 50, 20, 1, {20}, false, false, {}, {{20, 20}}, 0},
        // Half of a request failing gives up nothing: every block is tried, and only the ones that fail
        // are zero-filled and listed.
        FailureCase{"ten_blocks_five_fail", 0, 0, 10, {1, 3, 5, 7, 9}, false, true, {1, 3, 5, 7, 9},
                    {{1, 1}, {3, 3}, {5, 5}, {7, 7}, {9, 9}}, 0},
        FailureCase{"two_blocks_one_fails", 0, 40, 2, {41}, false, true, {41}, {{41, 41}}, 0},
        FailureCase{"sixteen_blocks_fifteen_fail", 100, 0, 16, {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15},
                    false, true, {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15}, {{0, 6}, {8, 15}}, 0},
        // A request of which no block reads answers False; its blocks are listed.
        FailureCase{"four_blocks_all_fail", 0, 60, 4, {60, 61, 62, 63}, false, false, {}, {{60, 63}}, 0},
        // A failed attempt of several blocks is retried block by block and not counted.
        FailureCase{"counter50_eight_blocks_last_bad", 50, 0, 8, {7}, false, true, {7}, {{7, 7}}, 0},
        FailureCase{"counter100_four_blocks_second_bad", 100, 0, 4, {1}, false, true, {1}, {{1, 1}}, 0},
        // Fast skipping doubles the skip (1, 2, then 4 cut to the request's end).
        FailureCase{"fast_skip_doubles_and_stops_at_last", 0, 0, 10, {0, 1, 7}, true, true, {0, 1, 2, 7, 8, 9},
                    {{0, 2}, {7, 9}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReadBlocksTest, LastBlockIsReadAndOneBeyondIsRefused) {
  TFakeDisk disk(64);
  ASSERT_TRUE(disk.open(false));
  std::vector<uint8_t> buf(2 * 512);
  EXPECT_TRUE(disk.readBlocks(62, 2, buf.data()));
  ExpectBlocks(buf, 62, 512, {});
  disk.Reads.clear();
  EXPECT_FALSE(disk.readBlocks(63, 2, buf.data()));
  EXPECT_FALSE(disk.readBlocks(-1, 1, buf.data()));
  EXPECT_FALSE(disk.readBlocks(INT64_MAX, 2, buf.data()));
  EXPECT_TRUE(disk.Reads.empty());
}

TEST_F(ReadBlocksTest, CleanRequestIsOneDeviceCallAndCounterClimbsAfterFailure) {
  TFakeDisk disk(256);
  ASSERT_TRUE(disk.open(false));
  std::vector<uint8_t> buf(16 * 512);
  EXPECT_TRUE(disk.readBlocks(0, 16, buf.data()));
  EXPECT_EQ(disk.Reads.size(), 1u);
  EXPECT_EQ(disk.ReadCounter(), 100u);

  disk.Failing = {33};
  EXPECT_TRUE(disk.readBlocks(32, 16, buf.data()));
  EXPECT_EQ(disk.ReadCounter(), 0u);
  disk.Failing.clear();
  disk.Reads.clear();
  EXPECT_TRUE(disk.readBlocks(64, 16, buf.data()));
  EXPECT_EQ(disk.Reads.size(), 16u);
  EXPECT_EQ(disk.ReadCounter(), 16u);
}

TEST_F(ReadBlocksTest, ListedRangeIsZeroFilledWithoutDeviceRead) {
  TFakeDisk disk(64);
  ASSERT_TRUE(disk.open(false));
  disk.badBlockTable.AddRange(4, 7);
  std::vector<uint8_t> buf(16 * 512, 0x5A);
  EXPECT_TRUE(disk.readBlocks(0, 16, buf.data()));
  ExpectBlocks(buf, 0, 512, {4, 5, 6, 7});
  std::vector<std::pair<int64_t, uint32_t>> expected{{0, 4}, {8, 8}};
  EXPECT_EQ(disk.Reads, expected);
}

// The blocks an operation could not read: the listed ones handed out as zeros and the ones that fail,
// each once however often it is read, in the numbers of the disk asked (a partition's own), until the
// tally is reset; blocks read whole are none of them, nor are blocks with autoAddBadBlocks off read again.
TEST_F(ReadBlocksTest, TheBlocksNotReadAreTalliedOnceEach) {
  TFakeDisk disk(256);
  ASSERT_TRUE(disk.open(false));
  disk.badBlockTable.AddRange(4, 7);
  disk.Failing = {9, 10, 40};
  std::vector<uint8_t> buf(32 * 512);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(disk.readBlocks(0, 16, buf.data()));
    ASSERT_TRUE(disk.readBlocks(8, 8, buf.data()));
  }
  EXPECT_EQ(disk.UnreadMetCount(), 6);
  EXPECT_EQ(disk.UnreadMetRanges().size(), 2u) << "block 8 between them reads";
  disk.ResetUnreadMet();
  EXPECT_EQ(disk.UnreadMetCount(), 0);
  EXPECT_TRUE(disk.UnreadMetRanges().empty());

  auto partition = std::make_unique<TPartition>("p", &disk, 32, 63);
  TPartition* part = partition.get();
  ASSERT_TRUE(disk.addPartition(std::move(partition)));
  ASSERT_TRUE(part->open(false));
  ASSERT_TRUE(part->readBlocks(0, 16, buf.data()));
  EXPECT_EQ(part->UnreadMetCount(), 1);
  ASSERT_EQ(part->UnreadMetRanges().size(), 1u);
  EXPECT_EQ(part->UnreadMetRanges()[0].first, 8);
  EXPECT_EQ(part->UnreadMetRanges()[0].last, 8);
  part->close();
}

// While a request is read block by block the disk tells where it is, in its own numbers and in a
// partition's; between requests nowhere.
TEST_F(ReadBlocksTest, AReadTellsWhereItIsWhileItRuns) {
  struct TWatchedDisk : TFakeDisk {
    using TFakeDisk::TFakeDisk;
    TDisk* Watched = nullptr;
    std::vector<int64_t> Seen;
    bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override {
      if (Watched && count == 1) Seen.push_back(Watched->ReadingAt());
      return TFakeDisk::readBlocksImpl(first, count, buffer);
    }
  } disk(256);
  ASSERT_TRUE(disk.open(false));
  auto partition = std::make_unique<TPartition>("p", &disk, 100, 199);
  TPartition* part = partition.get();
  ASSERT_TRUE(disk.addPartition(std::move(partition)));
  disk.Failing = {102};
  disk.autoAddBadBlocks = false;  // the failing block is read again in the second round
  std::vector<uint8_t> buf(4 * 512);
  for (TDisk* watched : {static_cast<TDisk*>(&disk), static_cast<TDisk*>(part)}) {
    disk.Watched = watched;
    disk.Seen.clear();
    disk.SetReadCounter(0);
    ASSERT_TRUE(part->readBlocks(0, 4, buf.data()));
    const int64_t base = watched == &disk ? 100 : 0;
    EXPECT_EQ(disk.Seen, (std::vector<int64_t>{base, base + 1, base + 2, base + 3}));
    EXPECT_EQ(watched->ReadingAt(), -1);
  }
}

TEST_F(ReadBlocksTest, UnsortedBadListStillSkipsListedBlocks) {
  TFakeDisk disk(256);
  ASSERT_TRUE(disk.open(false));
  disk.badBlockTable.AddRange(100, 199);
  disk.badBlockTable.AddRange(10, 20);
  std::vector<uint8_t> buf(512, 0x5A);
  EXPECT_TRUE(disk.readBlocks(150, 1, buf.data()));
  EXPECT_TRUE(IsZero(buf.data(), 512));
  EXPECT_TRUE(disk.Reads.empty());
}

// Translated reads: 2352-byte physical blocks give 2048-byte logical ones at offset 16.
TEST_F(ReadBlocksTest, TranslatedReadsSplitIntoPiecesAndFillEveryBlock) {
  TFakeDisk disk(20000, 512, 2352);
  ASSERT_EQ(disk.GetBlockSize(), 2048u);
  ASSERT_TRUE(disk.open(false));
  for (auto [first, count] : std::vector<std::pair<int64_t, uint32_t>>{{0, 4096}, {20000 - 5, 5}, {100, 16385}}) {
    std::vector<uint8_t> buf(static_cast<size_t>(count) * 2048, 0x5A);
    ASSERT_TRUE(disk.readBlocks(first, count, buf.data())) << first << "+" << count;
    ExpectBlocks(buf, first, 2048, {});
  }
}

TEST_F(ReadBlocksTest, DetectedOffsetZeroFillsBeyondTheDiskEnd) {
  TFakeDisk disk(64);
  // Physical and logical sizes are equal; the data run on into the next physical block.
  disk.SetPhysicalBlockSize(512);
  disk.physicalBlockOfs = 100;
  ASSERT_TRUE(disk.open(false));
  std::vector<uint8_t> buf(3 * 512, 0x5A);
  ASSERT_TRUE(disk.readBlocks(61, 3, buf.data()));
  for (int i = 0; i < 3; ++i) {
    const uint8_t* blk = buf.data() + i * 512;
    EXPECT_EQ(0, std::memcmp(blk, disk.Data.data() + (61 + i) * 512 + 100, 412)) << i;
    if (61 + i + 1 < 64) {
      EXPECT_EQ(0, std::memcmp(blk + 412, disk.Data.data() + (61 + i + 1) * 512, 100)) << i;
    } else {
      EXPECT_TRUE(IsZero(blk + 412, 100));
    }
  }
}

TEST_F(ReadBlocksTest, ByteReadLimitsAndLargeBlocks) {
  TFakeDisk small(32768);
  ASSERT_TRUE(small.open(false));
  std::vector<uint8_t> buf(TDisk::kMaxReadSize + 1);
  EXPECT_TRUE(small.read(0, 0, buf.data()));
  EXPECT_FALSE(small.read(0, TDisk::kMaxReadSize + 1, buf.data()));
  EXPECT_FALSE(small.read(0, 16, nullptr));
  EXPECT_TRUE(Capture->Contains("read parameter mismatch"));
  EXPECT_FALSE(small.read(-1, 16, buf.data()));

  // Blocks larger than the old fixed bounce buffer of 4096 bytes.
  TFakeDisk big(64, 8192);
  ASSERT_TRUE(big.open(false));
  std::vector<uint8_t> out(9000);
  ASSERT_TRUE(big.read(100, 9000, out.data()));
  EXPECT_EQ(0, std::memcmp(out.data(), big.Data.data() + 100, 9000));
}

TEST_F(ReadBlocksTest, OpenCountsAndUpgrades) {
  TFakeDisk disk(16);
  ASSERT_TRUE(disk.open(true));
  ASSERT_TRUE(disk.open(false));
  EXPECT_EQ(disk.LockCount(), 2);
  EXPECT_EQ(disk.OpenCalls.size(), 1u);
  disk.close();
  disk.close();
  EXPECT_FALSE(disk.IsOpen);
  disk.close();
  EXPECT_EQ(disk.LockCount(), 0);

  ASSERT_TRUE(disk.open(false));
  ASSERT_TRUE(disk.open(false));
  ASSERT_TRUE(disk.open(true));
  EXPECT_EQ(disk.LockCount(), 3);
  EXPECT_TRUE(disk.Writable());
}

TEST_F(ReadBlocksTest, RefusedUpgradeKeepsTheDiskOpenForReading) {
  TFakeDisk disk(16);
  disk.RefuseWritable = true;
  ASSERT_TRUE(disk.open(false));
  ASSERT_TRUE(disk.open(false));
  EXPECT_FALSE(disk.open(true));
  EXPECT_EQ(disk.LockCount(), 2);
  std::vector<uint8_t> buf(512);
  ASSERT_TRUE(disk.readBlocks(5, 1, buf.data()));
  EXPECT_EQ(StampOf(buf.data()), 5);
  EXPECT_EQ(disk.badBlockTable.Count(), 0);
}

TEST_F(ReadBlocksTest, WriteUpgradesAndKeepsTheCount) {
  TFakeDisk disk(16);
  ASSERT_TRUE(disk.open(false));
  std::vector<uint8_t> buf(512, 0xEE);
  ASSERT_TRUE(disk.writeBlocks(3, 1, buf.data()));
  EXPECT_EQ(disk.LockCount(), 1);
  EXPECT_TRUE(disk.Writable());
  EXPECT_EQ(disk.Data[3 * 512], 0xEE);
  EXPECT_FALSE(disk.writeBlocks(16, 1, buf.data()));
  EXPECT_FALSE(disk.write(0, 1, buf.data()));
}

TEST_F(ReadBlocksTest, SimulationSwitchesRefuseWrites) {
  for (auto* sw : {&SimCorruptDisk, &SimReadErrors}) {
    TFakeDisk disk(16);
    ASSERT_TRUE(disk.open(true));
    const auto before = disk.Data;
    *sw = true;
    std::vector<uint8_t> buf(512, 0xEE);
    EXPECT_FALSE(disk.writeBlocks(3, 1, buf.data()));
    *sw = false;
    EXPECT_EQ(disk.Data, before);
    EXPECT_TRUE(disk.Writes.empty());
  }
}

TEST_F(ReadBlocksTest, SimulatedReadErrorsFailEveryReadBeyondBlockZero) {
  TFakeDisk disk(16);
  disk.SetPhysicalBlockSize(512);
  ASSERT_TRUE(disk.open(false));
  disk.SetReadCounter(0);
  SimReadErrors = true;
  std::vector<uint8_t> buf(512);
  EXPECT_TRUE(disk.readBlocksImplCaller(0, 1, buf.data()));
  EXPECT_FALSE(disk.readBlocksImplCaller(3, 1, buf.data()));
  EXPECT_FALSE(disk.readBlocksImplCaller(4, 1, buf.data()));
  SimReadErrors = false;
  EXPECT_EQ(disk.GetReadErrorCount(), 2);
}

TEST_F(ReadBlocksTest, DuplicatePartitionIsRefusedAndFreed) {
  TFakeDisk disk(4096);
  EXPECT_TRUE(disk.addPartition(std::make_unique<TPartition>("Part00", &disk, 2048, 4095)));
  EXPECT_FALSE(disk.addPartition(std::make_unique<TPartition>("Part00", &disk, 2048, 4095)));
  EXPECT_EQ(disk.GetPartitionCount(), 1);
  EXPECT_THROW(disk.GetPartition(1), EBadIndex);
}

TEST_F(ReadBlocksTest, SortPartitionListOrdersByFirstBlock) {
  TFakeDisk disk(4096);
  for (int64_t first : {300, 100, 200, 100}) {
    disk.addPartition(std::make_unique<TPartition>(Sprintf("P%d", disk.GetPartitionCount()), &disk, first,
                                                   first + 10));
  }
  disk.sortPartitionList();
  std::vector<int64_t> firsts;
  for (int32_t i = 0; i < disk.GetPartitionCount(); ++i)
    firsts.push_back(static_cast<TPartition*>(disk.GetPartition(i))->firstBlock);
  EXPECT_EQ(firsts, (std::vector<int64_t>{100, 100, 200, 300}));
}

TEST_F(ReadBlocksTest, TestWriteRewritesTheBlockBeforeTheLast) {
  TFakeDisk disk(64);
  disk.Failing = {62};  // a failing read must not count while testing
  EXPECT_FALSE(disk.PerformTestWrite());
  EXPECT_TRUE(Capture->Contains("test-reading block 62 failed"));
  EXPECT_EQ(disk.GetReadErrorCount(), 0);
  EXPECT_TRUE(disk.FCountReadErrors);
  disk.Failing.clear();
  // Now listed as bad: still not rewritten with the zeros a listed block reads as.
  EXPECT_FALSE(disk.PerformTestWrite());
  EXPECT_TRUE(disk.Writes.empty());
  disk.badBlockTable.Clear();
  const auto before = disk.Data;
  EXPECT_TRUE(disk.PerformTestWrite());
  EXPECT_EQ(disk.Writes, (std::vector<std::pair<int64_t, uint32_t>>{{62, 1}}));
  EXPECT_EQ(disk.Data, before);
  EXPECT_EQ(disk.LockCount(), 0);

  TFakeDisk readOnly(64);
  readOnly.SetName("ro");
  readOnly.RefuseWritable = true;
  EXPECT_FALSE(readOnly.PerformTestWrite());
  EXPECT_TRUE(Capture->Contains("Error opening disk \"ro (32.00K)\""));
}

TEST_F(ReadBlocksTest, TestSwitchesAreReadFromTheCommandLineWithoutRegardToCase) {
  const char* argv[] = {"korvesta", "-simReadErrors", "-other", "-SIMCORRUPTDISK"};
  SetCmdLineArgs(4, argv);
  ParseDiskTestSwitches();
  EXPECT_TRUE(SimReadErrors);
  EXPECT_TRUE(SimCorruptDisk);
  SimReadErrors = false;
  SimCorruptDisk = false;
  SetCmdLineArgs(0, nullptr);
}

}  // namespace readblocks_test
