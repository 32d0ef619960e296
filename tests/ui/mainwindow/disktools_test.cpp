// ctest-labels: ui-dialogs-b
// The disk tools run from the window on file-backed disks, each through its questions, its write test
// and the engine's worker in the progress window: the image equals the disk and carries its digest, a
// restore and a copy equal their source, a wipe leaves zeros, a refresh leaves every byte as it was. The
// refusals: a copy onto the source's own device, a wipe of the system disk, a refresh whose write test
// fails, and the clean-up checks (a whole disk, no path, a volume that takes no test file, and a file of
// the test file's name that belongs to the user). Also the tools page's dispatch, the two viewers, the
// bad-block list and S.M.A.R.T. buttons, and the results of the window freed only after a properties
// count has returned.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <map>
#include <random>

#include "core/utils.h"
#include "engine/disktools.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/recoverydiags.h"
#include "engine/volumes.h"
#include "storage/diskmanager.h"
#include "storage/imagedisk.h"
#include "storage/partition.h"
#include "storage/platform/windisk.h"
#include "storage/raiddisk.h"
#include "tests/support/capture_sink.h"
#include "tests/support/fakedevices.h"
#include "tests/support/fakedisk.h"
#include "tests/support/filedisk.h"
#include "tests/support/run_capture.h"
#include "tests/support/smallvolume.h"
#include "tests/support/tempdir.h"
#include "tests/ui/mainwindow/mainformfixture.h"
#include "ui/dialogs/diskinfoform.h"
#include "ui/dialogs/optionsform.h"
#include "ui/dialogs/propertiesform.h"
#include "ui/dialogs/smartform.h"
#include "ui/mainwindow/diskquestions.h"
#include "ui/views/chooser.h"
#include "ui/views/diskviewer.h"
#include "ui/views/formofs.h"
#include "ui/views/formsearch.h"
#include "ui/views/hexeditor.h"
#include "ui/views/progressform.h"

namespace fs = std::filesystem;

namespace {

void WriteRandom(const std::string& path, int64_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string bytes(static_cast<size_t>(size), '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  std::ofstream(path, std::ios::binary) << bytes;
}

void WriteFilled(const std::string& path, int64_t size, char value) {
  std::ofstream(path, std::ios::binary) << std::string(static_cast<size_t>(size), value);
}

int Cmp(const std::vector<std::string>& args) {
  int code = -1;
  std::vector<std::string> all = {"cmp", "-s"};
  all.insert(all.end(), args.begin(), args.end());
  RunCapture(all, &code);
  return code;
}

std::string Md5(const std::string& path) { return RunCapture({"md5sum", path}).substr(0, 32); }

class DiskToolsTest : public MainFormTest {
protected:
  void SetUp() override {
    MainFormTest::SetUp();
    auto sink = std::make_unique<TCaptureSink>(TLogLevel::INFO);
    Capture = sink.get();
    Logger->AddSink(std::move(sink));
    Start();
    Form->FormActivate();
  }
  void TearDown() override {
    if (Form) {
      Form->fSelectedDisk = nullptr;
      Form->fDestDisk = nullptr;
    }
    Logger->RemoveSink(Capture);
    MainFormTest::TearDown();
  }
  // The machine's own disks stay out of the tests: the window lists these fake ones instead.
  TFakeDevices Devices;
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (const auto& a : Fake.Asked) out.push_back(a.Text);
    return out;
  }
  bool Asked(const std::string& text) {
    for (const auto& a : Fake.Asked)
      if (a.Text == text) return true;
    return false;
  }
  static std::string Size(TDisk& d) { return FormatSize(static_cast<uint64_t>(d.GetSize())); }
  int Logged(const std::string& line) {
    int n = 0;
    for (const auto& l : Capture->Snapshot()) n += l == line;
    return n;
  }
  // The raw disk viewer as the program body makes it: sharing the one progress window.
  void MakeDiskViewer() {
    FormSearch = new TFormSearch(nullptr);
    FormOfs = new TFormOfs(nullptr);
    FormDiskViewer = new TFormDiskViewer(FormSearch, FormOfs, nullptr);
    FormDiskViewer->SetProgressForm(ProgressForm);
  }
  void FreeDiskViewer() {
    delete FormDiskViewer;
    FormDiskViewer = nullptr;
    delete FormOfs;
    FormOfs = nullptr;
    delete FormSearch;
    FormSearch = nullptr;
  }
  // Selects the whole disk in the viewer and saves it through the menu into the file.
  void SaveAllThroughTheMenu(const std::string& file) {
    FormDiskViewer->MenuItemSelectAll->trigger();
    Fake.FileNames.push_back(file);
    FormDiskViewer->MenuItemCopySelToFile->trigger();
  }

  TTempDir Dir;
  TCaptureSink* Capture = nullptr;
};

TEST_F(DiskToolsTest, ImageEqualsTheDiskAndItsInfoFileCarriesTheDigest) {
  const int64_t size = 3 * 1048576 + 512;
  WriteRandom(Dir / "disk.bin", size, 1);
  TFileDisk disk(Dir / "disk.bin", 512);
  Form->fSelectedDisk = &disk;
  Fake.FileNames = {Dir / "disk.img"};
  Form->ActionCreateImageFileExecute();
  EXPECT_EQ(Cmp({Dir / "disk.bin", Dir / "disk.img"}), 0);
  const std::string info = TTempDir::ReadFile(Dir / "disk_info.txt");
  EXPECT_NE(info.find("Image md5 hash: " + Md5(Dir / "disk.img")), std::string::npos) << info;
  // The message says where the image is and its checksum, as the information file gives it.
  EXPECT_TRUE(Asked(Tr("other_CreateImageThread_finishedmsg_success") + "\n" +
                    TrFmt("other_image_wheremd5", std::string(Dir / "disk.img"), Md5(Dir / "disk.img"))))
      << (Fake.Asked.empty() ? std::string("nothing told") : Fake.Asked.back().Text);
}

TEST_F(DiskToolsTest, RestoreWritesTheImageOntoTheDisk) {
  const int64_t imageSize = 2 * 1048576 + 100;
  WriteRandom(Dir / "image.bin", imageSize, 2);
  WriteFilled(Dir / "target.bin", 3 * 1048576, '\xEE');
  TFileDisk disk(Dir / "target.bin", 512);
  Form->fSelectedDisk = &disk;
  Fake.Answers = {mrYes, mrYes};
  Fake.FileNames = {Dir / "image.bin"};
  Form->ActionRestoreImageFileExecute();
  EXPECT_EQ(Cmp({"-n", std::to_string(imageSize), Dir / "image.bin", Dir / "target.bin"}), 0);
  EXPECT_TRUE(Asked(Tr("other_RestoreImageThread_finishedmsg_success")));
}

TEST_F(DiskToolsTest, CopyEqualsTheSourceOverItsSize) {
  const int64_t size = 2 * 1048576 + 1536;
  WriteRandom(Dir / "src.bin", size, 3);
  WriteFilled(Dir / "dst.bin", 4 * 1048576, '\xFF');
  TFileDisk source(Dir / "src.bin", 512), dest(Dir / "dst.bin", 512);
  source.SetName("source");
  dest.SetName("dest");
  Form->fSelectedDisk = &source;
  Form->fDestDisk = &dest;
  Fake.Answers = {mrYes, mrYes};
  Form->ActionCopyDiskExecute();
  ASSERT_GE(Fake.Asked.size(), 2u);
  EXPECT_EQ(Fake.Asked[0].Text, TrFmt("other_copydiskwarning", "source\r\nSize: " + Size(source), "dest\r\nSize: " + Size(dest)));
  EXPECT_EQ(Fake.Asked[1].Text, TrFmt("other_closeAllApps", "dest\r\nSize: " + Size(dest)));
  EXPECT_EQ(Cmp({"-n", std::to_string(size), Dir / "src.bin", Dir / "dst.bin"}), 0);
  EXPECT_TRUE(Asked(Tr("other_CopyDiskThread_finishedmsg_success")));
}

TEST_F(DiskToolsTest, CopyOntoTheSourceDeviceOrWithoutADestinationDoesNothing) {
  WriteRandom(Dir / "one.img", 1048576, 4);
  const std::string before = Md5(Dir / "one.img");
  // Two listings of one image file: the same device under two disk objects.
  TImageDisk source(Dir / "one.img"), again(Dir / "one.img");
  Form->fSelectedDisk = &source;
  Form->fDestDisk = &again;
  Fake.Answers = {mrYes, mrYes};
  Form->ActionCopyDiskExecute();
  EXPECT_EQ(Texts(), std::vector<std::string>{Tr("wiz_destdisk_sameDiskError")}) << "refused before any question";
  Fake.Asked.clear();
  Form->fDestDisk = nullptr;
  Form->ActionCopyDiskExecute();
  EXPECT_TRUE(Fake.Asked.empty());
  EXPECT_TRUE(Capture->Contains("Disk or destdisk=nil"));
  EXPECT_EQ(Md5(Dir / "one.img"), before);
}

TEST_F(DiskToolsTest, WipeWithMethodZeroLeavesZeros) {
  const int64_t size = 2 * 1048576 + 1024;
  WriteFilled(Dir / "disk.bin", size, '\x77');
  TFileDisk disk(Dir / "disk.bin", 512);
  Form->fRecovery->FWipeParams->FWipeMethod = 0;
  Form->fSelectedDisk = &disk;
  Fake.Answers = {mrYes, mrYes};
  Form->ActionWipeDiskExecute();
  EXPECT_EQ(Cmp({"-n", std::to_string(size), Dir / "disk.bin", "/dev/zero"}), 0);
  EXPECT_TRUE(Capture->Contains("wipe disk done"));
}

TEST_F(DiskToolsTest, WipeIsRefusedForTheSystemDiskAndStopsAtNo) {
  WriteFilled(Dir / "disk.bin", 1048576, '\x77');
  const std::string before = Md5(Dir / "disk.bin");
  TFileDisk disk(Dir / "disk.bin", 512);
  disk.FIsSystem = true;
  Form->fSelectedDisk = &disk;
  Fake.Answers = {mrYes, mrYes};
  Form->ActionWipeDiskExecute();
  ASSERT_EQ(Fake.Asked.size(), 3u) << "both questions, then the refusal";
  EXPECT_EQ(Fake.Asked[2].Text, TrFmt("other_wipedisk_systemdisk", DiskAsKnown(&disk)));
  EXPECT_TRUE(Capture->Contains("Wipe disk - not possible or allowed: testWriteResult=1, containsOS=1"));
  EXPECT_EQ(Md5(Dir / "disk.bin"), before);

  disk.FIsSystem = false;
  Fake.Asked.clear();
  Fake.Answers = {mrNo};
  Form->ActionWipeDiskExecute();
  EXPECT_EQ(Fake.Asked.size(), 1u) << "No ends the tool without a word";
  EXPECT_EQ(disk.WrittenBlocks, 1) << "only the write test of the first run wrote";
  EXPECT_EQ(Md5(Dir / "disk.bin"), before);
}

// A disk tool that fails says so as an error with the reasons its worker met; a wipe that stopped at a
// block the disk refused is not told as done. Disks the window could not open while it listed them just
// before (a machine that refuses to open its system disk) are no reason of the tool's and push none out.
TEST_F(DiskToolsTest, AFailedToolSaysWhy) {
  for (int i = 0; i < 6; ++i) {
    const std::string name = std::string("sd") + static_cast<char>('b' + i);
    Devices.Disk(name, 2048, 8, 16 * (i + 1));
    std::filesystem::remove(Devices.Root / "dev" / name);
  }
  struct TCase {
    const char* What;
    void (TForm1::*Tool)();
    const char* ErrorKey;
    const char* Why;
  };
  const TCase cases[] = {
      {"restore", &TForm1::ActionRestoreImageFileExecute, "other_RestoreImageThread_finishedmsg_error", "block 1000 refused"},
      {"wipe", &TForm1::ActionWipeDiskExecute, "other_wipediskThread_finishedmsg_error", "error while wiping disk"},
  };
  WriteRandom(Dir / "image.bin", 1048576, 5);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The list made anew, as a Refresh does; the chosen disk comes after it.
    Form->TForm1::ActionrefreshdiskTreeExecute();
    ASSERT_GT(Logged("Error: Cannot open /dev/sdb"), 0) << "the list met no disk it could not open";
    WriteFilled(Dir / "disk.bin", 2 * 1048576, '\x55');
    TFileDisk disk(Dir / "disk.bin", 512);
    disk.Refused.insert(1000);
    Form->fSelectedDisk = &disk;
    Fake.Asked.clear();
    Fake.Answers = {mrYes, mrYes};
    Fake.FileNames = {Dir / "image.bin"};
    (Form.get()->*c.Tool)();
    ASSERT_FALSE(Fake.Asked.empty());
    const auto& told = Fake.Asked.back();
    EXPECT_EQ(told.Kind, TMsgDlgType::Error) << told.Text;
    EXPECT_EQ(told.Text.rfind(Tr(c.ErrorKey), 0), 0u) << told.Text;
    EXPECT_NE(told.Text.find(c.Why), std::string::npos) << "no reason given: " << told.Text;
    EXPECT_EQ(told.Text.find("Cannot open"), std::string::npos) << "the disk list's errors told as the tool's: " << told.Text;
    Form->fSelectedDisk = nullptr;
  }
}

TEST_F(DiskToolsTest, RefreshLeavesEveryByteAsItWas) {
  WriteRandom(Dir / "disk.bin", 2 * 1048576, 5);
  const std::string before = Md5(Dir / "disk.bin");
  TFileDisk disk(Dir / "disk.bin", 512);
  Form->fSelectedDisk = &disk;
  Fake.Answers = {mrYes};
  Form->ActionRefreshDiskExecute();
  EXPECT_EQ(Md5(Dir / "disk.bin"), before);
  EXPECT_GE(disk.WrittenBlocks, 4096) << "every block was written back";
  EXPECT_TRUE(Capture->Contains("Refresh disk done"));
  EXPECT_TRUE(Asked(Tr("other_RefreshDiskThread_finishedmsg_success")));
}

TEST_F(DiskToolsTest, RefreshStopsWhenTheWriteTestFails) {
  WriteRandom(Dir / "disk.bin", 1048576, 6);
  TFileDisk disk(Dir / "disk.bin", 512);
  disk.Refused.insert(disk.GetBlockCount() - 2);
  Form->fSelectedDisk = &disk;
  Fake.Answers = {mrYes};
  Form->ActionRefreshDiskExecute();
  // The block refused its write as a failing device does: the reason is told with the disk.
  EXPECT_EQ(Texts().back(), TrFmt("other_diskwrite_failed", Tr("syserr_io"), DiskAsKnown(&disk)));
  EXPECT_TRUE(Capture->Contains("Refresh disk - performTestWrite failed"));
  EXPECT_FALSE(Capture->Contains("Refresh disk done"));
  EXPECT_EQ(disk.WrittenBlocks, 0);
}

// The clean-up's checks, each ending the tool with its error before the question.
TEST_F(DiskToolsTest, CleanupChecksComeBeforeTheQuestion) {
  WriteFilled(Dir / "vol.bin", 1048576, 0);
  TFileDisk volume(Dir / "vol.bin", 512);
  fs::create_directory(Dir / "mnt");
  fs::create_directory(Dir / "readonly");
  chmod((Dir / "readonly").c_str(), 0555);
  struct TCase {
    const char* name;
    bool physical;
    std::string path;
    std::string error;
  };
  std::vector<TCase> cases = {
      {"whole disk", true, Dir / "mnt", Tr("other_cleanupErrorDiskphys")},
      {"no path", false, "", TrFmt("other_cleanup_notmounted", DiskListName(&volume))},
      {"missing folder", false, Dir / "gone", Tr("other_cleanupErrorNoTestFileCreation")},
      {"read-only file system", false, "/proc", Tr("other_cleanupErrorNoTestFileCreation")},
  };
  // The owner of a folder without write permission is refused too, unless it is root.
  if (geteuid() != 0) cases.push_back({"read-only folder", false, Dir / "readonly", Tr("other_cleanupErrorNoTestFileCreation")});
  Form->fSelectedDisk = &volume;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fake.Asked.clear();
    volume.SetIsPhysical(c.physical);
    volume.mountpoint = c.path;
    Form->ActionCleanupDiskExecute();
    EXPECT_EQ(Texts(), std::vector<std::string>{c.error});
  }
  EXPECT_TRUE(Capture->Contains("Testfile creation/deletion eror. Exiting cleanup."));

  // A file of the test file's name is the user's: it is neither emptied nor removed.
  const std::string own = Dir.WriteFile("mnt/cleanuptest.bin", "the user's own bytes");
  Fake.Asked.clear();
  volume.SetIsPhysical(false);
  volume.mountpoint = Dir / "mnt";
  Form->ActionCleanupDiskExecute();
  EXPECT_EQ(Texts(), std::vector<std::string>{Tr("other_cleanupErrorNoTestFileCreation")});
  EXPECT_EQ(TTempDir::ReadFile(own), "the user's own bytes");
}

TEST_F(DiskToolsTest, CleanupFillsTheFreeSpaceAndLeavesNothingBehind) {
  WriteFilled(Dir / "vol.bin", 1048576, 0);
  TFileDisk volume(Dir / "vol.bin", 512);
  volume.SetIsPhysical(false);
  fs::create_directory(Dir / "mnt");
  volume.mountpoint = Dir / "mnt";
  TSmallVolume layer(2 * 1048576);
  Form->fRecovery->FCleanupFiles = &layer;
  Form->fSelectedDisk = &volume;
  Fake.Answers = {mrYes};
  Form->ActionCleanupDiskExecute();
  Form->fRecovery->FCleanupFiles = nullptr;
  ASSERT_FALSE(Fake.Asked.empty());
  EXPECT_EQ(Fake.Asked[0].Text, TrFmt("other_cleanupdiskwarning", DiskAsKnown(&volume)));
  EXPECT_EQ(layer.MaxWritten, 2 * 1048576);
  EXPECT_TRUE(fs::is_empty(Dir / "mnt"));
  EXPECT_TRUE(Asked(Tr("other_CleanupDiskThread_finishedmsg_success") + "\n" + Tr("other_cleanup_namesstay") + "\n" +
                    TrFmt("other_cleanup_ownnames", std::string(Dir / "mnt/cufiles"))))
      << Fake.Asked.back().Text;
}

// The tools page's Continue runs the selected tool; each is seen by its first question or dialog, and
// Return on that question ends it.
TEST_F(DiskToolsTest, ToolsPageRunsTheSelectedTool) {
  WriteRandom(Dir / "disk.bin", 1048576, 7);
  TFileDisk disk(Dir / "disk.bin", 512), dest(Dir / "disk.bin", 512);
  Form->fSelectedDisk = &disk;
  const std::string known = DiskAsKnown(&disk);
  const std::map<int, std::string> firstText = {
      {1, TrFmt("other_confirmRestoreImage", known)},
      {3, Tr("other_cleanupErrorDiskphys")},
      {4, TrFmt("other_wipediskwarning", known)},
      {6, TrFmt("other_closeAllApps", known)},
  };
  for (int32_t i = 0; i < Form->ChooserDiskTools->Count(); ++i) {
    TChooserItem* tool = Form->ChooserDiskTools->GetItem(i);
    SCOPED_TRACE(tool->ItemID);
    Fake.Asked.clear();
    Fake.FileTitles.clear();
    Fake.Answers = {TFakeDialogs::PressEnter};
    Form->ChooserDiskTools->SetSelected(tool);
    Form->fCopyDiskSelected = false;
    Form->RunSelectedDiskTool();
    if (tool->ItemID == 0) {
      EXPECT_EQ(Fake.FileTitles, std::vector<std::string>{Tr("other_chooseimagefile")});
    } else if (firstText.count(tool->ItemID)) {
      ASSERT_EQ(Fake.Asked.size(), 1u);
      EXPECT_EQ(Fake.Asked[0].Text, firstText.at(tool->ItemID));
    } else {
      EXPECT_TRUE(Fake.Asked.empty());
    }
  }
  // The copy runs by the copy-disk mode.
  Fake.Asked.clear();
  Fake.Answers = {TFakeDialogs::PressEnter};
  dest.SetName("dest");
  Form->fDestDisk = &dest;
  Form->ChooserDiskTools->SetSelected(nullptr);
  Form->fCopyDiskSelected = true;
  Form->RunSelectedDiskTool();
  ASSERT_EQ(Fake.Asked.size(), 1u);
  EXPECT_EQ(Fake.Asked[0].Text, TrFmt("other_copydiskwarning", known, DiskAsKnown(&dest)));
  Form->fCopyDiskSelected = false;
  EXPECT_EQ(disk.WrittenBlocks + dest.WrittenBlocks, 0);
}

// Every question before a tool writes a disk takes No on Return, at whichever of its questions the
// user presses it (the earlier ones answered Yes): nothing is written, and the disk is named in it by its
// device and size.
TEST_F(DiskToolsTest, ReturnOnAnyQuestionBeforeADiskWriteWritesNothing) {
  WriteRandom(Dir / "disk.bin", 1048576, 8);
  WriteRandom(Dir / "dest.bin", 2 * 1048576, 9);
  WriteRandom(Dir / "image.bin", 1048576, 10);
  const std::string before = Md5(Dir / "disk.bin"), destBefore = Md5(Dir / "dest.bin");
  TFileDisk disk(Dir / "disk.bin", 512), dest(Dir / "dest.bin", 512);
  disk.devicePath = "/dev/sdq";
  dest.devicePath = "/dev/sdr";
  fs::create_directory(Dir / "mnt");
  struct TTool {
    const char* Name;
    void (TForm1::*Run)();
    int Questions;
    bool Volume;  // the clean-up works on a mounted volume
  } tools[] = {{"restore", &TForm1::ActionRestoreImageFileExecute, 2, false},
               {"copy", &TForm1::ActionCopyDiskExecute, 2, false},
               {"wipe", &TForm1::ActionWipeDiskExecute, 2, false},
               {"clean-up", &TForm1::ActionCleanupDiskExecute, 1, true},
               {"refresh", &TForm1::ActionRefreshDiskExecute, 1, false}};
  for (const TTool& t : tools) {
    disk.SetIsPhysical(!t.Volume);
    disk.mountpoint = t.Volume ? Dir / "mnt" : std::string();
    Form->fSelectedDisk = &disk;
    Form->fDestDisk = &dest;
    for (int enterAt = 0; enterAt < t.Questions; ++enterAt) {
      SCOPED_TRACE(std::string(t.Name) + ", Return at question " + std::to_string(enterAt + 1));
      Fake.Asked.clear();
      Fake.Answers.assign(static_cast<size_t>(enterAt), mrYes);
      Fake.Answers.push_back(TFakeDialogs::PressEnter);
      Fake.FileNames = {Dir / "image.bin"};
      (Form.get()->*t.Run)();
      ASSERT_EQ(Fake.Asked.size(), static_cast<size_t>(enterAt + 1)) << "the tool went on past Return";
      for (const auto& a : Fake.Asked) {
        EXPECT_EQ(a.Buttons, (std::vector<int>{mrYes, mrNo}));
        EXPECT_EQ(a.Default, mrNo) << a.Text;
        const bool onDest = std::string(t.Name) == "copy" && &a != &Fake.Asked.front();
        EXPECT_NE(a.Text.find(onDest ? "Device: /dev/sdr" : "Device: /dev/sdq"), std::string::npos) << a.Text;
        EXPECT_NE(a.Text.find("Size: " + Size(onDest ? dest : disk)), std::string::npos) << a.Text;
      }
    }
  }
  EXPECT_EQ(disk.WrittenBlocks + dest.WrittenBlocks, 0);
  EXPECT_EQ(Md5(Dir / "disk.bin"), before);
  EXPECT_EQ(Md5(Dir / "dest.bin"), destBefore);
  EXPECT_TRUE(fs::is_empty(Dir / "mnt"));
}

// A disk as its questions name it: the name listed, the device (or the one it is a part of), the model
// of its drive where the name lacks it, and the size. DISK numbers change as devices come and go; the
// device and the model tell the disk.
TEST_F(DiskToolsTest, QuestionsNameTheDiskByDeviceModelAndSize) {
  TFakeDevices devices;
  devices.Disk("sdk", 8192, 8, 160);
  devices.Partition("sdk", "sdk1", 1, 2048, 2048, 8, 161);
  devices.Disk("loop3", 4096, 7, 3);
  kvplatform::TBlockDevice drive;
  drive.Name = drive.Disk = "sdk";
  drive.Vendor = "KVTEST";
  drive.Model = "Walk Disk 4M";
  TWinDisk sdk(TWinDisk::kDrive, 3, drive);
  auto volume = TFakeDevices::Platform(TWinDisk::kVolume, "sdk1", "sdk");
  TWinDisk* sdk1 = volume.get();
  sdk.addPartition(std::move(volume));
  auto found = std::make_unique<TPartition>("Partition 2", &sdk, 4096, 6143);
  TDisk* partition = found.get();
  sdk.addPartition(std::move(found));
  auto loop = TFakeDevices::Platform(TWinDisk::kDrive, "loop3");
  WriteFilled(Dir / "plain.bin", 1048576, 0);
  TFileDisk plain(Dir / "plain.bin", 512);
  struct TCase {
    TDisk* Disk;
    std::string Known;
  } cases[] = {
      {&sdk, "DISK03 (KVTEST Walk Disk 4M)\r\nDevice: /dev/sdk\r\nSize: 4.00M"},
      {sdk1, "sdk1\r\nDevice: /dev/sdk1\r\nModel: KVTEST Walk Disk 4M\r\nSize: 1.00M"},
      {partition, "Partition 2\r\nDevice: a part of /dev/sdk\r\nModel: KVTEST Walk Disk 4M\r\nSize: 1.00M"},
      {loop.get(), "DISK01\r\nDevice: /dev/loop3\r\nSize: 2.00M"},
      {&plain, "filedisk\r\nSize: 1.00M"},
  };
  for (const TCase& c : cases) EXPECT_EQ(DiskAsKnown(c.Disk), c.Known);
  {
    // The German question writes the size with its decimal comma.
    TLanguageScope german("de");
    EXPECT_NE(DiskAsKnown(&plain).find("1,00M"), std::string::npos) << DiskAsKnown(&plain);
  }

  // What a new disk list drops, one per line: a lost volume with the disk it was found on.
  partition->SetIsLostVolume(true);
  TRAIDDisk raid("hwraid0");
  EXPECT_EQ(DroppedDiskLines({partition, &raid, &plain}),
            TrFmt("other_refreshdrops_lost", std::string("Partition 2"), sdk.GetName()) + "\r\n" +
                TrFmt("other_refreshdrops_raid", raid.GetName()) + "\r\nfiledisk");
}

TEST_F(DiskToolsTest, DiskInfoAndSmartWindowsShowTheDisk) {
  TFakeDisk disk(2048);
  FormDiskInfo = new TFormDiskInfo(nullptr);
  FormSMART = new TFormSMART(nullptr);
  Form->ActionDiskInfoExecute();
  EXPECT_FALSE(FormDiskInfo->isVisible()) << "nothing without a selected disk";
  Form->fSelectedDisk = &disk;
  Form->ActionDiskInfoExecute();
  EXPECT_TRUE(FormDiskInfo->isVisible());
  EXPECT_EQ(FormDiskInfo->FDisk, &disk);

  Form->ButtonSMARTClick();
  EXPECT_FALSE(FormSMART->isVisible()) << "nothing without the scanner's disk";
  Form->fDiags->SetDisk(&disk);
  Form->ButtonSMARTClick();
  EXPECT_TRUE(FormSMART->isVisible());
  EXPECT_EQ(FormSMART->FDisk, &disk);
  Form->fDiags->SetDisk(nullptr);
  // A new disk list frees the disks: the windows let go of theirs first.
  Form->refreshdiskTreeSelVol();
  EXPECT_EQ(FormDiskInfo->FDisk, nullptr);
  EXPECT_EQ(FormSMART->FDisk, nullptr);
  delete FormSMART;
  FormSMART = nullptr;
  delete FormDiskInfo;
  FormDiskInfo = nullptr;
}

TEST_F(DiskToolsTest, BadBlockButtonOpensTheBadBlockPageAndRedrawsTheList) {
  TFakeDisk disk(4096);
  Form->fDiags->SetDisk(&disk);
  std::vector<int64_t> bad;
  Form->fDiags->OnBlockState = [&](TRecoveryDiags*, int64_t block, int32_t state) {
    if (state == dbsBad) bad.push_back(block);
  };
  QWidget* shownPage = nullptr;
  QWidget* badBlockPage = nullptr;
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* options = qobject_cast<TOptionsForm*>(w); options && options->isVisible()) {
        shownPage = options->PageControlOptions->currentWidget();
        badBlockPage = options->TabSheetBadBlockManager;
        // What the page's list does when the user adds a range.
        disk.badBlockTable.AddRange(100, 102);
        options->reject();
      }
  });
  Form->ButtonBadBlocksListClick();
  ASSERT_NE(badBlockPage, nullptr) << "the options dialog was shown";
  EXPECT_EQ(shownPage, badBlockPage);
  EXPECT_EQ(bad, (std::vector<int64_t>{100, 101, 102}));
  EXPECT_TRUE(Form->fOptionsOnBadBlockPage) << "the options keep opening on the bad-block page";
  Form->fDiags->SetDisk(nullptr);
}

// A folder of many files that exist only in memory, as the engine's result tree.
TVolumeItem* BigFolder(int files) {
  auto* root = new TDummyVolumeItem("root", nullptr, true);
  for (int i = 0; i < files; ++i) root->addChild(new TDummyVolumeItem("f" + std::to_string(i), nullptr, false));
  return root;
}

// Each path of the window that frees the results, taken while a properties count walks them.
TEST_F(DiskToolsTest, ResultsFreedDuringAPropertiesCountGoOnlyAfterIt) {
  const std::vector<std::pair<const char*, std::function<void()>>> frees = {
      {"clear", [this] { Form->clearResults(); }},
      {"new disk list", [this] { Form->refreshdiskTreeSelVol(); }},
  };
  TFakeDisk disk(4096);
  for (const auto& [name, free] : frees) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Form->fRecovery->setDisk(&disk));
    TVolumeItem* root = BigFolder(10000);
    Form->fRecovery->setRootItem(root);
    TFormProperties properties;
    int steps = 0;
    bool requested = false;
    bool aliveAfterRequest = true;
    properties.OnCountStep = [&] {
      ++steps;
      if (steps == 100)
        QTimer::singleShot(0, [&] {
          free();
          requested = true;
        });
      // The count still walks the tree it began on.
      if (requested) aliveAfterRequest = aliveAfterRequest && Form->fRecovery->FRootItem == root;
    };
    properties.ShowItemProperties(root);
    EXPECT_TRUE(requested);
    EXPECT_TRUE(aliveAfterRequest);
    EXPECT_EQ(Form->fRecovery->FRootItem, nullptr) << "freed once the count returned";
    EXPECT_LT(steps, 10000) << "the free asked the count to stop";
    EXPECT_EQ(properties.FItem, nullptr);
    Form->fRecovery->setDisk(nullptr);
  }
}

// The viewer's save takes the progress window's Pause, Resume and Cancel for itself; afterwards the
// main window's own come back, so that Pause still pauses the next scan, save or wipe.
TEST_F(DiskToolsTest, ProgressButtonsReachTheMainWindowAgainAfterADiskViewerSave) {
  WriteRandom(Dir / "disk.bin", 1048576, 7);
  TFileDisk disk(Dir / "disk.bin", 512);
  MakeDiskViewer();
  Form->fSelectedDisk = &disk;
  Form->Action("ActionViewDisk")->setEnabled(true);
  Form->Action("ActionViewDisk")->trigger();
  ASSERT_TRUE(FormDiskViewer->isVisible());
  SaveAllThroughTheMenu(Dir / "saved.img");
  EXPECT_EQ(Cmp({Dir / "disk.bin", Dir / "saved.img"}), 0);

  ProgressForm->Reset();
  // (The window is hidden between operations: a click on the button, as the user makes it during one.)
  ProgressForm->BitBtnPause->click();
  EXPECT_EQ(Logged("TForm1.OnProgressFormPaused"), 1) << "Pause reaches the main window";
  ProgressForm->BitBtnPause->click();
  EXPECT_EQ(Logged("TForm1.OnProgressFormResumed"), 1) << "Resume reaches the main window";
  FormDiskViewer->close();
  FreeDiskViewer();
}

// A new disk list frees the disk the viewer shows. While the viewer saves a selection of it (and serves
// window events between its chunks), the list is made only once the save has stopped, and the viewer
// lets go of the disk first.
TEST_F(DiskToolsTest, NewDiskListDuringADiskViewerSaveWaitsForTheSave) {
  const int64_t size = 32 * 1048576;
  WriteRandom(Dir / "disk.img", size, 8);
  TDisk* disk = DiskManager->addImageDisk(Dir / "disk.img", false, false);
  ASSERT_NE(disk, nullptr);
  MakeDiskViewer();
  FormDiskViewer->ShowDisk(disk);
  ASSERT_TRUE(FormDiskViewer->isVisible());
  // As a device change does, once the save has begun.
  bool refreshed = false;
  const auto visible = ProgressForm->OnVisible;
  ProgressForm->OnVisible = [&] {
    QTimer::singleShot(0, Form.get(), [&] {
      EXPECT_TRUE(FormDiskViewer->Saving());
      Form->refreshdiskTreeSelVol();
      refreshed = true;
    });
  };
  SaveAllThroughTheMenu(Dir / "part.img");
  ProgressForm->OnVisible = visible;
  ASSERT_TRUE(refreshed);
  EXPECT_FALSE(FormDiskViewer->Saving());
  EXPECT_FALSE(FormDiskViewer->isVisible()) << "the viewer let go of the disk before the list was made";
  EXPECT_EQ(FormDiskViewer->HexEditor()->Stream(), nullptr);
  const auto saved = fs::file_size(Dir / "part.img");
  EXPECT_GT(saved, 0u);
  EXPECT_LT(saved, static_cast<uintmax_t>(size)) << "the save stopped";
  EXPECT_EQ(Cmp({"-n", std::to_string(saved), Dir / "disk.img", Dir / "part.img"}), 0);
  EXPECT_TRUE(Asked(TrFmt("other_operationerror", 10)));
  // Closing and painting the viewer again reads nothing of the freed disk.
  FormDiskViewer->HexEditor()->viewport()->repaint();
  FormDiskViewer->close();
  FreeDiskViewer();
}

}  // namespace
