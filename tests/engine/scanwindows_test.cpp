// ctest-labels: engine-scan
// What a scanner sees of each engine block: the window handed out in place from the cache lines (with
// their tails and the lines read ahead) holds the same bytes as the copy pieced together line by line,
// across line borders, at the disk's end and around blocks that fail.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "engine/recovery.h"
#include "scan_fakes.h"
#include "storage/cacheddisk.h"

namespace scanwindows_test {

struct TWindowCase {
  const char* name;
  int64_t blocks;
  int32_t lineBytes;
  int32_t cacheBytes;
  uint32_t window;
  std::set<int64_t> failing;
  TTriState skip;
  std::optional<std::pair<int64_t, int64_t>> scannerSkip;  // at engine block, to disk block
  bool copiesExpected;  // windows pieced together into memory of their own
  bool readsElsewhere = false;  // the scanner reads far-away blocks through the cache as well
  bool linesReadOnce = false;  // no line of the disk is read twice
};

struct TWindow {
  int64_t offset;
  std::vector<uint8_t> bytes;
  bool owned;
};

void PrintTo(const TWindowCase& c, std::ostream* os) { *os << c.name; }

class ScanWindows : public ScanTest, public ::testing::WithParamInterface<TWindowCase> {};

TEST_P(ScanWindows, MatchTheBytesOfTheLineByLineCopy) {
  const TWindowCase& c = GetParam();
  auto record = std::make_shared<TScanRecord>();
  RegisterCarvingAnalyser([record](TRecovery* e) { return new TRecordingAnalyser(e, record); });

  TFakeDisk disk(c.blocks);
  disk.Failing = c.failing;
  TRecovery engine;
  for (auto& sizes : engine.FCacheSizes) sizes = {c.cacheBytes, c.lineBytes};
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanLostFiles;
  engine.scanParams->skipUsedAllocBlocks = c.skip;
  auto* recorder = dynamic_cast<TRecordingAnalyser*>(engine.FRawAnalyser.get());
  ASSERT_NE(recorder, nullptr);
  recorder->PreferredSize = c.window;
  std::vector<TWindow> windows;
  recorder->OnScan = [&](TRecordingAnalyser* a) {
    const TDataBlock& b = a->FEngine->FScanBuffer;
    windows.push_back({a->FEngine->scanDiskOfs, std::vector<uint8_t>(b.data(), b.data() + b.getSize()), b.ownsData()});
    if (c.scannerSkip && a->FEngine->FScanEngineBlock == c.scannerSkip->first)
      a->FEngine->skipScanToOfs(c.scannerSkip->second * 512);
    if (c.readsElsewhere) {
      // Unlocks the window's line and fills the small cache with other lines.
      TDataBlock other;
      const int64_t block = (a->FEngine->FScanEngineBlock * 7919 + 13) % c.blocks;
      EXPECT_TRUE(a->FEngine->FDisk->getOfsData(block * 512, 512, other));
      EXPECT_EQ(StampOf(other.data()), c.failing.count(block) ? 0 : block);
    }
  };
  engine.doScan();
  ASSERT_FALSE(windows.empty());
  if (!c.failing.empty()) {
    EXPECT_GT(disk.GetReadErrorCount(), 0);
  }

  // The reference: the same disk behind a cache without tails, each window copied line by line.
  TFakeDisk same(c.blocks);
  same.Failing = c.failing;
  TCachedDisk copyPath(&same, c.blocks * 512 * 2, c.lineBytes);
  ASSERT_TRUE(copyPath.open(false));
  const int64_t diskBytes = c.blocks * 512;
  int owned = 0;
  for (const TWindow& w : windows) {
    const auto expectedSize = static_cast<uint32_t>(std::min<int64_t>(c.window, diskBytes - w.offset));
    ASSERT_EQ(w.bytes.size(), expectedSize) << "at " << w.offset;
    TDataBlock reference;
    ASSERT_TRUE(copyPath.getOfsData(w.offset, expectedSize, reference));
    ASSERT_EQ(w.bytes, std::vector<uint8_t>(reference.data(), reference.data() + reference.getSize()))
        << c.name << ": window at " << w.offset;
    if (w.owned) ++owned;
  }
  copyPath.close();
  if (c.copiesExpected) {
    EXPECT_GT(owned, 0);
  } else {
    EXPECT_EQ(owned, 0) << "windows are handed out in place (a line and its tail, or the sliding run)";
  }
  if (c.linesReadOnce) {
    std::map<int64_t, int> reads;
    for (const auto& [first, count] : disk.Reads) ++reads[first / (c.lineBytes / 512)];
    for (const auto& [line, n] : reads) EXPECT_EQ(n, 1) << "line " << line;
    if (!c.scannerSkip) {
      EXPECT_EQ(static_cast<int64_t>(reads.size()), (c.blocks * 512 + c.lineBytes - 1) / c.lineBytes);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanWindows,
    ::testing::Values(
        // 301 blocks: the last line holds 5 blocks, and the windows shrink towards the disk's end.
        TWindowCase{"across_borders_to_the_end", 301, 4096, 16384, 3000, {}, TTriState::No, {}, false},
        // Blocks 20-23 and 204-207 fail: the reads of lines 16-23 and 200-207 give up half-way, the
        // second into a buffer that held another line before. Block 100 fails alone.
        TWindowCase{"around_failed_blocks", 301, 4096, 16384, 3000, {20, 21, 22, 23, 100, 204, 205, 206, 207},
                    TTriState::No, {}, false},
        // Far enough in for the lines read ahead to land in buffers that held other lines before.
        TWindowCase{"failed_line_read_ahead_into_a_reused_buffer", 2000, 4096, 16384, 3000, {1804, 1805, 1806, 1807},
                    TTriState::No, {}, false},
        TWindowCase{"failed_last_line", 301, 4096, 16384, 4096, {298, 299, 300}, TTriState::No, {}, false},
        // Windows longer than a line come from the cache's sliding run of lines, in place.
        TWindowCase{"window_longer_than_a_line", 301, 4096, 16384, 10000, {40, 41, 42, 43}, TTriState::No, {}, false},
        // A window of more lines than the cache holds (a cluster of 2 MiB over lines of 256 KiB): each
        // line is still read once, however many windows hold it.
        TWindowCase{"window_of_more_lines_than_the_cache_holds", 3001, 4096, 16384, 30000, {}, TTriState::No, {},
                    false, false, true},
        TWindowCase{"window_of_more_lines_than_the_cache_with_skips", 3001, 4096, 16384, 30000, {}, TTriState::No,
                    std::make_pair<int64_t, int64_t>(700, 2200), false, false, true},
        TWindowCase{"window_of_more_lines_than_the_cache_skipping_on", 3001, 4096, 16384, 30000, {}, TTriState::Yes,
                    {}, false, false, true},
        TWindowCase{"window_of_more_lines_than_the_cache_reading_elsewhere", 3001, 4096, 16384, 30000, {},
                    TTriState::No, {}, false, true},
        TWindowCase{"skipping_on_reads_no_lines_ahead", 301, 4096, 16384, 3000, {20, 21, 22, 23, 204, 205, 206, 207},
                    TTriState::Yes, {},
                    false},
        TWindowCase{"scanner_skip_far_ahead", 2000, 4096, 16384, 3000, {30, 31, 32, 33}, TTriState::No,
                    std::make_pair<int64_t, int64_t>(50, 1500), false},
        TWindowCase{"one_block_lines", 64, 512, 4096, 1500, {10}, TTriState::No, {}, false},
        TWindowCase{"scanner_reads_elsewhere_through_the_cache", 301, 4096, 12288, 3000, {}, TTriState::No, {}, false,
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace scanwindows_test
