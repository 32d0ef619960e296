// ctest-labels: ui-shell
// The RAID window as the main window opens it: its member lists offer the listed disks, a set is built
// there and added with its members, the same set opened again from the volume page's details button
// shows its members and keeps them, and the window's Help runs the main window's help.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "storage/diskmanager.h"
#include "storage/imagedisk.h"
#include "storage/raiddisk.h"
#include "tests/support/capture_sink.h"
#include "tests/support/fakedevices.h"
#include "tests/support/tempdir.h"
#include "tests/ui/mainwindow/programrun.h"
#include "tests/ui/support/whenshown.h"
#include "ui/dialogs/raidform.h"

namespace raidwindow_test {

// Fixture for the RAID window tests: it captures log lines at INFO level, so a test can see which
// handler ran, and gives a temporary folder for the disk images.
class RaidWindowTest : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    auto sink = std::make_unique<TCaptureSink>(TLogLevel::INFO);
    Capture = sink.get();
    Logger->AddSink(std::move(sink));
  }
  void TearDown() override {
    // Removes the sink before the base TearDown, the reverse of the order SetUp used.
    Logger->RemoveSink(Capture);
    UiTest::TearDown();
  }
  // Makes a file of 1 << 20 = 1,048,576 zero bytes in the work folder and returns its path, to be
  // loaded as an image disk.
  std::string Image(const std::string& name) {
    const std::string path = Work.Path + "/" + name;
    std::ofstream(path).close();
    std::filesystem::resize_file(path, 1 << 20);
    return path;
  }
  // Scans the disk manager's list for the image disk opened from that path; nullptr when none was
  // listed.
  static TDisk* ListedImage(const std::string& path) {
    for (int i = 0; i < DiskManager->getDiskCount(); ++i)
      if (auto* d = dynamic_cast<TImageDisk*>(DiskManager->GetDisk(i)); d && d->fileName == path) return d;
    return nullptr;
  }
  // Returns the first RAID set in the list; nullptr before any set is added.
  static TRAIDDisk* ListedSet() {
    for (int i = 0; i < DiskManager->getDiskCount(); ++i)
      if (auto* r = dynamic_cast<TRAIDDisk*>(DiskManager->GetDisk(i))) return r;
    return nullptr;
  }
  // Picks the disk in member row i as the user does: the row's list opened, the entry taken.
  static bool Choose(TRAIDForm* form, int i, TDisk* disk) {
    QComboBox* row = form->FDiskCombos[i];
    const int index = TRAIDForm::IndexOfDiskObject(row, disk);
    // A disk the row's list does not offer is not picked, and the caller sees false.
    if (index < 0) return false;
    row->setCurrentIndex(index);
    // setCurrentIndex alone does not emit activated, so it is emitted by hand to run the window's
    // handler as a user's pick would.
    emit row->activated(index);
    return true;
  }
  static TDisk* Shown(TRAIDForm* form, int i) {
    QComboBox* row = form->FDiskCombos[i];
    // Each entry's data holds the disk pointer stored as a quintptr; this reads it back for the
    // row's current entry.
    return reinterpret_cast<TDisk*>(row->currentData().value<quintptr>());
  }
  TCaptureSink* Capture = nullptr;
  TTempDir Work;
};

TEST_F(RaidWindowTest, ASetIsBuiltFromTheListedDisksAndKeepsItsMembersWhenEdited) {
  TFakeDevices devices;  // no disk of the machine: the lists hold the test's images alone
  const std::string first = Image("member1.img"), second = Image("member2.img");
  TProgramFolder folder({{"main", "mutexname", "kvtest-raid"}, {"lang", "locale", "en"}});
  bool offered = false, chosen = false, helped = false;
  TDisk* editedShows[2] = {nullptr, nullptr};
  TDisk* members[2] = {nullptr, nullptr};
  TDisk* afterEdit[2] = {nullptr, nullptr};
  TDisk* disks[2] = {nullptr, nullptr};
  // RunProgram returns the program body's result once the window closes; 0 is expected.
  EXPECT_EQ(RunProgram(folder,
                       [&](TForm1& form) {
                         form.LoadImageFile(first);
                         form.LoadImageFile(second);
                         disks[0] = ListedImage(first);
                         disks[1] = ListedImage(second);
                         ASSERT_NE(disks[0], nullptr);
                         ASSERT_NE(disks[1], nullptr);

                         // The handler is set before the command runs, so it acts on the RAID
                         // window as soon as the window is shown.
                         WhenShown<TRAIDForm>(&form, [&](TRAIDForm* raid) {
                           // An index above 0 is required, so a disk found only as the first entry
                           // does not count as offered.
                           offered = TRAIDForm::IndexOfDiskObject(raid->FDiskCombos[0], disks[0]) > 0 &&
                                     TRAIDForm::IndexOfDiskObject(raid->FDiskCombos[1], disks[1]) > 0;
                           chosen = Choose(raid, 0, disks[0]) && Choose(raid, 1, disks[1]);
                           // Cleared first, so Contains sees only the lines logged by the Help
                           // click.
                           Capture->Clear();
                           QTest::mouseClick(raid->ButtonHelp, Qt::LeftButton);
                           helped = Capture->Contains("TForm1.ActionHelpExecute");
                           // OK closes the window; after that the command's trigger returns and
                           // the new set is looked up.
                           QTest::mouseClick(raid->ButtonOK, Qt::LeftButton);
                         });
                         form.Action("ActionReconstructRAID")->trigger();
                         TRAIDDisk* set = ListedSet();
                         ASSERT_NE(set, nullptr) << "the set was added";
                         members[0] = set->getDisk(0, false);
                         members[1] = set->getDisk(1, false);

                         // The set is the selected disk now; its details open the window on it.
                         ASSERT_EQ(form.fSelectedDisk, set);
                         auto* details = form.findChild<QPushButton*>("WizardSelectVolumeDetails");
                         ASSERT_NE(details, nullptr);
                         // The second window only records what its member rows show on opening and
                         // then confirms without changes.
                         WhenShown<TRAIDForm>(&form, [&](TRAIDForm* raid) {
                           editedShows[0] = Shown(raid, 0);
                           editedShows[1] = Shown(raid, 1);
                           QTest::mouseClick(raid->ButtonOK, Qt::LeftButton);
                         });
                         details->click();
                         // Looked up again after the edit, so the checks read whatever set the
                         // list holds now.
                         set = ListedSet();
                         ASSERT_NE(set, nullptr);
                         afterEdit[0] = set->getDisk(0, false);
                         afterEdit[1] = set->getDisk(1, false);
                       }),
            0);
  // The flags and pointers are checked here, after the run, because an ASSERT inside the steps
  // only leaves that lambda.
  EXPECT_TRUE(offered) << "the member lists offer the listed disks";
  EXPECT_TRUE(chosen);
  EXPECT_TRUE(helped) << "Help runs the main window's help";
  EXPECT_EQ(members[0], disks[0]);
  EXPECT_EQ(members[1], disks[1]);
  EXPECT_EQ(editedShows[0], disks[0]);
  EXPECT_EQ(editedShows[1], disks[1]);
  EXPECT_EQ(afterEdit[0], disks[0]);
  EXPECT_EQ(afterEdit[1], disks[1]);
}

}  // namespace raidwindow_test
