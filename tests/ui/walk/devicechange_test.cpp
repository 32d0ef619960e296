// ctest-labels: ui-walk
// Disks that come and go while the program shows the disk list (another program's loop device, a USB
// stick plugged in or pulled): the list follows them by itself and asks nothing. The images the user
// loaded stay listed and chosen; where a new list would drop what a scan found, the list stays as it is
// and the page says why. The refresh the user asks for still names what it drops first.
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStatusBar>

#include "engine/recovery.h"
#include "storage/cacheddisk.h"
#include "storage/diskmanager.h"
#include "storage/platform/windevicedet.h"
#include "tests/support/fakedevices.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/views/disklistname.h"
#include "ui/views/diskviewer.h"
#include "ui/views/hexeditor.h"
#include "ui/views/platformservice.h"
#include "ui/views/spinedit64.h"

namespace devicechange_test {
using namespace walk;

class DeviceChangeWalk : public WalkTest {
protected:
  bool Listed(const std::string& text) { return RowWithText(W().SelectVolumeTreeListView, QString::fromStdString(text)).isValid(); }
  int Refreshes() { return LogCount("TForm1.refreshdiskTreeSelVol"); }
};

// A stick plugged in and pulled again while a loaded image is chosen on the volume page: the list shows
// the stick and then no more, the image stays listed and chosen, and nothing is asked. The refresh the
// user asks for names the image first; No keeps the list.
TEST_F(DeviceChangeWalk, ADiskComingAndGoingKeepsTheLoadedImageAndAsksNothing) {
  TFakeDevices devices;
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  const std::string imageName = std::filesystem::path(fat.Path).filename().string();
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(fat.Path));
    TDisk* chosen = W().fSelectedDisk;
    ASSERT_NE(chosen, nullptr);
    Fake.Asked.clear();
    for (const char* action : {"add", "remove"}) {
      SCOPED_TRACE(action);
      const int before = Refreshes();
      if (std::string(action) == "add")
        devices.DiskWithPartitions("sdb", 8, 16, 1);
      else
        std::filesystem::remove_all(devices.Root / "sys/block/sdb");
      DeviceEvent(action, "sdb");
      ASSERT_TRUE(WaitFor([&] { return Refreshes() > before; }, 60000)) << "the list did not follow the disk";
      EXPECT_EQ(Listed("/dev/sdb"), std::string(action) == "add");
      EXPECT_TRUE(Fake.Asked.empty()) << "asked by itself: " << (Fake.Asked.empty() ? "" : Fake.Asked[0].Text);
      EXPECT_TRUE(Listed(imageName)) << "the loaded image was dropped";
      EXPECT_EQ(W().fSelectedDisk, chosen) << "the chosen image is no longer chosen";
      EXPECT_TRUE(W().windowTitle().contains(QString::fromStdString(imageName))) << W().windowTitle().toStdString();
      // Back and Continue are given back once the device has settled.
      ASSERT_TRUE(WaitFor([&] { return CanContinue() && CanGoBack(); }, 60000));
    }
    Fake.Answers.push_back(mrNo);
    ASSERT_TRUE(ToolClick("ActionrefreshdiskTree"));
    ASSERT_EQ(Fake.Asked.size(), 1u) << "the user's refresh does not say what it drops";
    EXPECT_NE(Fake.Asked[0].Text.find(imageName), std::string::npos) << Fake.Asked[0].Text;
    EXPECT_TRUE(Listed(imageName)) << "No dropped the image";
    ASSERT_TRUE(Continue());
    EXPECT_EQ(ContentPage(), W().TabSheetWizardScenario);
  });
  EXPECT_EQ(Exit, 0);
}

// A lost volume found on a drive (a USB disk whose partition entry was deleted): another disk plugged
// in asks nothing and leaves the list, with the found volume, as it is; the page says a disk came, and
// nothing says the list is being read.
// The user's refresh asks, and Yes lists the new disk.
TEST_F(DeviceChangeWalk, ADiskComingKeepsTheVolumesAScanFoundAndSaysSo) {
  TFakeDevices devices;
  const TMadeImage lost = MakeLostPartitionImage(Images);
  if (!lost) GTEST_SKIP() << lost.Why;
  const std::string bytes = ReadWholeFile(lost.Path);
  devices.Disk("sdb", static_cast<int64_t>(bytes.size() / 512), 8, 16);
  devices.Write("dev/sdb", bytes);
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    QTreeView* tree = W().SelectVolumeTreeListView;
    const QModelIndex drive = RowWithText(tree, "/dev/sdb");
    ASSERT_TRUE(drive.isValid());
    ClickRow(tree, drive);
    ASSERT_NE(W().fSelectedDisk, nullptr);
    ASSERT_TRUE(Scan(TScanType::scanLostVolumes));
    ASSERT_EQ(ContentPage(), W().TabSheetWizardSelectVolume);
    const QModelIndex again = RowWithText(tree, "/dev/sdb");
    ASSERT_TRUE(again.isValid());
    const int found = tree->model()->rowCount(again);
    ASSERT_GT(found, 0) << "the search found no volume";

    Fake.Asked.clear();
    devices.DiskWithPartitions("sdc", 8, 32);
    const int seen = LogCount("a disk came or went; the list is kept");
    DeviceEvent("add", "sdc");
    ASSERT_TRUE(WaitFor([&] { return LogCount("a disk came or went; the list is kept") > seen; }, 60000));
    EXPECT_TRUE(Fake.Asked.empty()) << "asked by itself: " << (Fake.Asked.empty() ? "" : Fake.Asked[0].Text);
    EXPECT_FALSE(Listed("/dev/sdc"));
    const QModelIndex still = RowWithText(tree, "/dev/sdb");
    ASSERT_TRUE(still.isValid());
    EXPECT_EQ(tree->model()->rowCount(still), found) << "the found volume was dropped";
    EXPECT_NE(W().LabelWizardHeaderText->text().toStdString().find(Tr("wiz_volume_devicechanged")), std::string::npos)
        << "the page does not say that a disk came: " << W().LabelWizardHeaderText->text().toStdString();
    // No list is being read: the status bar does not say one is, and Back is not held for it.
    EXPECT_NE(W().statusBar()->currentMessage().toStdString(), Tr("wiz_devicehold"));
    EXPECT_TRUE(W().ActionGoBack->isEnabled());

    Fake.Answers.push_back(mrYes);
    ASSERT_TRUE(ToolClick("ActionrefreshdiskTree"));
    ASSERT_EQ(Fake.Asked.size(), 1u);
    EXPECT_TRUE(Listed("/dev/sdc"));
    EXPECT_EQ(W().LabelWizardHeaderText->text().toStdString().find(Tr("wiz_volume_devicechanged")), std::string::npos);
  });
  EXPECT_EQ(Exit, 0);
}

// A drive chosen on the volume page: another disk that comes before it in the list (its number in the
// list changes) leaves it chosen; once it is pulled, nothing is chosen, Continue stays off after the
// wizard's hold and nothing names it.
TEST_F(DeviceChangeWalk, TheChosenDiskStaysChosenWhileItIsThereAndNoLongerOnceItIsGone) {
  TFakeDevices devices;
  devices.DiskWithPartitions("sdc", 8, 32, 1);
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(ClickDiskRow("/dev/sdc"));
    ASSERT_NE(W().fSelectedDisk, nullptr);
    const std::string chosenName = W().fSelectedDisk->GetName();
    ASSERT_TRUE(CanContinue());

    int before = Refreshes();
    devices.DiskWithPartitions("sdb", 8, 16, 1);
    DeviceEvent("add", "sdb");
    ASSERT_TRUE(WaitFor([&] { return Refreshes() > before; }, 60000)) << "the list did not follow the disk";
    ASSERT_TRUE(Listed("/dev/sdb"));
    ASSERT_NE(W().fSelectedDisk, nullptr) << "the chosen disk, still there, is no longer chosen";
    EXPECT_EQ(W().fSelectedDisk->GetDisplayPath(), "/dev/sdc");
    EXPECT_EQ(W().SourceTreeDiskOf(W().SelectVolumeTreeListView->currentIndex()), W().fSelectedDisk);
    EXPECT_EQ(W().fRecovery->FDisk ? W().fRecovery->FDisk->GetDisplayPath() : "", "/dev/sdc") << "the engine reads another disk";
    ASSERT_TRUE(WaitFor([&] { return CanContinue() && CanGoBack(); }, 60000));

    before = Refreshes();
    std::filesystem::remove_all(devices.Root / "sys/block/sdc");
    std::filesystem::remove(devices.Root / "dev/sdc");
    DeviceEvent("remove", "sdc");
    ASSERT_TRUE(WaitFor([&] { return Refreshes() > before; }, 60000));
    EXPECT_FALSE(Listed("/dev/sdc"));
    EXPECT_EQ(W().fSelectedDisk, nullptr);
    ASSERT_TRUE(WaitFor([&] { return CanGoBack(); }, 60000)) << "the wizard stays held";
    EXPECT_FALSE(CanContinue()) << "Continue leads on with no disk chosen";
    EXPECT_FALSE(W().windowTitle().contains(QString::fromStdString(chosenName))) << W().windowTitle().toStdString();
  });
  EXPECT_EQ(Exit, 0);
}

// losetup attaching and detaching a loop device: the kernel tells a "change" of the device, without the
// media flag. The list shows what is attached when the person looks at it: at once on the volume page,
// and on going Back to it from the pages after it. Nothing is asked.
TEST_F(DeviceChangeWalk, ALoopDeviceAttachedOrDetachedIsListedAsItIs) {
  TFakeDevices devices;
  devices.Write("sys/block/loop0/size", "0\n");  // detached: the kernel lists it empty
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  auto attach = [&](bool attached) {
    if (attached) {
      devices.Write("sys/block/loop0/size", std::to_string(8192) + "\n");
      devices.Write("dev/loop0", std::string(8192 * 512, '\0'));
    } else {
      devices.Write("sys/block/loop0/size", "0\n");
    }
    DeviceEvent("change", "loop0");
  };
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    ASSERT_FALSE(Listed("/dev/loop0"));
    Fake.Asked.clear();
    for (const bool attached : {true, false}) {
      SCOPED_TRACE(attached ? "attached" : "detached");
      const int before = Refreshes();
      attach(attached);
      ASSERT_TRUE(WaitFor([&] { return Refreshes() > before; }, 60000)) << "the list did not follow the loop device";
      EXPECT_EQ(Listed("/dev/loop0"), attached);
      ASSERT_TRUE(WaitFor([&] { return CanGoBack(); }, 60000));
    }
    // Attached while the person is on the scenario page: listed on going Back.
    ASSERT_TRUE(LoadImage(fat.Path));
    ASSERT_TRUE(PickDisk(fat.Path));
    ASSERT_TRUE(Continue());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardScenario);
    attach(true);
    ASSERT_TRUE(Back());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardSelectVolume);
    EXPECT_TRUE(Listed("/dev/loop0")) << "the loop device attached meanwhile is not listed";
    EXPECT_TRUE(PickDisk(fat.Path)) << "the loaded image was dropped";
    EXPECT_TRUE(Fake.Asked.empty()) << "asked by itself: " << (Fake.Asked.empty() ? "" : Fake.Asked[0].Text);
  });
  EXPECT_EQ(Exit, 0);
}

// A person who starts the program and then plugs in a card (here a loop device attached with losetup of a
// FAT image): the Welcome page is never held, and Continue leads on to the media kinds and the disk list,
// which shows the device, without touching Refresh.
TEST_F(DeviceChangeWalk, ACardPluggedInOnTheWelcomePageLeavesContinueToThePerson) {
  TFakeDevices devices;
  devices.Write("sys/block/loop0/size", "0\n");
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    ASSERT_EQ(ContentPage(), W().TabSheetWizardWelcome);
    ASSERT_TRUE(CanContinue());
    const int before = Refreshes();
    const std::string bytes = ReadWholeFile(fat.Path);
    devices.Write("sys/block/loop0/size", std::to_string(bytes.size() / 512) + "\n");
    devices.Write("dev/loop0", bytes);
    DeviceEvent("change", "loop0");
    EXPECT_TRUE(CanContinue()) << "the Welcome page is held by a device event";
    ASSERT_TRUE(WaitFor([&] { return Refreshes() > before; }, 60000)) << "the list did not follow the device";
    Settle(200);
    ASSERT_TRUE(WaitFor([&] { return CanContinue(); }, 60000)) << "Continue stays greyed on the Welcome page";
    ASSERT_TRUE(Continue());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardChooseMediaType);
    ASSERT_TRUE(WaitFor([&] { return CanContinue(); }, 60000));
    ASSERT_TRUE(Choose(W().ChooseMediaType, 0));
    ASSERT_TRUE(Continue());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardSelectVolume);
    EXPECT_TRUE(Listed("/dev/loop0")) << "the attached device is not listed";
    // Nothing is chosen yet, and no row looks chosen.
    EXPECT_EQ(W().fSelectedDisk, nullptr);
    EXPECT_FALSE(W().SelectVolumeTreeListView->selectionModel()->hasSelection())
        << W().SelectVolumeTreeListView->currentIndex().data().toString().toStdString();
  });
  EXPECT_EQ(Exit, 0);
}

// Loop devices of other programs coming and going every half second while a loaded image is chosen on
// the volume page: Back and Continue are greyed with the reason in their tip and in the status bar, and
// come back a few seconds after the last event, not five seconds more for every event of the burst.
TEST_F(DeviceChangeWalk, ABurstOfEventsHoldsBackAndContinueAFewSecondsAfterItsLastOnlyAndSaysWhy) {
  TFakeDevices devices;
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(fat.Path));
    ASSERT_TRUE(CanContinue() && CanGoBack());
    const QString why = QString::fromStdString(Tr("wiz_devicehold"));
    for (int event = 0; event < 10; ++event) {
      devices.Write("sys/block/loop0/size", event % 2 == 0 ? "8192\n" : "0\n");
      devices.Write("dev/loop0", std::string(8192 * 512, '\0'));
      DeviceEvent("change", "loop0");
      EXPECT_FALSE(CanContinue()) << "event " << event;
      EXPECT_FALSE(CanGoBack()) << "event " << event;
      EXPECT_EQ(W().BitBtnWizardContinue->toolTip(), why) << "a greyed Continue does not say why";
      EXPECT_EQ(W().BitBtnWizardBack->toolTip(), why) << "a greyed Back does not say why";
      EXPECT_EQ(W().statusBar()->currentMessage(), why);
      EXPECT_LE(W().fUSBUpdateTicks, TForm1::kDeviceHoldTicks) << "the hold grows with every event";
      Settle(500);
    }
    // Ten events added five seconds each before: some forty seconds after the last one. The bound only
    // catches that, not the machine's speed.
    EXPECT_TRUE(WaitFor([&] { return CanContinue() && CanGoBack(); })) << "still held long after the last event";
    EXPECT_TRUE(W().BitBtnWizardContinue->toolTip().isEmpty());
    EXPECT_TRUE(W().statusBar()->currentMessage().isEmpty());
    EXPECT_TRUE(W().windowTitle().contains(QString::fromStdString(std::filesystem::path(fat.Path).filename().string())))
        << "the chosen image is no longer chosen";
  });
  EXPECT_EQ(Exit, 0);
}

// Continue's key (Ctrl+Right) pressed twice while a device event holds Back and Continue, where the keys
// are in the media kinds' strip and in the disk list: nothing moves, neither the page nor the choice
// under the keys, and the status bar says why; once the hold is over the key goes on.
TEST_F(DeviceChangeWalk, ContinuesKeyDuringAHoldMovesNothing) {
  TFakeDevices devices;
  devices.DiskWithPartitions("sdb", 8, 16, 1);
  RunProgram([&] {
    auto ctrlRight = [&] {
      Activate(&W());
      QWidget* keys = QApplication::focusWidget();
      QTest::keyClick(keys ? keys : &W(), Qt::Key_Right, Qt::ControlModifier);
      Settle();
    };
    auto hold = [&](const std::string& device, int minor) {
      devices.DiskWithPartitions(device, 8, minor, 1);
      DeviceEvent("add", device);
      ASSERT_FALSE(CanContinue());
    };
    const QString why = QString::fromStdString(Tr("wiz_devicehold"));
    // The media kinds: Hard drive chosen, the strip has the keys.
    ASSERT_TRUE(Continue());
    ASSERT_TRUE(Choose(W().ChooseMediaType, 0));
    W().ChooseMediaType->setFocus();
    ASSERT_NO_FATAL_FAILURE(hold("sdc", 32));
    for (int i = 0; i < 2; ++i) ctrlRight();
    EXPECT_EQ(ContentPage(), W().TabSheetWizardChooseMediaType);
    ASSERT_NE(W().ChooseMediaType->Selected(), nullptr);
    EXPECT_EQ(W().ChooseMediaType->Selected()->ItemID, 0) << "the key moved the media kind";
    EXPECT_EQ(W().statusBar()->currentMessage(), why);
    ASSERT_TRUE(WaitFor([&] { return CanContinue(); }));
    ctrlRight();
    ASSERT_EQ(ContentPage(), W().TabSheetWizardSelectVolume) << "the key does not go on after the hold";

    // The disk list: a disk chosen, the list has the keys.
    ASSERT_TRUE(ClickDiskRow("/dev/sdb"));
    TDisk* chosen = W().fSelectedDisk;
    ASSERT_NE(chosen, nullptr);
    W().SelectVolumeTreeListView->setFocus();
    const QModelIndex current = W().SelectVolumeTreeListView->currentIndex();
    ASSERT_NO_FATAL_FAILURE(hold("sdd", 48));
    for (int i = 0; i < 2; ++i) ctrlRight();
    EXPECT_EQ(ContentPage(), W().TabSheetWizardSelectVolume);
    EXPECT_EQ(W().SelectVolumeTreeListView->currentIndex(), current) << "the key moved in the disk list";
    EXPECT_EQ(W().statusBar()->currentMessage(), why);
    ASSERT_TRUE(WaitFor([&] { return CanContinue(); }));
    EXPECT_EQ(W().fSelectedDisk ? W().fSelectedDisk->GetDisplayPath() : std::string(), "/dev/sdb");
    ctrlRight();
    EXPECT_EQ(ContentPage(), W().TabSheetWizardScenario) << "the key does not go on after the hold";
  });
  EXPECT_EQ(Exit, 0);
}

// A hold that begins while Continue is greyed (the volume page with nothing chosen) does not keep it
// greyed: an image loaded during the hold is chosen, and when the hold ends Back and Continue are there
// as for a clicked row, without a second click; a second click on the chosen row changes nothing.
TEST_F(DeviceChangeWalk, WhatIsChosenDuringAHoldCountsWhenItEnds) {
  TFakeDevices devices;
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  const std::string name = std::filesystem::path(fat.Path).filename().string();
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    ASSERT_FALSE(CanContinue()) << "Continue with nothing chosen";
    devices.DiskWithPartitions("sdb", 8, 16, 1);
    DeviceEvent("add", "sdb");
    ASSERT_FALSE(CanGoBack());
    ASSERT_TRUE(LoadImage(fat.Path));
    const QModelIndex current = W().SelectVolumeTreeListView->currentIndex();
    ASSERT_TRUE(current.isValid());
    EXPECT_TRUE(current.data().toString().contains(QString::fromStdString(name))) << "the loaded image is not the row chosen";
    EXPECT_TRUE(W().SelectVolumeTreeListView->selectionModel()->isRowSelected(current.row(), current.parent()));
    ASSERT_TRUE(WaitFor([&] { return CanContinue() && CanGoBack(); })) << "the hold gave back what it found";
    EXPECT_TRUE(W().windowTitle().contains(QString::fromStdString(name)));
    ASSERT_TRUE(PickDisk(fat.Path));
    EXPECT_TRUE(CanContinue() && CanGoBack());
    ASSERT_TRUE(Continue());
    EXPECT_EQ(ContentPage(), W().TabSheetWizardScenario);
  });
  EXPECT_EQ(Exit, 0);
}

// Two loop devices of the same size, the second chosen. The first is detached: the chosen one keeps its
// name DISK01 and stays chosen. Then the chosen device is attached to another file of the same size: that
// is another disk, so nothing is chosen any more (not the disk now in its place), the engine reads none,
// and the new disk gets a name of its own.
TEST_F(DeviceChangeWalk, TheChosenDiskIsKeptByWhatItIsAndNeverMovesToAnotherDisk) {
  TFakeDevices devices;
  for (const std::string& loop : {"loop0", "loop1"}) {
    devices.Disk(loop, 8192, 7, loop == "loop0" ? 0 : 1);
    devices.Write("sys/block/" + loop + "/loop/backing_file", "/home/anna/" + loop + ".img\n");
  }
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(ClickDiskRow("/dev/loop1"));
    ASSERT_NE(W().fSelectedDisk, nullptr);
    ASSERT_EQ(W().fSelectedDisk->GetName(), "DISK01");
    ASSERT_TRUE(CanContinue());

    int before = Refreshes();
    devices.Write("sys/block/loop0/size", "0\n");
    DeviceEvent("change", "loop0");
    ASSERT_TRUE(WaitFor([&] { return Refreshes() > before; }, 60000)) << "the list did not follow the device";
    EXPECT_FALSE(Listed("/dev/loop0"));
    ASSERT_NE(W().fSelectedDisk, nullptr) << "the chosen disk, still there, is no longer chosen";
    EXPECT_EQ(W().fSelectedDisk->GetDisplayPath(), "/dev/loop1");
    EXPECT_EQ(W().fSelectedDisk->GetName(), "DISK01") << "the disk was renamed when another one went";
    EXPECT_EQ(W().SelectVolumeTreeListView->currentIndex().data().toString().toStdString(), "DISK01  /dev/loop1");
    EXPECT_EQ(W().fRecovery->FDisk ? W().fRecovery->FDisk->GetDisplayPath() : "", "/dev/loop1");
    ASSERT_TRUE(WaitFor([&] { return CanContinue() && CanGoBack(); }, 60000));

    before = Refreshes();
    devices.Write("sys/block/loop1/loop/backing_file", "/home/anna/another.img\n");
    DeviceEvent("change", "loop1");
    ASSERT_TRUE(WaitFor([&] { return Refreshes() > before; }, 60000));
    EXPECT_EQ(W().fSelectedDisk, nullptr) << "the choice moved to the disk now attached in its place";
    EXPECT_EQ(W().fRecovery->FDisk, nullptr) << "the engine reads the disk now attached in its place";
    EXPECT_FALSE(W().SelectVolumeTreeListView->selectionModel()->hasSelection());
    EXPECT_FALSE(W().windowTitle().contains("DISK01")) << W().windowTitle().toStdString();
    EXPECT_TRUE(Listed("DISK02  /dev/loop1")) << "the other disk is not listed under a name of its own";
    ASSERT_TRUE(WaitFor([&] { return CanGoBack(); }, 60000));
    EXPECT_FALSE(CanContinue()) << "Continue leads on with no disk chosen";
  });
  EXPECT_EQ(Exit, 0);
}

// A device event that finds the disks the list shows changes nothing: the same rows (not drawn anew under
// the pointer), the same choice, the disk in use not opened again. A disk that comes is added below the
// rows that stay, which keep their places.
TEST_F(DeviceChangeWalk, AnEventThatFindsTheSameDisksChangesNothingVisible) {
  TFakeDevices devices;
  devices.DiskWithPartitions("sdb", 8, 16, 1);
  devices.DiskWithPartitions("sdc", 8, 32, 2);
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(ClickDiskRow("/dev/sdc"));
    TDisk* chosen = W().fSelectedDisk;
    ASSERT_NE(chosen, nullptr);
    TDisk* used = W().fRecovery->FDisk;
    auto* model = W().fSourceTreeModel;
    auto rows = [&] {
      std::vector<std::pair<QStandardItem*, QString>> out;
      for (int r = 0; r < model->rowCount(); ++r) {
        out.emplace_back(model->item(r), model->item(r)->text());
        for (int c = 0; c < model->item(r)->rowCount(); ++c)
          out.emplace_back(model->item(r)->child(c), model->item(r)->child(c)->text());
      }
      return out;
    };
    const auto shown = rows();
    const QModelIndex current = W().SelectVolumeTreeListView->currentIndex();
    const int opens = LogCount("TForm1.SelectVolumeTreeListViewClick: selected disk:");

    const int same = LogCount("the devices are the ones listed");
    DeviceEvent("change", "sdb");
    ASSERT_TRUE(WaitFor([&] { return LogCount("the devices are the ones listed") > same; }, 60000));
    EXPECT_EQ(rows(), shown) << "the rows were made anew";
    EXPECT_EQ(W().SelectVolumeTreeListView->currentIndex(), current);
    EXPECT_EQ(W().fSelectedDisk, chosen);
    EXPECT_EQ(W().fRecovery->FDisk, used) << "the disk in use was opened again";
    EXPECT_EQ(LogCount("TForm1.SelectVolumeTreeListViewClick: selected disk:"), opens);

    // A disk that sorts before the others in the kernel's order comes.
    const int before = Refreshes();
    devices.DiskWithPartitions("sda", 8, 0, 1);
    DeviceEvent("add", "sda");
    ASSERT_TRUE(WaitFor([&] { return Refreshes() > before; }, 60000));
    const auto now = rows();
    ASSERT_GE(now.size(), shown.size() + 1);
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(now[i], shown[i]) << "row " << i << " moved or was made anew";
    EXPECT_TRUE(model->item(model->rowCount() - 1)->text().contains("/dev/sda")) << "the new disk is not below the others";
    ASSERT_NE(W().fSelectedDisk, nullptr);
    EXPECT_EQ(W().fSelectedDisk->GetDisplayPath(), "/dev/sdc");
    EXPECT_EQ(W().SelectVolumeTreeListView->currentIndex(), current);
  });
  EXPECT_EQ(Exit, 0);
}

// Disks that come and go while the volume page lists two drives and a loaded image: every row that stays
// keeps its place in the list's order, a new drive comes at the end of the drives (above the image, not
// below it), a drive gone leaves without the others changing their order, and the chosen row stays chosen.
TEST_F(DeviceChangeWalk, RowsKeepTheirOrderAndANewDriveJoinsTheDrives) {
  TFakeDevices devices;
  devices.DiskWithPartitions("sdb", 8, 16, 1);
  devices.DiskWithPartitions("sdc", 8, 32, 1);
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  const std::string image = std::filesystem::path(fat.Path).filename().string();
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(LoadImage(fat.Path));
    ASSERT_TRUE(ClickDiskRow(image));
    auto* model = W().fSourceTreeModel;
    // The top rows by the device or file they show, in the list's order.
    auto order = [&] {
      std::vector<std::string> out;
      for (int r = 0; r < model->rowCount(); ++r) {
        const std::string text = model->item(r)->text().toStdString();
        for (const std::string& name : {std::string("/dev/sdb"), std::string("/dev/sdc"), std::string("/dev/sdd"),
                                        std::string("/dev/sda"), image})
          if (text.find(name) != std::string::npos) out.push_back(name);
      }
      return out;
    };
    ASSERT_EQ(order(), (std::vector<std::string>{"/dev/sdb", "/dev/sdc", image}));
    auto event = [&](const std::string& action, const std::string& name) {
      const int before = Refreshes();
      DeviceEvent(action, name);
      ASSERT_TRUE(WaitFor([&] { return Refreshes() > before; }, 60000)) << "the list did not follow " << name;
    };
    // A drive that sorts before the others in the kernel's order, then one after them.
    devices.DiskWithPartitions("sda", 8, 0, 1);
    ASSERT_NO_FATAL_FAILURE(event("add", "sda"));
    EXPECT_EQ(order(), (std::vector<std::string>{"/dev/sdb", "/dev/sdc", "/dev/sda", image}));
    devices.DiskWithPartitions("sdd", 8, 48, 1);
    ASSERT_NO_FATAL_FAILURE(event("add", "sdd"));
    EXPECT_EQ(order(), (std::vector<std::string>{"/dev/sdb", "/dev/sdc", "/dev/sda", "/dev/sdd", image}));
    std::filesystem::remove_all(devices.Root / "sys/block/sdc");
    ASSERT_NO_FATAL_FAILURE(event("remove", "sdc"));
    EXPECT_EQ(order(), (std::vector<std::string>{"/dev/sdb", "/dev/sda", "/dev/sdd", image}));
    EXPECT_TRUE(W().windowTitle().contains(QString::fromStdString(image))) << "the loaded image is no longer chosen";
  });
  EXPECT_EQ(Exit, 0);
}

// A long disk list scrolled down to its last rows, the first disk chosen: a disk that comes, and one that
// changes without changing the list, leave the list scrolled where the person left it (the chosen row was
// scrolled into view again, and the rows moved under the pointer).
TEST_F(DeviceChangeWalk, TheListStaysScrolledWhereThePersonLeftIt) {
  TFakeDevices devices;
  const std::string names = "bcdefghijklm";
  for (size_t i = 0; i < names.size(); ++i) devices.DiskWithPartitions(std::string("sd") + names[i], 8, 16 * static_cast<int>(i + 1), 1);
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(ClickDiskRow("/dev/sdb"));
    QScrollBar* bar = W().SelectVolumeTreeListView->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the list does not scroll";
    bar->setValue(bar->maximum());
    Settle();
    const int scrolled = bar->value();
    for (const char* action : {"change", "add"}) {
      SCOPED_TRACE(action);
      const int before = Refreshes() + LogCount("the devices are the ones listed");
      if (std::string(action) == "add") devices.DiskWithPartitions("sdn", 8, 16 * 13, 1);
      DeviceEvent(action, std::string(action) == "add" ? "sdn" : "sdc");
      ASSERT_TRUE(WaitFor([&] { return Refreshes() + LogCount("the devices are the ones listed") > before; }, 60000));
      Settle();
      EXPECT_EQ(bar->value(), scrolled) << "the list scrolled by itself";
      ASSERT_NE(W().fSelectedDisk, nullptr);
      EXPECT_EQ(W().fSelectedDisk->GetDisplayPath(), "/dev/sdb");
    }
  });
  EXPECT_EQ(Exit, 0);
}

// A loop device detached and attached again to the same file comes back to the place it left in the list,
// between the same neighbours, not at the end; one attached to another file is another disk and comes at
// the end.
TEST_F(DeviceChangeWalk, ADeviceAttachedAgainTakesThePlaceItLeft) {
  TFakeDevices devices;
  for (const std::string loop : {"loop0", "loop1", "loop2"}) {
    devices.Disk(loop, 8192, 7, loop.back() - '0');
    devices.Write("sys/block/" + loop + "/loop/backing_file", "/home/anna/" + loop + ".img\n");
  }
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    auto* model = W().fSourceTreeModel;
    auto order = [&] {
      std::vector<std::string> out;
      for (int r = 0; r < model->rowCount(); ++r) {
        const std::string text = model->item(r)->text().toStdString();
        out.push_back(text.substr(text.find("/dev/")));
      }
      return out;
    };
    auto event = [&](const std::string& size, const std::string& file) {
      devices.Write("sys/block/loop1/size", size + "\n");
      devices.Write("sys/block/loop1/loop/backing_file", file + "\n");
      const int before = Refreshes();
      DeviceEvent("change", "loop1");
      ASSERT_TRUE(WaitFor([&] { return Refreshes() > before; }, 60000));
      ASSERT_TRUE(WaitFor([&] { return CanGoBack(); }, 60000));
    };
    ASSERT_EQ(order(), (std::vector<std::string>{"/dev/loop0", "/dev/loop1", "/dev/loop2"}));
    ASSERT_NO_FATAL_FAILURE(event("0", "/home/anna/loop1.img"));
    EXPECT_EQ(order(), (std::vector<std::string>{"/dev/loop0", "/dev/loop2"}));
    ASSERT_NO_FATAL_FAILURE(event("8192", "/home/anna/loop1.img"));
    EXPECT_EQ(order(), (std::vector<std::string>{"/dev/loop0", "/dev/loop1", "/dev/loop2"})) << "not back in its place";
    ASSERT_NO_FATAL_FAILURE(event("0", "/home/anna/loop1.img"));
    ASSERT_NO_FATAL_FAILURE(event("8192", "/home/anna/another.img"));
    EXPECT_EQ(order(), (std::vector<std::string>{"/dev/loop0", "/dev/loop2", "/dev/loop1"}));
  });
  EXPECT_EQ(Exit, 0);
}

// Two cards whose volumes have one name ("FRAGS"): the volume chosen on the second is named with its
// device on the pages after the list, in the window's caption and on the check page.
TEST_F(DeviceChangeWalk, TheVolumeChosenIsNamedWithItsDeviceOnTheNextPages) {
  if (!HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
  const std::string volume = Images / "frags.img";
  ASSERT_TRUE(walk::Run({"mkfs.fat", "-F", "12", "-n", "FRAGS", "-C", volume, "1024"}));
  TFakeDevices devices;
  for (const auto& [disk, minor] : {std::pair<std::string, int>{"sdb", 16}, std::pair<std::string, int>{"sdc", 32}}) {
    devices.Disk(disk, 8192, 8, minor);
    devices.Partition(disk, disk + "1", 1, 2048, 2048, 8, minor + 1);
    devices.Fill(disk + "1", ReadWholeFile(volume));
  }
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(ClickDiskRow("sdc1"));
    ASSERT_NE(W().fSelectedDisk, nullptr);
    EXPECT_TRUE(W().windowTitle().contains("/dev/sdc1")) << W().windowTitle().toStdString();
    ASSERT_TRUE(Continue());
    ASSERT_TRUE(Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanDeletedFiles)));
    ASSERT_TRUE(Continue());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardCheck);
    EXPECT_TRUE(W().LabelWizardCheckVolume->text().contains("/dev/sdc1")) << W().LabelWizardCheckVolume->text().toStdString();
    EXPECT_TRUE(W().windowTitle().contains("/dev/sdc1")) << W().windowTitle().toStdString();
  });
  EXPECT_EQ(Exit, 0);
}

// A disk tool from the menus on the volume page (Expert: Wipe disk; File: Restore image): while its first
// question is open, the chosen loop device is attached to another file and the window's refresh comes.
// The list waits for the question; after Yes no further question names the old disk (the device is
// looked at before each one), nothing is written, the window says why, and then the list shows what is
// attached now.
TEST_F(DeviceChangeWalk, AWriteToolAsksNothingMoreAndWritesNothingOnceTheDeviceHoldsAnotherDisk) {
  struct TCase {
    const char* Menu;
    const char* Command;
    const char* FirstQuestion;
  };
  const TCase cases[] = {{"MenuItemExpert", "ActionWipeDisk", "other_wipediskwarning"},
                         {"MenuItemFile", "ActionRestoreImageFile", "other_confirmRestoreImage"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Command);
    TFakeDevices devices;
    devices.Disk("loop0", 8192, 7, 0);
    devices.Write("sys/block/loop0/loop/backing_file", "/home/anna/card.img\n");
    devices.Fill("loop0", Pattern(8192 * 512, 9));
    const std::string before = Sha256Hex(ReadWholeFile((devices.Root / "dev/loop0").string()));
    const std::string restoreFrom = Images.WriteFile("restore.img", Pattern(4096, 3));
    RunProgram([&] {
      ASSERT_TRUE(ToVolumePage());
      ASSERT_TRUE(ClickDiskRow("/dev/loop0"));
      ASSERT_NE(W().fSelectedDisk, nullptr);
      bool swapped = false;
      Fake.OnAsked = [&](const TFakeDialogs::TAsked&) {
        if (std::exchange(swapped, true)) return;
        devices.Write("sys/block/loop0/loop/backing_file", "/home/anna/other.img\n");
        // The refresh the window makes two seconds after the event, come while the question is open.
        W().TimerDeviceRefresh->OnTimer();
      };
      Fake.Answers = {mrYes, mrYes, mrOk, mrOk};
      Fake.FileNames = {restoreFrom};
      const size_t asked = Fake.Asked.size();
      if (!MenuClick(c.Menu, c.Command, true)) {
        ASSERT_TRUE(MenuClick("MenuItemExpert", "MenuItemExpertMode"));
        ASSERT_TRUE(MenuClick(c.Menu, c.Command));
      }
      Fake.OnAsked = nullptr;
      ASSERT_TRUE(swapped) << "no question was asked";
      ASSERT_EQ(Fake.Asked.size(), asked + 2) << "asked on after the device changed: " << Fake.Asked.back().Text;
      EXPECT_EQ(Fake.Asked[asked].Text.rfind(Tr(c.FirstQuestion).substr(0, Tr(c.FirstQuestion).find('%')), 0), 0u);
      const std::string told = Fake.Asked.back().Text;
      const std::string lead = Tr("other_diskchanged").substr(0, Tr("other_diskchanged").find('%'));
      EXPECT_EQ(told.rfind(lead, 0), 0u) << "the window does not say why nothing was written: " << told;
      EXPECT_NE(told.find("/dev/loop0"), std::string::npos) << told;
      EXPECT_EQ(Sha256Hex(ReadWholeFile((devices.Root / "dev/loop0").string())), before) << "the device was written";
      // Then the list is made: the disk now attached is not the one chosen.
      ASSERT_TRUE(WaitFor([&] { return W().fSelectedDisk == nullptr; }, 60000)) << "the list kept the disk that is gone";
    });
    EXPECT_EQ(Exit, 0);
    EXPECT_EQ(Sha256Hex(ReadWholeFile((devices.Root / "dev/loop0").string())), before);
    Fake.Asked.clear();
    Fake.FileNames.clear();
  }
}

// The disk viewer open on a loop device while another program attaches a loop device of its own: the
// viewer stays open on the very disk at the place the person looked at, and the list follows the new
// device once the viewer is closed, the chosen disk chosen again with its commands (View disk) at hand.
// Its own device detached, the viewer closes and the volume page says why.
TEST_F(DeviceChangeWalk, TheDiskViewerKeepsItsDiskWhileOtherDisksComeAndGoAndSaysSoWhenItsOwnGoes) {
  TFakeDevices devices;
  auto attach = [&](const std::string& loop, int minor) {
    devices.Disk(loop, 8192, 7, minor);
    devices.Write("sys/block/" + loop + "/loop/backing_file", "/home/anna/" + loop + ".img\n");
  };
  attach("loop0", 0);
  attach("loop1", 1);
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(ClickDiskRow("/dev/loop1"));
    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionViewDisk"));
    ASSERT_TRUE(WaitFor([] { return FormDiskViewer->isVisible(); }));
    TDisk* shown = FormDiskViewer->Disk();
    ASSERT_NE(shown, nullptr);
    FormDiskViewer->SpinEditCursorOfs->SetValue(1234);
    ASSERT_EQ(FormDiskViewer->HexEditor()->CursorPos(), 1234);

    int before = Refreshes();
    attach("loop2", 2);
    DeviceEvent("change", "loop2");
    ASSERT_TRUE(WaitFor([&] { return Refreshes() > before; }, 60000)) << "the device event was not seen";
    Settle();
    ASSERT_TRUE(FormDiskViewer->isVisible()) << "the disk viewer closed by itself when another disk came";
    EXPECT_EQ(FormDiskViewer->Disk(), shown);
    EXPECT_EQ(FormDiskViewer->HexEditor()->CursorPos(), 1234) << "the viewer no longer shows the place looked at";
    EXPECT_EQ(W().fSelectedDisk, shown) << "the main window chose another disk than the viewer shows";

    before = Refreshes();
    FormDiskViewer->close();
    ASSERT_TRUE(WaitFor([&] { return Refreshes() > before && Listed("/dev/loop2"); }, 60000))
        << "the list did not follow the device once the viewer closed";
    ASSERT_NE(W().fSelectedDisk, nullptr) << "the chosen disk, still there, is no longer chosen";
    EXPECT_EQ(W().fSelectedDisk->GetDisplayPath(), "/dev/loop1");
    EXPECT_EQ(W().SourceTreeDiskOf(W().SelectVolumeTreeListView->currentIndex()), W().fSelectedDisk);
    EXPECT_TRUE(NamedAction("ActionViewDisk")->isEnabled()) << "View disk greyed for the disk chosen again";

    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionViewDisk"));
    ASSERT_TRUE(WaitFor([] { return FormDiskViewer->isVisible(); }));
    const std::string name = DiskListName(FormDiskViewer->Disk());
    before = Refreshes();
    devices.Write("sys/block/loop1/size", "0\n");
    DeviceEvent("change", "loop1");
    ASSERT_TRUE(WaitFor([&] { return Refreshes() > before && !FormDiskViewer->isVisible(); }, 60000))
        << "the viewer stays open on a device that is gone";
    EXPECT_FALSE(Listed("/dev/loop1"));
    EXPECT_EQ(W().fSelectedDisk, nullptr);
    EXPECT_NE(W().LabelWizardHeaderText->text().toStdString().find(TrFmt("wiz_volume_viewergone", name)), std::string::npos)
        << "the page does not say why the viewer closed: " << W().LabelWizardHeaderText->text().toStdString();
  });
  EXPECT_EQ(Exit, 0);
}

// The disk commands of the toolbar follow the row chosen in the list, whatever made the list again: a
// device event that finds the chosen disk again highlights its row with View disk at hand, and a list the
// person asked for (Refresh, or "h" to hide the fixed disks), which chooses nothing, greys them until a
// row is clicked.
TEST_F(DeviceChangeWalk, TheDiskCommandsFollowTheRowChosenAfterTheListIsMadeAgain) {
  TFakeDevices devices;
  devices.Disk("loop1", 8192, 7, 1);
  devices.Write("sys/block/loop1/loop/backing_file", "/home/anna/loop1.img\n");
  RunProgram([&] {
    const char* commands[] = {"ActionViewDisk", "ActionDiskInfo", "ActionCreateImageFile", "ActionWipeDisk"};
    auto commandsShown = [&](bool enabled) {
      for (const char* command : commands) EXPECT_EQ(NamedAction(command)->isEnabled(), enabled) << command;
    };
    auto chosenRow = [&] {
      const QModelIndexList rows = W().SelectVolumeTreeListView->selectionModel()->selectedRows();
      return rows.isEmpty() ? nullptr : W().SourceTreeDiskOf(rows.front());
    };
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(ClickDiskRow("/dev/loop1"));
    commandsShown(true);

    const int before = Refreshes();
    devices.Disk("loop2", 8192, 7, 2);
    DeviceEvent("change", "loop2");
    ASSERT_TRUE(WaitFor([&] { return Refreshes() > before && Listed("/dev/loop2"); }, 60000));
    Settle();
    ASSERT_NE(chosenRow(), nullptr) << "the chosen disk's row is no longer highlighted";
    EXPECT_EQ(chosenRow(), W().fSelectedDisk);
    {
      SCOPED_TRACE("the row highlighted again after a device event");
      commandsShown(true);
    }
    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionViewDisk"));
    ASSERT_TRUE(WaitFor([] { return FormDiskViewer->isVisible(); }));
    EXPECT_EQ(FormDiskViewer->Disk(), W().fSelectedDisk);
    FormDiskViewer->close();

    ASSERT_TRUE(ToolClick("ActionrefreshdiskTree"));
    Settle();
    ASSERT_EQ(chosenRow(), nullptr);
    ASSERT_EQ(W().fSelectedDisk, nullptr);
    {
      SCOPED_TRACE("nothing chosen after Refresh");
      commandsShown(false);
    }
    ASSERT_TRUE(ClickDiskRow("/dev/loop1"));
    {
      SCOPED_TRACE("the row clicked once after Refresh");
      commandsShown(true);
    }
  });
  EXPECT_EQ(Exit, 0);
}

}  // namespace devicechange_test
