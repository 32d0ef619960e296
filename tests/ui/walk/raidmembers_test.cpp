// ctest-labels: ui-walk
// The RAID window as a person fills it (Extras, Build RAID; the members chosen with the keys in their
// lists; the fields typed; OK), in English and German. An image chosen for the first member is not offered
// for the second. A disk order that names a member twice and a stripe of 0 sectors are refused on OK with
// the reason under the fields, and the window stays open; put right, OK makes the set of both images.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include "storage/diskmanager.h"
#include "storage/raiddisk.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/dialogs/raidform.h"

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
        ASSERT_TRUE(WaitFor([&] { return raidWindow.Fired && !QApplication::activeModalWidget(); }, 20000));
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

INSTANTIATE_TEST_SUITE_P(Languages, RaidMembersWalk, ::testing::Values("en", "de"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace raidmembers_test
}  // namespace walk
