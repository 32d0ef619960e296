// ctest-labels: ui-walk
// What a person new to the program was told wrongly, each as that person met it: a file wiped through the
// system's NTFS mount ends as wiped, with no line of the program's log as a reason; a deleted exFAT file on
// a device the system holds mounted is told with that mount; the Wipe page of a whole disk says why it lists
// nothing; the clean-up tool of a volume speaks of the volume; a content scan of a volume whose files are
// all there calls none of them deleted; the German scan report holds no lines of a debug dump; the question
// before a found file is opened names the folder the copy goes into; partitions of a table are named by
// the volume they hold; the progress window's times have the German decimal sign; a disk that cannot be
// opened is said once, also when disks come while the message is open.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <cerrno>
#include <cstring>

#include "core/environment.h"
#include "core/unicodeprocess.h"
#include "core/utils.h"
#include "engine/recovery.h"
#include "storage/platform/devicelayer.h"
#include "tests/fs/exfat/exfat_fuse.h"
#include "tests/support/fakedevices.h"
#include "tests/support/fusemount.h"
#include "tests/support/wipecheck.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/dialogs/reportform.h"
#include "ui/views/systemreasons.h"

namespace toldright_test {
using namespace walk;

std::string HeaderText(TWalkDriver& d) { return d.W().LabelWizardHeaderText->text().toStdString(); }

// The fake device's node is the file (an image: a second name of it) or the device (a loop device: a node
// of the same device numbers), not a link the mount table's source would be followed through: what the
// program reads there is what the system's driver writes.
bool NodeIs(TFakeDevices& devices, const std::string& name, const std::string& target) {
  const std::filesystem::path node = devices.Root / "dev" / name;
  std::filesystem::remove(node);
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return false;
  if (S_ISBLK(st.st_mode)) return ::mknod(node.c_str(), S_IFBLK | 0600, st.st_rdev) == 0;
  return ::link(target.c_str(), node.c_str()) == 0;
}

// The finished message of the wipe: the message that counts the files wiped.
const TFakeDialogs::TAsked* WipeEnd(const TFakeDialogs& fake) {
  const TFakeDialogs::TAsked* done = nullptr;
  const std::string one = Tr("other_wipeThread_finishedmsg_one");
  const std::string many = TrFmt("other_wipeThread_finishedmsg", "@");
  for (const auto& a : fake.Asked)
    if (a.Text.rfind(one, 0) == 0 || a.Text.find(many.substr(many.find('@') + 1)) != std::string::npos) done = &a;
  return done;
}

class ToldRightWalk : public WalkTest {};

// An NTFS volume the system has mounted (ntfs-3g over the device): a file of it wiped in the Wipe scenario.
// The check afterwards, which reads the device with the program's own readers (FAT among the first, whose
// probe logs an error on an NTFS boot sector), is no failure of the wipe: the end says the file was wiped,
// as information, with no log line after it. The file's bytes and name are gone from the device.
TEST_F(ToldRightWalk, AFileWipedThroughTheSystemsNtfsMountEndsAsWiped) {
  const TMadeImage image = MakeNtfsImage(Images, "wipe-ntfs.img");
  if (!image) GTEST_SKIP() << image.Why;
  const std::string bytes = ReadWholeFile(image.Path);
  const std::string mnt = Images / "ntfs-mnt";
  std::filesystem::create_directories(mnt);
  TFuseMount mount;
  if (!mount.Start({"ntfs-3g", "-o", "no_detach", image.Path, mnt}, mnt)) GTEST_SKIP() << "ntfs-3g did not mount";
  const std::string wiped = "Readme for the family.txt";
  ASSERT_TRUE(std::filesystem::exists(mnt + "/" + wiped));
  const std::string content = ReadWholeFile(mnt + "/" + wiped);
  TFakeDevices devices;
  devices.Drive("sdk", static_cast<int64_t>(bytes.size() / 512), 160, "Wipe Disk");
  ASSERT_TRUE(NodeIs(devices, "sdk", image.Path));
  devices.Write("proc/self/mountinfo", "36 25 8:160 / " + mnt + " rw,relatime shared:1 - fuseblk /dev/sdk rw\n");

  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    QTreeView* tree = W().SelectVolumeTreeListView;
    const QModelIndex drive = RowWithText(tree, "KVTEST Wipe Disk");
    ASSERT_TRUE(drive.isValid());
    ASSERT_EQ(tree->model()->rowCount(drive), 1) << "no volume under the drive";
    ClickRow(tree, tree->model()->index(0, 0, drive));
    ASSERT_TRUE(Continue());
    ASSERT_TRUE(Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanWipe)));
    ASSERT_TRUE(Continue());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
    ASSERT_TRUE(WaitFor([&] { return OpenFolderListing(QString::fromStdString(wiped)); }, 20000))
        << GridNames().join(", ").toStdString();
    ASSERT_TRUE(HighlightRows({QString::fromStdString(wiped)}));
    Fake.Asked.clear();
    Fake.Answers = {mrYes};
    ASSERT_TRUE(MenuClick("MenuItemEdit", "ActionWipeItem"));
    ASSERT_TRUE(WaitFor([&] { return LogCount("TForm1.ActionWipeItemExecute: finished") > 0 && !ProgressForm->isVisible(); }));
    Settle(200);
    const TFakeDialogs::TAsked* done = WipeEnd(Fake);
    ASSERT_NE(done, nullptr) << (Fake.Asked.empty() ? "nothing told" : Fake.Asked.back().Text);
    EXPECT_EQ(done->Text, Tr("other_wipeThread_finishedmsg_one"));
    EXPECT_EQ(done->Kind, TMsgDlgType::Information) << done->Text;
    EXPECT_EQ(done->Text.find(Tr("other_wipeThread_errors")), std::string::npos) << done->Text;
  });
  EXPECT_EQ(Exit, 0);
  ASSERT_TRUE(mount.Finish());
  EXPECT_FALSE(AnyPieceIn(ReadWholeFile(image.Path), content)) << "the file's bytes are still on the volume";
}

// An exFAT card (made and filled by the system's exFAT driver, one file then deleted) that the driver holds
// mounted while the deleted file is wiped from the results: nothing can be written onto the device. The
// end names the file, the device and where the system has it mounted now (not the system's silence), and
// says what to do. Nothing on the card changed.
TEST_F(ToldRightWalk, ADeletedFileOnADeviceTheSystemHoldsIsToldWithItsMount) {
  const std::string gone = Pattern(9000, 61), kept = Pattern(5000, 62);
  std::string imagePath;
  {
    TExFATFuseVolume fill(Images, "held-exfat.img", 16 << 20, "4K", "KVHELD");
    if (!fill.Why().empty()) GTEST_SKIP() << fill.Why();
    ASSERT_TRUE(fill.Write("Old notes.txt", gone));
    ASSERT_TRUE(fill.Write("Kept notes.txt", kept));
    std::filesystem::remove(fill.Path("Old notes.txt"));
    ASSERT_TRUE(fill.Finish());
    imagePath = fill.Image();
  }
  const std::string before = ReadWholeFile(imagePath);
  TExFATFuseVolume held(Images, "held-exfat.img", 16 << 20, "4K", "KVHELD", false);
  if (!held.Why().empty()) GTEST_SKIP() << held.Why();
  std::string mountDir = held.Path("");
  while (mountDir.size() > 1 && mountDir.back() == '/') mountDir.pop_back();
  TFakeDevices devices;
  devices.Drive("sdk", static_cast<int64_t>(before.size() / 512), 160, "Card Reader");
  if (!NodeIs(devices, "sdk", held.Loop())) GTEST_SKIP() << "no device node can be made here";
  devices.Write("proc/self/mountinfo", "36 25 8:160 / " + mountDir + " rw,relatime shared:1 - fuseblk /dev/sdk rw\n");

  for (const char* locale : {"en", "de"}) {
    SCOPED_TRACE(locale);
    RunProgram([&] {
      ASSERT_TRUE(ToVolumePage());
      QTreeView* tree = W().SelectVolumeTreeListView;
      const QModelIndex drive = RowWithText(tree, "KVTEST Card Reader");
      ASSERT_TRUE(drive.isValid());
      ASSERT_EQ(tree->model()->rowCount(drive), 1) << "no volume under the drive";
      ClickRow(tree, tree->model()->index(0, 0, drive));
      ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
      ASSERT_TRUE(OpenFolderListing("Old notes.txt")) << GridNames().join(", ").toStdString();
      ASSERT_TRUE(HighlightRows({"Old notes.txt"}));
      Fake.Asked.clear();
      Fake.Answers = {mrYes};
      ASSERT_TRUE(MenuClick("MenuItemEdit", "ActionWipeItem"));
      ASSERT_TRUE(WaitFor([&] { return LogCount("TForm1.ActionWipeItemExecute: finished") > 0 && !ProgressForm->isVisible(); }));
      Settle(200);
      ASSERT_GE(Fake.Asked.size(), 2u);
      const std::string& told = Fake.Asked.back().Text;
      const std::string line = TrFmt("other_wipeleft_busymounted", "@", "/dev/sdk", mountDir);
      EXPECT_NE(told.find(line.substr(line.find('@') + 1)), std::string::npos) << told;
      EXPECT_EQ(told.find(Tr("other_reason_none")), std::string::npos) << told;
    }, locale);
    EXPECT_EQ(Exit, 0);
  }
  ASSERT_TRUE(held.Finish());
  EXPECT_EQ(Sha256Hex(ReadWholeFile(imagePath)), Sha256Hex(before)) << "the card was written";
}

// A disc holding a partition table (sfdisk, a FAT16 volume in its one partition), chosen as the whole disk
// it is, not its volume: the Wipe page says why it lists nothing and where the whole disk is
// overwritten instead, in both languages.
std::string MakeTableImage(const TTempDir& dir, const std::string& name) {
  for (const char* tool : {"sfdisk", "mkfs.fat", "mcopy"})
    if (!HaveTool(tool)) return "";
  const std::string path = dir / name;
  { std::ofstream(path, std::ios::binary | std::ios::trunc); }
  if (truncate(path.c_str(), 40 << 20) != 0 ||
      RunWithInput({"sfdisk", "-q", path}, dir.WriteFile(name + ".sfdisk", "label: dos\nstart=2048, type=e\n")) != 0 ||
      !walk::Run({"mkfs.fat", "-F", "16", "-n", "FAMILY", "--offset", "2048", path, "39936"}) ||
      !walk::Run({"mcopy", "-i", path + "@@1M", dir.WriteFile("note.txt", Pattern(3000, 9)), "::/note.txt"}))
    return "";
  return path;
}

TEST_F(ToldRightWalk, TheWipePageOfAWholeDiskSaysToChooseAVolume) {
  const std::string path = MakeTableImage(Images, "whole-wipe.img");
  if (path.empty()) GTEST_SKIP() << "sfdisk, mkfs.fat or mcopy missing or failing";
  const std::string bytes = ReadWholeFile(path);
  TFakeDevices devices;
  // A disc drive's disc: the one whole disk whose files the Wipe scenario is offered for.
  devices.Disk("sr0", static_cast<int64_t>(bytes.size() / 512), 11, 0);
  devices.Fill("sr0", bytes);
  for (const char* locale : {"en", "de"}) {
    SCOPED_TRACE(locale);
    RunProgram([&] {
      ASSERT_TRUE(ToVolumePage(2));
      QTreeView* tree = W().SelectVolumeTreeListView;
      const QModelIndex drive = RowWithText(tree, "/dev/sr0");
      ASSERT_TRUE(drive.isValid());
      ClickRow(tree, drive);
      ASSERT_NE(W().fSelectedDisk, nullptr);
      ASSERT_TRUE(W().fSelectedDisk->GetIsPhysical()) << "the disk was not chosen as a whole disk";
      ASSERT_TRUE(Continue());
      ASSERT_TRUE(Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanWipe)));
      ASSERT_TRUE(Continue());
      if (ContentPage() == W().TabSheetWizardCheck) ASSERT_TRUE(Continue());
      ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
      EXPECT_EQ(HeaderTitle(), Tr("wiz_wipe"));
      EXPECT_EQ(HeaderText(*this), TrFmt("wiz_wipe_wholedisk", Tr("op_diskTools_WipeDisk")));
    }, locale);
    EXPECT_EQ(Exit, 0);
  }
}

// The tools page with a card's volume chosen (mounted by the system): the clean-up's hint speaks of the volume's free space, not
// the disk's, in both languages.
TEST_F(ToldRightWalk, TheCleanUpOfAVolumeSpeaksOfTheVolume) {
  TFakeDevices devices;
  devices.Drive("sdp", 8192, 224, "Card Reader");
  devices.Partition("sdp", "sdp1", 1, 2048, 4096, 8, 225);
  // Mounted by the system, as a desktop mounts a card: the clean-up works through its mount point.
  const std::string folder = devices.MountOn("card", 8, 225);
  devices.Write("proc/self/mountinfo", "36 25 8:225 / " + folder + " rw,relatime shared:1 - vfat /dev/sdp1 rw\n");
  for (const char* locale : {"en", "de"}) {
    SCOPED_TRACE(locale);
    RunProgram([&] {
      ASSERT_TRUE(ToVolumePage());
      ASSERT_TRUE(ClickDiskRow("sdp1"));
      ASSERT_FALSE(W().fSelectedDisk->GetIsPhysical());
      ASSERT_TRUE(ToToolsPage());
      if (!DiskTool(3)) GTEST_SKIP() << "the settings do not offer the clean-up";
      ASSERT_TRUE(Choose(W().ChooserDiskTools, 3));
      const std::string hint = W().LabelWizardDiskTools->text().toStdString();
      EXPECT_NE(hint.find(Tr("op_disktools_cleanupdisk_hint")), std::string::npos) << hint;
      for (const char* disk : {"of the disk", "des Datenträgers"}) EXPECT_EQ(hint.find(disk), std::string::npos) << hint;
    }, locale);
    EXPECT_EQ(Exit, 0);
  }
}

// A FAT card holding three photos, none deleted, searched as a formatted volume with the content search:
// the photos are found by their content as well as by the volume's remains, and the end counts none of
// the files found as deleted (it said "3 of the files found are deleted").
TEST_F(ToldRightWalk, AContentScanOfAVolumeWhoseFilesAreThereCallsNoneDeleted) {
  for (const char* tool : {"mkfs.fat", "mcopy"})
    if (!HaveTool(tool)) GTEST_SKIP() << "tool missing: " << tool;
  const std::string path = Images / "live-photos.img";
  ASSERT_TRUE(walk::Run({"mkfs.fat", "-F", "16", "-s", "4", "-n", "PHOTOS", "-C", path, "16384"}));
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(walk::Run({"mcopy", "-i", path, Images.WriteFile("p" + std::to_string(i) + ".jpg", PictureBytes("JPEG", 320, 240, 20 + i)),
                     "::/photo" + std::to_string(i) + ".jpg"}));
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(path));
    Fake.Asked.clear();
    ASSERT_TRUE(Scan(TScanType::scanLostFiles, [this] { Tick(W().CheckBoxScenarioRAW); }));
    ASSERT_FALSE(Fake.Asked.empty());
    const std::string& told = Fake.Asked.back().Text;
    ASSERT_GT(W().fRecovery->FStatistic->TotalFilesFound, 3) << told;
    EXPECT_EQ(W().fRecovery->FStatistic->TotalDeletedFilesFound, 0);
    const std::string deleted = TrFmt("other_scan_founddeleted", "@");
    EXPECT_EQ(told.find(deleted.substr(deleted.find('@') + 1)), std::string::npos) << told;
    EXPECT_EQ(told.find(Tr("other_scan_founddeleted_one")), std::string::npos) << told;
  });
  EXPECT_EQ(Exit, 0);
}

// A German run with the debug log switched on: an ISO image browsed (its reader dumps the disc's
// descriptors in hex into the log), then Extras, Scan report. The report holds the header, its report
// lines and the footer: no line of the hex dump.
TEST_F(ToldRightWalk, TheScanReportHoldsNoLinesOfADebugDump) {
  if (!HaveTool("xorriso")) GTEST_SKIP() << "tool missing: xorriso";
  const std::string src = Images / "isosrc";
  std::filesystem::create_directories(src);
  std::ofstream(src + "/Holiday notes.txt") << Pattern(3000, 5);
  const std::string iso = Images / "report-disc.iso";
  ASSERT_TRUE(walk::Run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", iso, src}));
  const char* args[] = {"korvesta", "-log", "debug"};
  SetCmdLineArgs(3, args);
  QString shown;
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage(2));
    ASSERT_TRUE(LoadImage(iso));
    ASSERT_TRUE(PickDisk(iso));
    ASSERT_GT(LogCount("root directory record"), 0) << "the reader dumped nothing";
    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionViewScanReport"));
    ASSERT_TRUE(WaitFor([] { return FormReport && FormReport->isVisible() && !FormReport->Reading(); }, 20000));
    shown = FormReport->RichMemo->toPlainText();
    FormReport->close();
  }, "de");
  SetCmdLineArgs(0, nullptr);
  EXPECT_EQ(Exit, 0);
  ASSERT_FALSE(shown.isEmpty());
  static const QRegularExpression hexLine("^[0-9A-F]{4} : ([0-9A-F]{2} )+");
  for (const QString& line : shown.split('\n'))
    EXPECT_FALSE(hexLine.match(line).hasMatch()) << "a line of a hex dump: " << line.toStdString();
  EXPECT_FALSE(shown.contains("Len: ")) << shown.toStdString();
}

// A found file opened with Open: the question names the folder the copy then lies in, or the folder that
// one is made in; never a folder next to where it goes.
TEST_F(ToldRightWalk, TheOpenQuestionNamesWhereTheCopyGoes) {
  const TMadeImage fat = MakeFat32Image(Images, "open-fat32.img");
  if (!fat) GTEST_SKIP() << fat.Why;
  std::vector<std::string> opened;
  SetDesktopOpener([&opened](const std::string& target, bool) {
    opened.push_back(target);
    return true;
  });
  RunProgram([&] {
    ASSERT_TRUE(BrowseImage(fat.Path));
    ASSERT_TRUE(OpenFolderListing("Readme for the family.txt")) << GridNames().join(", ").toStdString();
    ClickRow(W().NewFileListGrid, GridCell(GridRow("Readme for the family.txt")));
    Fake.Asked.clear();
    Fake.Answers = {mrYes};
    ASSERT_TRUE(MenuClick("MenuItemEdit", "ActionOpenItem"));
    ASSERT_TRUE(WaitFor([&] { return !opened.empty(); }, 60000)) << "the file was not handed on";
    ASSERT_FALSE(Fake.Asked.empty());
    const std::string question = Fake.Asked.front().Text;
    const std::string folder = std::filesystem::path(opened.front()).parent_path().string();
    const std::string above = std::filesystem::path(folder).parent_path().string();
    // The path the question names: from its first separator to the next blank or comma.
    const size_t from = question.find('/');
    ASSERT_NE(from, std::string::npos) << question;
    const std::string named = question.substr(from, question.find_first_of(" ,", from) - from);
    EXPECT_TRUE(named == folder || named == above) << "named " << named << ", the copy lies in " << folder;
  });
  SetDesktopOpener(nullptr);
  EXPECT_EQ(Exit, 0);
}

// An image with a partition table (sfdisk) whose one partition holds a FAT16 volume labelled FAMILY: the
// partition is listed by its volume's label and kind, not by the type its table entry gives.
TEST_F(ToldRightWalk, ATablesPartitionIsNamedByTheVolumeItHolds) {
  const std::string path = MakeTableImage(Images, "table.img");
  if (path.empty()) GTEST_SKIP() << "sfdisk, mkfs.fat or mcopy missing or failing";
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(LoadImage(path));
    QTreeView* tree = W().SelectVolumeTreeListView;
    const QModelIndex disk = RowWithText(tree, QString::fromStdString(std::filesystem::path(path).filename().string()));
    ASSERT_TRUE(disk.isValid());
    ASSERT_EQ(tree->model()->rowCount(disk), 1);
    const std::string row = tree->model()->index(0, 0, disk).data().toString().toStdString();
    EXPECT_EQ(row.rfind("Part00 ", 0), 0u) << row;
    EXPECT_NE(row.find("FAMILY"), std::string::npos) << row;
    EXPECT_NE(row, "Part00 (FAT)") << "named by its table's type";
  });
  EXPECT_EQ(Exit, 0);
}

// A German run: a scan that stands at its disk for 84 s shows the elapsed time with the German decimal sign,
// as the percent beside it has it ("1,4 min" beside "0,00 %", not "1.4 min").
TEST_F(ToldRightWalk, TheTimesOfTheProgressWindowHaveTheLanguagesDecimalSign) {
  const std::string sparse = MakeSparseImage(Images, int64_t(1) << 30);
  ASSERT_FALSE(sparse.empty());
  THeldElapsedClock elapsed;
  std::string line, percent;
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    THeldImage disk = LoadHeldImage(sparse);
    ASSERT_TRUE(PickDisk(sparse));
    TWindowWatch look([&](QWidget* w) { return w == ProgressForm && ProgressForm->BitBtnCancel->isEnabled() && disk->Holding(); },
                      [&](QWidget*) {
                        // The scan stands at its disk before its first report; the window's time line goes on.
                        elapsed.Advance(84);
                        ASSERT_TRUE(WaitFor([&] { return ProgressForm->Label3->text().contains("min"); }, 20000))
                            << ProgressForm->Label3->text().toStdString();
                        line = ProgressForm->Label3->text().toStdString();
                        percent = ProgressForm->LabelProgress->text().toStdString();
                        disk->LetGo();
                        QTest::mouseClick(ProgressForm->BitBtnCancel, Qt::LeftButton);
                      });
    disk->Hold();
    ASSERT_TRUE(Scan(TScanType::scanLostFiles, [this] { Tick(W().CheckBoxScenarioRAW); }));
    ASSERT_TRUE(WaitFor([] { return !ProgressForm->isVisible(); }));
    EXPECT_TRUE(look.Fired);
  }, "de");
  EXPECT_EQ(Exit, 0);
  EXPECT_NE(percent.find(','), std::string::npos) << percent;
  EXPECT_NE(line.find("1,4 min"), std::string::npos) << line;
  EXPECT_EQ(line.find("1.4"), std::string::npos) << line;
}

// A drive whose device the system refuses to open (its node is not readable) chosen on the disk list: the
// message says so. While it is open, another disk is plugged in, and then one more: the message is not
// said again for each new list (the list chose the refused disk again and freed it under the message),
// nothing is chosen afterwards, and the new disks are listed once it has closed.
class TRefusedNode : public kvplatform::TDeviceOps {
public:
  explicit TRefusedNode(std::string node) : Node(std::move(node)) {}
  int Open(const std::string& path, int flags) override {
    if (path != Node) return TDeviceOps::Open(path, flags);
    errno = EACCES;
    return -1;
  }
  std::string Node;
};

TEST_F(ToldRightWalk, ADiskThatCannotBeOpenedIsSaidOnceWhileDisksCome) {
  TFakeDevices devices;
  devices.DiskWithPartitions("sdb", 8, 16, 1);
  TRefusedNode ops((devices.Root / "dev" / "sdb").string());
  kvplatform::SetDeviceOps(&ops);
  const auto restore = qScopeGuard([] { kvplatform::SetDeviceOps(nullptr); });
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    Fake.Asked.clear();
    int told = 0;
    // What the window does while the message is open: the disks the person plugs in are seen.
    Fake.OnAsked = [&](const TFakeDialogs::TAsked&) {
      if (++told > 1) return;
      for (const char* name : {"sdc", "sdd"}) {
        const int before = LogCount("TForm1.ActionRefreshDiskTree");
        devices.DiskWithPartitions(name, 8, name[2] == 'c' ? 32 : 48, 1);
        DeviceEvent("add", name);
        WaitFor([&] { return LogCount("TForm1.ActionRefreshDiskTree") > before; }, 20000);
        Settle(200);
      }
    };
    const int listsBefore = LogCount("TForm1.refreshdiskTreeSelVol");
    ClickRow(W().SelectVolumeTreeListView, RowWithText(W().SelectVolumeTreeListView, "/dev/sdb"));
    Fake.OnAsked = nullptr;
    ASSERT_EQ(told, 1) << "said again for each new list: " << Fake.Asked.back().Text;
    EXPECT_NE(Fake.Asked.front().Text.find(ReasonShown(std::strerror(EACCES))), std::string::npos) << Fake.Asked.front().Text;
    ASSERT_TRUE(WaitFor([&] { return LogCount("TForm1.refreshdiskTreeSelVol") > listsBefore; }, 20000))
        << "the disks that came are not listed once the message closed";
    ASSERT_TRUE(WaitFor([&] { return CanGoBack(); }, 30000));
    EXPECT_EQ(Fake.Asked.size(), 1u) << Fake.Asked.back().Text;
    EXPECT_EQ(W().fSelectedDisk, nullptr);
    EXPECT_FALSE(CanContinue());
    EXPECT_TRUE(RowWithText(W().SelectVolumeTreeListView, "/dev/sdd").isValid());
  });
  EXPECT_EQ(Exit, 0);
}

}  // namespace toldright_test
