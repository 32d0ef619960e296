// ctest-labels: ui-walk
// A failing disk told where the person looks: a drive (a card holding a FAT32 volume) with unreadable
// sectors, as the kernel fails them (a page of eight sectors at a time). The end of a scan and of a save
// say how many sectors could not be read; an image and a copy of the drive say it too, with where they
// are listed; and while a read stands in a long damaged area, the progress window's time and position go
// on and it says what it is reading and which option passes such areas faster. A disk with a bad area
// larger than a whole read (20,000 sectors and 72 single ones) is imaged and copied to its end, and the
// status bar counts what the ends count; an image or a copy cancelled halfway says how far it came, as far
// as its progress bar stood.
#include <QProgressBar>
#include <QScopeGuard>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/mainthreadqueue.h"
#include "core/utils.h"
#include "engine/disktools.h"
#include "engine/recovery.h"
#include "tests/support/failingdrive.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/dialogs/reportform.h"
#include "ui/views/disklistname.h"

namespace badsectors_test {
using namespace walk;

// Failing reads of the drive past the first Allowed ones wait until the test allows more: the read stands
// in the damaged area while the test looks at the window.
class TStandingOps : public TFailingDeviceOps {
public:
  ssize_t Pread(int fd, void* buffer, size_t count, off_t offset) override {
    const ssize_t n = TFailingDeviceOps::Pread(fd, buffer, count, offset);
    // The window's own reads (listing, looking at the disk chosen) never wait: the worker's do.
    if (n >= 0 || errno != EIO || (StandFrom > 0 && (offset < StandFrom * 512 || MainThreadQueue().IsMainThread()))) return n;
    std::unique_lock<std::mutex> lock(FLock);
    ++Failed;
    ++FWaiting;
    // The bound only ends the wait of a test that failed before it allowed more.
    FChanged.wait_for(lock, std::chrono::minutes(2), [this] { return Failed <= Allowed; });
    --FWaiting;
    errno = EIO;
    return -1;
  }
  void Allow(int64_t failures) {
    {
      std::lock_guard<std::mutex> g(FLock);
      Allowed = failures;
    }
    FChanged.notify_all();
  }
  // A failing read waits for the test.
  bool Standing() {
    std::lock_guard<std::mutex> g(FLock);
    return FWaiting > 0;
  }
  int64_t Failures() {
    std::lock_guard<std::mutex> g(FLock);
    return Failed;
  }
  // Set: only the worker's failing reads from this sector on wait and are counted.
  int64_t StandFrom = 0;

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int64_t Failed = 0;
  int64_t Allowed = INT64_MAX;
  int FWaiting = 0;
};

class BadSectorsWalk : public WalkTest {
protected:
  // The drive "sdm" holding the family's FAT32 volume, the 16 sectors (two pages) in the middle of the
  // piano lesson's data unreadable; a second drive of the same size to copy onto.
  bool MakeDrives(TFakeDevices& devices) {
    const TMadeImage fat = MakeFat32Image(Images);
    if (!fat) {
      Why = fat.Why;
      return false;
    }
    const std::string bytes = ReadWholeFile(fat.Path);
    const size_t at = bytes.find(Pattern(60000, 12).substr(0, 4096));
    if (at == std::string::npos) {
      Why = "the piano lesson's data are not in the image";
      return false;
    }
    FirstBad = static_cast<int64_t>((at / 4096 + 2) * 4096 / 512);
    for (int64_t s = FirstBad; s < FirstBad + 16; s += 8) Ops.BadSectors.insert(s);
    Sectors = static_cast<int64_t>(bytes.size() / 512);
    devices.Drive("sdm", Sectors, 192, "Failing Card");
    devices.Fill("sdm", bytes);
    AddDrive(devices, "sdn", Sectors, 208, "Spare Card");
    Image = bytes;
    return true;
  }
  // The drive "sdm" of 32 MiB (the pattern's bytes) with a bad area of 20,000 sectors from its middle, over
  // a whole read of 8 MiB, and 9 single bad pages (72 sectors) around it, as the kernel fails them a page at a time; a
  // spare drive of the same size to copy onto.
  void MakeFailingDisk(TFakeDevices& devices) {
    Sectors = 65536;
    Image = Pattern(static_cast<size_t>(Sectors) * 512, 192);
    devices.Drive("sdm", Sectors, 192, "Failing Card");
    devices.Fill("sdm", Image);
    AddDrive(devices, "sdn", Sectors, 208, "Spare Card");
    std::vector<int64_t> pages;
    for (int64_t s = 32768; s < 52768; s += 8) pages.push_back(s);
    for (int64_t s : {2000, 11000, 27000, 30000, 31000, 55000, 60000, 62000, 65000}) pages.push_back(s);
    for (int64_t s : pages) {
      Ops.BadSectors.insert(s);
      std::fill_n(Image.begin() + s * 512, 8 * 512, '\0');
    }
    Unreadable = static_cast<int64_t>(pages.size()) * 8;
  }
  // Runs a tool of the tools page on the drive (the copy onto the spare one); answers its questions with
  // Yes and its file dialog with file. What was told is in Fake.Asked.
  void RunTool(int32_t tool, const std::string& file) {
    ASSERT_TRUE(ClickDiskRow("KVTEST Failing Card"));
    ASSERT_TRUE(ToToolsPage());
    ASSERT_TRUE(Choose(W().ChooserDiskTools, tool));
    ASSERT_TRUE(Continue());
    if (tool == 2) {
      ASSERT_EQ(ContentPage(), W().TabSheetWizardSelectVolume);
      ASSERT_TRUE(ClickDiskRow("KVTEST Spare Card"));
      ASSERT_TRUE(Continue());
    }
    ASSERT_EQ(ContentPage(), W().TabSheetWizardCheck);
    ASSERT_TRUE(ContinueTool({mrYes, mrYes, mrOk, TFakeDialogs::PressEnter}, file));
    for (int i = 0; i < 4 && ContentPage() != W().TabSheetWizardSelectVolume && CanGoBack(); ++i) Back();
  }
  // The message among those told that begins as the key's text does.
  const TFakeDialogs::TAsked* Told(const std::string& key) {
    const std::string lead = Tr(key).substr(0, Tr(key).find('{'));
    for (auto a = Fake.Asked.rbegin(); a != Fake.Asked.rend(); ++a)
      if (a->Text.find(lead) != std::string::npos) return &*a;
    return nullptr;
  }
  void TearDown() override {
    kvplatform::SetDeviceOps(nullptr);
    WalkTest::TearDown();
  }

  TStandingOps Ops;
  int64_t FirstBad = 0;
  int64_t Sectors = 0;
  int64_t Unreadable = 0;
  std::string Image;
  std::string Why;
};

// The image and the copy of the drive: each is a warning that says how many sectors could not be read
// and are zeros in the image or on the copy, and where they are listed; the image's information file
// counts them and lists where they lie. The image is right: zeros exactly there.
TEST_F(BadSectorsWalk, AnImageAndACopyOfTheDriveSayHowManySectorsAreZerosAndWhere) {
  TFakeDevices devices;
  if (!MakeDrives(devices)) GTEST_SKIP() << Why;
  kvplatform::SetDeviceOps(&Ops);
  const std::string image = Images / "card.img";
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    ASSERT_NO_FATAL_FAILURE(RunTool(0, image));
    const std::string sectors = SectorsShown(16, 512);
    const TFakeDialogs::TAsked* told = Told("other_image_unread");
    ASSERT_NE(told, nullptr) << (Fake.Asked.empty() ? "nothing told" : Fake.Asked.back().Text);
    EXPECT_EQ(told->Kind, TMsgDlgType::Warning);
    for (const std::string& part : {sectors, std::string("/dev/sdm"), ImageInfoFileName(image)})
      EXPECT_NE(told->Text.find(part), std::string::npos) << part << " not in: " << told->Text;

    ASSERT_NO_FATAL_FAILURE(RunTool(2, ""));
    told = Told("other_copy_unread");
    ASSERT_NE(told, nullptr) << (Fake.Asked.empty() ? "nothing told" : Fake.Asked.back().Text);
    EXPECT_EQ(told->Kind, TMsgDlgType::Warning);
    for (const std::string& part : {sectors, std::string("/dev/sdm"), std::string("/dev/sdn")})
      EXPECT_NE(told->Text.find(part), std::string::npos) << part << " not in: " << told->Text;
    EXPECT_EQ(told->Text.find(Tr("other_CopyDiskThread_finishedmsg_error")), std::string::npos) << told->Text;
  });
  EXPECT_EQ(Exit, 0);
  std::string expected = Image;
  std::fill_n(expected.begin() + FirstBad * 512, 16 * 512, '\0');
  EXPECT_TRUE(ReadWholeFile(image) == expected) << "the image is not the drive with zeros where it did not read";
  const std::string info = ReadWholeFile(ImageInfoFileName(image));
  EXPECT_NE(info.find("Disk read errors on image creation: 16\r\n"), std::string::npos) << info;
  EXPECT_NE(info.find(Sprintf("Unreadable blocks, zeros in the image: %d-%d", FirstBad, FirstBad + 15)), std::string::npos) << info;
  EXPECT_TRUE(ReadWholeFile((devices.Root / "dev/sdn").string()) == expected) << "the copy is not the drive with zeros";
}

// The disk with a bad area over a whole read, the default options: the image holds the whole disk, zeros
// where it did not read, and says so as the copy does (both told done, not failed), each with the true
// count, which the status bar's count of disk errors agrees with; the information file is there.
TEST_F(BadSectorsWalk, ADiskWithALargeBadAreaIsImagedAndCopiedToItsEnd) {
  TFakeDevices devices;
  MakeFailingDisk(devices);
  kvplatform::SetDeviceOps(&Ops);
  const std::string image = Images / "failing.img";
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    const std::string sectors = SectorsShown(Unreadable, 512);
    const std::string errors = TrFmt("other_diskerrors", ShownCount(Unreadable));
    struct TTold {
      int32_t Tool;
      const char* Key;
      const char* Done;
      std::string File;
    };
    // The status bar as it stands behind the end's message.
    std::string bar;
    Fake.OnAsked = [&](const TFakeDialogs::TAsked&) { bar = W().StatusPanels[0]->text().toStdString(); };
    for (const TTold& t : {TTold{0, "other_image_unread", "other_CreateImageThread_finishedmsg_success", image},
                           TTold{2, "other_copy_unread", "other_CopyDiskThread_finishedmsg_success", ""}}) {
      SCOPED_TRACE(t.Key);
      ASSERT_NO_FATAL_FAILURE(RunTool(t.Tool, t.File));
      const TFakeDialogs::TAsked* told = Told(t.Key);
      ASSERT_NE(told, nullptr) << (Fake.Asked.empty() ? "nothing told" : Fake.Asked.back().Text);
      EXPECT_EQ(told->Kind, TMsgDlgType::Warning) << told->Text;
      EXPECT_EQ(told->Text.rfind(Tr(t.Done), 0), 0u) << told->Text;
      EXPECT_NE(told->Text.find(sectors), std::string::npos) << sectors << " not in: " << told->Text;
      EXPECT_EQ(bar, errors);
    }
    Fake.OnAsked = nullptr;
  });
  EXPECT_EQ(Exit, 0);
  EXPECT_TRUE(ReadWholeFile(image) == Image) << "the image is not the disk with zeros where it did not read";
  const std::string info = ReadWholeFile(ImageInfoFileName(image));
  EXPECT_NE(info.find(Sprintf("Disk read errors on image creation: %d\r\n", Unreadable)), std::string::npos) << info;
  EXPECT_NE(info.find("Disk completely written to image: 1"), std::string::npos) << info;
  EXPECT_TRUE(ReadWholeFile((devices.Root / "dev/sdn").string()) == Image) << "the copy is not the disk with zeros";
}

// An image or a copy of the same disk cancelled while the reading stands in its bad area, once the bar
// shows half of the disk written: the end says it was cancelled, how much of the disk the image file
// holds (its information file says where it ends) or how much of the destination was overwritten, as much
// as the bar showed; past that the destination is as it was.
class CancelledToolWalk : public BadSectorsWalk, public ::testing::WithParamInterface<int32_t> {};

TEST_P(CancelledToolWalk, SaysHowFarItCame) {
  const int32_t tool = GetParam();
  TFakeDevices devices;
  MakeFailingDisk(devices);
  const std::string spare = ReadWholeFile((devices.Root / "dev/sdn").string());
  kvplatform::SetDeviceOps(&Ops);
  const std::string image = Images / "cut.img";
  const int64_t half = Sectors / 2 * 512;
  // The singles before the area read; the reading stands inside it.
  Ops.StandFrom = 33000;
  Ops.Allow(0);
  double shown = -1.0;
  std::string told, bar;
  QPoint cancelBefore, cancelAfter;
  int64_t unread = -1;
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    TWindowWatch watch([](QWidget* w) { return w == ProgressForm; }, [&](QWidget*) {
      const auto guard = qScopeGuard([&] { Ops.Allow(INT64_MAX); });
      cancelBefore = ProgressForm->BitBtnCancel->mapToGlobal(QPoint(0, 0));
      ASSERT_TRUE(WaitFor([&] { return Ops.Standing(); })) << "the read never stood";
      // The window has looked where the operation is since it stands there: it tells the damaged area.
      ASSERT_TRUE(WaitFor([&] { return ProgressForm->LabelNote->isVisible(); })) << "the window says nothing";
      // ... in room above its buttons: Cancel stays where the pointer may be.
      cancelAfter = ProgressForm->BitBtnCancel->mapToGlobal(QPoint(0, 0));
      ASSERT_TRUE(WaitFor([&] { return ProgressForm->Percent() >= 50.0; }))
          << "the bar stands at " << ProgressForm->Percent();
      QTest::mouseClick(ProgressForm->BitBtnCancel, Qt::LeftButton);
      shown = ProgressForm->Percent();
    });
    ASSERT_NO_FATAL_FAILURE(RunTool(tool, image));
    EXPECT_TRUE(watch.Fired);
    ASSERT_FALSE(Fake.Asked.empty()) << "nothing told";
    told = Fake.Asked.back().Text;
    bar = W().StatusPanels[0]->text().toStdString();
    unread = W().fRecovery->FUnread.Blocks;
  });
  EXPECT_EQ(Exit, 0);
  EXPECT_EQ(shown, 50.0) << "the bar does not show what was written";
  EXPECT_EQ(cancelAfter, cancelBefore) << "Cancel moved when the window told the damaged area";
  // One count of the sectors not read: the status bar's is the end's (not the sectors read ahead of the
  // place the operation stopped at).
  // A copy ends on a new disk list, with no disk chosen: the bar then names none.
  if (tool == 0 || !bar.empty()) EXPECT_EQ(bar, TrFmt("other_diskerrors", ShownCount(unread)));
  if (unread > 0) EXPECT_NE(told.find(ShownCount(unread)), std::string::npos) << told;
  EXPECT_NE(told.find(Tr("other_disktool_cancelled")), std::string::npos) << told;
  const std::string part = FormatSizeShown(static_cast<uint64_t>(half));
  if (tool == 0) {
    EXPECT_NE(told.find(TrFmt("other_image_cutshort", image, part, FormatSizeShown(Sectors * 512), ShownCount(50))),
              std::string::npos)
        << told;
    EXPECT_NE(told.find(TrFmt("other_image_cutshort_info", ImageInfoFileName(image))), std::string::npos) << told;
    EXPECT_TRUE(ReadWholeFile(image) == Image.substr(0, static_cast<size_t>(half))) << "the image is not the disk's first half";
    const std::string info = ReadWholeFile(ImageInfoFileName(image));
    EXPECT_NE(info.find("Disk completely written to image: 0"), std::string::npos) << info;
    EXPECT_NE(info.find(Sprintf("Image ends before block: %d\r\n", Sectors / 2)), std::string::npos) << info;
  } else {
    const std::string lead = Tr("other_copy_overwritten").substr(Tr("other_copy_overwritten").find('}') + 1);
    for (const std::string& bit : {lead.substr(0, lead.find('{')), std::string("/dev/sdn"), part, ShownCount(50) + " %"})
      EXPECT_NE(told.find(bit), std::string::npos) << bit << " not in: " << told;
    const std::string copy = ReadWholeFile((devices.Root / "dev/sdn").string());
    EXPECT_TRUE(copy.substr(0, static_cast<size_t>(half)) == Image.substr(0, static_cast<size_t>(half))) << "the first half is not copied";
    EXPECT_TRUE(copy.substr(static_cast<size_t>(half)) == spare.substr(static_cast<size_t>(half))) << "the copy wrote past where it told";
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, CancelledToolWalk, ::testing::Values(0, 2),
                         [](const auto& info) { return std::string(info.param == 0 ? "image" : "copy"); });

// A scan for lost files over the drive ends saying what it found and how many sectors it could not read;
// the piano lesson saved from what it found is told incomplete, with how much of it is zeros.
TEST_F(BadSectorsWalk, TheScanAndTheSaveSayHowMuchCouldNotBeRead) {
  TFakeDevices devices;
  if (!MakeDrives(devices)) GTEST_SKIP() << Why;
  kvplatform::SetDeviceOps(&Ops);
  const std::string saveFolder = Images / "saved";
  std::filesystem::create_directories(saveFolder);
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(ClickDiskRow("KVTEST Failing Card"));
    Fake.Asked.clear();
    ASSERT_TRUE(Scan(TScanType::scanLostFiles));
    ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
    const std::string sectors = SectorsShown(16, 512);
    ASSERT_FALSE(Fake.Asked.empty()) << "the scan's end told nothing";
    const TFakeDialogs::TAsked& end = Fake.Asked.back();
    EXPECT_EQ(end.Kind, TMsgDlgType::Warning) << end.Text;
    EXPECT_EQ(end.Text.rfind(Tr("other_scanlostfiles_finishedmsg"), 0), 0u) << end.Text;
    EXPECT_NE(end.Text.find(sectors), std::string::npos) << end.Text;
    EXPECT_NE(end.Text.find("/dev/sdm"), std::string::npos) << end.Text;
    const std::string counts = Tr("other_scan_foundcounts");
    EXPECT_NE(end.Text.find(counts.substr(0, counts.find('{'))), std::string::npos) << "no counts: " << end.Text;

    const QString piano = "Recorded piano lesson.wavdata";
    // Down the folders found to Music, which lists it.
    ClickRow(W().fFolderTree, W().SelectedFolderNode());
    for (int depth = 0; depth < 8 && GridRow(piano) < 0; ++depth) {
      int folder = GridRow("Music");
      for (int r = 0; folder < 0 && r < W().NewFileListGrid->model()->rowCount(); ++r)
        if (TVolumeItem* item = W().TableItem(r); item && item->isContainer()) folder = r;
      ASSERT_GE(folder, 0) << "no folder leads on from " << GridNames().join(", ").toStdString();
      DoubleClickRow(W().NewFileListGrid, GridCell(folder));
    }
    ASSERT_GE(GridRow(piano), 0) << GridNames().join(", ").toStdString();
    ASSERT_TRUE(HighlightRows({piano}));
    Fake.Asked.clear();
    Fake.FileNames.push_back(saveFolder + "/" + kProposedName);
    ASSERT_TRUE(ToolClick("ActionSave"));
    ASSERT_TRUE(WaitFor([&] { return !ProgressForm->isVisible() && !Fake.Asked.empty(); }));
    const std::string told = Fake.Asked.back().Text;
    EXPECT_NE(told.find(TrFmt("other_savefail_zerofilled", piano.toStdString(), sectors, FormatSizeShown(60000))),
              std::string::npos)
        << told;
  });
  EXPECT_EQ(Exit, 0);
}

// A scan that meets a long damaged area, where each sector's read fails (here they wait for the test):
// while the read stands, the elapsed time goes on, the window says that it reads a damaged area and how
// many sectors could not be read so far, and names the option that skips ahead after a read error; as
// the reading goes on through the area, the position moves though the scan reports nothing.
TEST_F(BadSectorsWalk, InALongDamagedAreaTimeAndPositionMoveAndTheWindowSaysWhy) {
  TFakeDevices devices;
  if (!MakeDrives(devices)) GTEST_SKIP() << Why;
  // The second half of the drive does not read.
  for (int64_t s = Sectors / 2 / 8 * 8; s < Sectors; s += 8) Ops.BadSectors.insert(s);
  Ops.Allow(300);
  kvplatform::SetDeviceOps(&Ops);
  THeldElapsedClock clock;
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(ClickDiskRow("KVTEST Failing Card"));
    // The scan runs in the progress window's wait; the test looks at the window from inside it.
    bool looked = false;
    TWindowWatch watch([](QWidget* w) { return w == ProgressForm; }, [&](QWidget*) {
      looked = true;
      const auto guard = qScopeGuard([&] { Ops.Allow(INT64_MAX); });
      ASSERT_TRUE(WaitFor([&] { return Ops.Standing(); })) << "the read never stood";
      clock.Advance(95);
      ASSERT_TRUE(WaitFor([&] { return ProgressForm->Label3->text().contains(QString::fromStdString(TProgressForm::TimeText(95))); }))
          << "the elapsed time stands: " << ProgressForm->Label3->text().toStdString();
      ASSERT_TRUE(WaitFor([&] { return ProgressForm->LabelNote->isVisible(); })) << "the window says nothing";
      const std::string note = ProgressForm->LabelNote->text().toStdString();
      const std::string lead = Tr("progressfrm_damagedarea").substr(0, Tr("progressfrm_damagedarea").find('{'));
      EXPECT_EQ(note.rfind(lead, 0), 0u) << note;
      EXPECT_NE(note.find(Tr("opt_tabSheetBadBlockMgr_cbfastbadblkskipping")), std::string::npos) << note;
      EXPECT_NE(note.find(Tr("opt_tabSheetBadBlockMgr")), std::string::npos) << note;
      const double before = ProgressForm->Percent();
      EXPECT_GE(before, 45.0) << "the position is not the damaged area's";
      // The reading goes on through the area; the scan itself still reports nothing.
      const int64_t failed = Ops.Failures();
      Ops.Allow(failed + 60);
      ASSERT_TRUE(WaitFor([&] { return Ops.Failures() > failed + 60 && Ops.Standing(); }));
      EXPECT_TRUE(WaitFor([&] { return ProgressForm->Percent() > before; })) << "the position stands at " << before;
    });
    ASSERT_TRUE(Scan(TScanType::scanLostFiles));
    EXPECT_TRUE(looked) << "the progress window was never shown";
  });
  EXPECT_EQ(Exit, 0);
}


// A card of nine files, eight with a page of their data unreadable, browsed and saved whole: every file is
// in the save folder, so the count says nine were saved and that eight of them are incomplete (the count
// said one was saved, and eight "could not be saved or were saved incomplete"). The message names the first
// few and says where the rest are listed; the scan report names every one of them, also when no log file
// is written (the report listed the same few and sent the person to the log).
TEST_F(BadSectorsWalk, EveryFileSavedIncompleteIsCountedAsSavedAndNamedInTheReport) {
  for (const char* tool : {"mkfs.fat", "mcopy"})
    if (!HaveTool(tool)) GTEST_SKIP() << "tool missing: " << tool;
  const std::string img = Images / "eight.img";
  ASSERT_TRUE(walk::Run({"mkfs.fat", "-F", "32", "-s", "1", "-n", "EIGHT", "-C", img, "40000"}));
  // A whole file first: the damaged files lie past the first MiB, which holds the volume's tables.
  ASSERT_TRUE(walk::Run({"mcopy", "-i", img, Images.WriteFile("src-filler", Pattern(2 << 20, 299)), "::/filler.bin"}));
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "photo-" + std::to_string(i) + ".bin";
    ASSERT_TRUE(walk::Run({"mcopy", "-i", img, Images.WriteFile("src-" + name, Pattern(20000, 300 + i)), "::/" + name}));
    names.push_back(name);
  }
  const std::string bytes = ReadWholeFile(img);
  for (int i = 0; i < 8; ++i) {
    const size_t at = bytes.find(Pattern(20000, 300 + i).substr(0, 4096));
    ASSERT_NE(at, std::string::npos) << names[i];
    // A whole page inside the file's data: its eight sectors do not read.
    Ops.BadSectors.insert(static_cast<int64_t>((at / 4096 + 1) * 4096 / 512));
  }
  // The card's one partition holds the volume; its device's reads fail where the pages are unreadable.
  TFakeDevices devices;
  const int64_t sectors = static_cast<int64_t>(bytes.size() / 512);
  devices.Drive("sdm", 2048 + sectors, 192, "Failing Card");
  devices.Partition("sdm", "sdm1", 1, 2048, sectors, 8, 193);
  devices.Fill("sdm1", bytes);
  kvplatform::SetDeviceOps(&Ops);
  const std::string saveFolder = Images / "saved";
  std::filesystem::create_directories(saveFolder);
  std::string told, report;
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(ClickDiskRow("sdm1"));
    ASSERT_TRUE(Continue());
    ASSERT_TRUE(Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanBrowse)));
    ASSERT_TRUE(Continue());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
    ASSERT_TRUE(WaitFor([&] { return OpenFolderListing("photo-0.bin"); })) << GridNames().join(", ").toStdString();
    Fake.Asked.clear();
    ASSERT_TRUE(SaveAllShown(saveFolder));
    ASSERT_TRUE(WaitFor([&] { return !ProgressForm->isVisible() && !Fake.Asked.empty(); }));
    told = Fake.Asked.back().Text;
    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionViewScanReport"));
    ASSERT_TRUE(WaitFor([] { return FormReport && FormReport->isVisible() && !FormReport->Reading(); }));
    report = FormReport->RichMemo->toPlainText().toStdString();
    FormReport->close();
  });
  EXPECT_EQ(Exit, 0);
  const auto saved = FilesBelow(saveFolder);
  EXPECT_EQ(saved.size(), 9u) << "not every file is in the save folder";
  const std::string count = TrFmt("other_savethread_finishedmsg", "9", "@");
  EXPECT_EQ(told.rfind(count.substr(0, count.find('@')), 0), 0u) << told;
  EXPECT_NE(told.find("\n" + TrFmt("other_savethread_incompletemsg", "8") + "\n"), std::string::npos) << told;
  EXPECT_EQ(told.find(TrFmt("other_savethread_failedmsg", "8")), std::string::npos) << "told as not saved: " << told;
  EXPECT_NE(told.find(TrFmt("other_savefail_morereport", "3", TrFmt("other_menupath", Tr("menu_extras"), Tr("action_scanreport")))),
            std::string::npos)
      << told;
  int named = 0;
  for (const std::string& name : names) named += told.find(name) != std::string::npos;
  EXPECT_EQ(named, 5) << told;
  const std::string unread = SectorsShown(8, 512);
  for (const std::string& name : names) {
    const std::string line = TrFmt("other_savefail_zerofilled", "@", unread, FormatSizeShown(20000));
    EXPECT_NE(report.find(name + line.substr(line.find('@') + 1)), std::string::npos) << name << " not in the report:\n" << report;
  }
}

}  // namespace badsectors_test
