// ctest-labels: ui-walk
// The wipe of deleted files on a drive of the machine: the deleted-files scan, two deleted files chosen
// in the table, Wipe from the Edit menu, Yes to the question. A deleted picture leaves nothing of itself
// on the drive; a deleted file whose first clusters a live file took since is overwritten where it is read
// from the free clusters and the finished message says so with the bytes written; every live file keeps
// its bytes.
#include "core/utils.h"
#include "tests/support/cjpeg.h"
#include "tests/support/fakedevices.h"
#include "tests/support/wipecheck.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/dialogs/wipereportform.h"

namespace wipe_test {
using namespace walk;

// A JPEG made by cjpeg from noise: a real picture, which the content search knows by its start.
std::string NoiseJpeg(const TTempDir& dir) { return CjpegPhoto(dir, "noise", 240, 180, Pattern(240 * 180 * 3, 77), 95); }

struct TWipeImage {
  std::string Path, Why, Jpeg, Reused;
  std::map<std::string, std::string> Live;  // mtools path -> bytes
};

// FAT32 with 512-byte clusters made by mkfs.fat and mtools. "Reused notes.bin" is deleted first and the
// next-free hint cleared, so that the live "Taker notes.bin" (written into a folder of its own, leaving
// the deleted entry alone) takes its first three clusters; then the picture is deleted.
TWipeImage MakeImage(const TTempDir& dir) {
  TWipeImage image;
  for (const char* tool : {"mkfs.fat", "mcopy", "mmd", "mdel", "mtype", "cjpeg"})
    if (!HaveTool(tool)) image.Why = std::string("tool missing: ") + tool;
  if (!image.Why.empty()) return image;
  image.Jpeg = NoiseJpeg(dir);
  image.Reused = Pattern(6000, 4);
  image.Path = dir / "wipe-fat32.img";
  const auto put = [&](const std::string& bytes, const std::string& to) {
    return Run({"mcopy", "-i", image.Path, dir.WriteFile("put.tmp", bytes), "::/" + to});
  };
  image.Live = {{"Before.bin", Pattern(7000, 1)}, {"Sub/Taker notes.bin", Pattern(1500, 2)}, {"After.bin", Pattern(9000, 3)}};
  bool ok = image.Jpeg.size() > 20000 && Run({"mkfs.fat", "-F", "32", "-s", "1", "-n", "WIPEME", "-C", image.Path, "36000"}) &&
            Run({"mmd", "-i", image.Path, "::/Sub"}) && put(image.Live["Before.bin"], "Before.bin") &&
            put(image.Reused, "Reused notes.bin") && put(image.Jpeg, "Holiday photo.jpg") &&
            put(image.Live["After.bin"], "After.bin") && Run({"mdel", "-i", image.Path, "::/Reused notes.bin"});
  if (ok) {
    std::fstream io(image.Path, std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(512 + 492);
    io.write("\xFF\xFF\xFF\xFF", 4);
  }
  ok = ok && put(image.Live["Sub/Taker notes.bin"], "Sub/Taker notes.bin") &&
       Run({"mdel", "-i", image.Path, "::/Holiday photo.jpg"});
  if (!ok) image.Why = "the image could not be made";
  return image;
}

// Run in English and in German: every text told comes from the language file of the user's language.
class WipeWalk : public WalkTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(WipeWalk, DeletedFilesOfADriveAreWipedForGoodAndAPartlyReusedOneIsToldSo) {
  const TWipeImage image = MakeImage(Images);
  if (!image.Why.empty()) GTEST_SKIP() << image.Why;
  const std::string bytes = ReadWholeFile(image.Path);
  ASSERT_TRUE(AnyPieceIn(bytes, image.Jpeg));
  TFakeDevices devices;
  const int64_t sectors = static_cast<int64_t>(bytes.size() / 512);
  devices.Drive("sdk", sectors, 160, "Wipe Disk");
  devices.Fill("sdk", bytes);
  const std::string node = (devices.Root / "dev" / "sdk").string();
  // The reused file's first three 512-byte clusters are the live file's now. It is read from its first
  // cluster (the live file's) and then from the free clusters after the live file's three: the wipe
  // overwrites those eleven.
  const int64_t written = 6000 - 512;

  std::string report;
  RunProgram([&] {
    ASSERT_EQ(Language->Locale, GetParam());
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(ClickDiskRow("KVTEST Wipe Disk"));
    ASSERT_NE(W().fSelectedDisk, nullptr);
    ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
    ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
    ASSERT_TRUE(OpenFolderListing("Holiday photo.jpg")) << GridNames().join(", ").toStdString();
    ASSERT_TRUE(HighlightRows({"Holiday photo.jpg", "Reused notes.bin"}));
    // A report, when the settings ask for one, is read and closed.
    TWindowWatch closeReport([](QWidget* w) { return dynamic_cast<TFormWipeReport*>(w) != nullptr; },
                             [&](QWidget* w) {
                               auto* form = static_cast<TFormWipeReport*>(w);
                               report = form->Memo1->toPlainText().toStdString();
                               QTest::mouseClick(form->ButtonClose, Qt::LeftButton);
                             });
    Fake.Asked.clear();
    Fake.Answers = {mrYes};
    ASSERT_TRUE(MenuClick("MenuItemEdit", "ActionWipeItem"));
    ASSERT_TRUE(WaitFor([&] { return LogCount("TForm1.ActionWipeItemExecute: finished") > 0 && !ProgressForm->isVisible(); }));
    Settle(200);

    ASSERT_GE(Fake.Asked.size(), 2u);
    // The question names the volume and a hasty Return keeps everything.
    EXPECT_EQ(Fake.Asked[0].CaptionKey, "gui_Warning");
    EXPECT_EQ(Fake.Asked[0].Buttons, (std::vector<int>{mrYes, mrNo}));
    EXPECT_EQ(Fake.Asked[0].Default, mrNo);
    EXPECT_EQ(Fake.Asked[0].Text.rfind(Tr("other_wipedeletedLostwarning").substr(0, 10), 0), 0u) << Fake.Asked[0].Text;
    // ... and the drive it writes on, as a person knows it: its name and model, its device, its size.
    for (const std::string& part : {std::string("WIPEME"), std::string("Wipe Disk"), std::string("sdk"),
                                    TrFmt("other_disk_size", FormatSizeShown(static_cast<uint64_t>(bytes.size())))})
      EXPECT_NE(Fake.Asked[0].Text.find(part), std::string::npos) << part << " not in: " << Fake.Asked[0].Text;
    // ... and which files it wipes and how many.
    for (const std::string& part : {TrFmt("other_wipe_what_files", "2") + ":\r\n", std::string("\nHoliday photo.jpg\r\n"),
                                    std::string("\nReused notes.bin\r\n")})
      EXPECT_NE(Fake.Asked[0].Text.find(part), std::string::npos) << part << " not in: " << Fake.Asked[0].Text;
    // The finished message: two files wiped, the second in part, with the bytes written of its size.
    std::string done;
    for (const auto& a : Fake.Asked)
      if (a.Text.find(TrFmt("other_wipeThread_finishedmsg", "2")) != std::string::npos) done = a.Text;
    ASSERT_FALSE(done.empty()) << "no finished message";
    EXPECT_NE(done.find(TrFmt("other_wipe_inpart", "Reused notes.bin", ShownCount(written), ShownCount(6000))), std::string::npos)
        << done;
    EXPECT_EQ(done.find("Holiday photo.jpg"), std::string::npos) << done;
    if (std::string(GetParam()) != "en") EXPECT_EQ(done.find("bytes overwritten"), std::string::npos) << "English in " << done;
    EXPECT_EQ(GridRow("Holiday photo.jpg"), -1) << "the wiped picture is still listed";
    // The folder's other rows stay listed after the wipe, without a click on the folder.
    EXPECT_GE(GridRow("Before.bin"), 0) << GridNames().join(", ").toStdString();
  }, GetParam());
  EXPECT_EQ(Exit, 0);
  // The report, when one was made, gives each file with the bytes written.
  if (!report.empty()) {
    EXPECT_NE(report.find("Holiday photo.jpg, " + std::to_string(image.Jpeg.size()) + " bytes"), std::string::npos) << report;
    EXPECT_NE(report.find("Reused notes.bin, " + std::to_string(written) + " bytes"), std::string::npos) << report;
  }

  const std::string after = ReadWholeFile(node);
  EXPECT_FALSE(AnyPieceIn(after, image.Jpeg)) << "the picture's bytes are still on the drive";
  EXPECT_FALSE(AnyPieceIn(after, image.Reused.substr(3 * 512))) << "the free part of the reused file is left";
  const std::string copy = Images.WriteFile("after.img", after);
  for (const auto& [path, data] : image.Live)
    EXPECT_EQ(Sha256Hex(RunCapture({"mtype", "-i", copy, "::/" + path})), Sha256Hex(data)) << path;
}

// A file that is still there, on a volume of a drive the system has not mounted: the files were read by
// the program's own reader, and a file is wiped only through the mounted volume. The person is told so
// before anything is asked (the question named the drive's device as a mount point, then "0 files wiped,
// 1 could not"); nothing is written, and the file stays listed. The same drive mounted by the system is
// asked about, the question naming where it is mounted; No writes nothing either.
TEST_P(WipeWalk, AFileOfAVolumeTheSystemHasNotMountedIsToldBeforeAnythingIsAsked) {
  const TWipeImage image = MakeImage(Images);
  if (!image.Why.empty()) GTEST_SKIP() << image.Why;
  const std::string bytes = ReadWholeFile(image.Path);
  for (const bool mounted : {false, true}) {
    SCOPED_TRACE(mounted ? "mounted by the system" : "not mounted");
    TFakeDevices devices;
    devices.Drive("sdk", static_cast<int64_t>(bytes.size() / 512), 160, "Wipe Disk");
    devices.Fill("sdk", bytes);
    const std::string node = (devices.Root / "dev" / "sdk").string();
    std::string folder;
    if (mounted) {
      // As a desktop mounts a stick: the files are reached through the folder it is mounted on.
      folder = devices.MountOn("WIPEME", 8, 160);
      for (const auto& [path, data] : image.Live) {
        std::filesystem::create_directories(std::filesystem::path(folder + "/" + path).parent_path());
        std::ofstream(folder + "/" + path, std::ios::binary) << data;
      }
      devices.Write("proc/self/mountinfo", "36 25 8:160 / " + folder + " rw,relatime shared:1 - vfat /dev/sdk rw\n");
    }
    RunProgram([&] {
      ASSERT_TRUE(ToVolumePage());
      // The volume on the drive, browsed.
      QTreeView* tree = W().SelectVolumeTreeListView;
      const QModelIndex drive = RowWithText(tree, "KVTEST Wipe Disk");
      ASSERT_TRUE(drive.isValid());
      ASSERT_EQ(tree->model()->rowCount(drive), 1) << "no volume under the drive";
      ClickRow(tree, tree->model()->index(0, 0, drive));
      ASSERT_TRUE(Continue());
      ASSERT_TRUE(Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanBrowse)));
      ASSERT_TRUE(Continue());
      ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
      ASSERT_TRUE(WaitFor([&] { return OpenFolderListing("Before.bin"); })) << GridNames().join(", ").toStdString();
      ASSERT_TRUE(HighlightRows({"Before.bin"}));
      Fake.Asked.clear();
      Fake.Answers = {mounted ? mrNo : mrYes};
      ASSERT_TRUE(MenuClick("MenuItemEdit", "ActionWipeItem"));
      Settle(200);
      ASSERT_EQ(Fake.Asked.size(), 1u) << "asked more than the one notice or question";
      if (mounted) {
        EXPECT_EQ(Fake.Asked[0].Kind, TMsgDlgType::Warning) << Fake.Asked[0].Text;
        EXPECT_NE(Fake.Asked[0].Text.find(folder), std::string::npos) << "the mount point is not named: " << Fake.Asked[0].Text;
      } else {
        EXPECT_EQ(Fake.Asked[0].Text, Tr("other_wipe_notmounted"));
        EXPECT_EQ(Fake.Asked[0].Kind, TMsgDlgType::Information);
      }
      EXPECT_EQ(Fake.Asked[0].Text.find(node), std::string::npos) << "the device named as a mount point";
      EXPECT_EQ(LogCount("TForm1.ActionWipeItemExecute: finished"), 0) << "a wipe ran";
      EXPECT_GE(GridRow("Before.bin"), 0) << "the file is no longer listed";
    }, GetParam());
    EXPECT_EQ(Exit, 0);
    EXPECT_EQ(Sha256Hex(ReadWholeFile(node)), Sha256Hex(bytes)) << "the drive was written";
    if (mounted) EXPECT_EQ(ReadWholeFile(folder + "/Before.bin"), image.Live.at("Before.bin")) << "the mounted file was written";
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, WipeWalk, ::testing::Values("en", "de"));

}  // namespace wipe_test
