// ctest-labels: ui-walk
// The RAID window as a person fills it (Extras, Build RAID; the members chosen with the keys in their
// lists; the fields typed; OK), in English and German. An image chosen for the first member is not offered
// for the second. A disk order that names a member twice and a stripe of 0 sectors are refused on OK with
// the reason under the fields, and the window stays open; put right, OK makes the set of both images.
// Members attached in another order than the set's: the probe with its default options lists first the
// true layout, found under another disk order, and says the members are in another order; OK takes it
// without a question and the set reads every file back.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include "engine/recoverymounter.h"
#include "storage/diskmanager.h"
#include "storage/raiddisk.h"
#include "tests/support/fs_tools.h"
#include "tests/support/run_capture.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/dialogs/raidform.h"
#include "ui/dialogs/raidwords.h"

namespace walk {
namespace raidmembers_test {


class RaidMembersWalk : public WalkTest, public ::testing::WithParamInterface<const char*> {
protected:
  static void TypeInto(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
  }
};

TEST_P(RaidMembersWalk, OneImageIsOneMemberAndAWrongOrderOrStripeIsRefusedWithTheReason) {
  const auto [first, second] = MakeRaidMemberImages(Images);
  if (!first || !second) GTEST_SKIP() << first.Why << second.Why;
  RunProgram(
      [&] {
        ASSERT_TRUE(ToRaidVolumePageWith(first.Path, second.Path));
        bool firstChosen = false, offeredTwice = true, secondChosen = false, closedOnRefusal = true;
        std::string orderReason, stripeReason, expectedOrderReason;
        TWindowWatch raidWindow([](QWidget* w) { return dynamic_cast<TRAIDForm*>(w) != nullptr; },
                                [&](QWidget* w) {
                                  auto* raid = static_cast<TRAIDForm*>(w);
                                  firstChosen = ChooseFileInList(raid->FDiskCombos[0], first.Path);
                                  offeredTwice = ChooseFileInList(raid->FDiskCombos[1], first.Path);
                                  secondChosen = ChooseFileInList(raid->FDiskCombos[1], second.Path);
                                  const int members = raid->SpinEditComponentCount->value();
                                  expectedOrderReason =
                                      TrFmt("raid_error_diskorder", std::string("1-1"), TRAIDForm::DefaultDiskOrderText(members));
                                  TypeInto(raid->EditDiskOrder, "1-1");
                                  ButtonClick(raid->ButtonOK, "RAID OK with the order 1-1");
                                  Settle();
                                  closedOnRefusal = !raid->isVisible();
                                  orderReason = raid->LabelErrorText->isVisible() ? raid->LabelErrorText->text().toStdString() : "";
                                  TypeInto(raid->EditDiskOrder, QString::fromStdString(TRAIDForm::DefaultDiskOrderText(members)));
                                  TypeInto(raid->EditStripeSize, "0");
                                  ButtonClick(raid->ButtonOK, "RAID OK with a stripe of 0");
                                  Settle();
                                  closedOnRefusal |= !raid->isVisible();
                                  stripeReason = raid->LabelErrorText->isVisible() ? raid->LabelErrorText->text().toStdString() : "";
                                  TypeInto(raid->EditStripeSize, "128");
                                  ButtonClick(raid->ButtonOK, "RAID OK");
                                });
        ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionReconstructRAID"));
        ASSERT_TRUE(WaitFor([&] { return raidWindow.Fired && !QApplication::activeModalWidget(); }));
        EXPECT_TRUE(firstChosen) << "the first image is not offered";
        EXPECT_FALSE(offeredTwice) << "the image chosen for the first member is offered for the second";
        EXPECT_TRUE(secondChosen) << "the second image is not offered";
        EXPECT_FALSE(closedOnRefusal) << "OK closed the window on a refused value";
        EXPECT_EQ(orderReason, expectedOrderReason);
        EXPECT_EQ(stripeReason, Tr("raid_error_stripesize"));
        TRAIDDisk* set = nullptr;
        for (int32_t i = 0; DiskManager && i < DiskManager->getDiskCount(); ++i)
          if (auto* r = dynamic_cast<TRAIDDisk*>(DiskManager->GetDisk(i))) set = r;
        ASSERT_NE(set, nullptr) << "the set was not made";
        EXPECT_EQ(set->params.stripeSectors, 128);
        EXPECT_NE(set->getDisk(0, false), set->getDisk(1, false));
      },
      GetParam());
  EXPECT_EQ(Exit, 0);
}

// A FAT32 volume of 22 files striped as RAID 5 over three members (64 KiB, backward dynamic), the members
// chosen in the window as the machine attached them: the set's third first.
TEST_F(WalkTest, RaidMembersInAnotherOrderGetTheTrueLayoutFromTheProbe) {
  const std::string volume = Images / "raidfat.img";
  std::map<std::string, std::string> files;
  int code = -1;
  RunCapture({"mkfs.fat", "-F", "32", "-n", "RAIDFAT", "-C", volume, "65536"}, &code);
  if (code != 0) GTEST_SKIP() << "mkfs.fat failed";
  for (int f = 0; f < 22; ++f) {
    const std::string bytes = Pattern(400000 + static_cast<size_t>(f) * 97777, static_cast<uint32_t>(f + 11));
    const std::string name = "F" + std::to_string(f) + ".BIN";
    RunCapture({"mcopy", "-i", volume, Images.WriteFile(name, bytes), "::/"}, &code);
    ASSERT_EQ(code, 0) << "mcopy failed";
    files["/" + name] = Sha256Hex(bytes);
  }
  const std::string folder = Images / "members";
  std::filesystem::create_directories(folder);
  const std::string out = RunCapture({Python3(), KvSourceDir() + "/tests/storage/raid_split.py", volume, folder, "3",
                                      "backwarddyn", "128", "0"},
                                     &code);
  ASSERT_EQ(code, 0) << out;
  const std::vector<std::string> attached = {folder + "/m2.img", folder + "/m0.img", folder + "/m1.img"};
  RunProgram([&] {
    Config->SetValue("raid", "enable", "1");
    ASSERT_TRUE(ToVolumePage(4));
    for (const std::string& m : attached) ASSERT_TRUE(LoadImage(m));
    std::string firstRow, verdict;
    bool chosen = true;
    TWindowWatch raidWindow([](QWidget* w) { return dynamic_cast<TRAIDForm*>(w) != nullptr; }, [&](QWidget* w) {
      auto* raid = static_cast<TRAIDForm*>(w);
      const int raid5 = raid->ComboBoxType->findText("RAID5", Qt::MatchStartsWith);
      raid->ComboBoxType->setCurrentIndex(raid5);
      emit raid->ComboBoxType->activated(raid5);
      raid->SpinEditComponentCount->setValue(3);
      for (int i = 0; i < 3; ++i) chosen = ChooseFileInList(raid->FDiskCombos[i], attached[static_cast<size_t>(i)]) && chosen;
      ButtonClick(raid->ButtonStartScan, "RAID: Start probe");
      // The first row as the list shows it: order, first sector, stripe, rotation, the file system's word.
      const QAbstractItemModel* list = raid->ListViewCombinations->model();
      for (int c = 1; c <= 5 && list->rowCount() > 0; ++c)
        firstRow += (c > 1 ? " " : "") + list->index(0, c).data().toString().toStdString();
      verdict = raid->LabelProbeVerdict->isVisible() ? raid->LabelProbeVerdict->text().toStdString() : "";
      ClickRow(raid->ListViewCombinations, list->index(0, 1));
      Fake.Asked.clear();
      ButtonClick(raid->ButtonOK, "RAID OK");
    });
    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionReconstructRAID"));
    ASSERT_TRUE(WaitFor([&] { return raidWindow.Fired && !QApplication::activeModalWidget(); }, 600000));
    EXPECT_TRUE(chosen) << "a member image is not offered";
    EXPECT_EQ(firstRow, "2-3-1 0 128 " + ShownRotationName(TParityRotation::backwarddyn) + " " + Tr("raid_fs_agrees"));
    EXPECT_EQ(verdict, Tr("raid_otherorderonly"));
    for (const auto& a : Fake.Asked) ADD_FAILURE() << "OK asked: " << a.Text;
    TRAIDDisk* set = nullptr;
    for (int32_t i = 0; DiskManager && i < DiskManager->getDiskCount(); ++i)
      if (auto* r = dynamic_cast<TRAIDDisk*>(DiskManager->GetDisk(i))) set = r;
    ASSERT_NE(set, nullptr) << "the set was not made";
    EXPECT_EQ(set->params.DiskOrderToStr(), "2-3-1");
    // Every file the volume held reads back from the set as it was written.
    TRecoveryMounter mounter(nullptr);
    TVolume* mounted = nullptr;
    TFileSystemType kind = TFileSystemType::None;
    ASSERT_TRUE(mounter.automount(set, true, mounted, kind)) << "the set does not mount";
    std::unique_ptr<TVolume> owned(mounted);
    std::unique_ptr<TVolumeItem> root(mounted->getRootItem());
    std::map<std::string, std::string> read;
    WalkTree(root.get(), "", read);
    for (const auto& [path, sha] : files) EXPECT_EQ(read[path], sha) << path;
  });
  EXPECT_EQ(Exit, 0);
}

INSTANTIATE_TEST_SUITE_P(Languages, RaidMembersWalk, ::testing::Values("en", "de"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace raidmembers_test
}  // namespace walk
