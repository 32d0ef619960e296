// ctest-labels: ui-walk
// A loop device (a file attached as a disk) as a user meets it: its S.M.A.R.T. window says that it has no
// such data and closes with its button and with Escape; the clean-up of its volume that the system has
// not mounted is greyed with the reason, and the clean-up of a mounted one tells what it leaves. In English
// and German.
#include <QTableWidget>

#include "engine/recovery.h"
#include "tests/support/smallvolume.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/dialogs/smartform.h"
#include "ui/mainwindow/diskquestions.h"

namespace loopdevice_test {
using namespace walk;

// The S.M.A.R.T. window of a loop device (a file attached as a disk): it says that the device has no such
// data, not that reading them needs rights; its Close button and Escape close it. In English and German.
class LoopDeviceWalk : public WalkTest, public ::testing::WithParamInterface<const char*> {
protected:
  // A loop device with the card image attached, whose one volume is loop7p1.
  void AddLoopCard(TFakeDevices& devices) {
    devices.Disk("loop7", 8192, 7, 7);
    devices.Fill("loop7", Pattern(8192 * 512, 7));
    devices.Write("sys/block/loop7/loop/backing_file", Images / "card.img");
    devices.Partition("loop7", "loop7p1", 1, 2048, 4096, 259, 0);
  }
};

TEST_P(LoopDeviceWalk, ALoopDeviceIsToldToHaveNoSmartDataAndTheWindowCloses) {
  TFakeDevices devices;
  devices.Disk("loop7", 8192, 7, 7);
  devices.Fill("loop7", Pattern(8192 * 512, 7));
  devices.Write("sys/block/loop7/loop/backing_file", Images / "card.img");
  bool offered = true;
  RunProgram([&] {
    ASSERT_EQ(Language->Locale, GetParam());
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(ClickDiskRow("/dev/loop7"));
    if (!ToDiagnosticsPage(offered)) {
      ASSERT_FALSE(offered) << "the diagnostics page was not reached";
      return;
    }
    for (const char* closeWith : {"Escape", "Close"}) {
      SCOPED_TRACE(closeWith);
      ASSERT_TRUE(ButtonClick(W().ButtonSMART, "S.M.A.R.T. button"));
      ASSERT_TRUE(WaitFor([] { return FormSMART && FormSMART->isVisible(); }));
      Settle();
      const std::string memo = FormSMART->MemoDiskInfo->toPlainText().toStdString();
      EXPECT_EQ(memo, TrFmt("smart_loopdevice", W().fSelectedDisk->GetName(), "/dev/loop7"));
      EXPECT_EQ(FormSMART->StringGrid1->rowCount(), 0);
      EXPECT_FALSE(FormSMART->LabelEmpty->isVisible()) << FormSMART->LabelEmpty->text().toStdString();
      ASSERT_NE(FormSMART->ButtonClose, nullptr);
      EXPECT_EQ(FormSMART->ButtonClose->text().toStdString(), Tr("smart_close"));
      Activate(FormSMART);
      if (std::string(closeWith) == "Escape") {
        QWidget* focus = FormSMART->focusWidget();
        QTest::keyClick(focus && focus->isVisible() ? focus : FormSMART, Qt::Key_Escape);
      } else {
        ButtonClick(FormSMART->ButtonClose, "Close");
      }
      EXPECT_TRUE(WaitFor([] { return !FormSMART->isVisible(); })) << "the window stays open";
    }
  }, GetParam());
  if (!offered) GTEST_SKIP() << "the settings do not offer the diagnostics scenario";
  EXPECT_EQ(Exit, 0);
}
// On the tools page of a loop device's volume that the system has not mounted, the free-space clean-up
// is greyed and the page says why, naming the volume.
TEST_P(LoopDeviceWalk, ACleanUpNotOfferedForALoopDevicesVolumeSaysWhy) {
  TFakeDevices devices;
  AddLoopCard(devices);
  RunProgram([&] {
    ASSERT_EQ(Language->Locale, GetParam());
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(ClickDiskRow("loop7p1"));
    ASSERT_TRUE(ToToolsPage());
    TChooserItem* cleanup = DiskTool(3);
    ASSERT_NE(cleanup, nullptr);
    EXPECT_FALSE(cleanup->Enabled);
    const std::string hint = W().LabelWizardDiskTools->text().toStdString();
    EXPECT_NE(hint.find(TrFmt("other_cleanup_notmounted", DiskListName(W().fSelectedDisk))), std::string::npos) << hint;
    EXPECT_NE(hint.find("loop7p1"), std::string::npos) << hint;
    EXPECT_EQ(hint.find(Tr("other_cleanupErrorDiskphys")), std::string::npos) << "a volume told it is a whole disk: " << hint;
  }, GetParam());
  EXPECT_EQ(Exit, 0);
}
// The clean-up of a volume the system has mounted: its end tells that the names and sizes of deleted files can
// stay where the volume's folders keep them (their contents are overwritten), that its own fill files are
// among them, under which names, and leaves nothing behind. Where the volume refuses to remove its folder,
// the free space was cleaned all the same: the end says so, as a warning naming the folder to delete (it
// said the free space could not be cleaned).
TEST_P(LoopDeviceWalk, ACleanUpOfAMountedVolumeTellsThatDeletedFilesNamesCanStay) {
  for (const bool refused : {false, true}) {
  SCOPED_TRACE(refused ? "its folder is not removed" : "its folder is removed");
  TFakeDevices devices;
  AddLoopCard(devices);
  const std::string mounted = devices.MountOn("card", 259, 0);
  devices.Write("proc/self/mountinfo", "36 25 259:0 / " + mounted + " rw,relatime shared:1 - vfat /dev/loop7p1 rw\n");
  // A volume of 1 MiB of free space: the clean-up never fills a real disk.
  struct TRefusingVolume : TSmallVolume {
    using TSmallVolume::TSmallVolume;
    std::string Refused;
    bool RemoveDir(const std::string& d) override {
      std::string folder = d;
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      return folder != Refused && TSmallVolume::RemoveDir(d);
    }
  } volume(1048576);
  const std::string store = mounted + "/cufiles";
  if (refused) volume.Refused = store;
  TMsgDlgType kind = TMsgDlgType::Confirmation;
  RunProgram([&] {
    ASSERT_EQ(Language->Locale, GetParam());
    W().fRecovery->FCleanupFiles = &volume;
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(ClickDiskRow("loop7p1"));
    ASSERT_TRUE(ToToolsPage());
    TChooserItem* cleanup = DiskTool(3);
    if (!cleanup) GTEST_SKIP() << "the settings do not offer the clean-up";
    ASSERT_TRUE(cleanup->Enabled) << W().LabelWizardDiskTools->text().toStdString();
    ASSERT_TRUE(Choose(W().ChooserDiskTools, 3));
    ASSERT_TRUE(Continue());
    Fake.Asked.clear();
    Fake.Answers = {mrYes};
    ASSERT_TRUE(Continue());
    ASSERT_TRUE(WaitFor([&] { return Fake.Asked.size() >= 2 && !QApplication::activeModalWidget(); }, 60000));
    W().fRecovery->FCleanupFiles = nullptr;
    const std::string told = Fake.Asked.back().Text;
    kind = Fake.Asked.back().Kind;
    EXPECT_NE(told.find(Tr("other_CleanupDiskThread_finishedmsg_success")), std::string::npos) << told;
    EXPECT_EQ(told.find(Tr("other_CleanupDiskThread_finishedmsg_error")), std::string::npos) << told;
    EXPECT_NE(told.find(Tr("other_cleanup_namesstay")), std::string::npos) << "the names of deleted files are not told: " << told;
    EXPECT_NE(told.find(TrFmt("other_cleanup_ownnames", store)), std::string::npos) << "its own names are not told: " << told;
    EXPECT_EQ(told.find(TrFmt("other_cleanup_folderleft", store)) != std::string::npos, refused) << told;
  }, GetParam());
  EXPECT_EQ(Exit, 0);
  EXPECT_EQ(volume.MaxWritten, 1048576) << "the free space was not filled";
  if (refused) {
    EXPECT_EQ(kind, TMsgDlgType::Warning);
    EXPECT_TRUE(std::filesystem::is_directory(store));
    std::filesystem::remove_all(store);
  }
  EXPECT_TRUE(std::filesystem::is_empty(mounted)) << "the clean-up left files behind";
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, LoopDeviceWalk, ::testing::Values("en", "de"));

}  // namespace loopdevice_test
