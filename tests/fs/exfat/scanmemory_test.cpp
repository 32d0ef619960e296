// What a deleted-file scan of an exFAT card keeps for each entry it lists: an item, and the copies of the
// blocks its entry sets lie in (kept for a card pulled out while the window still shows them). A card of
// a hundred thousand files is scanned with such a tree in memory.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "exfat_fixture.h"
#include "tests/support/heapinuse.h"
#include "fs/exfat/exfatitem.h"
#include "storage/cacheddisk.h"

namespace scanmemory_test {

// A card with files in /live and twenty more removed with /gone, each name short enough for one name entry:
// three entries (96 bytes) a file, the densest listing a card has.
std::string CardOps(int files) {
  const std::string clusters = std::to_string(files * 96 / 4096 + 2);
  std::string ops = R"([{"op":"mkdir","path":"/live","clusters":)" + clusters + R"(},{"op":"mkdir","path":"/gone"})";
  const auto file = [&ops](const std::string& path, int i) {
    ops += R"(,{"op":"file","path":")" + path + R"(","size":)" + std::to_string(100 + i % 900) + R"(,"seed":)" +
           std::to_string(i + 1) + "}";
  };
  for (int i = 0; i < files; ++i) file("/live/f" + std::to_string(i) + ".bin", i);
  for (int i = 0; i < 20; ++i) file("/gone/g" + std::to_string(i) + ".bin", i);
  return ops + R"(,{"op":"delete","path":"/gone","recursive":true}])";
}

class ExFATScanMemoryTest : public ExFATEngineTest {
protected:
  struct TKept {
    size_t Heap = 0;
    size_t Files = 0;
  };
  // The heap the results of a scan of image hold (its items and volumes), and the files it lists: what letting
  // them go gives back, with the disk's read-ahead stopped first so that no other thread takes or gives memory
  // meanwhile.
  // With opened, every folder is opened first, as the window lists it; else the files are the scan's count.
  static TKept TreeHolds(const std::string& image, bool opened = true) {
    TExFATScan scan(image, TScanType::scanDeletedFiles);
    EXPECT_TRUE(scan.Ready);
    TKept kept;
    if (!scan.Ready || !scan.Engine.FDisk) return kept;
    if (opened) {
      for (const auto& [path, item] : scan.Items())
        if (!item->isContainer()) ++kept.Files;
    } else {
      kept.Files = static_cast<size_t>(scan.Engine.FStatistic->TotalFilesFound);
    }
    scan.Engine.FDisk->setReadAhead(false);
    const size_t held = HeapInUse();
    scan.Engine.deleteRootItem();
    kept.Heap = held - HeapInUse();
    return kept;
  }
};

// The user scans a card of 3,000 files (and twenty removed) for deleted files: the listing holds at most 220
// bytes a listed file (an item of 184 bytes and the pointer its folder holds; the names are short). Measured
// against a card of 100 files, so that what every tree holds drops out. Items of 240 bytes held 250.
TEST_F(ExFATScanMemoryTest, DeletedScanKeepsFewBytesPerListedFile) {
  const TExFATImage small = MakeExFATImage(Temp, "small.img", 32 << 20, "4096", "", CardOps(100));
  if (!small.error.empty()) GTEST_SKIP() << small.error;
  const TExFATImage big = MakeExFATImage(Temp, "big.img", 32 << 20, "4096", "", CardOps(3000));
  ASSERT_TRUE(big.error.empty()) << big.error;
  const TKept a = TreeHolds(small.path), b = TreeHolds(big.path);
  ASSERT_EQ(a.Files, 120u);
  ASSERT_EQ(b.Files, 3020u) << "every file, live and removed, is listed";
  ASSERT_GT(b.Heap, a.Heap);
  const double perFile = static_cast<double>(b.Heap - a.Heap) / static_cast<double>(b.Files - a.Files);
  RecordProperty("BytesPerFile", std::to_string(perFile));
  EXPECT_LE(perFile, 220.0);
}

// The same scan, its results as the scan's end leaves them: the count of the files listed let go of the
// listings it made, and the window lists a folder again when it is opened. The tree holds next to nothing a
// file (holding every listing took 220 bytes and more).
TEST_F(ExFATScanMemoryTest, DeletedScanHoldsNoListingItDidNotMake) {
  const TExFATImage small = MakeExFATImage(Temp, "small.img", 32 << 20, "4096", "", CardOps(100));
  if (!small.error.empty()) GTEST_SKIP() << small.error;
  const TExFATImage big = MakeExFATImage(Temp, "big.img", 32 << 20, "4096", "", CardOps(3000));
  ASSERT_TRUE(big.error.empty()) << big.error;
  const TKept a = TreeHolds(small.path, false), b = TreeHolds(big.path, false);
  ASSERT_EQ(a.Files, 120u);
  ASSERT_EQ(b.Files, 3020u) << "every file, live and removed, is counted";
  const double perFile = (static_cast<double>(b.Heap) - static_cast<double>(a.Heap)) / static_cast<double>(b.Files - a.Files);
  RecordProperty("BytesPerFile", std::to_string(perFile));
  EXPECT_LE(perFile, 32.0);
}

}  // namespace scanmemory_test
