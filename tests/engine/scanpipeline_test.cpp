// The scan loop: which engine blocks a recording scanner sees for ranges, quick scans, skipping and
// scanner skips; the quick-scan list against mmls; exceptions inside the loop.
// ctest-labels: engine-scan

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "engine/recovery.h"
#include "scan_fakes.h"
#include "storage/cacheddisk.h"
#include "storage/imagedisk.h"

namespace scanpipeline_test {

using TBlockSpan = std::pair<int64_t, int64_t>;  // engine blocks, both included

std::vector<int64_t> Expand(const std::vector<TBlockSpan>& spans) {
  std::vector<int64_t> out;
  for (auto [a, b] : spans)
    for (int64_t i = a; i <= b; ++i) out.push_back(i);
  return out;
}

// Two partitions listed out of disk order, with gaps before, between and after them.
const char* const kTwoPartitions = "label: dos\nstart=4096, size=4096, type=83\nstart=2048, size=1024, type=c\n";

struct TScanCase {
  const char* name;
  int64_t blocks;
  const char* sfdisk;  // nullptr: no partition table
  std::optional<TFakeFsLayout> fakeFs;
  TScanType scanType;
  bool quick;
  TTriState skip;
  std::pair<int64_t, int64_t> rangeOfs;  // bytes; {0, 0} = whole disk
  std::optional<std::pair<int64_t, int64_t>> scannerSkip;  // at engine block, to disk block
  std::vector<TBlockSpan> expected;
};

// A row's name as a test's: what is no letter or digit becomes "_".
const auto RowName = [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
};

TFakeFsLayout UsedPrefix(int64_t allocBlocks, int64_t used) {
  TFakeFsLayout l;
  l.allocSize = 4096;
  l.used.assign(static_cast<size_t>(allocBlocks), false);
  for (int64_t i = 0; i < used; ++i) l.used[static_cast<size_t>(i)] = true;
  return l;
}

class ScanTable : public ScanTest, public ::testing::WithParamInterface<TScanCase> {};

TEST_P(ScanTable, RecordingScannerSeesExactlyTheExpectedBlocks) {
  const TScanCase& c = GetParam();
  auto record = std::make_shared<TScanRecord>();
  RegisterCarvingAnalyser([record](TRecovery* e) { return new TRecordingAnalyser(e, record); });
  RegisterFakeKind(TFileSystemType::FAT, TFakeMount::Accept);
  TTempDir dir;
  const std::string path = MakeSparseImage(dir, "disk.img", c.blocks * 512);
  if (c.sfdisk) {
    ASSERT_TRUE(RunSfdisk(dir, path, c.sfdisk));
  }
  if (c.fakeFs) {
    std::vector<uint8_t> block(512, 0);
    WriteFakeFs(block.data(), *c.fakeFs);
    WriteAt(path, 0, block.data(), block.size());
  }
  TImageDisk disk(path);
  disk.scanPartitionTable();
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = c.scanType;
  engine.setOption(TRecoveryOption::quickScan, c.quick);
  engine.scanParams->skipUsedAllocBlocks = c.skip;
  if (c.rangeOfs.second) engine.scanParams->setScanRangeOfs(engine.FDisk, c.rangeOfs.first, c.rangeOfs.second);
  auto* recorder = dynamic_cast<TRecordingAnalyser*>(engine.FRawAnalyser.get());
  ASSERT_NE(recorder, nullptr);
  if (c.scannerSkip) {
    auto [at, to] = *c.scannerSkip;
    recorder->OnScan = [at, to](TRecordingAnalyser* a) {
      if (a->FEngine->FScanEngineBlock == at) a->FEngine->skipScanToOfs(to * 512);
    };
  }
  engine.doScan();
  EXPECT_EQ(record->engineBlocks, Expand(c.expected)) << c.name;
  EXPECT_EQ(record->begins, 1);
  EXPECT_EQ(record->ends, 1);
  EXPECT_FALSE(Capture->Contains("is not ahead of the scan position"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanTable,
    ::testing::Values(
        TScanCase{"whole disk", 1000, nullptr, {}, TScanType::scanLostFiles, false, TTriState::No, {0, 0}, {}, {{0, 999}}},
        TScanCase{"10 to 20 percent", 1000, nullptr, {}, TScanType::scanLostFiles, false, TTriState::No,
                  {51200, 102400}, {}, {{100, 199}}},
        // 2.5 and 6.5 blocks: ties go to the even block.
        TScanCase{"half-block range ends", 1000, nullptr, {}, TScanType::scanLostFiles, false, TTriState::No,
                  {1280, 3328}, {}, {{2, 5}}},
        TScanCase{"quick scan of the gaps", 16384, kTwoPartitions, {}, TScanType::scanLostVolumes, true, TTriState::No,
                  {0, 0}, {}, {{0, 2047}, {3072, 4095}, {8192, 16383}}},
        TScanCase{"quick scan only for lost volumes", 16384, kTwoPartitions, {}, TScanType::scanLostFiles, true,
                  TTriState::No, {0, 0}, {}, {{0, 16383}}},
        TScanCase{"4 KiB clusters all free", 1000, nullptr, UsedPrefix(125, 0), TScanType::scanDeletedFiles, false,
                  TTriState::Yes, {0, 0}, {}, {{0, 999}}},
        TScanCase{"4 KiB clusters 0-9 used", 1000, nullptr, UsedPrefix(125, 10), TScanType::scanDeletedFiles, false,
                  TTriState::Yes, {0, 0}, {}, {{80, 999}}},
        TScanCase{"auto skips in deleted scans", 1000, nullptr, UsedPrefix(125, 10), TScanType::scanDeletedFiles,
                  false, TTriState::Auto, {0, 0}, {}, {{80, 999}}},
        TScanCase{"auto reads all in lost scans", 1000, nullptr, UsedPrefix(125, 10), TScanType::scanLostFiles,
                  false, TTriState::Auto, {0, 0}, {}, {{0, 999}}},
        TScanCase{"scanner skip past the next range", 16384, kTwoPartitions, {}, TScanType::scanLostVolumes, true,
                  TTriState::No, {0, 0}, std::make_pair<int64_t, int64_t>(100, 3500),
                  {{0, 100}, {3501, 4095}, {8192, 16383}}},
        TScanCase{"scanner skip over the whole next range", 16384, kTwoPartitions, {}, TScanType::scanLostVolumes,
                  true, TTriState::No, {0, 0}, std::make_pair<int64_t, int64_t>(100, 6000), {{0, 100}, {8192, 16383}}},
        TScanCase{"allocation block 0 off the disk", 1000, nullptr,
                  [] {
                    TFakeFsLayout l = UsedPrefix(125, 0);
                    l.firstAllocOfs = 0x7FFFFE00;
                    return l;
                  }(),
                  TScanType::scanDeletedFiles, false, TTriState::No, {0, 0}, {}, {{0, 999}}},
        TScanCase{"scanner skip forward", 1000, nullptr, {}, TScanType::scanLostFiles, false, TTriState::No, {0, 0},
                  std::make_pair<int64_t, int64_t>(10, 500), {{0, 10}, {501, 999}}}),
    RowName);

// A scanner that gives up as the scan begins (a reader of another file system) does not size the windows:
// the scanners still running see the windows they ask for, and the cache's lines carry no copy of the
// next line's first bytes that nobody reads.
TEST_F(ScanTest, AScannerThatGivesUpAtTheStartDoesNotSizeTheWindows) {
  class TGivesUp : public TRecordingAnalyser {
  public:
    using TRecordingAnalyser::TRecordingAnalyser;
    void scanBegin() override { FFinished = true; }
  };
  auto gone = std::make_shared<TScanRecord>();
  RegisterFileSystemKind(TFileSystemType::FAT, nullptr, [gone](TRecovery* e) -> TAbstractAnalyser* {
    auto* a = new TGivesUp(e, gone);
    a->PreferredSize = 256 << 10;
    return a;
  });
  auto record = std::make_shared<TScanRecord>();
  RegisterCarvingAnalyser([record](TRecovery* e) { return new TRecordingAnalyser(e, record); });
  TTempDir dir;
  TImageDisk disk(MakeSparseImage(dir, "blank.img", 4 << 20));
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanLostFiles;
  auto* carving = dynamic_cast<TRecordingAnalyser*>(engine.FRawAnalyser.get());
  ASSERT_NE(carving, nullptr);
  carving->PreferredSize = 4096;
  std::set<int64_t> sizes;
  carving->OnScan = [&](TRecordingAnalyser* a) { sizes.insert(a->FEngine->FScanBuffer.getSize()); };
  engine.doScan();
  EXPECT_TRUE(gone->engineBlocks.empty());
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(*sizes.rbegin(), 4096) << "windows sized for a scanner that gave up";
  EXPECT_EQ(engine.FDisk->lineTail(), 4096u);
}

// A deleted-files scan with skipping on of a sparse image of diskBlocks holding the fake file system. The
// recording scanner is the content search (512-byte engine blocks) or the file system's own scanner.
struct TFakeFsDeletedScan {
  TFakeFsDeletedScan(bool carving, int64_t diskBlocks, const TFakeFsLayout& layout, const std::set<int64_t>& needs = {})
      : record(Register(carving, needs)), disk(Image(dir, diskBlocks, layout)) {
    EXPECT_TRUE(engine.setDisk(&disk));
    engine.FScanType = TScanType::scanDeletedFiles;
    engine.scanParams->skipUsedAllocBlocks = TTriState::Yes;
    engine.doScan();
  }
  // Registered before the engine makes its scanners.
  static std::shared_ptr<TScanRecord> Register(bool carving, const std::set<int64_t>& needs) {
    auto record = std::make_shared<TScanRecord>();
    record->needs = needs;
    if (carving) {
      RegisterCarvingAnalyser([record](TRecovery* e) { return new TRecordingAnalyser(e, record); });
      RegisterFakeKind(TFileSystemType::FAT, TFakeMount::Accept);
    } else {
      RegisterFileSystemKind(
          TFileSystemType::FAT,
          [](TDisk* d, TScanParams* p) -> TVolume* { return new TFakeFsVolume(d, p, TFakeMount::Accept); },
          [record](TRecovery* e) -> TAbstractAnalyser* { return new TRecordingAnalyser(e, record); });
    }
    return record;
  }
  static std::string Image(TTempDir& dir, int64_t diskBlocks, const TFakeFsLayout& layout) {
    const std::string path = MakeSparseImage(dir, "disk.img", diskBlocks * 512);
    std::vector<uint8_t> block(512, 0);
    WriteFakeFs(block.data(), layout);
    WriteAt(path, 0, block.data(), block.size());
    return path;
  }
  std::shared_ptr<TScanRecord> record;
  TTempDir dir;
  TImageDisk disk;
  TRecovery engine;
};

// Without carving, a deleted-files scan over a mounted volume steps by allocation blocks from the
// volume's allocation block 0.
TEST_F(ScanTest, DeletedScanWithoutCarvingStepsByAllocationBlocks) {
  TFakeFsLayout layout = UsedPrefix(124, 10);
  layout.firstAllocOfs = 2 * 512;
  TFakeFsDeletedScan scan(false, 1000, layout);
  EXPECT_EQ(scan.engine.scanEngineBlockSize, 4096u);
  EXPECT_EQ(scan.engine.ScanEngineFirstDiskBlock, 2);
  EXPECT_EQ(scan.engine.FScanEngineBlockCount, (1000 - 2) / 8);
  EXPECT_EQ(scan.record->engineBlocks, Expand({{10, 123}}));
  ASSERT_FALSE(scan.record->diskOffsets.empty());
  EXPECT_EQ(scan.record->diskOffsets.front(), (10 * 8 + 2) * 512);
}

// Runs of used allocation blocks (4 KiB) that no scanner needs are stepped over: exactly the free blocks
// and the used ones a scanner still needs are scanned, with the content search on (512-byte engine blocks)
// and off (engine blocks of an allocation block), to the volume's end and past it.
struct TUsedRunCase {
  const char* name;
  bool carving;
  int64_t diskBlocks;
  int64_t allocBlocks;
  std::vector<TBlockSpan> used;  // allocation blocks, both included
  std::set<int64_t> needs;       // allocation blocks the scanner needs though they are used
  std::vector<TBlockSpan> expected;  // engine blocks
};

TFakeFsLayout UsedSpans(int64_t allocBlocks, const std::vector<TBlockSpan>& used) {
  TFakeFsLayout l;
  l.used.assign(static_cast<size_t>(allocBlocks), false);
  for (int64_t b : Expand(used)) l.used[static_cast<size_t>(b)] = true;
  return l;
}

class UsedRunTable : public ScanTest, public ::testing::WithParamInterface<TUsedRunCase> {};

TEST_P(UsedRunTable, ScansTheFreeBlocksAndTheUsedOnesAScannerNeeds) {
  const TUsedRunCase& c = GetParam();
  TFakeFsDeletedScan scan(c.carving, c.diskBlocks, UsedSpans(c.allocBlocks, c.used), c.needs);
  EXPECT_EQ(scan.record->engineBlocks, Expand(c.expected)) << c.name;
  EXPECT_EQ(scan.record->begins, 1);
  EXPECT_EQ(scan.record->ends, 1);
  EXPECT_EQ(scan.engine.FScanEngineBlock, scan.engine.FScanEngineBlockCount);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsedRunTable,
    ::testing::Values(
        TUsedRunCase{"runs between free blocks", true, 1000, 125, {{0, 9}, {20, 99}, {110, 124}}, {},
                     {{80, 159}, {800, 879}}},
        TUsedRunCase{"used blocks a scanner needs inside runs", true, 1000, 125, {{0, 9}, {20, 99}, {110, 124}},
                     {0, 50, 51, 99, 124}, {{0, 7}, {80, 159}, {400, 415}, {792, 879}, {992, 999}}},
        TUsedRunCase{"engine blocks of an allocation block", false, 1000, 125, {{0, 9}, {20, 99}, {110, 124}},
                     {50}, {{10, 19}, {50, 50}, {100, 109}}},
        TUsedRunCase{"a run to the volume's end, free blocks past it", true, 1000, 100, {{0, 99}}, {},
                     {{800, 999}}},
        TUsedRunCase{"every block used", false, 1000, 125, {{0, 124}}, {}, {}},
        TUsedRunCase{"one free block between runs", true, 1000, 125, {{0, 60}, {62, 124}}, {}, {{488, 495}}}),
    RowName);

// A card full of live files: the scan asks the volume and the scanner of each run of used blocks, not of
// each of its 31,000 engine blocks.
TEST_F(ScanTest, AFullVolumeIsAskedOfItsRunsNotOfEachBlock) {
  const int64_t allocBlocks = 492 * 8;
  TFakeFsDeletedScan scan(true, allocBlocks * 8,
                          UsedSpans(allocBlocks, {{0, 999}, {1001, 2999}, {3001, allocBlocks - 1}}));
  EXPECT_EQ(scan.record->engineBlocks, Expand({{8000, 8007}, {24000, 24007}}));
  EXPECT_LT(scan.record->skipQuestions + TFakeFsVolume::Questions, 100);
}

// A lost-files scan of a blank image with one recording carving analyser.
struct TRecordedLostScan {
  explicit TRecordedLostScan(int64_t blocks) : disk(MakeSparseImage(dir, "disk.img", blocks * 512)) {
    EXPECT_TRUE(engine.setDisk(&disk));
    engine.FScanType = TScanType::scanLostFiles;
    recorder = dynamic_cast<TRecordingAnalyser*>(engine.FRawAnalyser.get());
  }
  static std::shared_ptr<TScanRecord> Register() {
    auto record = std::make_shared<TScanRecord>();
    RegisterCarvingAnalyser([record](TRecovery* e) { return new TRecordingAnalyser(e, record); });
    return record;
  }
  std::shared_ptr<TScanRecord> record = Register();  // registered before the engine makes its analyser
  TTempDir dir;
  TImageDisk disk;
  TRecovery engine;
  TRecordingAnalyser* recorder = nullptr;
};

TEST_F(ScanTest, BackwardSkipIsIgnoredWithAWarning) {
  TRecordedLostScan scan(100);
  auto& record = scan.record;
  auto& engine = scan.engine;
  auto* recorder = scan.recorder;
  ASSERT_NE(recorder, nullptr);
  recorder->OnScan = [](TRecordingAnalyser* a) {
    if (a->FEngine->FScanEngineBlock == 50) a->FEngine->skipScanToOfs(10 * 512);
  };
  engine.doScan();
  EXPECT_EQ(record->engineBlocks, Expand({{0, 99}}));
  EXPECT_TRUE(Capture->Contains("is not ahead of the scan position"));
}

struct TPartitionedImage {
  const char* name;
  int64_t blocks;
  const char* sfdisk;
  bool formatted;  // FAT at 2048 and ext2 at 4096, made in place with mkfs's offset options
};

class QuickScanListTable : public ScanTest, public ::testing::WithParamInterface<TPartitionedImage> {};

TEST_P(QuickScanListTable, MatchesThePartitionsAndGapsMmlsShows) {
  const TPartitionedImage& c = GetParam();
  TTempDir dir;
  const std::string path = MakeSparseImage(dir, "disk.img", c.blocks * 512);
  ASSERT_TRUE(RunSfdisk(dir, path, c.sfdisk));
  if (c.formatted) {
    int rc = -1;
    RunCapture({"mkfs.vfat", "--offset=2048", path, "512"}, &rc);
    ASSERT_EQ(rc, 0);
    RunCapture({"mkfs.ext2", "-q", "-F", "-E", "offset=2097152", path, "2048"}, &rc);
    ASSERT_EQ(rc, 0);
  }
  TImageDisk disk(path);
  disk.scanPartitionTable();
  TRecovery engine;
  TVector<TScanRange> ranges;
  engine.createQuickScanList(&disk, ranges);

  std::vector<TMmlsEntry> mmls = RunMmls(path);
  ASSERT_FALSE(mmls.empty()) << "mmls listed nothing";
  std::vector<TScanRange> expected;
  const int64_t window = 4096;  // 2 MiB of 512-byte blocks
  int partitions = 0;
  for (const TMmlsEntry& e : mmls) {
    if (!e.unallocated) {
      ++partitions;
    } else if (e.last - e.first + 1 <= 2 * window) {
      expected.push_back({e.first, e.last});
    } else {
      expected.push_back({e.first, e.first + window - 1});
      expected.push_back({e.last - window + 1, e.last});
    }
  }
  std::vector<TScanRange> got(ranges.begin(), ranges.end());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(partitions, disk.GetPartitionCount());
}

INSTANTIATE_TEST_SUITE_P(
    Images, QuickScanListTable,
    ::testing::Values(
        TPartitionedImage{"mbr_out_of_order", 16384, kTwoPartitions, true},
        // 32 MiB: the gap after the last partition is wider than two 2 MiB windows.
        TPartitionedImage{"mbr_wide_tail_gap", 65536, kTwoPartitions, false},
        TPartitionedImage{"gpt_three_partitions", 65536,
                          "label: gpt\nstart=4096, size=4096\nstart=2048, size=1024\nstart=20480, size=8192\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanTest, ThrowingScannerIsCountedOncePerBlockAndTheScanCompletes) {
  const std::function<void(TRecordingAnalyser*)> throwers[] = {
      [](TRecordingAnalyser*) { throw std::runtime_error("bad structure"); },
      [](TRecordingAnalyser*) { throw 42; },  // a type of the reader's own
  };
  for (const auto& thrower : throwers) {
    TRecordedLostScan scan(64);
    auto& record = scan.record;
    auto& engine = scan.engine;
    auto* recorder = scan.recorder;
    ASSERT_NE(recorder, nullptr);
    recorder->OnScan = thrower;
    Capture->Clear();
    engine.doScan();
    EXPECT_EQ(record->engineBlocks.size(), 64u);
    EXPECT_EQ(engine.FFatalErrorCounter, 64);
    EXPECT_EQ(record->ends, 1);
    EXPECT_TRUE(Capture->Contains("Scan Exception in analyser: TRecordingAnalyser"));
  }
}

TEST_F(ScanTest, FinishedScannersEndTheLoop) {
  TRecordedLostScan scan(64);
  auto& record = scan.record;
  auto& engine = scan.engine;
  auto* recorder = scan.recorder;
  ASSERT_NE(recorder, nullptr);
  recorder->OnScan = [](TRecordingAnalyser* a) {
    if (a->FEngine->FScanEngineBlock == 5) a->FFinished = true;
  };
  engine.doScan();
  EXPECT_EQ(record->engineBlocks, Expand({{0, 5}}));
  EXPECT_EQ(engine.FScanEngineBlock, 7);  // the next block finds every scanner finished
  EXPECT_EQ(record->ends, 1);
}

TEST_F(ScanTest, FindsAreCountedByKind) {
  TRecovery engine;
  TDummyVolumeItem file("f", nullptr, false), folder("d", nullptr, true);
  TCountingDisk disk(8);
  TFakeFsVolume volume(&disk, nullptr, TFakeMount::Refuse);
  engine.onAnalyserFound(nullptr, &file);
  engine.onAnalyserFound(nullptr, &folder);
  engine.onAnalyserFound(nullptr, &disk);
  engine.onAnalyserFound(nullptr, &volume);
  EXPECT_EQ(engine.FStatistic->TotalFilesFound, 1);
  EXPECT_EQ(engine.FStatistic->TotalFoldersFound, 1);
  EXPECT_EQ(engine.FStatistic->TotalDisksFound, 1);
  EXPECT_EQ(engine.FStatistic->TotalVolumesFound, 1);
  engine.FStatistic->dump();
  EXPECT_TRUE(Capture->Contains("TotalBytesFound=0"));
}

}  // namespace scanpipeline_test
