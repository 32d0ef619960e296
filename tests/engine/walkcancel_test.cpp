// ctest-labels: engine-ops
// The count of the files a scan lists, at its end, hears the cancel given in the progress window at the next
// folder it lists: no listing after it is read, and the worker's end reaches the window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine_fakes.h"
#include "ops_fakes.h"
#include "scan_fakes.h"
#include "engine/treewalk.h"
#include "storage/imagedisk.h"

namespace walkcancel_test {

// A folder whose listing waits until the test lets go.
class TGateFolder : public TFakeItem {
public:
  explicit TGateFolder(TVolume* volume) : TFakeItem("gate", volume, true) {}
  bool addChildren(int32_t, int32_t) override {
    Reached = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);  // only to catch a hang
    while (!Released && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return false;
  }
  std::atomic<bool> Reached{false}, Released{false};
};

// A folder that counts its listings.
class TCountedFolder : public TFakeItem {
public:
  TCountedFolder(TVolume* volume, std::atomic<int>* listings) : TFakeItem("later", volume, true), Listings(listings) {}
  bool addChildren(int32_t, int32_t) override {
    ++*Listings;
    add(new TFakeItem("file", FVolume, false, "x"));
    return true;
  }
  std::atomic<int>* Listings;
};

// A scanner that, as the scan ends, lists the gate and then two hundred folders in the results.
class TListingScanner : public TRecordingAnalyser {
public:
  TListingScanner(TRecovery* engine, TGateFolder** gate, std::atomic<int>* listings)
      : TRecordingAnalyser(engine, std::make_shared<TScanRecord>()), Gate(gate), Listings(listings) {}
  void scanEnd() override {
    TVolumeItem* root = FEngine->FRootItem;
    *Gate = new TGateFolder(root->getVolume());
    root->addChild(*Gate);
    for (int i = 0; i < 200; ++i) root->addChild(new TCountedFolder(root->getVolume(), Listings));
  }
  TGateFolder** Gate;
  std::atomic<int>* Listings;
};

class WalkCancelTest : public OpsEngineTest {
protected:
  void TearDown() override {
    RegisterCarvingAnalyser(nullptr);
    OpsEngineTest::TearDown();
  }
};

TEST_F(WalkCancelTest, ACancelStopsTheCountAtTheScansEndAtTheNextFolder) {
  TGateFolder* gate = nullptr;
  std::atomic<int> listings{0};
  RegisterCarvingAnalyser([&](TRecovery* e) { return new TListingScanner(e, &gate, &listings); });
  // The engine takes its scanner as it is made.
  engine = std::make_unique<TRecovery>();
  engine->FListener = &listener;
  const std::string path = MakeSparseImage(dir, "disk.img", 1000 * 512);
  TImageDisk disk(path);
  ASSERT_TRUE(engine->setDisk(&disk));
  engine->FScanType = TScanType::scanLostFiles;
  TRecoveryThread* worker = engine->startScan();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);  // only to catch a hang
  while (!(gate && gate->Reached) && !worker->isDone() && std::chrono::steady_clock::now() < end) {
    MainThreadQueue().Drain();
    MainThreadQueue().WaitForWork(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(gate && gate->Reached) << "the count at the scan's end never listed the folders";
  worker->requestCancel();
  gate->Released = true;
  ASSERT_TRUE(DrainUntilDone(worker)) << "the worker's end never reached the window";
  EXPECT_EQ(listings.load(), 0) << "the count went on listing folders after the cancel";
  engine->setDisk(nullptr);
}

// The walk hears a cancel at two places: before it visits an item, and before it lists a folder it enters. A
// cancel given while a folder is listed (a slow card) visits nothing of what that listing gave; one given while a
// folder is visited (the person presses Cancel as the walk reaches it) never lists that folder.
TEST(WalkCancelPlaces, ACancelStopsTheWalkBeforeTheNextVisitAndBeforeTheNextListing) {
  struct TRow {
    const char* What;
    bool DuringTheListing;  // else while the folder is visited
  };
  for (const TRow row : {TRow{"given while the folder is listed", true}, TRow{"given while the folder is visited", false}}) {
    SCOPED_TRACE(row.What);
    bool cancel = false;
    int listings = 0;
    struct TListedFolder : TFakeItem {
      TListedFolder(TVolume* volume, bool* cancel, bool cancelHere, int* listings)
          : TFakeItem("folder", volume, true), Cancel(cancel), CancelHere(cancelHere), Listings(listings) {}
      bool addChildren(int32_t, int32_t) override {
        ++*Listings;
        for (const char* name : {"a.txt", "b.txt"}) add(new TFakeItem(name, FVolume, false, "x"));
        if (CancelHere) *Cancel = true;
        return true;
      }
      bool* Cancel;
      bool CancelHere;
      int* Listings;
    };
    TTestVolume volume;
    TFakeItem root("root", &volume, true);
    TVolumeItem* folder = root.add(new TListedFolder(&volume, &cancel, row.DuringTheListing, &listings));
    root.add(new TFakeItem("after.txt", &volume, false, "y"));
    struct TVisitor : TTreeVisitor {
      bool* Cancel = nullptr;
      TVolumeItem* CancelAt = nullptr;
      std::vector<std::string> Visited;
      bool cancelled() override { return *Cancel; }
      TAnswer visit(TVolumeItem* item, int32_t, int32_t) override {
        Visited.push_back(item->getName());
        if (item == CancelAt) *Cancel = true;
        return TAnswer::Go;
      }
    } visitor;
    visitor.Cancel = &cancel;
    visitor.CancelAt = row.DuringTheListing ? nullptr : folder;
    EXPECT_FALSE(TTreeWalk(visitor).walkBelow(&root));
    EXPECT_EQ(visitor.Visited, std::vector<std::string>{"folder"});
    EXPECT_EQ(listings, row.DuringTheListing ? 1 : 0);
  }
}

// A scanner that, as the scan ends, puts files into the results and counts some of them itself.
class TFilingScanner : public TRecordingAnalyser {
public:
  TFilingScanner(TRecovery* engine, int files, int64_t ownCount)
      : TRecordingAnalyser(engine, std::make_shared<TScanRecord>()), Files(files), OwnCount(ownCount) {}
  void scanEnd() override {
    TVolumeItem* root = FEngine->FRootItem;
    TVolumeItem* folder = root->findOrCreateFolder("found");
    for (int i = 0; i < Files; ++i) folder->addChild(new TFakeItem("f" + std::to_string(i), root->getVolume(), false, "z"));
    FEngine->FStatistic->TotalFilesFound = OwnCount;
  }
  int Files;
  int64_t OwnCount;
};

// At the scan's end the files the results list are counted, as a scanner's own count may be off; a result tree
// larger than the count looks at keeps the scanners' own count, and the count stops there.
TEST_F(WalkCancelTest, TheCountAtTheScansEndLooksAtABoundedNumberOfItems) {
  struct TRow {
    const char* What;
    int64_t Bound;
    int64_t Counted;  // the files the scan ends with
  };
  for (const TRow row : {TRow{"within the bound: the listed files", 100, 50}, TRow{"past the bound: the scanner's own", 20, 7}}) {
    SCOPED_TRACE(row.What);
    RegisterCarvingAnalyser([](TRecovery* e) { return new TFilingScanner(e, 50, 7); });
    engine = std::make_unique<TRecovery>();
    engine->FListener = &listener;
    const std::string path = MakeSparseImage(dir, "disk.img", 1000 * 512);
    TImageDisk disk(path);
    ASSERT_TRUE(engine->setDisk(&disk));
    engine->FScanType = TScanType::scanLostFiles;
    engine->FMaxItemsCounted = row.Bound;
    engine->doScan();
    EXPECT_EQ(engine->FStatistic->TotalFilesFound, row.Counted);
    engine->setDisk(nullptr);
  }
}

}  // namespace walkcancel_test
