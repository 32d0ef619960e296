// ctest-labels: ui-walk
// What a new user meets choosing the disk: an image file loaded on the first pages instead of a drive,
// as the manual says, comes chosen on the volume page and is called an image file on the check page;
// a partition that the kernel and the partition table both list shows as one partition under two names.
#include "core/config.h"
#include "core/lang.h"
#include "storage/diskmanager.h"
#include "tests/support/fakedevices.h"
#include "tests/ui/walk/walkdriver.h"

namespace diskchoice_test {
using namespace walk;

class DiskChoiceWalk : public WalkTest {
protected:
  // A small FAT volume holding one text file.
  TMadeImage NotesImage() {
    TMadeImage image;
    if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) image.Why = "tool missing: mkfs.fat or mcopy";
    if (!image) return image;
    image.Path = Images / "walk-notes.img";
    const std::string file = Images.WriteFile("notes.txt", Pattern(2000, 9));
    EXPECT_TRUE(walk::Run({"mkfs.fat", "-F", "16", "-n", "NOTES", "-C", image.Path, "16384"}) &&
                walk::Run({"mcopy", "-i", image.Path, file, "::/"}));
    return image;
  }
  // On the volume page with the image's row chosen.
  void ExpectChosen(const std::string& path) {
    const QString name = QString::fromStdString(std::filesystem::path(path).filename().string());
    EXPECT_EQ(ContentPage(), W().TabSheetWizardSelectVolume) << "the load did not lead to the volume page";
    QTreeView* tree = W().SelectVolumeTreeListView;
    const QModelIndex row = RowWithText(tree, name);
    ASSERT_TRUE(row.isValid()) << "the image is not listed";
    EXPECT_TRUE(tree->selectionModel()->isRowSelected(row.row(), row.parent())) << "the image is not chosen";
    EXPECT_TRUE(W().windowTitle().contains(name)) << W().windowTitle().toStdString();
    EXPECT_TRUE(CanContinue());
  }
  // From the volume page to the check page of a deleted-files scan.
  void ExpectImageOnTheCheckPage(const std::string& path) {
    ASSERT_TRUE(Continue());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardScenario);
    ASSERT_TRUE(Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanDeletedFiles)));
    ASSERT_TRUE(Continue());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardCheck);
    EXPECT_EQ(W().LabelWizardCheckMediaType->text().toStdString(), Tr("media_imagefile"));
    EXPECT_TRUE(W().LabelWizardCheckVolume->text().contains(QString::fromStdString(std::filesystem::path(path).filename().string())));
  }
};

// Load image in the File menu on the first page, where the program starts.
TEST_F(DiskChoiceWalk, AnImageLoadedOnTheFirstPageComesChosen) {
  const TMadeImage image = NotesImage();
  if (!image) GTEST_SKIP() << image.Why;
  RunProgram([&] {
    ASSERT_EQ(ContentPage(), W().TabSheetWizardWelcome);
    ASSERT_TRUE(LoadImage(image.Path));
    ExpectChosen(image.Path);
    ExpectImageOnTheCheckPage(image.Path);
  });
  EXPECT_EQ(Exit, 0);
}

// The tool bar's Load image on the media page, with the memory-card kind chosen.
TEST_F(DiskChoiceWalk, AnImageLoadedOnTheMediaPageComesChosen) {
  const TMadeImage image = NotesImage();
  if (!image) GTEST_SKIP() << image.Why;
  RunProgram([&] {
    ASSERT_TRUE(Continue());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardChooseMediaType);
    ASSERT_TRUE(Choose(W().ChooseMediaType, 1));
    ASSERT_TRUE(LoadImage(image.Path, true));
    ExpectChosen(image.Path);
    EXPECT_EQ(W().ChooseMediaType->Selected()->ItemID, 1) << "the media kind chosen was changed";
    // Back leads to the media page as after any volume page.
    ASSERT_TRUE(Back());
    EXPECT_EQ(ContentPage(), W().TabSheetWizardChooseMediaType);
    ASSERT_TRUE(Continue());
    ExpectChosen(image.Path);
    ExpectImageOnTheCheckPage(image.Path);
  });
  EXPECT_EQ(Exit, 0);
}

// An ISO image, which the CD / DVD kind lists, loaded on the first page with the hard-drive kind chosen:
// the kind that lists it is chosen with it.
TEST_F(DiskChoiceWalk, AnIsoLoadedOnTheFirstPageComesChosenUnderCdDvd) {
  if (!HaveTool("xorriso")) GTEST_SKIP() << "xorriso missing";
  const std::string src = Images / "isosrc";
  std::filesystem::create_directories(src);
  Images.WriteFile("isosrc/hello.txt", Pattern(1000, 3));
  const std::string iso = Images / "walk-disc.iso";
  ASSERT_TRUE(walk::Run({"xorriso", "-as", "mkisofs", "-quiet", "-o", iso, src}));
  RunProgram([&] {
    ASSERT_EQ(W().ChooseMediaType->Selected()->ItemID, 0);
    Fake.Asked.clear();
    ASSERT_TRUE(LoadImage(iso));
    ExpectChosen(iso);
    EXPECT_EQ(W().ChooseMediaType->Selected()->ItemID, 2);
    EXPECT_TRUE(Fake.Asked.empty()) << Fake.Asked[0].Text;
  });
  EXPECT_EQ(Exit, 0);
}

// The RAID kind chosen on the media page, then no set built: the check page names what was chosen by its
// own kind, a plain image as an image file and a drive as a hard drive, not as a RAID set.
class ChosenKindWalk : public DiskChoiceWalk, public ::testing::WithParamInterface<const char*> {};

TEST_P(ChosenKindWalk, WhatIsChosenUnderTheRaidKindIsNamedByItsOwnKind) {
  const TMadeImage image = NotesImage();
  if (!image) GTEST_SKIP() << image.Why;
  TFakeDevices devices;
  AddDrive(devices, "sdk", 8192, 160, "Member Disk");
  RunProgram([&] {
    ASSERT_EQ(Language->Locale, GetParam());
    Config->SetValue("raid", "enable", "1");
    ASSERT_TRUE(ToVolumePage(4));
    ASSERT_TRUE(LoadImage(image.Path));
    ExpectChosen(image.Path);
    ExpectImageOnTheCheckPage(image.Path);
    for (int i = 0; i < 2 && ContentPage() != W().TabSheetWizardSelectVolume; ++i) ASSERT_TRUE(Back());
    ASSERT_TRUE(ClickDiskRow("/dev/sdk"));
    ASSERT_TRUE(Continue());
    ASSERT_TRUE(Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanLostFiles)));
    ASSERT_TRUE(Continue());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardCheck);
    EXPECT_EQ(W().LabelWizardCheckMediaType->text().toStdString(), Tr("media_harddrive"));
    EXPECT_TRUE(W().LabelWizardCheckVolume->text().contains("/dev/sdk")) << W().LabelWizardCheckVolume->text().toStdString();
  }, GetParam());
  EXPECT_EQ(Exit, 0);
}
INSTANTIATE_TEST_SUITE_P(Languages, ChosenKindWalk, ::testing::Values("en", "de"));

// A drive whose one partition the kernel lists (sdb1) and the partition table lists (Part00): both rows
// name the other, and are of the same size.
TEST_F(DiskChoiceWalk, APartitionListedTwiceShowsAsOne) {
  TFakeDevices devices;
  devices.Disk("sdb", 8192, 8, 16);
  devices.Partition("sdb", "sdb1", 1, 2048, 2048, 8, 17);
  std::string mbr(512, '\0');
  const uint8_t entry[16] = {0, 0, 0, 0, 0x83, 0, 0, 0, 0x00, 0x08, 0, 0, 0x00, 0x08, 0, 0};  // Linux, 2048 at 2048
  mbr.replace(446, 16, reinterpret_cast<const char*>(entry), 16);
  mbr[510] = '\x55';
  mbr[511] = '\xAA';
  {
    std::fstream node(devices.Root / "dev/sdb", std::ios::in | std::ios::out | std::ios::binary);
    node.write(mbr.data(), 512);
  }
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    QTreeView* tree = W().SelectVolumeTreeListView;
    const QModelIndex drive = RowWithText(tree, "/dev/sdb");
    ASSERT_TRUE(drive.isValid());
    QAbstractItemModel* m = tree->model();
    std::map<std::string, std::string> sizes;
    for (int r = 0; r < m->rowCount(drive); ++r)
      sizes[m->index(r, 0, drive).data().toString().toStdString()] = m->index(r, 2, drive).data().toString().toStdString();
    const std::string table = "Part00 (Linux_Data) = sdb1", kernel = "sdb1 = Part00 (Linux_Data)";
    ASSERT_TRUE(sizes.count(table) && sizes.count(kernel)) << "the rows do not name each other";
    EXPECT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[table], sizes[kernel]);
    ClickRow(tree, RowWithText(tree, QString::fromStdString(kernel)));
    EXPECT_TRUE(W().windowTitle().contains(QString::fromStdString(" \u2014 " + kernel))) << W().windowTitle().toStdString();
  });
  EXPECT_EQ(Exit, 0);
}

}  // namespace diskchoice_test
