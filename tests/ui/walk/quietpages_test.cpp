// ctest-labels: ui-walk
// Pages that said nothing, or the wrong thing, to a person new to the program: the Wipe page of a volume
// the system has not mounted says why it lists nothing; a scan that found nothing leaves Save greyed, asks
// nothing before the next scan, and its words are gone while the next one runs; an ext2 volume's search for
// deleted files that finds nothing says why; a volume's wipe is named as one and its report says where the
// volume lies; an image's end says where it is and its checksum; a deleted-files scan says how many of the
// files found are deleted and their thumbnails carry the table's mark; the pages that work on a disk go
// back to the list once the disk is pulled out; the files of a RAID set are not offered for a wipe; a
// German size of bytes has no fraction.
#include <QIcon>
#include <QPlainTextEdit>
#include <QStatusBar>

#include "core/utils.h"
#include "engine/recovery.h"
#include "engine/params.h"
#include "storage/raiddisk.h"
#include "tests/support/fakedevices.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/dialogs/raidform.h"
#include "ui/dialogs/wipereportform.h"
#include "ui/views/disklistname.h"
#include "ui/views/thumbbrowser.h"

namespace quietpages_test {
using namespace walk;

std::string HeaderText(TWalkDriver& d) { return d.W().LabelWizardHeaderText->text().toStdString(); }

// A FAT image made by mkfs.fat (FAT16, or FAT32 as a card's) with the files given, none deleted.
TMadeImage MakeSmallFat(const TTempDir& dir, const std::string& name, const std::vector<std::pair<std::string, size_t>>& files,
                        const char* label = "SMALL", bool fat32 = false) {
  TMadeImage image;
  for (const char* tool : {"mkfs.fat", "mcopy"})
    if (!HaveTool(tool)) image.Why = std::string("tool missing: ") + tool;
  if (!image) return image;
  image.Path = dir / name;
  if (!Run({"mkfs.fat", "-F", fat32 ? "32" : "16", "-s", "1", "-n", label, "-C", image.Path, fat32 ? "36000" : "8192"}))
    image.Why = "mkfs.fat failed";
  uint32_t seed = 70;
  for (const auto& [file, size] : files) {
    const std::string bytes = Pattern(size, seed++);
    if (!Run({"mcopy", "-i", image.Path, dir.WriteFile("src-" + file, bytes), "::/" + file})) image.Why = "mcopy failed";
    image.Files[file] = Sha256Hex(bytes);
  }
  return image;
}

class QuietPagesWalk : public WalkTest, public ::testing::WithParamInterface<const char*> {};

// The Wipe scenario on a card's volume: not mounted by the system, its page says why it lists nothing and
// what to do (it showed an empty list without a word); mounted, it lists the files under its usual words.
TEST_P(QuietPagesWalk, TheWipePageOfAVolumeTheSystemHasNotMountedSaysWhyItIsEmpty) {
  const TMadeImage fat = MakeSmallFat(Images, "wipe-card.img", {{"note.txt", 3000}}, "WIPEME", true);
  if (!fat) GTEST_SKIP() << fat.Why;
  const std::string bytes = ReadWholeFile(fat.Path);
  for (const bool mounted : {false, true}) {
    SCOPED_TRACE(mounted ? "mounted by the system" : "not mounted");
    TFakeDevices devices;
    devices.Drive("sdk", static_cast<int64_t>(bytes.size() / 512), 160, "Wipe Card");
    devices.Fill("sdk", bytes);
    if (mounted) {
      const std::string folder = devices.MountOn("WIPEME", 8, 160);
      std::ofstream(folder + "/note.txt", std::ios::binary) << Pattern(3000, 70);
      devices.Write("proc/self/mountinfo", "36 25 8:160 / " + folder + " rw,relatime shared:1 - vfat /dev/sdk rw\n");
    }
    RunProgram([&] {
      ASSERT_EQ(Language->Locale, GetParam());
      ASSERT_TRUE(ToVolumePage());
      QTreeView* tree = W().SelectVolumeTreeListView;
      const QModelIndex drive = RowWithText(tree, "KVTEST Wipe Card");
      ASSERT_TRUE(drive.isValid());
      ASSERT_EQ(tree->model()->rowCount(drive), 1) << "no volume under the drive";
      ClickRow(tree, tree->model()->index(0, 0, drive));
      ASSERT_TRUE(Continue());
      ASSERT_TRUE(Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanWipe)));
      ASSERT_TRUE(Continue());
      if (ContentPage() == W().TabSheetWizardCheck) ASSERT_TRUE(Continue());
      ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
      EXPECT_EQ(HeaderTitle(), Tr("wiz_wipe"));
      if (mounted) {
        EXPECT_EQ(HeaderText(*this), Tr("wiz_wipe_hint"));
        EXPECT_TRUE(WaitFor([&] { return OpenFolderListing("note.txt"); })) << GridNames().join(", ").toStdString();
      } else {
        EXPECT_EQ(HeaderText(*this), TrFmt("wiz_wipe_notmounted", DiskListName(W().fSelectedDisk), Tr("op_deleted")));
      }
    }, GetParam());
    EXPECT_EQ(Exit, 0);
  }
}

// A volume's wipe from the tools page (a card's partition): the tool, its hint, its question, its progress
// and its end name a volume, not a disk, and the end names which one; its report says which sectors of
// which disk were overwritten. The partition is all zeros after it.
TEST_P(QuietPagesWalk, AVolumesWipeIsNamedAsOneAndItsReportSaysWhereItLies) {
  TFakeDevices devices;
  devices.Drive("sdp", 8192, 224, "Card Reader");
  devices.Partition("sdp", "sdp1", 1, 2048, 4096, 8, 225);
  devices.Fill("sdp1", Pattern(4096 * 512, 5));
  const std::string disk = ReadWholeFile((devices.Root / "dev/sdp").string());
  std::string report;
  RunProgram([&] {
    ASSERT_EQ(Language->Locale, GetParam());
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(ClickDiskRow("sdp1"));
    ASSERT_NE(W().fSelectedDisk, nullptr);
    ASSERT_FALSE(W().fSelectedDisk->GetIsPhysical());
    const std::string place = DiskPlaceName(W().fSelectedDisk);
    ASSERT_TRUE(ToToolsPage());
    TChooserItem* wipe = DiskTool(4);
    if (!wipe) GTEST_SKIP() << "the settings do not offer the wipe";
    EXPECT_EQ(wipe->Caption, Tr("op_diskTools_WipeVolume"));
    ASSERT_TRUE(Choose(W().ChooserDiskTools, 4));
    EXPECT_NE(W().LabelWizardDiskTools->text().toStdString().find(Tr("op_disktools_wipevolume_hint")), std::string::npos)
        << W().LabelWizardDiskTools->text().toStdString();
    EXPECT_EQ(W().Action("ActionWipeDisk")->text().remove('&').toStdString(), Tr("action_wipevolume"));
    ASSERT_TRUE(Continue());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardCheck);
    W().fRecovery->FWipeParams->FWriteReport = true;
    TWindowWatch closeReport([](QWidget* w) { return dynamic_cast<TFormWipeReport*>(w) != nullptr; },
                             [&](QWidget* w) {
                               auto* form = static_cast<TFormWipeReport*>(w);
                               report = form->Memo1->toPlainText().toStdString();
                               QTest::mouseClick(form->ButtonClose, Qt::LeftButton);
                             });
    std::string progress;
    TWindowWatch look([](QWidget* w) { return w == ProgressForm; },
                      [&](QWidget*) { progress = ProgressForm->Label1->text().toStdString(); });
    const size_t asked = Fake.Asked.size();
    ASSERT_TRUE(ContinueTool({mrYes, mrYes, mrOk}, ""));
    ASSERT_GE(Fake.Asked.size(), asked + 3);
    const std::string question = TrFmt("other_wipevolumewarning", "@");
    EXPECT_EQ(Fake.Asked[asked].Text.rfind(question.substr(0, question.find('@')), 0), 0u) << Fake.Asked[asked].Text;
    EXPECT_EQ(Fake.Asked[asked + 2].Text, Tr("other_wipevolumeThread_finishedmsg") + "\n" + place);
    if (look.Fired) EXPECT_EQ(progress, Tr("other_wipingvolume"));
  }, GetParam());
  EXPECT_EQ(Exit, 0);
  EXPECT_EQ(ReadWholeFile((devices.Root / "dev/sdp1").string()), std::string(4096 * 512, '\0')) << "the volume was not wiped";
  EXPECT_EQ(ReadWholeFile((devices.Root / "dev/sdp").string()), disk) << "the disk beside the volume was written";
  ASSERT_FALSE(report.empty()) << "no report";
  const std::string volumeLine = Sprintf(Tr("core_wipe_volume"), "@");
  EXPECT_NE(report.find(volumeLine.substr(0, volumeLine.find('@'))), std::string::npos) << report;
  const std::string range = Tr("core_wipe_volumerange");
  EXPECT_NE(report.find(Sprintf(range, int64_t(2048), int64_t(2048 + 4096 - 1), int64_t(512), std::string("@"))
                            .substr(0, Sprintf(range, int64_t(2048), int64_t(6143), int64_t(512), std::string("@")).find('@'))),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("/dev/sdp"), std::string::npos) << report;
}

// The files of a card's table in German: a file of 300 bytes is "300 B", not "300,00B".
TEST_P(QuietPagesWalk, ASizeOfBytesHasNoFraction) {
  const TMadeImage fat = MakeSmallFat(Images, "sizes.img", {{"short.txt", 300}});
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    ASSERT_TRUE(BrowseImage(fat.Path));
    ASSERT_TRUE(OpenFolderListing("short.txt")) << GridNames().join(", ").toStdString();
    const int row = GridRow("short.txt");
    EXPECT_EQ(W().NewFileListGrid->model()->index(row, 3).data().toString().toStdString(), "300 B");
  }, GetParam());
  EXPECT_EQ(Exit, 0);
}

INSTANTIATE_TEST_SUITE_P(Languages, QuietPagesWalk, ::testing::Values("en", "de"));

class QuietResultsWalk : public WalkTest {};

// A search for deleted files that found nothing on a large empty image: Save is greyed with the reason in
// its tip; the next scan with another scenario is not asked about (nothing would be lost); while it runs,
// the page no longer says that nothing was found.
TEST_F(QuietResultsWalk, NothingFoundLeavesSaveGreyedAndTheNextScanUnaskedAndUnsaidFor) {
  const std::string sparse = MakeSparseImage(Images, int64_t(2) << 30);
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    THeldImage disk = LoadHeldImage(sparse);
    disk->LetGo();
    ASSERT_TRUE(PickDisk(sparse));
    ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
    ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
    ASSERT_TRUE(WaitFor([] { return !QApplication::activeModalWidget(); }));
    const std::string nothing = HeaderText(*this);
    ASSERT_EQ(nothing, TrFmt("wiz_nothingfound", Tr("op_formatted")));
    ClickRow(W().fFolderTree, W().SelectedFolderNode());
    Settle();
    EXPECT_FALSE(W().Action("ActionSave")->isEnabled()) << "Save offered with nothing found";
    EXPECT_EQ(W().Action("ActionSave")->toolTip().toStdString(), Tr("hint_save_nothingfound"));

    while (ContentPage() != W().TabSheetWizardScenario) ASSERT_TRUE(Back());
    ASSERT_TRUE(Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanLostFiles)));
    ASSERT_TRUE(Continue());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardCheck);
    Fake.Asked.clear();
    disk->Hold();
    const int begun = LogCount("TForm1.Progress -1");
    std::string during = "(never seen)";
    TWindowWatch look([&](QWidget* w) { return w == ProgressForm && disk->Holding(); },
                      [&](QWidget*) {
                        // The scan stands at the disk before its first report; it is let on to its first report
                        // and held at its next read after it.
                        disk->LetGo();
                        EXPECT_TRUE(WaitFor([&] { return LogCount("TForm1.Progress -1") > begun; }));
                        disk->Hold();
                        EXPECT_TRUE(WaitFor([&] { return disk->Holding(); }));
                        during = HeaderText(*this);
                        QTest::mouseClick(ProgressForm->BitBtnCancel, Qt::LeftButton);
                        disk->LetGo();
                      });
    ASSERT_TRUE(Continue());
    ASSERT_TRUE(WaitFor([&] { return look.Fired && !QApplication::activeModalWidget(); }));
    EXPECT_NE(during, nothing) << "the last scan's words stood during the new one";
    EXPECT_EQ(during, Tr("wiz_scanning_hint"));
    for (const auto& a : Fake.Asked) EXPECT_NE(a.Text, Tr("wiz_rescan")) << "asked before a scan that loses nothing";
  });
  EXPECT_EQ(Exit, 0);
}

// An ext2 volume with no deleted file left to find: the page says that Linux clears a deleted file's block
// list there, and where its contents may still be found.
TEST_F(QuietResultsWalk, AnExt2SearchForDeletedFilesThatFindsNothingSaysWhy) {
  if (!HaveTool("mke2fs")) GTEST_SKIP() << "mke2fs missing";
  const std::string src = Images / "ext-tree";
  std::filesystem::create_directories(src);
  std::ofstream(src + "/kept.txt") << Pattern(5000, 9);
  const std::string img = Images / "ext2.img";
  ASSERT_TRUE(walk::Run({"mke2fs", "-q", "-F", "-t", "ext2", "-d", src, img, "4M"}));
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(img, TScanType::scanDeletedFiles));
    ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
    ASSERT_TRUE(WaitFor([] { return !QApplication::activeModalWidget(); }));
    EXPECT_EQ(HeaderText(*this), TrFmt("wiz_nothingfound_ext", Tr("op_formatted"), Tr("wiz_scenario_enableraw")));
  });
  EXPECT_EQ(Exit, 0);
}

// Create image of a loaded card: its end names the image file and its MD5 checksum, which is the file's.
TEST_F(QuietResultsWalk, AnImagesEndSaysWhereItIsAndItsChecksum) {
  const TMadeImage fat = MakeSmallFat(Images, "card.img", {{"a.txt", 1000}});
  if (!fat) GTEST_SKIP() << fat.Why;
  const std::string image = Images / "copy-of-card.img";
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(fat.Path));
    ASSERT_TRUE(ToToolsPage());
    ASSERT_TRUE(Choose(W().ChooserDiskTools, 0));
    ASSERT_TRUE(Continue());
    const size_t asked = Fake.Asked.size();
    ASSERT_TRUE(ContinueTool({mrOk}, image));
    ASSERT_GT(Fake.Asked.size(), asked) << "nothing told";
    const std::string md5 = RunCapture({"md5sum", image}).substr(0, 32);
    EXPECT_EQ(Fake.Asked.back().Text,
              Tr("other_CreateImageThread_finishedmsg_success") + "\n" + TrFmt("other_image_wheremd5", image, md5));
  });
  EXPECT_EQ(Exit, 0);
  EXPECT_EQ(ReadWholeFile(image), ReadWholeFile(fat.Path));
}

// A deleted-files scan of the family's card lists the live files beside the deleted ones: its end says
// how many of the files found are deleted, and a deleted file's thumbnail carries the mark its table row
// has, a live one's none.
TEST_F(QuietResultsWalk, ADeletedFilesScanSaysHowManyAreDeletedAndMarksTheirThumbnails) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    Fake.Asked.clear();
    ASSERT_TRUE(ScanImage(fat.Path, TScanType::scanDeletedFiles));
    ASSERT_TRUE(WaitFor([] { return !QApplication::activeModalWidget(); }));
    ASSERT_FALSE(Fake.Asked.empty());
    const std::string end = Fake.Asked.back().Text;
    const int64_t deleted = W().fRecovery->FStatistic->TotalDeletedFilesFound;
    EXPECT_GE(deleted, 1);
    EXPECT_LT(deleted, W().fRecovery->FStatistic->TotalFilesFound);
    const std::string told = deleted == 1 ? Tr("other_scan_founddeleted_one") : TrFmt("other_scan_founddeleted", ShownCount(deleted));
    EXPECT_NE(end.find(told), std::string::npos) << end;
    // Counted by hand: the rows of the table marked deleted, folder by folder.
    int64_t rows = 0;
    std::function<void(TVolumeItem*)> count = [&](TVolumeItem* folder) {
      for (uint32_t i = 0; i < folder->getChildCount(true); ++i)
        if (TVolumeItem* c = folder->getChild(i, true)) c->isContainer() ? count(c) : void(rows += c->isDeleted());
    };
    count(W().fRecovery->FRootItem);
    EXPECT_EQ(deleted, rows);

    if (!W().fThumbBrowser) return;
    ASSERT_TRUE(OpenFolderListing("Shopping list backup.txt")) << GridNames().join(", ").toStdString();
    ASSERT_TRUE(W().fThumbBrowser->OnGetMark);
    for (int r = 0; r < W().NewFileListGrid->model()->rowCount(); ++r) {
      TVolumeItem* item = W().TableItem(r);
      ASSERT_NE(item, nullptr);
      const QPixmap mark = W().fThumbBrowser->OnGetMark(r);
      EXPECT_EQ(!mark.isNull(), item->isDeleted()) << item->getName();
      if (item->isDeleted()) {
        // The picture the table's row draws before the name.
        const int code = W().NewFileListGrid->model()->index(r, 1).data(TVolumeTableAdapter::ImageIndexRole).toInt();
        EXPECT_EQ(mark.toImage().convertToFormat(QImage::Format_ARGB32),
                  W().RecoveryItemIcon(code).pixmap(mark.size()).toImage().convertToFormat(QImage::Format_ARGB32))
            << "another mark than the table's for " << item->getName();
      }
    }
  });
  EXPECT_EQ(Exit, 0);
}

// A card pulled out while its disk tools are shown: the page goes back to the disk list and says that the
// disk chosen is gone (it stayed on the tools page until Back).
TEST_F(QuietResultsWalk, ACardPulledOutOnTheToolsPageLeadsBackToTheList) {
  TFakeDevices devices;
  devices.DiskWithPartitions("sdc", 8, 32, 1);
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(ClickDiskRow("/dev/sdc"));
    const std::string name = DiskListName(W().fSelectedDisk);
    ASSERT_TRUE(ToToolsPage());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardDiskTools);
    const int before = LogCount("TForm1.refreshdiskTreeSelVol");
    std::filesystem::remove_all(devices.Root / "sys/block/sdc");
    std::filesystem::remove(devices.Root / "dev/sdc");
    std::filesystem::remove(devices.Root / "dev/sdc1");
    DeviceEvent("remove", "sdc");
    ASSERT_TRUE(WaitFor([&] { return LogCount("TForm1.refreshdiskTreeSelVol") > before; }, 60000));
    Settle(100);
    EXPECT_EQ(ContentPage(), W().TabSheetWizardSelectVolume) << "still on " << ContentName();
    EXPECT_EQ(W().fSelectedDisk, nullptr);
    EXPECT_EQ(HeaderText(*this), TrFmt("wiz_volume_diskgone", name));
  });
  EXPECT_EQ(Exit, 0);
}

// The files of a RAID set are only read: Wipe is greyed for them with the reason in its tip, the deleted
// and the live ones alike.
TEST_F(QuietResultsWalk, TheFilesOfARaidSetAreNotOfferedForAWipe) {
  const auto [first, second] = MakeRaidMemberImages(Images);
  if (!first || !second) GTEST_SKIP() << first.Why << second.Why;
  RunProgram([&] {
    ASSERT_TRUE(ToRaidVolumePageWith(first.Path, second.Path));
    TWindowWatch raidWindow([](QWidget* w) { return dynamic_cast<TRAIDForm*>(w) != nullptr; },
                            [&](QWidget* w) {
                              auto* form = static_cast<TRAIDForm*>(w);
                              ChooseFileInList(form->FDiskCombos[0], first.Path);
                              ChooseFileInList(form->FDiskCombos[1], second.Path);
                              ButtonClick(form->ButtonOK, "RAID OK");
                            });
    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionReconstructRAID"));
    ASSERT_TRUE(WaitFor([&] { return raidWindow.Fired && !QApplication::activeModalWidget(); }));
    TRAIDDisk* raid = nullptr;
    for (int32_t i = 0; DiskManager && i < DiskManager->getDiskCount(); ++i)
      if (auto* r = dynamic_cast<TRAIDDisk*>(DiskManager->GetDisk(i))) raid = r;
    ASSERT_NE(raid, nullptr) << "the RAID set was not added";
    ASSERT_TRUE(ClickDiskRow(raid->GetName()));
    ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
    ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
    ASSERT_TRUE(WaitFor([] { return !QApplication::activeModalWidget(); }));
    ClickRow(W().NewFileListGrid, GridCell(0));
    ASSERT_TRUE(MenuClick("MenuItemEdit", "ActionSelectAll"));
    Settle();
    EXPECT_GT(W().NewFileListGrid->selectedCount(), 0);
    EXPECT_TRUE(W().Action("ActionSave")->isEnabled());
    EXPECT_FALSE(W().Action("ActionWipeItem")->isEnabled()) << "Wipe offered on a RAID set's files";
    EXPECT_EQ(W().Action("ActionWipeItem")->toolTip().toStdString(), Tr("other_wipe_readonlysource"));
  });
  EXPECT_EQ(Exit, 0);
}

}  // namespace quietpages_test
