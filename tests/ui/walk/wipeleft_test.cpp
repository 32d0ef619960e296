// ctest-labels: ui-walk
// The wipe of existing files on a mounted ext4 volume (the Wipe scenario), with the report switched on in
// the options: a folder w holds two files and a folder made immutable, whose file can be overwritten but
// not removed. The question names the volume, its mount point and its device, and the folder it wipes; the finished message counts
// only the files wiped and names what is still there with the system's reason; the report's folder lines
// name their own folders. Nothing of the wiped files' content is left on the volume.
#include <sys/mount.h>

#include <QTreeWidget>
#include <algorithm>
#include <sstream>

#include "core/printf.h"
#include "core/utils.h"
#include "engine/recovery.h"
#include "tests/support/fakedevices.h"
#include "tests/support/immutable.h"
#include "tests/support/wipecheck.h"
#include "tests/ui/support/whenshown.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/dialogs/optionsform.h"
#include "ui/dialogs/wipereportform.h"

namespace wipeleft_test {
using namespace walk;

// An ext4 image made by mke2fs -d from a folder w (f1.txt, f2.bin, locked/x.txt), loop-mounted, with
// w/locked made immutable: x.txt can be written but neither renamed nor removed; or the whole volume
// mounted read-only. Unmounted at the end.
struct TLockedVolume {
  std::string Image, Mount, Why;
  std::map<std::string, std::string> Files;  // path below the mount point -> content
  bool Mounted = false;
  bool ReadOnly = false;

  explicit TLockedVolume(const TTempDir& dir, bool readOnly = false) : ReadOnly(readOnly) {
    if (getuid() != 0) {
      Why = "mounting an image needs root";
      return;
    }
    for (const char* tool : {"mke2fs", "mount", "umount"})
      if (!HaveTool(tool)) Why = std::string("tool missing: ") + tool;
    if (!Why.empty()) return;
    Files = {{"w/f1.txt", Pattern(1500, 11)}, {"w/f2.bin", Pattern(5000, 12)}, {"w/locked/x.txt", Pattern(3000, 13)}};
    const std::string src = dir / "ext4-tree";
    for (const auto& [path, data] : Files) {
      std::filesystem::create_directories(std::filesystem::path(src + "/" + path).parent_path());
      std::ofstream(src + "/" + path, std::ios::binary) << data;
    }
    Image = dir / "locked-ext4.img";
    Mount = dir / "mnt";
    std::filesystem::create_directories(Mount);
    if (!Run({"mke2fs", "-q", "-F", "-t", "ext4", "-L", "WIPEME", "-d", src, Image, "4M"})) {
      Why = "mke2fs failed";
      return;
    }
    if (!Run({"mount", "-o", readOnly ? "loop,ro" : "loop", Image, Mount})) {
      Why = "the image could not be loop-mounted here";
      return;
    }
    Mounted = true;
    if (!readOnly && !SetImmutable(Mount + "/w/locked", true)) Why = std::string("chattr +i refused: ") + std::strerror(errno);
  }
  ~TLockedVolume() { Unmount(); }
  void Unmount() {
    if (!Mounted) return;
    if (!ReadOnly) SetImmutable(Mount + "/w/locked", false);
    Mounted = !Run({"umount", Mount});
  }
  explicit operator bool() const { return Why.empty(); }
};

// The folder paths the report's folder lines name, in their order.
std::vector<std::string> ReportFolders(const std::string& report) {
  const std::string format = Tr("core_wipe_folderentry");
  const std::string lead = format.substr(0, format.find("%s"));
  std::vector<std::string> folders;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(lead, 0) == 0) folders.push_back(line.substr(lead.size(), line.find(", ", lead.size()) - lead.size()));
  return folders;
}

class WipeLeftWalk : public WalkTest, public ::testing::WithParamInterface<const char*> {
protected:
  // From the first page: the drive's volume sdk1 in the Wipe scenario, its folder w chosen in the table.
  void ChooseFolderToWipe() {
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(ClickDiskRow("sdk1"));
    ASSERT_TRUE(Continue());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardScenario);
    ASSERT_TRUE(Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanWipe)));
    ASSERT_TRUE(Continue());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
    ASSERT_TRUE(WaitFor([&] { return GridRow("w") >= 0; })) << GridNames().join(", ").toStdString();
    ASSERT_TRUE(HighlightRows({"w"}));
  }
  // Edit, Wipe, Yes to the question; what was told is in Fake.Asked.
  void WipeWithYes() {
    Fake.Asked.clear();
    Fake.Answers = {mrYes};
    ASSERT_TRUE(MenuClick("MenuItemEdit", "ActionWipeItem"));
    ASSERT_TRUE(WaitFor([&] { return LogCount("TForm1.ActionWipeItemExecute: finished") > 0 && !ProgressForm->isVisible(); }));
  }
};

TEST_P(WipeLeftWalk, WhatAWipeCannotRemoveIsToldWithTheSystemsReason) {
  TLockedVolume volume(Images);
  if (!volume) GTEST_SKIP() << volume.Why;
  TFakeDevices devices;
  devices.Drive("sdk", 16384, 160, "Wipe Disk");
  devices.Partition("sdk", "sdk1", 1, 2048, 8192, 8, 161);
  devices.Write("proc/self/mountinfo", "36 25 8:161 / " + volume.Mount + " rw,relatime shared:1 - ext4 /dev/sdk1 rw\n");
  const std::string w = volume.Mount + "/w", locked = w + "/locked", x = locked + "/x.txt";

  std::string lead, report;
  RunProgram([&] {
    ASSERT_EQ(Language->Locale, GetParam());
    // The report is switched on where the user finds it: Options, the wipe page.
    WhenShown<TOptionsForm>(&W(), [&](TOptionsForm* options) {
      for (QTreeWidgetItemIterator it(options->TreeView1); *it; ++it)
        if ((*it)->text(0).toStdString() == Tr("opt_wipeoptions")) options->TreeView1->setCurrentItem(*it);
      lead = options->LabelWipeOptionsTop->text().toStdString();
      if (!options->CheckBoxCreateWipeReport->isChecked()) QTest::mouseClick(options->CheckBoxCreateWipeReport, Qt::LeftButton, {}, QPoint(8, 8));
      QTest::mouseClick(options->BitBtnOk, Qt::LeftButton);
    });
    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionOptions"));
    ASSERT_TRUE(W().fRecovery->FWipeParams->FWriteReport) << "the report was not switched on";

    ASSERT_NO_FATAL_FAILURE(ChooseFolderToWipe());
    TWindowWatch closeReport([](QWidget* wgt) { return dynamic_cast<TFormWipeReport*>(wgt) != nullptr; },
                             [&](QWidget* wgt) {
                               auto* form = static_cast<TFormWipeReport*>(wgt);
                               report = form->Memo1->toPlainText().toStdString();
                               report.erase(std::remove(report.begin(), report.end(), '\r'), report.end());
                               QTest::mouseClick(form->ButtonClose, Qt::LeftButton);
                             });
    ASSERT_NO_FATAL_FAILURE(WipeWithYes());
    ASSERT_TRUE(WaitFor([&] { return closeReport.Fired; })) << "no wipe report";
    Settle(200);

    ASSERT_GE(Fake.Asked.size(), 2u);
    // The question names what is written: the volume, where it is mounted, its device and size; Return keeps all.
    const TFakeDialogs::TAsked& q = Fake.Asked[0];
    EXPECT_EQ(q.Default, mrNo);
    EXPECT_EQ(q.Buttons, (std::vector<int>{mrYes, mrNo}));
    for (const std::string& part : {std::string("sdk1"), volume.Mount, std::string("/dev/sdk1"),
                                    TrFmt("other_disk_size", FormatSizeShown(8192 * 512))})
      EXPECT_NE(q.Text.find(part), std::string::npos) << part << " not in: " << q.Text;
    // ... and what it wipes: the one folder chosen, with all it holds.
    EXPECT_NE(q.Text.find(Tr("other_wipe_what_folders_one") + ":\r\nw/\r\n"), std::string::npos) << q.Text;

    // The finished message: the two files wiped, then what is left and why, as a warning.
    const TFakeDialogs::TAsked* done = nullptr;
    for (const auto& a : Fake.Asked)
      if (a.Text.find(TrFmt("other_wipeThread_finishedmsg", "2")) != std::string::npos) done = &a;
    ASSERT_NE(done, nullptr) << "no message saying 2 files were wiped: " << Fake.Asked.back().Text;
    EXPECT_EQ(done->Kind, TMsgDlgType::Warning) << done->Text;
    EXPECT_EQ(done->Text.find(TrFmt("other_wipeThread_finishedmsg", "3")), std::string::npos) << done->Text;
    for (const std::string& line : {Tr("other_wipe_filesleft_one"), TrFmt("other_wipe_foldersleft", "2"),
                                    TrFmt("other_wipeleft_notdeleted", x, Tr("syserr_notpermitted")),
                                    TrFmt("other_wipeleft_haschildren", locked), TrFmt("other_wipeleft_haschildren", w)})
      EXPECT_NE(done->Text.find(line), std::string::npos) << line << " not in: " << done->Text;
    if (std::string(GetParam()) != "en") EXPECT_EQ(done->Text.find("not permitted"), std::string::npos) << "English in " << done->Text;
    // The wiped files leave the listing; the folder stays, as it is still there.
    EXPECT_GE(GridRow("w"), 0) << GridNames().join(", ").toStdString();
    // The page goes on telling what it is for: wiping, not saving.
    EXPECT_EQ(HeaderTitle(), Tr("wiz_wipe"));
    EXPECT_EQ(W().LabelWizardHeaderText->text().toStdString(), Tr("wiz_wipe_hint"));
  }, GetParam());
  EXPECT_EQ(Exit, 0);

  // The options page says what its method applies to: files; the disk wipe writes zeros whatever it says.
  for (const char* wrong : {"files and disks", "Dateien und Datenträger"})
    EXPECT_EQ(lead.find(wrong), std::string::npos) << lead;
  EXPECT_EQ(lead, Tr("opt_tabSheetWipeOptions_lbltop"));

  // The report names each folder by its own path, and counts one file and two folders left.
  EXPECT_EQ(ReportFolders(report), (std::vector<std::string>{locked, w})) << report;
  const std::string skipped = Tr("core_wipe_skippedAndErrorItems") + "\n" + Sprintf(Tr("core_wipe_files"), 1) + "\n" +
                              Sprintf(Tr("core_wipe_folders"), 2);
  EXPECT_NE(report.find(skipped), std::string::npos) << report;

  // On the volume: the two files gone, the locked one emptied, both folders there.
  EXPECT_FALSE(std::filesystem::exists(w + "/f1.txt"));
  EXPECT_FALSE(std::filesystem::exists(w + "/f2.bin"));
  ASSERT_TRUE(std::filesystem::exists(x));
  EXPECT_EQ(std::filesystem::file_size(x), 0u);
  volume.Unmount();
  ASSERT_FALSE(volume.Mounted);
  const std::string bytes = ReadWholeFile(volume.Image);
  for (const auto& [path, data] : volume.Files) EXPECT_FALSE(AnyPieceIn(bytes, data, 251)) << path << " is still on the volume";
}

// The same volume mounted read-only: the question says so before anything is written, No the default;
// after Yes the finished message names each file left with the system's reason in the user's language,
// and no log line of the program's insides follows it. Every file keeps its bytes.
TEST_P(WipeLeftWalk, AWipeOnAReadOnlyMountSaysSoBeforeAndTellsWhyAfter) {
  TLockedVolume volume(Images, true);
  if (!volume) GTEST_SKIP() << volume.Why;
  TFakeDevices devices;
  devices.Drive("sdk", 16384, 160, "Wipe Disk");
  devices.Partition("sdk", "sdk1", 1, 2048, 8192, 8, 161);
  devices.Write("proc/self/mountinfo", "36 25 8:161 / " + volume.Mount + " ro,relatime shared:1 - ext4 /dev/sdk1 ro\n");
  const std::string f1 = volume.Mount + "/w/f1.txt";

  RunProgram([&] {
    ASSERT_EQ(Language->Locale, GetParam());
    ASSERT_NO_FATAL_FAILURE(ChooseFolderToWipe());
    ASSERT_NO_FATAL_FAILURE(WipeWithYes());
    Settle(200);

    ASSERT_GE(Fake.Asked.size(), 2u);
    const TFakeDialogs::TAsked& q = Fake.Asked[0];
    EXPECT_EQ(q.Default, mrNo);
    EXPECT_EQ(q.Text.rfind(TrFmt("other_wipe_mountedreadonly", volume.Mount), 0), 0u) << q.Text;
    EXPECT_NE(q.Text.find(TrFmt("other_wipeconfirmation", "", "", "").substr(0, 12)), std::string::npos) << q.Text;

    const TFakeDialogs::TAsked& done = Fake.Asked.back();
    const std::string left = TrFmt("other_wipeleft_notwritable", f1, Tr("syserr_readonly"));
    EXPECT_NE(done.Text.find(left), std::string::npos) << left << " not in: " << done.Text;
    // The message ends with the reasons: no list of the program's log lines after them.
    EXPECT_EQ(done.Text.find(Tr("other_wipeThread_errors")), std::string::npos) << done.Text;
    for (const char* inside : {"AutoOpenHandle", "TOSVolumeItem", "error creating handle"})
      EXPECT_EQ(done.Text.find(inside), std::string::npos) << inside << " in: " << done.Text;
    if (std::string(GetParam()) != "en") EXPECT_EQ(done.Text.find("Read-only file system"), std::string::npos) << done.Text;
    EXPECT_EQ(HeaderTitle(), Tr("wiz_wipe"));
  }, GetParam());
  EXPECT_EQ(Exit, 0);
  for (const auto& [path, data] : volume.Files) EXPECT_EQ(ReadWholeFile(volume.Mount + "/" + path), data) << path;
}

INSTANTIATE_TEST_SUITE_P(Languages, WipeLeftWalk, ::testing::Values("en", "de"));

}  // namespace wipeleft_test
