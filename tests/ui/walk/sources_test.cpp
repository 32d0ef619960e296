// ctest-labels: ui-walk
// What a user loads and picks on the volume page, and what the results page says of it: a VMDK copy
// of a volume shows that volume's files, the load dialog offers the kinds read, an ISO under another
// media kind is told where it is listed, a whole disk's hint says which scenarios take the whole of
// it, and a scan that finds nothing says so and names the step not taken yet.
#include <QStandardItemModel>

#include "engine/recoveryutils.h"
#include "storage/diskmanager.h"
#include "tests/ui/walk/walkdriver.h"

namespace sources_test {
using namespace walk;

class SourcesWalk : public WalkTest {};

TEST_F(SourcesWalk, AVmdkCopyOfAVolumeShowsItsFiles) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  if (!HaveTool("qemu-img")) GTEST_SKIP() << "qemu-img missing";
  const std::string vmdk = Images / "walk-fat32.vmdk";
  ASSERT_TRUE(walk::Run({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", fat.Path, vmdk}));
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(LoadImage(vmdk));
    ASSERT_FALSE(Fake.OpenFilters.empty());
    const std::string filter = Fake.OpenFilters.back();
    for (const char* kind : {"*.img", "*.dd", "*.raw", "*.iso", "*.vmdk", "(*)"})
      EXPECT_NE(filter.find(kind), std::string::npos) << "the load dialog does not offer " << kind << ": " << filter;
    ASSERT_TRUE(PickDisk(vmdk));
    // The disk is the volume's size, not the file's.
    ASSERT_NE(W().fSelectedDisk, nullptr);
    EXPECT_EQ(W().fSelectedDisk->GetSize(), static_cast<int64_t>(std::filesystem::file_size(fat.Path)));
    ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
    EXPECT_TRUE(OpenFolderListing("Readme for the family.txt")) << "the VMDK's volume shows: "
                                                              << GridNames().join(", ").toStdString();
  });
  EXPECT_EQ(Exit, 0);
}

// A VMDK the reader does not read (stream-optimised): loading it tells why, once, in the reader's
// words, not only that it cannot be opened, and it is not listed as a disk of 0 bytes.
TEST_F(SourcesWalk, AVmdkTheReaderRefusesIsToldWithTheReason) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  if (!HaveTool("qemu-img")) GTEST_SKIP() << "qemu-img missing";
  const std::string vmdk = Images / "walk-stream.vmdk";
  ASSERT_TRUE(walk::Run({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", "-o", "subformat=streamOptimized", fat.Path, vmdk}));
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    Fake.Asked.clear();
    LoadImage(vmdk);
    EXPECT_FALSE(RowWithText(W().SelectVolumeTreeListView, "walk-stream.vmdk").isValid()) << "the refused VMDK is listed";
    ASSERT_EQ(Fake.Asked.size(), 1u) << "the refused VMDK was not told, or told more than once";
    for (const auto& asked : Fake.Asked) {
      SCOPED_TRACE(asked.Text);
      EXPECT_EQ(asked.CaptionKey, "gui_Error");
      EXPECT_NE(asked.Text.find("walk-stream.vmdk"), std::string::npos) << "the message does not name the file";
      EXPECT_NE(asked.Text.find("createType not supported: streamOptimized"), std::string::npos) << "no reason given";
    }
    EXPECT_EQ(W().fSelectedDisk, nullptr);
  });
  EXPECT_EQ(Exit, 0);
}

// A VMDK whose extent file was not copied along (its descriptor alone, of a disk of 35 MB): loading it
// says which file is missing, once, and lists nothing; no disk of its full size that reads as zeros.
TEST_F(SourcesWalk, AVmdkWithoutItsExtentIsToldWhichFileIsMissing) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  if (!HaveTool("qemu-img")) GTEST_SKIP() << "qemu-img missing";
  const std::string vmdk = Images / "walk-flat.vmdk";
  ASSERT_TRUE(walk::Run({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", "-o", "subformat=monolithicFlat", fat.Path, vmdk}));
  const std::string extent = Images / "walk-flat-flat.vmdk";
  ASSERT_TRUE(std::filesystem::remove(extent));
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    const int rows = W().fSourceTreeModel->rowCount();
    Fake.Asked.clear();
    LoadImage(vmdk);
    EXPECT_FALSE(RowWithText(W().SelectVolumeTreeListView, "walk-flat.vmdk").isValid()) << "the VMDK is listed";
    EXPECT_EQ(W().fSourceTreeModel->rowCount(), rows);
    ASSERT_EQ(Fake.Asked.size(), 1u) << "the missing extent was not told, or told more than once";
    const auto& asked = Fake.Asked[0];
    EXPECT_EQ(asked.CaptionKey, "gui_Error");
    EXPECT_EQ(asked.Text, TrFmt("other_cannotopendisk_why", vmdk, TrFmt("other_vmdkextentmissing", extent)));
    EXPECT_NE(asked.Text.find("walk-flat-flat.vmdk is missing"), std::string::npos) << asked.Text;
    EXPECT_EQ(W().fSelectedDisk, nullptr);
  });
  EXPECT_EQ(Exit, 0);
}

// VMDK descriptors as qemu-img writes them for flat disks: a few hundred bytes of text beside the
// extent files. Loaded, each is the disk it describes, of the volume's size, and Browse lists its files;
// an error names the file that is missing, the descriptor's extent as much as a child's parent.
TEST_F(SourcesWalk, AShortVmdkDescriptorIsTheDiskItDescribes) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  if (!HaveTool("qemu-img")) GTEST_SKIP() << "qemu-img missing";
  // Made empty by qemu-img create (whose descriptors are the short ones), the volume's bytes then written
  // into the extent file, which is a raw copy of the disk.
  std::vector<std::string> flat;
  const std::string size = std::to_string(std::filesystem::file_size(fat.Path));
  for (const auto& [subformat, extent] : {std::pair<std::string, std::string>{"monolithicFlat", "-flat.vmdk"},
                                          {"twoGbMaxExtentFlat", "-f001.vmdk"}}) {
    const std::string vmdk = Images / ("walk-" + subformat + ".vmdk");
    ASSERT_TRUE(walk::Run({"qemu-img", "create", "-q", "-f", "vmdk", "-o", "subformat=" + subformat, vmdk, size}));
    ASSERT_LT(std::filesystem::file_size(vmdk), 512u) << subformat << ": the descriptor is no short one";
    std::filesystem::copy_file(fat.Path, Images / ("walk-" + subformat + extent), std::filesystem::copy_options::overwrite_existing);
    flat.push_back(vmdk);
  }
  // A child whose parent descriptor was not copied along.
  const std::string parent = Images / "walk-parent.vmdk";
  const std::string child = Images / "walk-child.vmdk";
  ASSERT_TRUE(walk::Run({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", "-o", "subformat=monolithicFlat", fat.Path, parent}));
  ASSERT_TRUE(walk::Run({"qemu-img", "create", "-f", "vmdk", "-b", parent, "-F", "vmdk", child}));
  ASSERT_TRUE(std::filesystem::remove(parent));
  auto childIsRefused = [&](const char* missing) {
    Fake.Asked.clear();
    LoadImage(child);
    EXPECT_FALSE(RowWithText(W().SelectVolumeTreeListView, "walk-child.vmdk").isValid()) << "the child is listed";
    ASSERT_EQ(Fake.Asked.size(), 1u) << "the missing parent was not told, or told more than once";
    EXPECT_EQ(Fake.Asked[0].Text, TrFmt("other_cannotopendisk_why", child, TrFmt("other_vmdkparentmissing", parent)));
    EXPECT_NE(Fake.Asked[0].Text.find(missing), std::string::npos) << Fake.Asked[0].Text;
  };
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    for (const std::string& vmdk : flat) {
      SCOPED_TRACE(vmdk);
      Fake.Asked.clear();
      ASSERT_TRUE(LoadImage(vmdk));
      ASSERT_TRUE(Fake.Asked.empty()) << Fake.Asked[0].Text;
      ASSERT_TRUE(PickDisk(vmdk));
      ASSERT_NE(W().fSelectedDisk, nullptr);
      EXPECT_EQ(W().fSelectedDisk->GetSize(), static_cast<int64_t>(std::filesystem::file_size(fat.Path)));
      ASSERT_TRUE(Continue());
      ASSERT_TRUE(Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanBrowse)));
      ASSERT_TRUE(Continue());
      ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
      EXPECT_TRUE(OpenFolderListing("Readme for the family.txt")) << GridNames().join(", ").toStdString();
      while (ContentPage() != W().TabSheetWizardSelectVolume) ASSERT_TRUE(Back());
    }
    childIsRefused("is missing");
  });
  EXPECT_EQ(Exit, 0);
  // The same in German, the language asked for again at the start.
  const char* args[] = {"korvesta", "-chooselang"};
  SetCmdLineArgs(2, args);
  RunProgram(
      [&] {
        ASSERT_TRUE(ToVolumePage());
        childIsRefused("fehlt");
      },
      "de");
  SetCmdLineArgs(0, nullptr);
  EXPECT_EQ(Exit, 0);
}

// A file shorter than one block holds no disk: loading it says so, with its size, and lists nothing.
TEST_F(SourcesWalk, AFileShorterThanABlockIsNoImage) {
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    const int rows = W().fSourceTreeModel->rowCount();
    for (size_t size : {size_t{1}, size_t{511}}) {
      SCOPED_TRACE(size);
      const std::string name = "walk-tiny" + std::to_string(size) + ".img";
      const std::string path = Images.WriteFile(name, std::string(size, 'x'));
      Fake.Asked.clear();
      LoadImage(path);
      ASSERT_EQ(Fake.Asked.size(), 1u) << "the tiny file was taken silently";
      EXPECT_EQ(Fake.Asked[0].Kind, TMsgDlgType::Error);
      // One byte is told in the singular.
      EXPECT_EQ(Fake.Asked[0].Text, size == 1 ? TrFmt("other_imagetooshort_one", path)
                                              : TrFmt("other_imagetooshort", path, std::to_string(size)));
      EXPECT_FALSE(RowWithText(W().SelectVolumeTreeListView, QString::fromStdString(name)).isValid());
      EXPECT_EQ(W().fSourceTreeModel->rowCount(), rows);
    }
  });
  EXPECT_EQ(Exit, 0);
}

TEST_F(SourcesWalk, AnIsoUnderTheHardDriveKindIsToldWhereItIsListed) {
  if (!HaveTool("xorriso")) GTEST_SKIP() << "xorriso missing";
  const std::string src = Images / "isosrc";
  std::filesystem::create_directories(src);
  std::ofstream(src + "/Holiday notes.txt") << Pattern(3000, 5);
  const std::string iso = Images / "walk-disc.iso";
  ASSERT_TRUE(walk::Run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", iso, src}));
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage(0));
    Fake.Asked.clear();
    ASSERT_TRUE(LoadImage(iso));
    const std::string optical = W().ChooseMediaType->GetItem(2)->Caption;
    ASSERT_EQ(Fake.Asked.size(), 1u) << "the image did not appear and nothing was told";
    EXPECT_NE(Fake.Asked[0].Text.find(optical), std::string::npos) << Fake.Asked[0].Text;
    EXPECT_NE(Fake.Asked[0].Text.find("walk-disc.iso"), std::string::npos) << Fake.Asked[0].Text;
    // The kind named lists it.
    ASSERT_TRUE(Back());
    ASSERT_TRUE(ToVolumePage(2));
    EXPECT_TRUE(PickDisk(iso));
  });
  EXPECT_EQ(Exit, 0);
}

// A GPT disk with a FAT32 volume: picked whole, the page says that deleted files are searched in one
// volume, and which scenarios take the whole disk.
TEST_F(SourcesWalk, AWholeDiskSaysWhichScenariosSearchAllOfIt) {
  for (const char* tool : {"sgdisk", "mkfs.fat"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  const std::string part = Images / "part.img";
  ASSERT_TRUE(walk::Run({"mkfs.fat", "-F", "32", "-n", "PARTED", "-C", part, "36000"}));
  std::string disk(1 << 20, '\0');
  disk += ReadWholeFile(part);
  disk += std::string(1 << 20, '\0');
  const std::string path = Images.WriteFile("walk-gpt.img", disk);
  const int64_t last = 2048 + static_cast<int64_t>(std::filesystem::file_size(part)) / 512 - 1;
  ASSERT_TRUE(walk::Run({"sgdisk", "-n", "1:2048:" + std::to_string(last), "-t", "1:0700", path}));
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(path));
    ASSERT_TRUE(W().fSelectedDisk && W().fSelectedDisk->GetIsPhysical()) << "the image is not taken as a whole disk";
    const std::string hint = W().LabelWizardSelectVolumeImportant->text().toStdString();
    for (const char* scenario : {"op_formatted", "op_volumes", "op_deleted"})
      EXPECT_NE(hint.find(Tr(scenario)), std::string::npos) << "the hint does not name \"" << Tr(scenario) << "\": " << hint;
  });
  EXPECT_EQ(Exit, 0);
}

// A disk of zeros: every scan finds nothing, and the results page says so and names the step not
// taken yet, never the one just taken: after a browse or a deleted-files scan the scenario that searches
// for the remains of file systems; after it without the search by content, that search; after it with
// that search, the lost-volume scenario or another disk; after a cancel, that the scan was cancelled.
TEST_F(SourcesWalk, AScanThatFindsNothingNamesTheStepNotTaken) {
  const std::string blank = MakeSparseImage(Images, 8 << 20);
  ASSERT_FALSE(blank.empty());
  struct TCase {
    const char* What;
    TScanType Scenario;
    bool Raw;
    bool Cancel;
    std::string Said;
  };
  const std::vector<TCase> cases = {
      {"browse", TScanType::scanBrowse, false, false, TrFmt("wiz_nothingfound", Tr("op_formatted"))},
      {"deleted files", TScanType::scanDeletedFiles, false, false, TrFmt("wiz_nothingfound", Tr("op_formatted"))},
      {"formatted volume", TScanType::scanLostFiles, false, false, TrFmt("wiz_nothingfound_raw", Tr("wiz_scenario_enableraw"))},
      {"formatted volume with RAW", TScanType::scanLostFiles, true, false, TrFmt("wiz_nothingfound_elsewhere", Tr("op_volumes"))},
      {"formatted volume with RAW, cancelled", TScanType::scanLostFiles, true, true, Tr("wiz_nothingfound_cancelled")},
  };
  TSteppingProgressClock clock;
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    THeldImage disk = LoadHeldImage(blank);
    ASSERT_TRUE(PickDisk(blank));
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.What);
      if (ContentPage() == W().TabSheetWizardRecover) {
        ASSERT_TRUE(Back());
        while (ContentPage() != W().TabSheetWizardSelectVolume && CanGoBack()) ASSERT_TRUE(Back());
      }
      ASSERT_TRUE(Continue());
      ASSERT_EQ(ContentPage(), W().TabSheetWizardScenario);
      ASSERT_TRUE(Choose(W().ChooserScenario, static_cast<int32_t>(c.Scenario)));
      if (c.Scenario == TScanType::scanLostFiles) {
        if (!W().CheckBoxScenarioRAW->isVisible()) W().ImageScenarioDetailsClick();
        if (W().CheckBoxScenarioRAW->isChecked() != c.Raw)
          QTest::mouseClick(W().CheckBoxScenarioRAW, Qt::LeftButton, {}, QPoint(8, W().CheckBoxScenarioRAW->height() / 2));
        ASSERT_EQ(W().CheckBoxScenarioRAW->isChecked(), c.Raw);
      }
      // Cancelled while the scan stands at the disk, so that it can never end first.
      TWindowWatch cancel([&](QWidget* w) { return c.Cancel && w == ProgressForm && disk->Holding(); },
                          [&](QWidget*) {
                            QTest::mouseClick(ProgressForm->BitBtnCancel, Qt::LeftButton);
                            disk->LetGo();
                          });
      if (c.Cancel) disk->Hold();
      Fake.Answers = {mrYes};  // the rescan question, from the second scan on
      // Browse has no check page: Continue until the results.
      for (int step = 0; step < 3 && ContentPage() != W().TabSheetWizardRecover; ++step) ASSERT_TRUE(Continue());
      ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
      EXPECT_EQ(cancel.Fired, c.Cancel);
      EXPECT_EQ(W().LabelWizardHeaderText->text().toStdString(), c.Said);
    }
  });
  EXPECT_EQ(Exit, 0);
}

}  // namespace sources_test
