// The engine core: disk selection behind the cache, the placeholder volume, the result root and the
// search folder, the listener wrappers and the wait for window-side readers.
// ctest-labels: engine-scan

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "core/environment.h"
#include "engine/placeholdervolume.h"
#include "engine/recovery.h"
#include "core/ownfiles.h"
#include "scan_fakes.h"
#include "storage/cacheddisk.h"
#include "storage/imagedisk.h"

namespace recoveryengine_test {

// Engine tests share ScanTest's setup, including the Capture sink of log lines.
class RecoveryEngineTest : public ScanTest {};

TEST_F(RecoveryEngineTest, FailedOpenSelectsNoDiskAndTheScanReadsNothing) {
  TCountingDisk disk(4096);
  // The device refuses to open, so the engine cannot open its cached wrapper.
  disk.FailOpen = true;
  TRecovery engine;
  EXPECT_FALSE(engine.setDisk(&disk));
  EXPECT_EQ(engine.FDisk, nullptr);
  EXPECT_TRUE(Capture->Contains("Error opening cached disk for fake."));
  // Cleared so that only reads made by the scan are checked.
  disk.Reads.clear();
  engine.FScanType = TScanType::scanDeletedFiles;
  engine.doScan();
  EXPECT_TRUE(disk.Reads.empty());
  // No bad blocks are recorded either, since nothing was read.
  EXPECT_EQ(disk.badBlockTable.Count(), 0);
  EXPECT_TRUE(Capture->Contains("error: no disk selected"));
  // Once the device opens, the same disk is selected normally.
  disk.FailOpen = false;
  EXPECT_TRUE(engine.setDisk(&disk));
  EXPECT_NE(engine.FDisk, nullptr);
}

TEST_F(RecoveryEngineTest, SelectingTheSelectedWrapperAgainChangesNothing) {
  TCountingDisk disk(1024);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  TCachedDisk* wrapper = engine.FDisk;
  // Device opens so far; selecting the engine's own wrapper again must add none.
  const int opens = disk.DeviceOpens;
  EXPECT_TRUE(engine.setDisk(wrapper));
  EXPECT_EQ(engine.FDisk, wrapper);
  EXPECT_EQ(disk.DeviceOpens, opens);
  EXPECT_TRUE(disk.IsOpen);
  engine.setDisk(nullptr);
  // Deselecting closes the device as many times as it was opened.
  EXPECT_EQ(disk.DeviceOpens, disk.DeviceCloses);
}

TEST_F(RecoveryEngineTest, BlankImageWithoutReadersScansWithoutError) {
  TTempDir dir;
  // An 8 MiB sparse image: all zeros, with no file system on it.
  const std::string path = MakeSparseImage(dir, "blank.img", 8 << 20);
  TImageDisk disk(path);
  TRecovery engine;
  Capture->Clear();
  ASSERT_TRUE(engine.setDisk(&disk));
  // With no file system found, the engine uses a placeholder volume of type None and makes no root
  // yet.
  engine.openDiskAsVolume(true);
  ASSERT_NE(engine.FAnalyseVolume, nullptr);
  EXPECT_NE(dynamic_cast<TPlaceholderVolume*>(engine.FAnalyseVolume), nullptr);
  EXPECT_EQ(engine.FAnalyseVolumeType, TFileSystemType::None);
  EXPECT_EQ(engine.FRootItem, nullptr);
  engine.FScanType = TScanType::scanLostFiles;
  // A lost-files scan of the blank image builds a root named Lost even though nothing is found.
  engine.doScan();
  EXPECT_EQ(engine.FFatalErrorCounter, 0);
  ASSERT_NE(engine.FRootItem, nullptr);
  EXPECT_EQ(engine.FRootItem->getName(), "Lost");
  EXPECT_TRUE(engine.FRootItem->isLost());
  // No log line of the run may be at ERROR level.
  for (size_t i = 0; i < Capture->Lines.size(); ++i)
    EXPECT_NE(Capture->Levels[i], TLogLevel::ERROR) << Capture->Lines[i];
  EXPECT_TRUE(Capture->Contains("--------------- scan finished -----------------"));
}

TEST_F(RecoveryEngineTest, PlaceholderOffersEveryBlockToADeletedFilesScanner) {
  auto record = std::make_shared<TScanRecord>();
  // FAT is registered with an analyser that records each block the engine offers it and each begin
  // and end.
  RegisterFileSystemKind(TFileSystemType::FAT, nullptr, [record](TRecovery* e) -> TAbstractAnalyser* {
    return new TRecordingAnalyser(e, record);
  });
  TTempDir dir;
  // 1 MiB of 512-byte blocks: 2048 blocks.
  const std::string path = MakeSparseImage(dir, "blank.img", 1 << 20);
  TImageDisk disk(path);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.openDiskAsVolume(true);
  EXPECT_NE(dynamic_cast<TPlaceholderVolume*>(engine.FAnalyseVolume), nullptr);
  engine.FScanType = TScanType::scanDeletedFiles;
  // Blocks in use are to be skipped, yet with the placeholder volume every block is still offered.
  engine.scanParams->skipUsedAllocBlocks = TTriState::Yes;
  engine.doScan();
  ASSERT_EQ(record->engineBlocks.size(), 2048u);
  // Each block arrives once, in order from 0 to 2047.
  for (int64_t i = 0; i < 2048; ++i) ASSERT_EQ(record->engineBlocks[static_cast<size_t>(i)], i);
  EXPECT_EQ(record->begins, 1);
  EXPECT_EQ(record->ends, 1);
  EXPECT_TRUE(engine.FRootItem->isDeleted());
}

// What a scan could not read of its disk is tallied at its end, as an image's and a copy's are: each
// sector once, where it failed or was listed bad from before, in the disk's numbers, whichever scan it is.
TEST_F(RecoveryEngineTest, TheScanEndCountsTheSectorsThatDidNotRead) {
  struct TRow {
    const char* What;
    TScanType Scan;
    std::set<int64_t> Failing;
    std::pair<int64_t, int64_t> Listed;  // bad from before, {-1, -1}: none
    std::vector<std::pair<int64_t, int64_t>> Ranges;
  };
  // A run of 300 sectors, 3000 to 3299, plus two single ones.
  std::set<int64_t> run;
  for (int64_t b = 3000; b < 3300; ++b) run.insert(b);
  run.insert(100);
  run.insert(7001);
  const std::vector<TRow> rows = {
      {"a run and single sectors, lost files", TScanType::scanLostFiles, run, {-1, -1}, {{100, 100}, {3000, 3299}, {7001, 7001}}},
      {"the same, deleted files", TScanType::scanDeletedFiles, run, {-1, -1}, {{100, 100}, {3000, 3299}, {7001, 7001}}},
      {"listed bad from before and a sector beside it", TScanType::scanLostFiles, {5000}, {4990, 4999}, {{4990, 5000}}},
  };
  // A scanner that is offered every block: the scan reads the whole disk.
  auto record = std::make_shared<TScanRecord>();
  RegisterFileSystemKind(TFileSystemType::FAT, nullptr, [record](TRecovery* e) -> TAbstractAnalyser* {
    return new TRecordingAnalyser(e, record);
  });
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    TCountingDisk disk(8192);
    // Reads of these sectors fail.
    disk.Failing = row.Failing;
    // Sectors listed bad before the scan; with failing sector 5000 right after 4990-4999, the
    // tally merges them into one range of 11.
    if (row.Listed.first >= 0) disk.badBlockTable.AddRange(row.Listed.first, row.Listed.second);
    TRecovery engine;
    ASSERT_TRUE(engine.setDisk(&disk));
    engine.FScanType = row.Scan;
    engine.doScan();
    std::vector<std::pair<int64_t, int64_t>> ranges;
    int64_t blocks = 0;
    // Ranges are inclusive, so each holds last - first + 1 blocks; the first row gives 1 + 300 + 1
    // = 302.
    for (const TReadFillRange& r : engine.FUnread.Ranges) {
      ranges.emplace_back(r.first, r.last);
      blocks += r.last - r.first + 1;
    }
    EXPECT_EQ(ranges, row.Ranges);
    EXPECT_EQ(engine.FUnread.Blocks, blocks);
    EXPECT_EQ(engine.FUnread.BlockSize, 512u);
    // Deselected before disk is destroyed at the end of the iteration, since the engine holds a
    // wrapper around it.
    engine.setDisk(nullptr);
  }
}

TEST_F(RecoveryEngineTest, RemountForgetsTheSearchFolderOfTheFreedTree) {
  TTempDir dir;
  TImageDisk disk(MakeSparseImage(dir, "blank.img", 1 << 20));
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanLostFiles;
  engine.doScan();
  ASSERT_NE(engine.FRootItem, nullptr);
  // The search puts its results folder under the current root.
  engine.doSearchItems("x");
  ASSERT_NE(engine.SearchResultsItem(), nullptr);
  EXPECT_EQ(engine.SearchResultsItem()->getParent(), engine.FRootItem);
  // Reopening the disk frees the old tree, and the engine must no longer hand out the search
  // folder that lived in it.
  engine.openDiskAsVolume(true);
  EXPECT_EQ(engine.SearchResultsItem(), nullptr);
}

TEST_F(RecoveryEngineTest, AddVolumeNamesAndOwnsFoundVolumes) {
  TTempDir dir;
  TImageDisk disk(MakeSparseImage(dir, "blank.img", 1 << 20));
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  TPlaceholderVolume refused(&disk, nullptr);  // refused: the caller keeps it
  // Before any scan there is no root to hang a volume on: null is returned and the error logged.
  EXPECT_EQ(engine.addVolume(TFileSystemType::FAT, &refused), nullptr);
  EXPECT_TRUE(Capture->Contains("engine error: FRootItem=nil"));
  engine.FScanType = TScanType::scanLostFiles;
  engine.doScan();
  // After a scan, a volume whose root has no name gets a numbered one.
  TVolume* first = engine.addVolume(TFileSystemType::FAT, new TPlaceholderVolume(&disk, nullptr));
  auto* named = new TPlaceholderVolume(&disk, nullptr);
  // A root made beforehand keeps its name.
  named->createRootItem("kept name");
  TVolume* second = engine.addVolume(TFileSystemType::FAT, named);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->getRootItem()->getName(), "Volume 1");
  EXPECT_EQ(second->getRootItem()->getName(), "kept name");
  // Each added volume's root becomes a child of the engine root.
  EXPECT_EQ(engine.FRootItem->getChildCount(true), 2u);
  EXPECT_EQ(engine.FVolumes.Count(), 2u);
  // Deselecting frees the owned volumes and the result root.
  engine.setDisk(nullptr);
  EXPECT_EQ(engine.FVolumes.Count(), 0u);
  EXPECT_EQ(engine.FRootItem, nullptr);
}

// One disk setup, with the file-system kinds and scan types that selecting it must enable.
struct TSelectCase {
  const char* name;
  int32_t media;
  bool physical;
  std::string path;
  TFileSystemSet kinds;
  TScanTypeSet scans;
};

class SelectTable : public ScanTest, public ::testing::WithParamInterface<TSelectCase> {};

// The disk's media type, physical flag and mount path decide the enabled kinds and the offered
// scans.
TEST_P(SelectTable, KindsAndScansFollowTheDisk) {
  const TSelectCase& c = GetParam();
  TCountingDisk disk(1024);
  disk.SetMediaType(c.media);
  disk.SetIsPhysical(c.physical);
  disk.mountpoint = c.path;
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  EXPECT_EQ(engine.FEnabledFileSystems, c.kinds);
  EXPECT_EQ(engine.FAvailableScanTypes, c.scans) << c.name;
}

// Scans offered for every disk in the table.
constexpr TScanTypeSet kBase = ScanBit(TScanType::scanDeletedFiles) | ScanBit(TScanType::scanLostFiles) |
                               ScanBit(TScanType::scanDiskDiags) | ScanBit(TScanType::scanDiskTools);
// Kinds enabled for every case except the optical one.
constexpr TFileSystemSet kDiskKinds = FsBit(TFileSystemType::FAT) | FsBit(TFileSystemType::HFS) |
                                      FsBit(TFileSystemType::NTFS) | FsBit(TFileSystemType::EXT2) |
                                      FsBit(TFileSystemType::Raw) | FsBit(TFileSystemType::ExFAT);

// Physical disks add the lost-volume scan; volumes add browsing, plus wiping only when they have a
// mount path; the optical disk gets only the ISO and Raw kinds, with both the lost-volume and
// browse scans.
INSTANTIATE_TEST_SUITE_P(
    Disks, SelectTable,
    ::testing::Values(
        TSelectCase{"fixed whole disk", 3, true, "", kDiskKinds, kBase | ScanBit(TScanType::scanLostVolumes)},
        TSelectCase{"optical", 2, true, "", FsBit(TFileSystemType::ISO) | FsBit(TFileSystemType::Raw),
                    kBase | ScanBit(TScanType::scanLostVolumes) | ScanBit(TScanType::scanBrowse)},
        TSelectCase{"volume with a path", 3, false, "/mnt/x", kDiskKinds,
                    kBase | ScanBit(TScanType::scanBrowse) | ScanBit(TScanType::scanWipe)},
        TSelectCase{"volume without a path", 3, false, "", kDiskKinds, kBase | ScanBit(TScanType::scanBrowse)}));

// A listener that records what reaches it.
class TRecordingListener : public IRecoveryEventListener {
public:
  // Returns GoOn, which the engine passes back, so a test can stop the run.
  bool RecoveryProgress(double percent) override {
    Progress.push_back(percent);
    return GoOn;
  }
  void RecoveryLogMessage(int32_t, const std::string&) override {}
  void RecoveryThreadFinished(TRecoveryThread*) override {}
  void RecoveryCurrentItem(const std::string& text) override { Items.push_back(text); }
  // Counts each question, so a remembered answer shows up as no further call.
  int32_t RecoveryConfirmOverwrite(const std::string&) override {
    ++Questions;
    return OverwriteAnswer;
  }
  void diskListChanged() override {}
  void RecoveryItemChanged(TVolumeItem*) override {}
  // The prefix shows which texts went through the listener.
  std::string RecoveryTranslate(const std::string& key) override { return "tr:" + key; }
  void RecoveryInfoMsg(const std::string&, int32_t) override {}
  int32_t RecoveryDiskFull(int64_t, int64_t, const std::string&) override { return 0; }
  void RecoveryStatistics(TRecoveryStatistic*) override {}

  std::vector<double> Progress;
  std::vector<std::string> Items;
  int Questions = 0;
  int32_t OverwriteAnswer = 1;
  bool GoOn = true;
};

// With no listener, progress goes on, overwrite answers 1, texts come back untranslated and a full
// disk gets a nonzero answer.
TEST_F(RecoveryEngineTest, WrappersWithoutListenerAnswerTheirDefaults) {
  TRecovery engine;
  EXPECT_TRUE(engine.fireProgressEvent(10, true));
  EXPECT_EQ(engine.askOverwrite("x"), 1);
  EXPECT_EQ(engine.getText("Deleted"), "Deleted");
  EXPECT_NE(engine.fireRecoveryDiskFull(100, 0, "/x"), 0);
}

TEST_F(RecoveryEngineTest, OverwriteAnswersToAllAreRemembered) {
  struct TCase {
    int32_t first;
    int32_t later;
  };
  // A first answer of 4 is kept as 1 for later files and 5 as 2; only the first file reaches the
  // listener.
  for (TCase c : {TCase{4, 1}, TCase{5, 2}}) {
    TRecovery engine;
    TRecordingListener listener;
    listener.OverwriteAnswer = c.first;
    engine.FListener = &listener;
    EXPECT_EQ(engine.askOverwrite("a"), c.first);
    EXPECT_EQ(engine.askOverwrite("b"), c.later);
    EXPECT_EQ(engine.askOverwrite("c"), c.later);
    EXPECT_EQ(listener.Questions, 1);
  }
}

TEST_F(RecoveryEngineTest, UnforcedProgressIsThrottled) {
  TRecovery engine;
  TRecordingListener listener;
  engine.FListener = &listener;
  EXPECT_TRUE(engine.fireProgressEvent(10, true));
  EXPECT_TRUE(engine.fireProgressEvent(50, false));  // within 2 s of the last one: not sent
  EXPECT_EQ(listener.Progress, std::vector<double>{10});
  listener.GoOn = false;
  // A forced event is sent and returns the listener's false.
  EXPECT_FALSE(engine.fireProgressEvent(60, true));
  EXPECT_EQ(engine.getText("Lost"), "tr:Lost");
}

// A relay standing in for the worker: records what was carried, and whether it was asked at all.
class TFakeRelay : public IRecoveryCallRelay {
public:
  // True only on the thread recorded as Worker; until it is set, Worker holds a default id that
  // matches no running thread, so every call counts as the window's.
  bool isRelayThread() const override { return std::this_thread::get_id() == Worker; }
  // Each sync call counts itself; the comma makes the increment happen before the fixed answer is
  // returned.
  bool syncProgress(double) override { return ++Carried, true; }
  void syncLogMessage(int32_t, const std::string&) override { ++Carried; }
  void syncCurrentItem(const std::string&) override { ++Carried; }
  // Answers 2, so the worker's askOverwrite shows the relay's answer rather than the listener's 1.
  int32_t syncConfirmOverwrite(const std::string&) override { return ++Carried, 2; }
  void syncDiskListChanged() override { ++Carried; }
  void syncItemChanged(TVolumeItem*) override { ++Carried; }
  void syncInfoMsg(const std::string&, int32_t) override { ++Carried; }
  int32_t syncDiskFull(int64_t, int64_t, const std::string&) override { return ++Carried, 1; }
  void syncStatistics(TRecoveryStatistic*) override { ++Carried; }
  void syncThreadFinished() override { ++Carried; }
  std::thread::id Worker;
  std::atomic<int> Carried{0};
};

TEST_F(RecoveryEngineTest, WorkerCallsGoThroughTheRelayWindowCallsStayDirect) {
  TRecovery engine;
  TRecordingListener listener;
  engine.FListener = &listener;
  TFakeRelay relay;
  // Installs the relay without a thread object; the relay alone decides which thread is the
  // worker.
  engine.setActiveThread(nullptr, &relay);
  // On the window thread: straight to the listener even while a worker is active.
  engine.fireCurrentItem("window");
  EXPECT_EQ(listener.Items.size(), 1u);
  EXPECT_EQ(relay.Carried, 0);
  std::thread worker([&] {
    // Set before the calls below so that they are seen as the worker's.
    relay.Worker = std::this_thread::get_id();
    engine.fireCurrentItem("worker");
    EXPECT_EQ(engine.askOverwrite("f"), 2);
    EXPECT_EQ(engine.getText("k"), "tr:k");  // translations always run on the calling thread
  });
  worker.join();
  // Two carried, the current item and the overwrite question; getText went direct, and the
  // worker's item never reached the listener's list.
  EXPECT_EQ(relay.Carried, 2);
  EXPECT_EQ(listener.Items.size(), 1u);
  // Called on the window thread, yet carried: the finished event goes through the relay.
  engine.fireRecoveryThreadFinishedEvent();
  EXPECT_EQ(relay.Carried, 3);
  // Removes the relay before it goes out of scope.
  engine.setActiveThread(nullptr, nullptr);
}

TEST_F(RecoveryEngineTest, NewRootWaitsUntilNoWindowReaderIsCounted) {
  TRecovery engine;
  // Two readers registered, as two window-side readers would.
  engine.changeExternalReaders(true);
  engine.changeExternalReaders(true);
  TDummyVolumeItem item("root", nullptr, true);
  // Runs on another thread because setRootItem blocks while any reader is counted.
  auto done = std::async(std::launch::async, [&] { engine.setRootItem(&item); });
  // 50 ms without finishing is taken as still blocked.
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  engine.changeExternalReaders(false);
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  engine.changeExternalReaders(false);
  // Bounded only to catch a hang.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(engine.FRootItem, &item);
  engine.changeExternalReaders(false);  // never below zero
  EXPECT_EQ(engine.FExternalReaders, 0);
  // Clears the root before item, a local, is destroyed.
  engine.setRootItem(nullptr);
}

TEST_F(RecoveryEngineTest, CacheSizesFollowTheMediaTypeRoundedToPages) {
  TCountingDisk disk(1024);
  disk.SetMediaType(7);
  TRecovery engine;
  // Entry 0 is set and the media-7 disk is expected to use it: 5000 KiB + 100 rounds down to
  // 5120000, 1250 pages of 4096, and 300000 rounds down to 299008, 73 pages.
  engine.FCacheSizes[0] = {5000 * 1024 + 100, 300000};
  ASSERT_TRUE(engine.setDisk(&disk));
  EXPECT_TRUE(Capture->Contains(Sprintf("cacheSize=%d, ReadAheadSize=%d", 5000 * 1024, 299008)));
}

// Every run of the scan harness and every engine of the tests made a temp folder of its own and left it
// behind, empty: 158 of them in one afternoon. The engine removes the empty folder it was given; one that
// holds files stays for the window to clear.
TEST_F(RecoveryEngineTest, TheRunsEmptyTempFolderGoesWithTheEngine) {
  TTempDir dir;
  ResetDataWritePathTemplates();
  // The run's temporary folders go under dir/temp.
  SetDataWritePathTemplate(TDataWritePathType::dwptTempData, dir / "temp");
  // Restores the default templates when the test returns, even through a failed ASSERT.
  struct TRestore {
    ~TRestore() { ResetDataWritePathTemplates(); }
  } restore;
  // Names directly under dir; the run's folder is the only entry expected.
  auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path)) names.push_back(e.path().filename().string());
    return names;
  };
  std::string made;
  {
    TRecovery engine;
    // Made at its first need, not with the engine.
    EXPECT_TRUE(entries().empty()) << "the temp folder was made before it was needed";
    made = engine.TempFolder();
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(made)) << made;
    EXPECT_EQ(engine.TempFolder(), made) << "one folder for the run";
    // Removed meanwhile (a cleaner of the temp folder): made again in its place, not a second one.
    std::filesystem::remove(made);
    EXPECT_EQ(engine.TempFolder(), made);
    EXPECT_TRUE(std::filesystem::is_directory(made)) << made;
    ASSERT_EQ(entries().size(), 1u);
  }
  // The engine removed the folder it made, since it was empty.
  EXPECT_TRUE(entries().empty()) << made << " is left";

  {
    TRecovery engine;
    // A file left in the folder, as the window leaves an opened copy.
    std::ofstream(engine.TempFolder() + "/opened copy.txt") << "the window's";
  }
  EXPECT_EQ(entries().size(), 1u) << "a folder holding a file was removed";
}

// The temporary folder is never made on the disk being read: its entry alone may take the place of a
// deleted file there.
TEST_F(RecoveryEngineTest, NoTempFolderOnTheDiskBeingRead) {
  TTempDir dir;
  ResetDataWritePathTemplates();
  SetDataWritePathTemplate(TDataWritePathType::dwptTempData, dir / "temp");
  struct TRestore {
    ~TRestore() {
      ResetDataWritePathTemplates();
      // Also clears the recovery sources set below.
      ResetRecoverySources();
    }
  } restore;
  TRecovery engine;
  // Marks every path under dir as being on the disk being read, so a temporary folder under dir is
  // refused.
  SetRecoverySource([&dir](const std::string& path) { return path.rfind(dir.Path + "/", 0) == 0; });
  // Refused: an empty path comes back, and nothing is created.
  EXPECT_EQ(engine.TempFolder(), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path)) << "made on the disk being read";
  // Another disk chosen since: the one read before may still hold files not yet saved.
  SetRecoverySource([](const std::string& path) { return path.rfind("/card/", 0) == 0; });
  EXPECT_EQ(engine.TempFolder(), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path)) << "made on a disk read earlier in the run";
  // A run that read only the card makes it.
  ResetRecoverySources();
  SetRecoverySource([](const std::string& path) { return path.rfind("/card/", 0) == 0; });
  EXPECT_TRUE(std::filesystem::is_directory(engine.TempFolder()));
}

}  // namespace recoveryengine_test
