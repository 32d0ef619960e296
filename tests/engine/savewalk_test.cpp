// ctest-labels: engine-model
#include <signal.h>
#include <sys/resource.h>

#include <memory>

#include "../fs/exfat/exfat_fuse.h"
#include "../support/capture_sink.h"
#include "../support/smallvolume.h"
#include "core/unicodestream.h"
#include "engine/savenames.h"
#include "engine_fakes.h"

namespace savewalk_test {

class SaveTest : public LoggedTest {
protected:
  void SetUp() override {
    LoggedTest::SetUp();
    Root = std::make_unique<TFakeItem>("root", &Volume, true);
    Save = Temp / "save";
    fs::create_directory(Save);
    Params.Reset();
    Params.FBaseTargetFolder = Save;
  }

  // Saves the listed items as the engine does: reset, base folder, walk.
  void SaveList(std::vector<TVolumeItem*> items) {
    TVolumeItemList list;
    for (auto* i : items) list.PushBack(i);
    list.saveItems(&Params);
  }
  bool SaveOne(TVolumeItem* item) {
    Params.FBaseTargetFolder = Save + "/";
    Params.FTargetFolder = Params.FBaseTargetFolder;
    return item->saveItem(&Params);
  }

  TTempDir Temp;
  std::string Save;
  TTestVolume Volume;
  std::unique_ptr<TFakeItem> Root;
  std::vector<uint8_t> Buffer = std::vector<uint8_t>(64 * 1024);
  TSaveParams Params{0, Buffer.data(), static_cast<int32_t>(Buffer.size())};
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// Every way a file can fail to be saved is a failure: false, one error, not counted, no PostSave.
TEST_F(SaveTest, FailedFilesAreErrorsNotSaves) {
  const std::string data = Pattern(200000);
  int totalErrors = 0;

  // 1. The target name is taken by a folder, so the file cannot be created.
  {
    auto* item = Root->add(new TFakeItem("taken", &Volume, false, data));
    fs::create_directory(Save + "/taken");
    Params.Reset();
    EXPECT_FALSE(SaveOne(item));
    EXPECT_EQ(Params.FErrorCount, 1);
    EXPECT_EQ(Params.FItemsProcessed, 0);
    EXPECT_TRUE(item->PostSaves.empty());
    totalErrors += Params.FErrorCount;
  }
  // 2. readData answers 0 at half the size.
  {
    auto* item = Root->add(new TFakeItem("half", &Volume, false, data));
    item->StopAt = 100000;
    Params.Reset();
    EXPECT_FALSE(SaveOne(item));
    EXPECT_EQ(Params.FErrorCount, 1);
    EXPECT_EQ(Params.FItemsProcessed, 0);
    EXPECT_TRUE(item->PostSaves.empty());
    EXPECT_TRUE(Capture->Contains("the saved file is incomplete"));
    totalErrors += Params.FErrorCount;
  }
  // 3. A write falls short while the volume has room: a child process whose file size is limited.
  {
    auto* item = Root->add(new TFakeItem("short", &Volume, false, data));
    Params.Reset();
    const int code = RunWithFileSizeLimit(70000, [&](struct rlimit&) {
      const bool answer = SaveOne(item);
      return (answer ? 1 : 0) | (Params.FErrorCount == 1 ? 2 : 0) | (Params.FItemsProcessed == 0 ? 4 : 0) |
             (item->PostSaves.empty() ? 8 : 0) | (Params.cancelOperation ? 16 : 0);
    });
    EXPECT_EQ(code, 2 | 4 | 8) << "false, one error, not counted, no PostSave";
    EXPECT_LT(fs::file_size(Save + "/short"), data.size());
    if (code == (2 | 4 | 8)) totalErrors += 1;
  }
  EXPECT_EQ(totalErrors, 3);
}

// A file cut by the end of its disk: pieces that cross the end read nothing, so the save reads up to
// that end in smaller pieces, keeps what was read and tells how far it got.
TEST_F(SaveTest, AFileCutByTheDisksEndKeepsWhatTheDiskHolds) {
  const std::string data = Pattern(200000);
  for (int64_t end : {int64_t(100352), int64_t(1000), int64_t(65536 + 1)}) {
    SCOPED_TRACE(end);
    auto* item = Root->add(new TFakeItem("cut" + std::to_string(end), &Volume, false, data));
    item->ReadableEnd = end;
    Params.Reset();
    EXPECT_FALSE(SaveOne(item));
    ASSERT_EQ(Params.FFailures.size(), 1u);
    EXPECT_EQ(Params.FFailures[0].Kind, TSaveParams::TFailure::ReadEnded);
    EXPECT_EQ(Params.FFailures[0].Done, end);
    EXPECT_EQ(Params.FFailures[0].Size, int64_t(data.size()));
    EXPECT_EQ(TTempDir::ReadFile(Save + "/cut" + std::to_string(end)), data.substr(0, size_t(end)));
  }
}

// A file whose bytes do not fit its kind is saved and counted apart: the finished message tells it.
TEST_F(SaveTest, APossiblyDamagedFileIsSavedAndCounted) {
  auto* item = Root->add(new TFakeItem("IMG_0001.JPG", &Volume, false, Pattern(5000)));
  auto* whole = Root->add(new TFakeItem("IMG_0002.JPG", &Volume, false, Pattern(5000)));
  item->markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::KindMismatch);
  Params.Reset();
  SaveList({item, whole});
  EXPECT_EQ(Params.FItemsProcessed, 2);
  EXPECT_EQ(Params.FErrorCount, 0);
  EXPECT_EQ(Params.FPossiblyDamagedCount, 1);
  ASSERT_EQ(Params.FPossiblyDamaged.size(), 1u);
  EXPECT_EQ(Params.FPossiblyDamaged[0].Path, Save + "/IMG_0001.JPG");
  EXPECT_EQ(Params.FPossiblyDamaged[0].Why, TDoubtReason::KindMismatch);
}

// Each marked file is told once, with the reason it was marked for and the files that reason names: damage
// outranks a guess, a later reason does not replace the first (nor name its files), and a file with a part
// that could not be decoded is incomplete.
TEST_F(SaveTest, MarkedFilesAreToldOnceWithTheirReason) {
  TDoubtPeers peers;
  peers.Names = {"other.mp4"};
  peers.Likelier = "other.mp4";
  TDoubtPeers later;
  later.Names = {"later.mp4"};
  auto* both = Root->add(new TFakeItem("both.mp4", &Volume, false, Pattern(5000)));
  both->markDoubt(TVolumeItemFlag::DATA_GUESSED, TDoubtReason::SteppedOverLive);
  both->markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::SharedOrderUnknown, peers);
  both->markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::NewerFileTook);
  both->markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::OtherDeletedProven, later);
  auto* guessed = Root->add(new TFakeItem("guessed.mp4", &Volume, false, Pattern(5000)));
  guessed->markDoubt(TVolumeItemFlag::DATA_GUESSED, TDoubtReason::SteppedOverLive);
  guessed->markDoubt(TVolumeItemFlag::DATA_GUESSED, TDoubtReason::SharedOrderUnknown, later);
  auto* undecoded = Root->add(new TFakeItem("packed.bin", &Volume, false, Pattern(5000)));
  undecoded->setFlag(TVolumeItemFlag::DATA_INCOMPLETE, true);
  Params.Reset();
  SaveList({both, guessed, undecoded});
  EXPECT_EQ(Params.FItemsProcessed, 2);
  EXPECT_EQ(Params.FPossiblyDamaged,
            (std::vector<TSaveParams::TDoubtNote>{{Save + "/both.mp4", TDoubtReason::SharedOrderUnknown, peers}}));
  EXPECT_EQ(Params.FGuessedFiles,
            (std::vector<TSaveParams::TDoubtNote>{{Save + "/guessed.mp4", TDoubtReason::SteppedOverLive}}));
  ASSERT_EQ(Params.FFailures.size(), 1u);
  EXPECT_EQ(Params.FFailures[0].Kind, TSaveParams::TFailure::DataIncomplete);
  EXPECT_EQ(Params.FFailures[0].Path, Save + "/packed.bin");
  // The bytes the volume gives are kept: zeros where the part could not be decoded.
  EXPECT_EQ(TTempDir::ReadFile(Save + "/packed.bin"), Pattern(5000));
}

TEST_F(SaveTest, NamesFromTheDiskNeverLeaveTheSaveFolder) {
  auto listingBefore = Listing(Temp.Path);
  for (auto name : {"..", ".", ""}) {
    auto* folder = Root->add(new TFakeItem(name, &Volume, true));
    folder->add(new TFakeItem(std::string("in") + (*name ? name : "empty"), &Volume, false, "data"));
  }
  // Nested climbing folders and a name with delimiters.
  auto* up = Root->add(new TFakeItem("..", &Volume, true));
  up->add(new TFakeItem("..", &Volume, true))->add(new TFakeItem("deep", &Volume, false, "d"));
  Root->add(new TFakeItem("../../escape", &Volume, false, "e"));
  SaveList({Root.get()});

  EXPECT_EQ(Listing(Temp.Path), listingBefore);
  EXPECT_EQ(ReadFile(Save + "/root/_../in.."), "data");
  EXPECT_EQ(ReadFile(Save + "/root/_./in."), "data");
  EXPECT_EQ(ReadFile(Save + "/root/_/inempty"), "data");
  // Two folders of one name stay two: the second is not poured into the first.
  EXPECT_EQ(ReadFile(Save + "/root/_.. (2)/_../deep"), "d");
  EXPECT_EQ(ReadFile(Save + "/root/.._.._escape"), "e");
  EXPECT_EQ(Params.FErrorCount, 0);
  // Siblings after the folders still land in the root's folder.
  for (auto& entry : fs::recursive_directory_iterator(Temp.Path))
    EXPECT_EQ(entry.path().string().rfind(Save, 0), 0u) << entry.path();
}

TEST_F(SaveTest, TargetOutsideTheRootIsRefused) {
  auto* item = Root->add(new TFakeItem("x", &Volume, false, "x"));
  Params.FBaseTargetFolder = Save + "/";
  Params.FTargetFolder = Save + "/../";  // a corrupted walk state
  EXPECT_FALSE(item->saveItem(&Params));
  EXPECT_EQ(Params.FErrorCount, 1);
  EXPECT_FALSE(fs::exists(Temp / "x"));
}

TEST_F(SaveTest, ExistingTargets) {
  struct Case {
    uint64_t options;
    int32_t answer;  // of OnConfirmOverwrite; 0 = no callback
    bool result;
    std::string existing;
    int64_t processed;
    bool cancelled;
    bool renamed;
  } cases[] = {
      {TRecoveryOption::autoRename, 0, true, "old", 1, false, true},
      {0, 2, true, "old", 0, false, false},
      {0, 5, true, "old", 0, false, false},
      {0, 3, false, "old", 0, true, false},
      {0, 1, true, "new", 1, false, false},
      {0, 0, true, "new", 1, false, false},
  };
  for (auto& c : cases) {
    fs::remove_all(Save);
    fs::create_directory(Save);
    WriteFile(Save + "/f.txt", "old");
    TFakeItem item("f.txt", &Volume, false, "new");
    Params.Reset();
    Params.FOptions = c.options;
    int asked = 0;
    Params.OnConfirmOverwrite = nullptr;
    if (c.answer) Params.OnConfirmOverwrite = [&](TVolumeItem*, TSaveParams*) { return ++asked, c.answer; };
    EXPECT_EQ(SaveOne(&item), c.result) << c.answer;
    EXPECT_EQ(ReadFile(Save + "/f.txt"), c.existing);
    EXPECT_EQ(Params.FItemsProcessed, c.processed);
    EXPECT_EQ(Params.cancelOperation, c.cancelled);
    EXPECT_EQ(Listing(Save).size(), c.renamed ? 2u : 1u);
    EXPECT_EQ(asked, c.answer ? 1 : 0);
  }
}

TEST_F(SaveTest, PreSaveFalseCountsTheFileWithoutItsData) {
  auto* item = Root->add(new TFakeItem("meta", &Volume, false, "12345"));
  item->WriteMain = false;
  EXPECT_TRUE(SaveOne(item));
  EXPECT_EQ(Params.TotalBytesProcessed, 5);
  EXPECT_EQ(Params.FItemsProcessed, 1);
  EXPECT_EQ(item->ReadCalls, 0);
  EXPECT_EQ(item->PostSaves, (std::vector<std::string>{Save + "/meta"}));
  EXPECT_FALSE(fs::exists(Save + "/meta"));
}

TEST_F(SaveTest, NonRecursiveSaveSkipsSubFoldersAndGoesOn) {
  Root->add(new TFakeItem("a", &Volume, false, "a"));
  Root->add(new TFakeItem("sub", &Volume, true))->add(new TFakeItem("inner", &Volume, false, "i"));
  Root->add(new TFakeItem("b", &Volume, false, "b"));
  Params.FRecursive = false;
  SaveList({Root.get()});
  EXPECT_EQ(Listing(Save + "/root"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Params.FItemsProcessed, 2);
}

TEST_F(SaveTest, CancelStopsTheWalk) {
  for (auto n : {"a", "b", "c"}) Root->add(new TFakeItem(n, &Volume, false, std::string(100, 'x')));
  int checks = 0;
  Params.OnCheckCancel = [&](TVolumeItem*, TGeneralParams*) { return ++checks >= 2; };
  SaveList({Root.get()});
  EXPECT_TRUE(Params.cancelOperation);
  EXPECT_EQ(Listing(Save + "/root"), (std::vector<std::string>{"a"}));
}

// A write falls short on a full volume: the part written goes before the question, whatever the answer,
// so that nothing cut short stays under the file's name and its room counts as free. Another folder: the
// file is saved again there, below the same sub-folder path, and the enclosing level goes on there too;
// stop: the save ends, and the failure says how far the file came and that its part was removed.
TEST_F(SaveTest, AFileCutShortByAFullVolumeNeverStays) {
  const std::string data = Pattern(150000);
  const std::string other = Temp / "other";
  for (const bool elsewhere : {true, false}) {
    SCOPED_TRACE(elsewhere ? "another folder" : "stop");
    for (const std::string& folder : {Save, other}) {
      fs::remove_all(folder);
      fs::create_directory(folder);
    }
    Root = std::make_unique<TFakeItem>("root", &Volume, true);
    Root->add(new TFakeItem("sub", &Volume, true))->add(new TFakeItem("big", &Volume, false, data));
    Root->add(new TFakeItem("after", &Volume, false, "after"));
    TSmallVolume small(70000, Save);
    Params.Reset();
    Params.FBaseTargetFolder = Save;
    Params.FFiles = &small;
    std::vector<int64_t> freeWhenAsked;
    Params.OnDiskFull = [&](TVolumeItem*, TSaveParams* p) {
      freeWhenAsked.push_back(small.FreeBytes(Save));
      if (!elsewhere) return 1;
      p->FBaseTargetFolder = other;
      return 0;
    };
    SaveList({Root.get()});
    EXPECT_EQ(freeWhenAsked, std::vector<int64_t>{70000}) << "the part written was still there when asked";
    EXPECT_FALSE(fs::exists(Save + "/root/sub/big")) << "the part written stayed";
    if (elsewhere) {
      EXPECT_EQ(ReadFile(other + "/root/sub/big"), data);
      EXPECT_EQ(ReadFile(other + "/root/after"), "after");
      EXPECT_EQ(Params.FErrorCount, 0);
      EXPECT_EQ(Params.FItemsProcessed, 2);
      continue;
    }
    EXPECT_TRUE(Params.cancelOperation);
    EXPECT_FALSE(fs::exists(Save + "/root/after"));
    EXPECT_EQ(Params.FItemsProcessed, 0);
    EXPECT_EQ(Params.FFilesReached, 1);
    ASSERT_EQ(Params.FFailures.size(), 1u);
    const TSaveParams::TFailureNote& note = Params.FFailures[0];
    EXPECT_EQ(note.Kind, TSaveParams::TFailure::WriteShort);
    EXPECT_EQ(note.Done, 70000);
    EXPECT_EQ(note.Size, 150000);
    EXPECT_TRUE(note.Removed);
  }
}

// A cancel heard while a file is written: the part written goes (under the file's name it would pass
// for the file) and the failure says how far it came; a cancel heard after the file's last piece leaves
// the file saved whole. The files after it are not reached.
TEST_F(SaveTest, ACancelNeverLeavesACutFileUnderItsName) {
  const std::string data = Pattern(300000);  // five pieces of the 64 KiB buffer
  struct TRow {
    const char* What;
    int64_t CancelAt;  // bytes of the large file written when the cancel is heard
    bool Whole;
  } rows[] = {{"in the middle of the file", 131072, false}, {"after its last piece", 300000, true}};
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.What);
    fs::remove_all(Save);
    fs::create_directory(Save);
    Root = std::make_unique<TFakeItem>("root", &Volume, true);
    Root->add(new TFakeItem("first", &Volume, false, "first"));
    Root->add(new TFakeItem("big", &Volume, false, data));
    Root->add(new TFakeItem("later", &Volume, false, "later"));
    Params.Reset();
    Params.FBaseTargetFolder = Save;
    // The user's cancel, as the engine hears it at a progress report.
    Params.OnProgress = [&r](TVolumeItem*, TGeneralParams* p) {
      if (p->TotalBytesProcessed >= 5 + r.CancelAt) p->cancelOperation = true;
    };
    SaveList({Root.get()});
    Params.OnProgress = nullptr;
    EXPECT_TRUE(Params.cancelOperation);
    EXPECT_EQ(ReadFile(Save + "/root/first"), "first");
    EXPECT_FALSE(fs::exists(Save + "/root/later"));
    EXPECT_EQ(Params.FFilesReached, 2);
    if (r.Whole) {
      EXPECT_EQ(ReadFile(Save + "/root/big"), data);
      EXPECT_EQ(Params.FItemsProcessed, 2);
      EXPECT_EQ(Params.FErrorCount, 0);
      continue;
    }
    EXPECT_FALSE(fs::exists(Save + "/root/big")) << "the cut file stayed under its name";
    EXPECT_EQ(Params.FItemsProcessed, 1);
    ASSERT_EQ(Params.FFailures.size(), 1u);
    const TSaveParams::TFailureNote& note = Params.FFailures[0];
    EXPECT_EQ(note.Kind, TSaveParams::TFailure::Cancelled);
    EXPECT_EQ(note.Path, Save + "/root/big");
    EXPECT_EQ(note.Done, 131072);
    EXPECT_EQ(note.Size, 300000);
    EXPECT_TRUE(note.Removed);
  }
}

// A damaged tree nesting without end (folders of no id, which no loop check can tell apart): the branch
// ends with an error at the depth limit, on the worker's stack, and the walk goes on with the later
// siblings. Paths too long on the way are no end: the folders below them go right into the save folder.
// Names of 120 bytes pass the path's limit every 33 levels: no path the save looks up holds thousands of
// folders.
TEST_F(SaveTest, EndlessNestingEndsTheBranchOnly) {
  const std::string name(120, 'd');
  TFakeItem* parent = Root->add(new TFakeItem(name, &Volume, true));
  for (int i = 0; i < MaxWalkDepth + 100; ++i) parent = parent->add(new TFakeItem(name, &Volume, true));
  parent->add(new TFakeItem("bottom", &Volume, false, "b"));
  Root->add(new TFakeItem("later", &Volume, false, "later"));
  Capture->Clear();
  RunOnWorkerStack([&] { SaveList({Root.get()}); });
  EXPECT_EQ(ReadFile(Save + "/root/later"), "later");
  EXPECT_GE(Params.FErrorCount, 1);
  EXPECT_EQ(Params.FItemsProcessed, 1);
  EXPECT_FALSE(Params.cancelOperation);
  EXPECT_TRUE(Capture->Contains("maximum recursion depth")) << "the branch did not end at the depth limit";
  EXPECT_GE(Params.FMovedUpCount, 1);
  RunOnWorkerStack([&] { Root.reset(); });
}

// A folder whose entry points back at a folder above it is listed again inside itself by its reader: the
// save and the count before it never enter a folder they are inside already (the same volume and place), and
// it is told once, and in the save's report. Folders of no id (synthetic ones) are never taken for each other.
TEST_F(SaveTest, AFolderInsideItselfIsSavedEmptyAndCountedOnce) {
  // A reader's folder listed anew each time it is entered: a file and the same folder again.
  struct TLoopingFolder : TFakeItem {
    TLoopingFolder(TTestVolume* volume, int64_t id) : TFakeItem("loop", volume, true) { Id = id; }
    bool addChildren(int32_t, int32_t) override {
      add(new TFakeItem("in.txt", FVolume, false, "inside"));
      auto* again = new TLoopingFolder(static_cast<TTestVolume*>(FVolume), Id);
      addChild(again);
      return true;
    }
  };
  Root->Id = 2;
  Root->add(new TLoopingFolder(&Volume, 7));
  TFakeItem* a = Root->add(new TFakeItem("a", &Volume, true));
  a->add(new TFakeItem("b", &Volume, true))->add(new TFakeItem("deep.txt", &Volume, false, "deep"));
  Root->add(new TFakeItem("top.txt", &Volume, false, "top"));
  TCalcOverAllSizeParams count(0);
  count.Reset();
  TVolumeItemList list;
  list.PushBack(Root.get());
  Capture->Clear();
  RunOnWorkerStack([&] {
    list.calcOverAllSize(&count);
    SaveList({Root.get()});
  });
  EXPECT_EQ(ReadFile(Save + "/root/loop/in.txt"), "inside");
  EXPECT_TRUE(fs::is_directory(Save + "/root/loop/loop"));
  EXPECT_TRUE(fs::is_empty(Save + "/root/loop/loop"));
  EXPECT_EQ(ReadFile(Save + "/root/a/b/deep.txt"), "deep");
  EXPECT_EQ(ReadFile(Save + "/root/top.txt"), "top");
  EXPECT_EQ(Params.FItemsProcessed, 3);
  EXPECT_EQ(Params.FErrorCount, 0);
  EXPECT_EQ(count.overAllCount, 3);
  int told = 0;
  for (const std::string& line : Capture->Snapshot()) told += line.find("lies inside itself") != std::string::npos;
  EXPECT_EQ(told, 1) << "told once, where the count first met it";
  // And where the save reports: the folder made empty, and the one it points back at.
  ASSERT_EQ(Params.FPointsBackCount, 1);
  ASSERT_EQ(Params.FPointsBack.size(), 1u);
  EXPECT_EQ(Params.FPointsBack[0].Path, Save + "/root/loop/loop");
  EXPECT_EQ(Params.FPointsBack[0].At, Save + "/root/loop");
  EXPECT_FALSE(Params.FPointsBack[0].SavedBefore);
  RunOnWorkerStack([&] { Root.reset(); });
}

// 500 folders nested in each other (a path of over 5,000 bytes, past the system's limit): the photo at the
// bottom is saved. The folder below which a path would pass the limit goes right into the save folder
// under its own name, and the save says where it went; no name is changed for it.
TEST_F(SaveTest, AFolderTooDeepForItsPathIsSavedInTheSaveFolder) {
  TFakeItem* parent = Root.get();
  for (int i = 1; i <= 500; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "d%08d", i);
    parent = parent->add(new TFakeItem(name, &Volume, true));
  }
  parent->add(new TFakeItem("photo.jpg", &Volume, false, "the photo"));
  RunOnWorkerStack([&] { SaveList({Root.get()}); });
  EXPECT_EQ(Params.FErrorCount, 0);
  EXPECT_EQ(Params.FItemsProcessed, 1);
  ASSERT_EQ(Params.FMovedUpCount, 1);
  const TSaveParams::TRenameNote& moved = Params.FMovedUp.at(0);
  const std::string name = moved.Own.substr(moved.Own.rfind('/') + 1);
  EXPECT_EQ(moved.Saved, Save + "/" + name) << "not right in the save folder under its own name";
  EXPECT_GT(moved.Own.size() + 1 + MaxFileNameBytes, static_cast<size_t>(PATH_MAX) - 1);
  std::string photo;
  for (auto& e : fs::recursive_directory_iterator(Save)) {
    EXPECT_EQ(e.path().filename().string().find(" ("), std::string::npos) << e.path();
    if (e.path().filename() == "photo.jpg") photo = e.path().string();
  }
  ASSERT_FALSE(photo.empty()) << "the photo was not saved";
  EXPECT_EQ(ReadFile(photo), "the photo");
  EXPECT_EQ(photo.rfind(Save + "/" + name + "/", 0), 0u);
  RunOnWorkerStack([&] { Root.reset(); });
}

// A file named exactly like a sibling folder gets a name of its own, so both are saved; one whose name
// differs only in case keeps it.
TEST_F(SaveTest, FileNamedLikeASiblingFolderIsRenamedAndBothSave) {
  struct Case {
    const char* folder;
    const char* file;
    const char* savedFile;
  } cases[] = {{"DATA", "data", "data"}, {"data", "data", "data_0001"}, {"Photos.d", "photos.D", "photos.D"}};
  for (const auto& c : cases) {
    Root = std::make_unique<TFakeItem>("root", &Volume, true);
    fs::remove_all(Save);
    fs::create_directory(Save);
    Root->add(new TFakeItem(c.folder, &Volume, true))->add(new TFakeItem("inner", &Volume, false, "in"));
    Root->add(new TFakeItem(c.file, &Volume, false, "file data"));
    Root->makeChildNamesUnique(true, false);
    Params.Reset();
    Params.FBaseTargetFolder = Save;
    SaveList({Root.get()});
    EXPECT_EQ(Params.FErrorCount, 0) << c.file;
    EXPECT_EQ(ReadFile(Save + "/root/" + c.folder + "/inner"), "in") << c.folder;
    EXPECT_EQ(ReadFile(Save + "/root/" + c.savedFile), "file data") << c.file;
    EXPECT_EQ(Params.FItemsProcessed, 2) << c.file;
  }
}

// A file whose data cannot be found on the disk is not written at all (zeros would pass for it) and is told.
TEST_F(SaveTest, FileWhoseDataCannotBeLocatedIsNotWritten) {
  Root->add(new TFakeItem("lost.bin", &Volume, false, "bytes"))->setFlag(TVolumeItemFlag::DATA_UNLOCATED, true);
  Root->add(new TFakeItem("other.bin", &Volume, false, "other"));
  Params.FBaseTargetFolder = Save;
  SaveList({Root.get()});
  EXPECT_EQ(ReadFile(Save + "/root/other.bin"), "other");
  EXPECT_FALSE(fs::exists(Save + "/root/lost.bin"));
  EXPECT_EQ(Params.FErrorCount, 1);
  ASSERT_EQ(Params.FFailures.size(), 1u);
  EXPECT_EQ(Params.FFailures[0].Kind, TSaveParams::TFailure::Unlocated);
  EXPECT_EQ(Params.FItemsProcessed, 1);
}

// Every item is saved under its own name where the destination can hold it: on a Linux folder every name
// without "/" or NUL, byte for byte as the disk holds it. Names that differ only where the Windows rule
// would change them ("a b.txt", "a_b.txt") are two files with their own bytes, and nothing is told.
TEST_F(SaveTest, OwnNamesAreKeptOnALinuxFolder) {
  const std::map<std::string, std::string> files = {
      {"Die \xC3\x84rzte/01 - Lied 1.mp3", "song one"},
      {"a b.txt", "with a blank"},
      {"a_b.txt", "with an underscore"},
      {"x(1).txt", "round"},
      {"x[1].txt", "square"},
      {"a:b?c*<d>|\"e\\.txt", "windows would refuse"},
      {"caf\xE9.txt", "latin-1 bytes"},
      {"caf\xEF\xBF\xBD.txt", "a replacement character"},
      {" lead and trail ", "blanks"},
      {"Orphaned folders/Cluster 3/found.txt", "orphan"},
  };
  for (const auto& [path, data] : files) {
    TFakeItem* folder = Root.get();
    std::string rest = path;
    for (size_t slash; (slash = rest.find('/')) != std::string::npos; rest = rest.substr(slash + 1)) {
      const std::string part = rest.substr(0, slash);
      TFakeItem* next = nullptr;
      for (uint32_t i = 0; i < folder->getChildCount(true); ++i)
        if (folder->getChild(i, true)->getName() == part) next = static_cast<TFakeItem*>(folder->getChild(i, true));
      folder = next ? next : folder->add(new TFakeItem(part, &Volume, true));
    }
    folder->add(new TFakeItem(rest, &Volume, false, data));
  }
  SaveList({Root.get()});
  EXPECT_EQ(Params.FErrorCount, 0);
  EXPECT_EQ(Params.FRenamedCount, 0);
  std::map<std::string, std::string> saved;
  for (auto& entry : fs::recursive_directory_iterator(Save + "/root"))
    if (entry.is_regular_file()) saved[entry.path().string().substr(Save.size() + 6)] = ReadFile(entry.path().string());
  EXPECT_EQ(saved, files);
}

// A destination that refuses names (a FAT or exFAT stick): only what it refuses changes, the name never
// becomes another item's of the folder, the item whose own name it is keeps it, and names the destination
// takes for one ("A.TXT", "a.txt") stay two.
TEST(FolderNames, RefusedNamesAreMappedNeverOntoAnItemsOwn) {
  TFolderNames names(StrictNameRules());
  const std::vector<std::string> planned =
      names.Plan({"a:b.txt", "a_b.txt", "A.TXT", "a.txt", "end.", "caf\xE9.txt", "a b.txt", "x(1).txt", "a?b.txt"});
  const std::vector<std::string> expected = {"a_b (2).txt", "a_b.txt", "A.TXT",   "a (2).txt", "end_",
                                             "caf_.txt",    "a b.txt", "x(1).txt", "a_b (3).txt"};
  EXPECT_EQ(planned, expected);
  // One more for a name the destination refused at writing: free among those given out.
  EXPECT_EQ(names.Another("a_b.txt", true), "a_b (4).txt");
  // A Linux folder refuses nothing.
  TFolderNames linux;
  EXPECT_EQ(linux.Plan({"a:b.txt", "a_b.txt", "A.TXT", "a.txt", "caf\xE9.txt"}),
            (std::vector<std::string>{"a:b.txt", "a_b.txt", "A.TXT", "a.txt", "caf\xE9.txt"}));
}

// Saved onto an exFAT volume (its FUSE driver refuses ":" and the like and takes "A.txt" and "a.txt" for
// one name, which nothing tells before the first write): each item keeps its own name where the volume
// takes it; the others get a name of their own, never another item's, and are listed as renamed.
TEST_F(SaveTest, OntoAnExFATStickNoItemTakesAnothersName) {
  TTempDir dest;
  TExFATFuseVolume stick(dest, "stick.img", 16 << 20, "4K");
  if (!stick.Why().empty()) GTEST_SKIP() << stick.Why();
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a:b.txt", "colon"}, {"a_b.txt", "underscore"}, {"A.txt", "upper"}, {"a.txt", "lower"}, {"ok.txt", "plain"}};
  for (const auto& [name, data] : files) Root->add(new TFakeItem(name, &Volume, false, data));
  Params.FBaseTargetFolder = stick.Path("");
  SaveList({Root.get()});
  std::map<std::string, std::string> saved;
  for (auto& entry : fs::directory_iterator(stick.Path("root"))) saved[entry.path().filename().string()] = ReadFile(entry.path().string());
  const std::map<std::string, std::string> expected = {{"a_b (2).txt", "colon"}, {"a_b.txt", "underscore"},
                                                       {"A.txt", "upper"},        {"a (2).txt", "lower"},
                                                       {"ok.txt", "plain"}};
  EXPECT_EQ(saved, expected);
  EXPECT_EQ(Params.FErrorCount, 0);
  ASSERT_EQ(Params.FRenamedCount, 2);
  const std::string root = stick.Path("root/");
  EXPECT_EQ(Params.FRenamed[0], (TSaveParams::TRenameNote{root + "a:b.txt", root + "a_b (2).txt"}));
  EXPECT_EQ(Params.FRenamed[1], (TSaveParams::TRenameNote{root + "a.txt", root + "a (2).txt"}));
  EXPECT_TRUE(stick.Finish());
}

}  // namespace savewalk_test
