// ctest-labels: engine-model
#include <memory>

#include "../support/capture_sink.h"
#include "engine_fakes.h"

namespace params_test {

class ParamsTest : public LoggedTest {
protected:
  // The fake items of these tests belong to this volume.
  TTestVolume Volume;
};

TEST_F(ParamsTest, WipePatternByMethod) {
  // Pre-filled with 0x55 so a fill of 0xAA or of zeros shows as a change.
  std::vector<uint8_t> buffer(4096, 0x55);
  TWipeParams params(0, buffer.data(), static_cast<int32_t>(buffer.size()));
  // Defaults set by the constructor.
  EXPECT_EQ(params.FWipeMethod, 2);
  EXPECT_EQ(params.FAuxBufferSize, 262140);
  ASSERT_NE(params.FAuxBuffer, nullptr);
  struct Case {
    int32_t method;
    int expected;  // -1: random
  } cases[] = {{2, 0xAA}, {7, 0xAA}, {-1, 0xAA}, {0, 0}, {1, -1}};
  // Each method is applied in turn to the same buffer: methods 2, 7 and -1 fill 0xAA, 0 fills
  // zeros and 1 fills random bytes.
  for (auto& c : cases) {
    params.FWipeMethod = c.method;
    params.FillWipeBuffer();
    if (c.expected >= 0) {
      EXPECT_EQ(std::count(buffer.begin(), buffer.end(), c.expected), 4096) << c.method;
    } else {
      std::set<uint8_t> values(buffer.begin(), buffer.end());
      // More than 200 of the 256 byte values appear in 4096 random bytes, where a fixed fill gives
      // one.
      EXPECT_GT(values.size(), 200u);
    }
  }
  // A null buffer with a nonzero size: FillWipeBuffer must return without writing.
  TWipeParams none(0, nullptr, 4096);
  none.FillWipeBuffer();  // nothing to fill, nothing touched
}

TEST_F(ParamsTest, ResetClearsCountersButKeepsSettings) {
  // Every field is first set away from its default so Reset's effect on each one is visible.
  TSaveParams save(0x8, nullptr, 0);
  save.OnProgress = [](TVolumeItem*, TGeneralParams*) {};
  save.FRecursive = false;
  save.cancelOperation = true;
  save.TotalBytesProcessed = 5;
  save.FItemsProcessed = 6;
  save.FDepth = 7;
  save.FUnwinding = true;
  save.FErrorCount = 3;
  save.FTargetFolder = "/x/";
  save.FBaseTargetFolder = "/base/";
  // Reset clears progress, counters and the per-item target folder, but keeps the base target
  // folder, the options, FRecursive and the callbacks.
  save.Reset();
  EXPECT_FALSE(save.cancelOperation);
  EXPECT_EQ(save.FProgressValue, -1.0);
  EXPECT_EQ(save.TotalBytesProcessed + save.FItemsProcessed + save.FDepth + save.FErrorCount, 0);
  EXPECT_FALSE(save.FUnwinding);
  EXPECT_EQ(save.FTargetFolder, "");
  EXPECT_EQ(save.FBaseTargetFolder, "/base/");
  EXPECT_FALSE(save.FRecursive);
  EXPECT_TRUE(save.OnProgress != nullptr);
  EXPECT_EQ(save.FOptions, 0x8u);

  TWipeParams wipe(0, nullptr, 0);
  // The wipe-report counters and the report date are cleared by Reset as well.
  wipe.FFilesWiped = wipe.FFilesError = wipe.FFoldersWiped = wipe.FFoldersError = 2;
  wipe.FReportDate = "today";
  wipe.Reset();
  EXPECT_EQ(wipe.FFilesWiped + wipe.FFilesError + wipe.FFoldersWiped + wipe.FFoldersError, 0);
  EXPECT_EQ(wipe.FReportDate, "");
}

TEST_F(ParamsTest, ScanRangeIsClampedToTheDisk) {
  TFakeDisk disk(1000);  // 512000 bytes
  TScanParams scan(0);
  EXPECT_EQ(scan.skipUsedAllocBlocks, TTriState::No);
  EXPECT_EQ(scan.ScanBurstSize, 8388608u);
  scan.setScanRangePercent(&disk, 0, 100);
  EXPECT_EQ(scan.FScanRangeStart, 0);
  EXPECT_EQ(scan.FScanRangeEnd, 512000);
  // Percents of 512000 bytes: 10% gives 51200 and 50% gives 256000.
  scan.setScanRangePercent(&disk, 10, 50);
  EXPECT_EQ(scan.FScanRangeStart, 51200);
  EXPECT_EQ(scan.FScanRangeEnd, 256000);
  scan.setScanRangeOfs(&disk, 5000, 5000);  // empty range: unchanged
  EXPECT_EQ(scan.FScanRangeStart, 51200);
  // An end past the disk is clamped to its 512000 bytes while the start is kept.
  scan.setScanRangeOfs(&disk, 100, 999999999);
  EXPECT_EQ(scan.FScanRangeStart, 100);
  EXPECT_EQ(scan.FScanRangeEnd, 512000);
  scan.setScanRangeOfs(&disk, -5, 10);  // unsigned: -5 is past any end
  EXPECT_EQ(scan.FScanRangeStart, 100);
}

TEST_F(ParamsTest, SizeCountOfATree) {
  // Files of 5, 3, 1 and 2 bytes: three inside the root's tree, nested up to three folders deep,
  // and one alone in the list.
  TFakeItem root("root", &Volume, true);
  root.add(new TFakeItem("a", &Volume, false, "12345"));
  auto* sub = root.add(new TFakeItem("sub", &Volume, true));
  sub->add(new TFakeItem("b", &Volume, false, "123"));
  sub->add(new TFakeItem("subsub", &Volume, true))->add(new TFakeItem("c", &Volume, false, "1"));
  TFakeItem lone("lone", &Volume, false, "12");
  TCalcOverAllSizeParams p(0);
  int done = 0;
  p.OnItemDone = [&](TVolumeItem*, TGeneralParams*) { ++done; };
  TVolumeItemList list;
  list.PushBack(&root);
  list.PushBack(&lone);
  p.Reset();
  list.calcOverAllSize(&p);
  // 5 + 3 + 1 + 2 = 11 bytes over four files.
  EXPECT_EQ(p.overallSize, 11);
  EXPECT_EQ(p.overAllCount, 4);
  EXPECT_EQ(p.FOverAllFolders, 2);
  EXPECT_GT(done, 0);

  p.Reset();
  p.FRecursive = false;
  // Without recursion the root is not entered: the 2 bytes and the single file come from lone
  // alone.
  list.calcOverAllSize(&p);
  EXPECT_EQ(p.overallSize, 2);  // a folder by its own size
  EXPECT_EQ(p.FOverAllFolders, 1);
  EXPECT_EQ(p.overAllCount, 1);
}

// A tree nested deeper than the limit stops its branch and the walk resumes at the top.
TEST_F(ParamsTest, DeepTreesStopAtTheDepthLimitOnTheWorkerStack) {
  auto root = std::make_unique<TFakeItem>("root", &Volume, true);
  TFakeItem* parent = root->add(new TFakeItem("deep", &Volume, true));
  // 5000 nested folders under deep, more than the 4096-level limit.
  for (int i = 0; i < 5000; ++i) parent = parent->add(new TFakeItem("d", &Volume, true));
  root->add(new TFakeItem("later", &Volume, false, "123"));
  TCalcOverAllSizeParams p(0);
  p.Reset();
  RunOnWorkerStack([&] { root->calcOverAllSize(&p); });
  EXPECT_TRUE(Capture->Contains("Maximum recursion depth=4096 reached. Going back to level=1."));
  // Unwinding ends once the walk is back at level 1, so later, a sibling of deep, is still
  // counted: one file of 3 bytes.
  EXPECT_FALSE(p.FUnwinding);
  EXPECT_EQ(p.overAllCount, 1);
  EXPECT_EQ(p.overallSize, 3);
  // The 5000-level chain is freed on the worker stack too.
  RunOnWorkerStack([&] { root.reset(); });
}

}  // namespace params_test
