// ctest-labels: ui-walk
// Devices whose whole space is one file system, with no partition table (a stick formatted by mkfs on
// the whole device, as some cameras leave it; an ISO image attached as a loop device): the volume is
// listed under its disk and offers Browse as a partition does. And the media kinds that find no device
// say so, and where else it may be found.
#include <QStandardItemModel>

#include "tests/support/fakedevices.h"
#include "tests/ui/walk/walkdriver.h"

namespace wholedevice_test {
using namespace walk;

class WholeDeviceWalk : public WalkTest {};

// ext4 made by mke2fs from a folder, holding one file.
TMadeImage MakeExt4Image(const TTempDir& dir) {
  TMadeImage image;
  if (!HaveTool("mke2fs")) image.Why = "tool missing: mke2fs";
  if (!image) return image;
  const std::string src = dir / "ext4src";
  std::filesystem::create_directories(src);
  std::ofstream(src + "/Camera notes.txt") << Pattern(6000, 41);
  image.Path = dir / "walk-ext4.img";
  if (!Run({"mke2fs", "-q", "-F", "-t", "ext4", "-d", src, image.Path, "8M"})) image.Why = "mke2fs failed";
  return image;
}

// ISO 9660 made by xorriso from a folder, holding one file.
TMadeImage MakeIsoImage(const TTempDir& dir) {
  TMadeImage image;
  if (!HaveTool("xorriso")) image.Why = "tool missing: xorriso";
  if (!image) return image;
  const std::string src = dir / "isosrc";
  std::filesystem::create_directories(src);
  std::ofstream(src + "/Holiday notes.txt") << Pattern(3000, 5);
  image.Path = dir / "walk-disc.iso";
  if (!Run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", image.Path, src})) image.Why = "xorriso failed";
  return image;
}

// FAT32 made by mformat over a whole stick, holding one file: mformat's boot sector carries a partition
// entry that names the volume itself, from its own sector on and whole cylinders long (past the stick's end).
TMadeImage MakeMformatImage(const TTempDir& dir) {
  TMadeImage image;
  for (const char* tool : {"mformat", "mcopy"})
    if (!HaveTool(tool)) image.Why = std::string("tool missing: ") + tool;
  if (!image) return image;
  image.Path = dir / "walk-mformat.img";
  { std::ofstream(image.Path, std::ios::binary | std::ios::trunc); }
  const std::string file = dir.WriteFile("Trip plan.txt", Pattern(5000, 43));
  if (truncate(image.Path.c_str(), 64 << 20) != 0 || !Run({"mformat", "-F", "-v", "TRIPS", "-i", image.Path, "::"}) ||
      !Run({"mcopy", "-i", image.Path, file, "::/Trip plan.txt"}))
    image.Why = "mformat or mcopy failed";
  return image;
}

// The bytes of the image as the whole of a device of the fake tree.
void AsDevice(TFakeDevices& devices, const std::string& name, int major, int minor, const std::string& path) {
  const std::string bytes = ReadWholeFile(path);
  devices.Disk(name, static_cast<int64_t>((bytes.size() + 511) / 512), major, minor);
  devices.Fill(name, bytes);
}

TEST_F(WholeDeviceWalk, AVolumeFillingItsDeviceIsListedUnderItWithBrowse) {
  TFakeDevices devices;
  const TMadeImage fat = MakeFat32Image(Images);
  const TMadeImage ext4 = MakeExt4Image(Images);
  const TMadeImage iso = MakeIsoImage(Images);
  const TMadeImage mformat = MakeMformatImage(Images);
  for (const TMadeImage* made : {&fat, &ext4, &iso, &mformat})
    if (!*made) GTEST_SKIP() << made->Why;
  AsDevice(devices, "sdb", 8, 16, fat.Path);
  AsDevice(devices, "sdc", 8, 32, ext4.Path);
  AsDevice(devices, "loop0", 7, 0, iso.Path);
  AsDevice(devices, "sdd", 8, 48, mformat.Path);
  // The ext4 stick is mounted by the system, as a desktop mounts a stick plugged in; its files are reached
  // through the system (this program's reader reads ext2 and ext3).
  const std::string mounted = devices.MountOn("stick", 8, 32);
  std::ofstream(mounted + "/Camera notes.txt") << Pattern(6000, 41);
  const std::string trips = devices.MountOn("trips", 8, 48);
  std::ofstream(trips + "/Trip plan.txt") << Pattern(5000, 43);
  devices.Write("proc/self/mountinfo", "36 25 8:32 / " + mounted + " rw,relatime shared:1 - ext4 /dev/sdc rw\n" +
                                           "37 25 8:48 / " + trips + " rw,relatime shared:2 - vfat /dev/sdd rw\n");
  struct TCase {
    const char* Device;
    const char* File;
    TScanType Listing;  // the scenario that lists the volume's files
    bool Wipe;          // asked for where the volume's files can be wiped; not on a disc's read-only volume
    const char* Label;  // the volume's row begins with it, where it has one
  };
  const TCase cases[] = {{"/dev/sdb", "Readme for the family.txt", TScanType::scanBrowse, true, ""},
                         {"/dev/sdc", "Camera notes.txt", TScanType::scanWipe, true, ""},
                         {"/dev/loop0", "Holiday notes.txt", TScanType::scanBrowse, false, ""},
                         {"/dev/sdd", "Trip plan.txt", TScanType::scanWipe, true, "TRIPS"}};
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Device);
      QTreeView* tree = W().SelectVolumeTreeListView;
      const QModelIndex drive = RowWithText(tree, c.Device);
      ASSERT_TRUE(drive.isValid()) << "the device is not listed";
      ASSERT_EQ(tree->model()->rowCount(drive), 1) << "no volume under the device";
      const QModelIndex volume = tree->model()->index(0, 0, drive);
      EXPECT_TRUE(volume.data().toString().startsWith(c.Label)) << volume.data().toString().toStdString();
      // The volume fills its device: it is shown as large as the device, never larger.
      const int sizeColumn = 2;
      EXPECT_EQ(volume.siblingAtColumn(sizeColumn).data().toString(), drive.siblingAtColumn(sizeColumn).data().toString());
      ClickRow(tree, volume);
      ASSERT_NE(W().fSelectedDisk, nullptr);
      EXPECT_FALSE(W().fSelectedDisk->GetIsPhysical());
      ASSERT_TRUE(Continue());
      ASSERT_EQ(ContentPage(), W().TabSheetWizardScenario);
      std::set<int32_t> offered;
      for (int i = 0; i < W().ChooserScenario->Count(); ++i) offered.insert(W().ChooserScenario->GetItem(i)->ItemID);
      EXPECT_TRUE(offered.count(static_cast<int32_t>(TScanType::scanBrowse))) << "no Browse";
      if (c.Wipe) EXPECT_TRUE(offered.count(static_cast<int32_t>(TScanType::scanWipe))) << "no Wipe";
      ASSERT_TRUE(Choose(W().ChooserScenario, static_cast<int32_t>(c.Listing)));
      ASSERT_TRUE(Continue());
      ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
      EXPECT_TRUE(WaitFor([&] { return OpenFolderListing(c.File); })) << GridNames().join(", ").toStdString();
      while (ContentPage() != W().TabSheetWizardSelectVolume) ASSERT_TRUE(Back());
    }
  });
  EXPECT_EQ(Exit, 0);
}

// No card and no disc anywhere: the page of each kind says so, and where else it may be, in English and
// in German.
TEST_F(WholeDeviceWalk, AMediaKindWithoutADeviceSaysWhereElseToLook) {
  TFakeDevices devices;
  devices.DiskWithPartitions("sdb", 8, 16, 1);  // a fixed disk: listed under Hard drive only
  const char* args[] = {"korvesta", "-chooselang"};
  SetCmdLineArgs(2, args);
  for (const std::string locale : {"en", "de"}) {
    SCOPED_TRACE(locale);
    RunProgram(
        [&] {
          for (const int32_t media : {1, 2}) {
            SCOPED_TRACE(media);
            ASSERT_TRUE(ToVolumePage(media));
            EXPECT_EQ(W().fSourceTreeModel->rowCount(), 0);
            const std::string text = W().LabelWizardHeaderText->text().toStdString();
            const std::string told =
                TrFmt(media == 1 ? "wiz_volume_nocard" : "wiz_volume_nodisc", Tr("media_harddrive"), Tr("action_loadimage"));
            EXPECT_NE(text.find(told), std::string::npos) << text;
            EXPECT_NE(text.find(locale == "de" ? "Festplatte" : "Hard drive"), std::string::npos) << text;
            ASSERT_TRUE(Back());
          }
          // The hard drive's list has its disk and no such text.
          ASSERT_TRUE(ToVolumePage(0));
          EXPECT_GT(W().fSourceTreeModel->rowCount(), 0);
          EXPECT_EQ(W().LabelWizardHeaderText->text().toStdString().find(Tr("action_loadimage")), std::string::npos);
        },
        locale);
    EXPECT_EQ(Exit, 0);
  }
  SetCmdLineArgs(0, nullptr);
}

// ext2 made by mke2fs from a folder (with the label, where one is given), then one of its two files
// removed by debugfs: its inode keeps its blocks, so the deleted-files scan lists it.
TMadeImage MakeExt2ImageWithDeletedFile(const TTempDir& dir, const std::string& name, const std::string& label) {
  TMadeImage image;
  if (!HaveTool("mke2fs") || !HaveTool("debugfs")) image.Why = "tool missing: mke2fs or debugfs";
  if (!image) return image;
  const std::string src = dir / ("src-" + name);
  std::filesystem::create_directories(src);
  std::ofstream(src + "/camera-notes.txt") << Pattern(6000, 41);
  std::ofstream(src + "/old-notes.txt") << Pattern(5000, 42);
  image.Path = dir / name;
  std::vector<std::string> mke2fs = {"mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-d", src, image.Path, "4M"};
  if (!label.empty()) mke2fs.insert(mke2fs.begin() + 3, {"-L", label});
  if (!Run(mke2fs) || !Run({"debugfs", "-w", "-R", "rm /old-notes.txt", image.Path})) image.Why = "mke2fs or debugfs failed";
  return image;
}

// The row below the table's folders whose name starts with prefix, found by opening the first folder
// until one lists it; -1 when none does.
int RowStartingWith(WalkTest& walk, const QString& prefix) {
  for (int depth = 0; depth < 8; ++depth) {
    const QStringList names = walk.GridNames();
    for (int r = 0; r < names.size(); ++r)
      if (names[r].startsWith(prefix)) return r;
    int folder = -1;
    for (int r = 0; r < names.size() && folder < 0; ++r)
      if (TVolumeItem* item = walk.W().TableItem(r); item && item->isContainer()) folder = r;
    if (folder < 0) return -1;
    walk.DoubleClickRow(walk.W().NewFileListGrid, walk.GridCell(folder));
  }
  return -1;
}

// ext2 sticks formatted without partitions, one labelled KVEXT and one without a label, as loop devices:
// each volume is listed by its label and kind, not by the device (which its drive's row names), and the
// question before a wipe of a deleted file names it so, in the user's language also where it has no
// label.
class WholeDeviceNamesWalk : public WalkTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(WholeDeviceNamesWalk, AVolumeFillingItsDeviceIsNamedByItsLabelAndKind) {
  TFakeDevices devices;
  const TMadeImage labelled = MakeExt2ImageWithDeletedFile(Images, "kvext.img", "KVEXT");
  const TMadeImage unlabelled = MakeExt2ImageWithDeletedFile(Images, "plain.img", "");
  for (const TMadeImage* made : {&labelled, &unlabelled})
    if (!*made) GTEST_SKIP() << made->Why;
  AsDevice(devices, "loop5", 7, 5, labelled.Path);
  AsDevice(devices, "loop6", 7, 6, unlabelled.Path);
  const char* args[] = {"korvesta", "-chooselang"};
  SetCmdLineArgs(2, args);
  RunProgram(
      [&] {
        const std::string kind = Tr("class_TEXT2VolumeItem");
        struct TCase {
          const char* Device;
          std::string Row;   // the volume's row under its drive
          std::string Told;  // how the wipe question names it
        };
        const TCase cases[] = {{"/dev/loop5", "KVEXT (" + kind + ")", "KVEXT"}, {"/dev/loop6", kind, Tr("vol_noname")}};
        ASSERT_TRUE(ToVolumePage());
        for (const TCase& c : cases) {
          SCOPED_TRACE(c.Device);
          QTreeView* tree = W().SelectVolumeTreeListView;
          const QModelIndex drive = RowWithText(tree, c.Device);
          ASSERT_TRUE(drive.isValid());
          ASSERT_EQ(tree->model()->rowCount(drive), 1) << "no volume under the device";
          const QModelIndex volume = tree->model()->index(0, 0, drive);
          EXPECT_EQ(volume.data().toString().toStdString(), c.Row);
          ClickRow(tree, volume);
          ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
          ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
          ClickRow(W().fFolderTree, W().SelectedFolderNode());
          const int row = RowStartingWith(*this, "old-notes.txt");
          ASSERT_GE(row, 0) << "the deleted file is not listed: " << GridNames().join(", ").toStdString();
          ClickRow(W().NewFileListGrid, GridCell(row));
          Fake.Asked.clear();
          Fake.Answers = {mrNo};
          ASSERT_TRUE(MenuClick("MenuItemEdit", "ActionWipeItem"));
          ASSERT_EQ(Fake.Asked.size(), 1u);
          const std::string question = Fake.Asked[0].Text;
          const std::string asked = TrFmt("other_wipedeletedLostwarning", c.Told, "@@");
          EXPECT_EQ(question.rfind(asked.substr(0, asked.find("@@")), 0), 0u) << "the volume is not named so: " << question;
          EXPECT_EQ(question.find("Unknown"), std::string::npos) << "a reader's placeholder named the volume: " << question;
          while (ContentPage() != W().TabSheetWizardSelectVolume) ASSERT_TRUE(Back());
        }
      },
      GetParam());
  EXPECT_EQ(Exit, 0);
  SetCmdLineArgs(0, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Languages, WholeDeviceNamesWalk, ::testing::Values("en", "de"));

// Image files loaded under the memory card and the CD / DVD kinds where no such device is there: the list
// shows them, and the page still says that no card or disc was found and where a card reader's disk may
// be listed. A card reader with its card says nothing of the kind.
TEST_F(WholeDeviceWalk, ALoadedImageListedWithoutADeviceStillSaysNoneWasFound) {
  TFakeDevices devices;
  devices.DiskWithPartitions("sdb", 8, 16, 1);  // a fixed disk: listed under Hard drive only
  const TMadeImage fat = MakeFat32Image(Images);
  const TMadeImage iso = MakeIsoImage(Images);
  for (const TMadeImage* made : {&fat, &iso})
    if (!*made) GTEST_SKIP() << made->Why;
  const char* args[] = {"korvesta", "-chooselang"};
  SetCmdLineArgs(2, args);
  for (const std::string locale : {"en", "de"}) {
    SCOPED_TRACE(locale);
    RunProgram(
        [&] {
          struct TCase {
            int32_t Media;
            const TMadeImage* Image;
            const char* Key;
          };
          for (const TCase& c : {TCase{1, &fat, "wiz_volume_nocard_images"}, TCase{2, &iso, "wiz_volume_nodisc_images"}}) {
            SCOPED_TRACE(c.Media);
            ASSERT_TRUE(ToVolumePage(c.Media));
            ASSERT_TRUE(LoadImage(c.Image->Path));
            ASSERT_GT(W().fSourceTreeModel->rowCount(), 0) << "the image is not listed";
            const std::string text = W().LabelWizardHeaderText->text().toStdString();
            EXPECT_NE(text.find(TrFmt(c.Key, Tr("media_harddrive"))), std::string::npos) << text;
            EXPECT_NE(text.find(locale == "de" ? "Festplatte" : "Hard drive"), std::string::npos) << text;
            while (ContentPage() != W().TabSheetWizardChooseMediaType) ASSERT_TRUE(Back());
            ASSERT_TRUE(Back());
          }
        },
        locale);
    EXPECT_EQ(Exit, 0);
  }
  // A card in a card reader: the memory card list has a device and says nothing of the kind.
  devices.DiskWithPartitions("sdc", 8, 32, 1);
  devices.Write("sys/block/sdc/removable", "1\n");
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage(1));
    ASSERT_TRUE(LoadImage(fat.Path));
    const std::string text = W().LabelWizardHeaderText->text().toStdString();
    EXPECT_TRUE(RowWithText(W().SelectVolumeTreeListView, "/dev/sdc").isValid());
    EXPECT_EQ(text.find(TrFmt("wiz_volume_nocard_images", Tr("media_harddrive"))), std::string::npos) << text;
  });
  EXPECT_EQ(Exit, 0);
  SetCmdLineArgs(0, nullptr);
}

// A stick browsed as it is, and its files saved onto the stick itself (a folder of the system's mount of
// it): the save is refused as a warning of the danger, not as a piece of information, and asked again;
// nothing is written there.
TEST_F(WholeDeviceWalk, SavingOntoTheStickBeingRecoveredIsRefusedAsAWarning) {
  TFakeDevices devices;
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  AsDevice(devices, "sdb", 8, 16, fat.Path);
  const std::string mounted = devices.MountOn("stick", 8, 16);
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    QTreeView* tree = W().SelectVolumeTreeListView;
    const QModelIndex drive = RowWithText(tree, "/dev/sdb");
    ASSERT_TRUE(drive.isValid());
    ASSERT_EQ(tree->model()->rowCount(drive), 1);
    ClickRow(tree, tree->model()->index(0, 0, drive));
    ASSERT_TRUE(Continue());
    ASSERT_TRUE(Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanBrowse)));
    ASSERT_TRUE(Continue());
    ASSERT_TRUE(WaitFor([&] { return OpenFolderListing("Readme for the family.txt"); }));
    ClickRow(W().NewFileListGrid, GridCell(GridRow("Readme for the family.txt")));
    const size_t asked = Fake.Asked.size();
    Fake.FileNames = {mounted + "/" + kProposedName, ""};
    ASSERT_TRUE(ToolClick("ActionSave"));
    ASSERT_TRUE(WaitFor([&] { return !QApplication::activeModalWidget(); }));
    ASSERT_EQ(Fake.Asked.size(), asked + 1);
    EXPECT_EQ(Fake.Asked[asked].Text, Tr("other_cannotsavetovolume"));
    EXPECT_EQ(Fake.Asked[asked].CaptionKey, "gui_Warning");
    EXPECT_EQ(Fake.Asked[asked].Kind, TMsgDlgType::Warning);
    EXPECT_TRUE(Fake.FileNames.empty()) << "the dialog did not come again";
  });
  EXPECT_EQ(Exit, 0);
  EXPECT_TRUE(std::filesystem::is_empty(mounted)) << "written onto the stick being recovered";
}

}  // namespace wholedevice_test
