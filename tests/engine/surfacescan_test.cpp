// The diagnostic surface scan: block states of an out-of-order partitioned image against its fake
// file systems and mmls, pause and resume at the last block, guards around throwing volumes, burst
// sizes and the speed event.
// ctest-labels: engine-scan

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "engine/recoverydiags.h"
#include "scan_fakes.h"
#include "storage/imagedisk.h"
#include "storage/partition.h"

namespace surfacescan_test {

// Listed out of disk order: the partition at 4096 comes first in the table.
const char* const kTwoPartitions = "label: dos\nstart=4096, size=4096, type=83\nstart=2048, size=1024, type=c\n";
constexpr uint32_t kSystemBlocks = 2;  // the fake file system's blocks before allocation block 0
constexpr uint32_t kBlocksPerAlloc = 8;

bool PatternUsed(int64_t allocBlock, int seed) { return (allocBlock + seed) % 3 == 0; }

class SurfaceScanTest : public ScanTest {
protected:
  // An 8 MiB image whose two partitions each hold a fake file system with its own bitmap.
  std::string PartitionedImage() {
    const std::string path = MakeSparseImage(Dir, "disk.img", 16384 * 512);
    EXPECT_TRUE(RunSfdisk(Dir, path, kTwoPartitions));
    for (auto [first, blocks, seed] : {std::tuple<int64_t, int64_t, int>{4096, 4096, 1}, {2048, 1024, 2}}) {
      TFakeFsLayout layout;
      layout.firstAllocOfs = kSystemBlocks * 512;
      const int64_t allocBlocks = (blocks - kSystemBlocks) / kBlocksPerAlloc;
      for (int64_t a = 0; a < allocBlocks; ++a) layout.used.push_back(PatternUsed(a, seed));
      std::vector<uint8_t> block(512, 0);
      WriteFakeFs(block.data(), layout);
      WriteAt(path, first * 512, block.data(), block.size());
    }
    return path;
  }
  TTempDir Dir;
};

TEST_F(SurfaceScanTest, OutOfOrderPartitionsReportTheirBitmapsAndGapsReportUnknown) {
  RegisterFakeKind(TFileSystemType::FAT, TFakeMount::Accept);
  const std::string path = PartitionedImage();
  TImageDisk disk(path);
  disk.scanPartitionTable();
  ASSERT_EQ(disk.GetPartitionCount(), 2);
  ASSERT_EQ(dynamic_cast<TPartition*>(disk.GetPartition(0))->firstBlock, 4096);

  // The default burst covers the whole image: partitions begin and end inside it.
  for (int32_t burst : {64 * 1024, TRecoveryDiags::kDefaultScanBurstSize}) {
    SCOPED_TRACE(burst);
    TRecoveryDiags diags;
    std::map<int64_t, int32_t> states;
    diags.OnBlockState = [&](TRecoveryDiags*, int64_t b, int32_t s) { states[b] = s; };
    diags.SetDisk(&disk);
    diags.SetScanBurstSize(burst);
    diags.InitBlockMap();
    EXPECT_EQ(states[0], dbsPartitionTable);
    states.clear();
    diags.Scan();
    EXPECT_TRUE(diags.FFinished);
    ASSERT_EQ(states.size(), 16384u);

    struct TPart {
      int64_t first, last;
      int seed;
    };
    for (TPart p : {TPart{4096, 8191, 1}, TPart{2048, 3071, 2}}) {
      int used = 0, free = 0;
      for (int64_t b = p.first; b <= p.last; ++b) {
        const int64_t rel = b - p.first - kSystemBlocks;
        int32_t want = dbsFileSystem;
        if (rel >= 0) {
          const int64_t alloc = rel / kBlocksPerAlloc;
          const int64_t allocBlocks = (p.last - p.first + 1 - kSystemBlocks) / kBlocksPerAlloc;
          // Blocks past the bitmap's end are free by the volume's answer.
          want = alloc < allocBlocks && PatternUsed(alloc, p.seed) ? dbsUsed : dbsFree;
        }
        ASSERT_EQ(states[b], want) << "block " << b;
        used += want == dbsUsed;
        free += want == dbsFree;
      }
      EXPECT_GT(used, 0);
      EXPECT_GT(free, 0);
    }
    std::vector<TMmlsEntry> mmls = RunMmls(path);
    int gaps = 0;
    for (const TMmlsEntry& e : mmls) {
      if (!e.unallocated) continue;
      ++gaps;
      for (int64_t b = e.first; b <= e.last; ++b) ASSERT_EQ(states[b], dbsUnknown) << "gap block " << b;
    }
    EXPECT_EQ(gaps, 3);
  }
}

TEST_F(SurfaceScanTest, ThrowingVolumeLeavesTheScannerRestartable) {
  RegisterFakeKind(TFileSystemType::FAT, TFakeMount::Accept);
  TImageDisk disk(PartitionedImage());
  disk.scanPartitionTable();
  disk.autoAddBadBlocks = false;
  TRecoveryDiags diags;
  std::map<int64_t, int32_t> states;
  diags.OnBlockState = [&](TRecoveryDiags*, int64_t b, int32_t s) { states[b] = s; };
  diags.SetDisk(&disk);
  diags.SetScanBurstSize(64 * 1024);
  TFakeFsVolume::ThrowOnQuery = true;
  diags.Scan();
  EXPECT_FALSE(diags.FRunning);
  EXPECT_TRUE(diags.FFinished);
  EXPECT_FALSE(disk.autoAddBadBlocks);
  EXPECT_TRUE(diags.FBurstBuffer.empty());
  EXPECT_EQ(states[2048 + 100], dbsUnknown);  // treated as a failed mount
  EXPECT_TRUE(Capture->Contains("bitmap unreadable"));

  TFakeFsVolume::ThrowOnQuery = false;
  diags.Reset();
  states.clear();
  diags.Scan();
  EXPECT_TRUE(diags.FFinished);
  EXPECT_EQ(states[4096 + kSystemBlocks], PatternUsed(0, 1) ? dbsUsed : dbsFree);
}

// Each partition change frees the mounted volume; a root item the reader made anyway goes with it.
TEST_F(SurfaceScanTest, VolumesOfEachPartitionAreFreedWithTheirRootItems) {
  RegisterFakeKind(TFileSystemType::FAT, TFakeMount::Accept);
  TFakeFsVolume::RootAlways = true;
  TImageDisk disk(PartitionedImage());
  disk.scanPartitionTable();
  TRecoveryDiags diags;
  diags.OnBlockState = [](TRecoveryDiags*, int64_t, int32_t) {};
  diags.SetDisk(&disk);
  diags.SetScanBurstSize(64 * 1024);
  diags.Scan();
  EXPECT_TRUE(diags.FFinished);
  EXPECT_TRUE(Capture->Contains("Unmounting diagnostics volume"));
  diags.SetDisk(nullptr);
  EXPECT_EQ(disk.LockCount(), 1);  // only the image's own open
}

TEST_F(SurfaceScanTest, ForeignExceptionEndsTheScanCleanly) {
  RegisterFakeKind(TFileSystemType::FAT, TFakeMount::Accept);
  TImageDisk disk(PartitionedImage());
  disk.scanPartitionTable();
  disk.autoAddBadBlocks = false;
  TRecoveryDiags diags;
  diags.OnBlockState = [](TRecoveryDiags*, int64_t, int32_t) {};
  diags.SetDisk(&disk);
  diags.SetScanBurstSize(64 * 1024);
  TFakeFsVolume::ThrowForeign = true;
  diags.Scan();
  EXPECT_FALSE(diags.FRunning);
  EXPECT_FALSE(diags.FFinished);
  EXPECT_FALSE(disk.autoAddBadBlocks);
  EXPECT_TRUE(diags.FBurstBuffer.empty());
  TFakeFsVolume::ThrowForeign = false;
  diags.Scan();
  EXPECT_TRUE(diags.FFinished);
}

TEST_F(SurfaceScanTest, ThrowingMountIsAFailedMount) {
  RegisterFakeKind(TFileSystemType::FAT, TFakeMount::Throw);
  TImageDisk disk(PartitionedImage());
  disk.scanPartitionTable();
  TRecoveryDiags diags;
  std::map<int64_t, int32_t> states;
  diags.OnBlockState = [&](TRecoveryDiags*, int64_t b, int32_t s) { states[b] = s; };
  diags.SetDisk(&disk);
  diags.SetScanBurstSize(64 * 1024);
  diags.Scan();
  EXPECT_FALSE(diags.FRunning);
  EXPECT_TRUE(diags.FFinished);
  EXPECT_EQ(states[5000], dbsUnknown);
  EXPECT_EQ(disk.LockCount(), 1);  // only the image's own open
}

TEST_F(SurfaceScanTest, LogicalDiskIsMountedOnceBeforeTheScan) {
  RegisterFakeKind(TFileSystemType::FAT, TFakeMount::Accept);
  TFakeDisk disk(256);
  disk.SetIsPhysical(false);
  std::memset(disk.Data.data(), 0, disk.Data.size());
  TFakeFsLayout layout;
  layout.firstAllocOfs = kSystemBlocks * 512;
  for (int64_t a = 0; a < 31; ++a) layout.used.push_back(PatternUsed(a, 0));
  WriteFakeFs(disk.Data.data(), layout);
  ASSERT_TRUE(disk.open(false));
  TRecoveryDiags diags;
  std::map<int64_t, int32_t> states;
  diags.OnBlockState = [&](TRecoveryDiags*, int64_t b, int32_t s) { states[b] = s; };
  diags.SetDisk(&disk);
  diags.SetScanBurstSize(32 * 512);
  diags.InitBlockMap();
  EXPECT_EQ(diags.FMountedPartition, &disk);
  EXPECT_EQ(states[0], dbsFileSystem);  // a system range of the mounted volume
  diags.Scan();
  EXPECT_TRUE(diags.FFinished);
  for (int64_t b = kSystemBlocks; b < kSystemBlocks + 31 * kBlocksPerAlloc; ++b)
    ASSERT_EQ(states[b], PatternUsed((b - kSystemBlocks) / kBlocksPerAlloc, 0) ? dbsUsed : dbsFree) << b;
  EXPECT_EQ(disk.LockCount(), 2);  // the test's own open and the mounted volume's
  diags.SetDisk(nullptr);
  EXPECT_EQ(disk.LockCount(), 1);
  disk.close();
}

TEST_F(SurfaceScanTest, PausedOneBlockShortIsNotFinishedAndResumeReadsTheLastBlock) {
  TFakeDisk disk(17);
  TRecoveryDiags diags;
  diags.SetDisk(&disk);
  diags.SetScanBurstSize(16 * 512);
  int progress = 0;
  diags.OnProgress = [&](TRecoveryDiags* d) {
    if (++progress == 1) d->Pause();
  };
  ASSERT_TRUE(disk.open(false));
  diags.Scan();
  EXPECT_EQ(diags.FCurrentBlock, 16);
  EXPECT_FALSE(diags.FFinished);
  EXPECT_TRUE(diags.FPaused);
  disk.Reads.clear();
  diags.Scan();
  EXPECT_TRUE(diags.FFinished);
  EXPECT_FALSE(diags.FPaused);
  ASSERT_FALSE(disk.Reads.empty());
  EXPECT_EQ(disk.Reads.front().first, 16);
  EXPECT_EQ(disk.Reads.front().second, 1u);
  disk.close();
}

TEST_F(SurfaceScanTest, BurstSmallerThanABlockStillAdvances) {
  TFakeDisk disk(64);
  ASSERT_TRUE(disk.open(false));
  for (bool throughSetter : {true, false}) {
    TRecoveryDiags diags;
    diags.SetDisk(&disk);
    if (throughSetter)
      diags.SetScanBurstSize(100);
    else
      diags.FScanBurstSize = 100;  // as a setting read straight into the field would leave it
    diags.Scan();
    EXPECT_TRUE(diags.FFinished);
    EXPECT_EQ(diags.FCurrentBlock, 64);
    EXPECT_EQ(diags.FBurstBlocks, 1);
  }
  disk.close();
}

// Time runs 4 s per speed event and never reaches the progress tick.
class TClockedDiags : public TRecoveryDiags {
protected:
  int64_t SpeedWatchElapsedMs() override { return 4000; }
  int64_t TickWatchElapsedMs() override { return 0; }
};

TEST_F(SurfaceScanTest, SpeedIsMibPerSecondOfTheMeasuredTime) {
  TImageDisk disk(MakeSparseImage(Dir, "big.img", 48 << 20));
  TClockedDiags diags;
  diags.SetDisk(&disk);
  diags.SetScanBurstSize(16 << 20);
  std::vector<int32_t> speeds;
  diags.OnSpeed = [&](TRecoveryDiags*, int64_t, int64_t, int32_t mib) { speeds.push_back(mib); };
  diags.Scan();
  EXPECT_EQ(speeds, (std::vector<int32_t>{0, 4, 4}));
}

TEST_F(SurfaceScanTest, BurstSizeListOffersSixteenSizes) {
  TRecoveryDiags diags;
  std::vector<std::string> texts;
  int32_t index = -1;
  diags.FillBurstSizeList(texts, index);
  EXPECT_EQ(texts, std::vector<std::string>{"8192 kB/ 16384 block(s)"});
  EXPECT_EQ(index, 0);
  diags.SetSelectedIdxScanBurstSize(0);
  EXPECT_TRUE(Capture->Contains("TRecoveryDiags.SetSelectedIdxScanBurstSize: wrong idx=0"));

  TFakeDisk disk(64);
  diags.SetDisk(&disk);
  diags.FillBurstSizeList(texts, index);
  ASSERT_EQ(texts.size(), 16u);
  EXPECT_EQ(texts.front(), "512 bytes/ 1 block(s)");
  EXPECT_EQ(texts.back(), "16384 kB/ 32768 block(s)");
  EXPECT_EQ(index, 14);
  diags.SetSelectedIdxScanBurstSize(3);
  EXPECT_EQ(diags.FScanBurstSize, 4096);
}

// A window event served inside a scan callback may pick another disk: the running loop keeps its own
// disk, stops at the next burst, and the new disk is taken once Scan has returned.
TEST_F(SurfaceScanTest, DiskChosenDuringTheScanIsTakenWhenScanReturns) {
  TImageDisk first(MakeSparseImage(Dir, "first.img", 4096 * 512));
  TImageDisk second(MakeSparseImage(Dir, "second.img", 2048 * 512));
  TRecoveryDiags diags;
  int64_t reported = 0;
  TDisk* diskDuringScan = nullptr;
  diags.OnBlockState = [&](TRecoveryDiags* d, int64_t, int32_t) {
    if (++reported == 1) {
      d->SetDisk(&second);
      diskDuringScan = d->FDiagDisk;
    }
  };
  diags.SetDisk(&first);
  diags.SetScanBurstSize(64 * 1024);
  diags.Scan();
  EXPECT_EQ(diskDuringScan, &first) << "the loop's disk must not change under it";
  EXPECT_FALSE(diags.FFinished);
  EXPECT_LT(reported, 4096) << "the new choice stops the old scan";
  EXPECT_EQ(diags.FDiagDisk, &second);
  EXPECT_EQ(diags.FCurrentBlock, 0);
  EXPECT_FALSE(diags.FRunning);
  // The pending disk is scanned from its start by the next Scan.
  reported = 0;
  diags.OnBlockState = [&](TRecoveryDiags*, int64_t, int32_t) { ++reported; };
  diags.Scan();
  EXPECT_TRUE(diags.FFinished);
  EXPECT_EQ(reported, 2048);
}

TEST_F(SurfaceScanTest, NoDiskChosenDuringTheScanClearsTheDiskAfterwards) {
  TImageDisk first(MakeSparseImage(Dir, "first.img", 1024 * 512));
  TRecoveryDiags diags;
  diags.OnBlockState = [&](TRecoveryDiags* d, int64_t, int32_t) { d->SetDisk(nullptr); };
  diags.SetDisk(&first);
  diags.Scan();
  EXPECT_EQ(diags.FDiagDisk, nullptr);
}

// What cannot be read is shown and counted as bad, block for block, whatever the burst: blocks a partition's
// table places past the end of its image, blocks the disk refuses, and those of a partition on them. The
// blocks around them keep their states, and the scanned disk's list names exactly the unreadable ones.
TEST_F(SurfaceScanTest, UnreadableBlocksAreReportedBadAndCounted) {
  struct TCase {
    const char* What;
    int64_t PartitionFirst, PartitionLast;  // -1: the whole disk is scanned
    std::set<int64_t> Failing;              // blocks of the disk that fail
    std::set<int64_t> Bad;                  // blocks of the scanned disk reported bad
  } cases[] = {
      {"partition past the image's end", 40, 199, {}, {}},
      {"failing blocks of a disk", -1, -1, {10, 11, 50}, {10, 11, 50}},
      // Half of a burst failing marks no block that reads.
      {"four of seven blocks of a burst failing", -1, -1, {7, 8, 9, 10}, {7, 8, 9, 10}},
      {"failing block under a partition", 40, 99, {45, 99}, {5, 59}},
      {"partition past the end over a failing block", 40, 139, {41}, {1}},
  };
  for (TCase& c : cases) {
    if (c.PartitionFirst >= 0 && c.PartitionLast >= 100)
      for (int64_t b = 100 - c.PartitionFirst; b <= c.PartitionLast - c.PartitionFirst; ++b) c.Bad.insert(b);
    for (int32_t burstBlocks : {1, 7, 32, 16384}) {
      SCOPED_TRACE(::testing::Message() << c.What << ", bursts of " << burstBlocks << " blocks");
      TFakeDisk disk(100);
      disk.Failing = c.Failing;
      ASSERT_TRUE(disk.open(false));
      TPartition partition("part", &disk, c.PartitionFirst, c.PartitionLast);
      partition.SetIsPhysical(false);
      TDisk* scanned = c.PartitionFirst >= 0 ? static_cast<TDisk*>(&partition) : &disk;
      TRecoveryDiags diags;
      std::map<int64_t, int32_t> states;
      diags.OnBlockState = [&](TRecoveryDiags*, int64_t b, int32_t s) { states[b] = s; };
      diags.SetDisk(scanned);
      diags.SetScanBurstSize(burstBlocks * 512);
      diags.InitBlockMap();
      diags.Scan();
      EXPECT_TRUE(diags.FFinished);
      ASSERT_EQ(static_cast<int64_t>(states.size()), scanned->GetBlockCount());
      for (const auto& [b, state] : states)
        ASSERT_EQ(state == dbsBad, c.Bad.count(b) == 1) << "block " << b << " reported " << state;
      EXPECT_EQ(diags.FUnreadableBlocks, static_cast<int64_t>(c.Bad.size()));
      for (int64_t b = 0; b < scanned->GetBlockCount(); ++b)
        ASSERT_EQ(scanned->badBlockTable.IsBad(b), c.Bad.count(b) == 1) << "listed: block " << b;
      diags.SetDisk(nullptr);
      disk.close();
    }
  }
}

}  // namespace surfacescan_test
