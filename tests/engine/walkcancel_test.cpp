// ctest-labels: engine-ops
// The count of the files a scan lists, at its end, hears the cancel given in the progress window at the next
// folder it lists: no listing after it is read, and the worker's end reaches the window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine_fakes.h"
#include "ops_fakes.h"
#include "scan_fakes.h"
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

}  // namespace walkcancel_test
