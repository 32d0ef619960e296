// ctest-labels: ui-dialogs-a
// The RAID window: the shipped products, the control states per kind and while probing, a bad number
// that must leave the set untouched, the member lists, the result list and its comparer, and a probe
// over members striped from a real FAT image whose best row reads back the image.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <fstream>
#include <set>

#include "core/lang.h"
#include "core/printf.h"
#include "core/utils.h"
#include "engine/soundplayer.h"
#include "storage/imagedisk.h"
#include "storage/raiddisk.h"
#include "tests/support/run_capture.h"
#include "tests/ui/dialogs/dialogtest.h"
#include "ui/dialogs/proberesultmodel.h"
#include "ui/dialogs/raidform.h"
#include "ui/views/disklistname.h"
#include "tests/ui/dialogs/raidprobe.h"

namespace raidform_test {

class RaidFormTest : public DialogTest {
protected:
  // Selects the disk in member row i as the user would.
  static void ChooseMember(TRAIDForm& form, int i, const TDisk* disk) { ASSERT_TRUE(ChooseRaidMember(form, i, disk)); }
  static void ChooseProduct(TRAIDForm& form, int index) {
    form.ComboBoxType->setCurrentIndex(index);
    emit form.ComboBoxType->activated(index);
  }
  static bool Shown(const QWidget* w) { return !w->isHidden(); }
  // The window as the main window opens it on a set: the disks offered, then the set's values.
  static void OpenOn(TRAIDForm& form, TTestDiskManager& manager, TRAIDDisk& raid) {
    form.SetDiskManager(&manager);
    form.updateAvailableComponents();
    form.SetRaidDisk(&raid, false);
  }
  // Disks m0, m1, ... of the given sector count, added to the manager.
  static std::vector<TDisk*> AddMembers(TTestDiskManager& manager, int count, uint64_t sectors) {
    std::vector<TDisk*> disks;
    for (int i = 0; i < count; ++i) {
      auto d = NamedDisk("m" + std::to_string(i), sectors);
      disks.push_back(d.get());
      manager.addDisk(std::move(d));
    }
    return disks;
  }
  static void SetThreeDiskRaid5(TRAIDDisk& raid) {
    raid.setParameters(TRAIDParameters(TRAIDType::RAID5, 3, 0, 128, TParityRotation::backwarddyn));
  }
  // The form opened on the set to probe it, the members chosen in their rows.
  static void OpenForProbe(TRAIDForm& form, TTestDiskManager& manager, TRAIDDisk& raid,
                           const std::vector<TDisk*>& members) {
    ASSERT_TRUE(OpenRaidFormForProbe(form, manager, raid, members));
  }
  // Three members of the given size in a RAID 5 set, the window opened on it to probe it.
  struct TProbeRig {
    TTestDiskManager manager;
    std::vector<TDisk*> members;
    TRAIDDisk raid{"raid5"};
    TRAIDForm form;
  };
  static std::unique_ptr<TProbeRig> ProbeRig(uint64_t sectors) {
    auto rig = std::make_unique<TProbeRig>();
    rig->members = AddMembers(rig->manager, 3, sectors);
    SetThreeDiskRaid5(rig->raid);
    OpenForProbe(rig->form, rig->manager, rig->raid, rig->members);
    return rig;
  }
};

struct TParamsSnapshot {
  TRAIDType type;
  int diskCount, stripe;
  TParityRotation rotation;
  std::string order, productId;
  std::vector<int64_t> firsts;
  std::vector<TDisk*> members;
  bool operator==(const TParamsSnapshot&) const = default;
};

TParamsSnapshot Snapshot(TRAIDDisk& raid) {
  TParamsSnapshot s{raid.params.raidType, raid.params.diskCount, raid.params.stripeSectors,
                    raid.params.parityRotation, raid.params.DiskOrderToStr(), raid.productId, {}, {}};
  for (int i = 0; i < TRAIDParameters::kMaxDisks; ++i) {
    s.firsts.push_back(raid.params.GetFirstSector(i));
    s.members.push_back(raid.getDisk(static_cast<uint8_t>(i), false));
  }
  return s;
}

TEST_F(RaidFormTest, ShippedProductsAreListedAndTheFirstFillsTheFields) {
  TRAIDForm form;
  ASSERT_EQ(form.ComboBoxType->count(), 3);
  EXPECT_EQ(form.ComboBoxType->itemText(0).toStdString(), "RAID0 - Striped set");
  EXPECT_EQ(form.ComboBoxType->itemText(1).toStdString(), "RAID5 - Striped set with parity");
  EXPECT_EQ(form.ComboBoxType->itemText(2).toStdString(), "JBOD - Spanned disks");
  EXPECT_EQ(form.ComboBoxType->currentIndex(), 0);
  EXPECT_EQ(form.EditStripeSize->text().toStdString(), "128");
  EXPECT_EQ(form.ComboBoxParity->currentText().toStdString(), "none");
  EXPECT_EQ(form.EditProbeStripeSizes->text().toStdString(), "8 16 32 64 128 256 512 1024");
  EXPECT_TRUE(form.CheckBoxProbeParityNone->isChecked());
  EXPECT_FALSE(form.CheckBoxProbeParityBackwardDyn->isChecked());
  EXPECT_TRUE(form.CheckBoxProbeDiskOrder->isChecked());
  ChooseProduct(form, 1);
  EXPECT_EQ(form.ComboBoxParity->currentText().toStdString(), "backwarddyn");
  EXPECT_FALSE(form.CheckBoxProbeParityNone->isChecked());
  for (int r = 1; r < 7; ++r) EXPECT_TRUE(form.FRotationBoxes[r]->isChecked()) << r;
  // The texts are the language file's, not keys.
  EXPECT_EQ(form.windowTitle().toStdString(), Tr("raid_caption"));
  EXPECT_NE(form.windowTitle().toStdString(), "raid_caption");
  EXPECT_EQ(form.width(), form.FNarrowWidth);
}

TEST_F(RaidFormTest, MemberCountSetsTheDiskOrderAndEnablesThatManyRows) {
  TRAIDForm form;
  form.SpinEditComponentCount->setValue(5);
  EXPECT_EQ(form.EditDiskOrder->text().toStdString(), "1-2-3-4-5");
  for (int i = 0; i < TRAIDForm::kMembers; ++i) {
    EXPECT_EQ(form.FDiskCombos[i]->isEnabled(), i < 5) << i;
    EXPECT_EQ(form.FStartSectorEdits[i]->isEnabled(), i < 5) << i;
  }
  EXPECT_EQ(TRAIDForm::DefaultDiskOrderText(2), "1-2");
}

TEST_F(RaidFormTest, ControlStatesPerKindAndWhileProbing) {
  TTestDiskManager manager;
  const std::vector<TDisk*> disks = AddMembers(manager, 3, 4096);
  TRAIDDisk raid("raid5");
  SetThreeDiskRaid5(raid);
  TRAIDForm form;
  OpenOn(form, manager, raid);
  for (int i = 0; i < 3; ++i) ChooseMember(form, i, disks[static_cast<size_t>(i)]);
  struct TRow {
    int kind;
    bool probing;
    bool startScan, stripeShown, noneBox, otherBoxes, probeEdits, ok, cancelScan, progress, members;
  } rows[] = {
      {0, false, true, true, true, false, true, true, false, false, true},
      {1, false, true, true, false, true, true, true, false, false, true},
      {2, false, false, false, false, false, false, true, false, false, true},
      {1, true, false, true, false, false, false, false, true, true, false},
  };
  for (const TRow& r : rows) {
    ChooseProduct(form, r.kind);
    form.FProbing = r.probing;
    form.updateGUIControls();
    const std::string what = "kind " + std::to_string(r.kind) + (r.probing ? " probing" : "");
    EXPECT_EQ(form.ButtonStartScan->isEnabled(), r.startScan) << what;
    EXPECT_EQ(Shown(form.EditStripeSize), r.stripeShown) << what;
    EXPECT_EQ(Shown(form.ComboBoxParity), r.stripeShown) << what;
    EXPECT_EQ(Shown(form.LabelStripeSize), r.stripeShown) << what;
    EXPECT_EQ(form.CheckBoxProbeParityNone->isEnabled(), r.noneBox) << what;
    for (int b = 1; b < 7; ++b) EXPECT_EQ(form.FRotationBoxes[b]->isEnabled(), r.otherBoxes) << what << " box " << b;
    EXPECT_EQ(form.EditProbeStripeSizes->isEnabled(), r.probeEdits) << what;
    EXPECT_EQ(form.CheckBoxProbeDiskOrder->isEnabled(), r.kind != 2) << what;
    EXPECT_EQ(form.ButtonOK->isEnabled(), r.ok) << what;
    EXPECT_EQ(form.ButtonCancelScan->isEnabled(), r.cancelScan) << what;
    EXPECT_EQ(Shown(form.ProgressBar1), r.progress) << what;
    EXPECT_EQ(Shown(form.ListViewCombinations), r.probing) << what;
    EXPECT_EQ(form.FDiskCombos[0]->isEnabled(), r.members) << what;
    EXPECT_EQ(form.ComboBoxType->isEnabled(), !r.probing) << what;
    EXPECT_EQ(form.SpinEditComponentCount->isEnabled(), !r.probing) << what;
  }
  form.FProbing = false;
  // Members set back to "<missing>" one by one: a set without parity needs every member, one with parity
  // all but one (rebuilt from the others); a disabled OK says why. The set loses the member.
  struct TMissing {
    int kind, missing;
    bool usable;
  } missing[] = {{0, 1, false}, {1, 1, true}, {2, 1, false}, {1, 2, false}, {0, 3, false}, {1, 3, false}};
  for (const TMissing& m : missing) {
    const std::string what = "kind " + std::to_string(m.kind) + ", " + std::to_string(m.missing) + " of 3 missing";
    ChooseProduct(form, m.kind);
    for (int i = 0; i < 3; ++i) {
      if (i < m.missing) {
        form.FDiskCombos[i]->setCurrentIndex(0);
        emit form.FDiskCombos[i]->activated(0);
      } else {
        ChooseMember(form, i, disks[static_cast<size_t>(i)]);
      }
    }
    EXPECT_EQ(form.ButtonOK->isEnabled(), m.usable) << what;
    EXPECT_EQ(form.ButtonStartScan->isEnabled(), m.usable && m.kind != 2) << what;
    EXPECT_EQ(form.ButtonOK->toolTip().isEmpty(), m.usable) << what;
    EXPECT_EQ(raid.getDisk(0, false), nullptr) << what;
  }
  EXPECT_EQ(form.FDiskCombos[2]->currentIndex(), 0);  // rows without a choice show "<missing>"
}

// Choosing the kind with parity raises a member count below three to three; the result list's rotation
// column shows every rotation name whole.
TEST_F(RaidFormTest, ParityKindTakesThreeMembersAndRotationNamesAreNotCut) {
  TTestDiskManager manager;
  TRAIDDisk raid("raid0");
  raid.setParameters(TRAIDParameters(TRAIDType::RAID0, 2, 0, 128, TParityRotation::none));
  TRAIDForm form;
  OpenOn(form, manager, raid);
  ChooseProduct(form, 0);
  form.SpinEditComponentCount->setValue(2);
  ChooseProduct(form, 1);
  EXPECT_EQ(form.SpinEditComponentCount->value(), 3);
  EXPECT_EQ(form.EditDiskOrder->text().toStdString(), "1-2-3");
  for (const char* name : ParityRotationNames)
    EXPECT_GE(form.ListViewCombinations->columnWidth(4),
              form.ListViewCombinations->fontMetrics().horizontalAdvance(QString::fromLatin1(name)) + 12)
        << name;
}

// In German: the kinds of set, the rotations (in the list, the boxes and the result rows), the empty member
// and the sizes of the disks offered. A set's rotation still selects its entry, and an entry chosen gives
// the set the rotation it stands for.
TEST_F(RaidFormTest, WordsAndNumbersInTheUsersLanguage) {
  TLanguageScope german("de");
  TTestDiskManager manager;
  AddMembers(manager, 2, 3072);
  TRAIDDisk raid("raid5");
  SetThreeDiskRaid5(raid);
  TRAIDForm form;
  OpenOn(form, manager, raid);
  EXPECT_EQ(form.ComboBoxType->itemText(0).toStdString(), "RAID0 - Stripeset");
  EXPECT_EQ(form.ComboBoxType->itemText(1).toStdString(), "RAID5 - Stripeset mit Parit\xC3\xA4t");
  EXPECT_EQ(form.ComboBoxType->itemText(2).toStdString(), "JBOD - Verkettete Datentr\xC3\xA4ger");
  EXPECT_EQ(form.ComboBoxParity->currentText().toStdString(), "r\xC3\xBC""ckw\xC3\xA4rts dynamisch");
  EXPECT_EQ(form.CheckBoxProbeParityNone->text().toStdString(), "keine");
  EXPECT_EQ(form.FDiskCombos[0]->itemText(0).toStdString(), "<fehlt>");
  EXPECT_EQ(form.FDiskCombos[0]->itemText(1).toStdString(), "m0, 1,50M");
  form.ComboBoxParity->setCurrentIndex(form.ComboBoxParity->findText("vorw\xC3\xA4rts"));
  ASSERT_TRUE(form.UpdateRAIDParams());
  EXPECT_EQ(raid.params.parityRotation, TParityRotation::forward);
  const TProbeRow row{1, "1-2-3", 0, 128, TParityRotation::forwarddelay, 0.5};
  EXPECT_EQ(row.Cell(4), "vorw\xC3\xA4rts verz\xC3\xB6gert");
  // The longer German names fit the narrow strip of the probe options.
  form.show();
  form.SetProbeOptionsShown(true, false);
  QApplication::processEvents();
  for (QCheckBox* box : form.FRotationBoxes)
    EXPECT_GE(box->width(), box->sizeHint().width()) << box->text().toStdString();
  EXPECT_EQ(row.Cell(6), "0,5000000000");
}

// The part of a widget the window shows: its rectangle cut by each of its parents'.
QRect ShownRect(const QWidget* w) {
  QRect r = w->rect();
  for (const QWidget* p = w; !p->isWindow() && p->parentWidget(); p = p->parentWidget()) {
    r.translate(p->pos());
    r &= p->parentWidget()->rect();
  }
  return r;
}

// A window made wider than it opens gives the result list what the options strip does not need:
// a row's score and its note are then read without scrolling sideways, with any font.
TEST_F(RaidFormTest, AWiderWindowWidensTheResultList) {
  for (const TWindowFontCase& c : kWindowFontCases) {
    SCOPED_TRACE(DescribeFontCase(c));
    TFontScope font(c.Pixels);
    TLanguageScope language(c.Language);
    TTestDiskManager manager;
    AddMembers(manager, 2, 3072);
    TRAIDDisk raid("raid5");
    SetThreeDiskRaid5(raid);
    TRAIDForm form;
    OpenOn(form, manager, raid);
    form.show();
    form.SetProbeOptionsShown(true, false);
    QApplication::processEvents();
    const int list = form.LabelScanIntro->width(), strip = form.CheckBoxProbeDiskOrder->width();
    form.resize(form.width() + 300, form.height());
    QApplication::processEvents();
    EXPECT_GE(form.LabelScanIntro->width(), list + 290) << "the probe area, with the result list";
    EXPECT_EQ(form.CheckBoxProbeDiskOrder->width(), strip);
  }
}

// Whatever the desktop's font and in either language, the window opens with every word whole, narrow
// and with its options strip uncovered: the labels, buttons, lists, the strip's boxes, an error, the
// result list's titles and rows, and the largest number a start-sector or stripe field takes. The strip
// is out of sight while the window is narrow and beside the probe area, not over it, when uncovered.
TEST_F(RaidFormTest, EveryWordIsWholeWithAnyFont) {
  for (const TWindowFontCase& c : kWindowFontCases) {
    SCOPED_TRACE(DescribeFontCase(c));
    TFontScope font(c.Pixels);
    TLanguageScope language(c.Language);
    TTestDiskManager manager;
    AddMembers(manager, 2, 3072);
    TRAIDDisk raid("raid5");
    SetThreeDiskRaid5(raid);
    const struct {
      int32_t index;
      int64_t first;
      int32_t stripe;
      TParityRotation rotation;
    } rows[] = {{7, 0, 128, TParityRotation::backwarddelay}, {123456, 1953525168, 65536, TParityRotation::forwarddyn}};
    for (const auto& r : rows) {
      auto p = std::make_unique<TRAIDParameters>(TRAIDType::RAID5, 3, r.first, r.stripe, r.rotation);
      raid.combinations.push_back(std::make_unique<TProbeCombination>(r.index, &raid, std::move(p)));
      raid.combinations.back()->score = 0.5;
    }
    TRAIDForm form;
    OpenOn(form, manager, raid);
    form.show();
    form.FFieldError = TrFmt("raid_error_startsector", 14);
    form.RebuildResultList();
    form.FResultsShown = true;
    form.updateGUIControls();
    for (const bool wide : {false, true}) {
      SCOPED_TRACE(wide ? "options shown" : "narrow");
      form.SetProbeOptionsShown(wide, false);
      QApplication::processEvents();
      const bool stripShown = !ShownRect(form.CheckBoxProbeDiskOrder).isEmpty();
      EXPECT_EQ(stripShown, wide);
      EXPECT_LE(form.ButtonProbeOptions->mapTo(&form, QPoint(form.ButtonProbeOptions->width(), 0)).x(),
                form.Panel4->mapTo(&form, QPoint(0, 0)).x())
          << "the options strip covers the probe area";
      const QWidget* strip = form.Panel4->parentWidget();
      int checked = 0;
      for (QWidget* w : form.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&form) || (!wide && strip->isAncestorOf(w))) continue;
        const auto* label = qobject_cast<QLabel*>(w);
        // A group box is whole when its title and its content's least widths are.
        const int needed = qobject_cast<QGroupBox*>(w) ? w->minimumSizeHint().width() : w->sizeHint().width();
        if ((label && !label->wordWrap() && !label->text().isEmpty()) || qobject_cast<QAbstractButton*>(w) ||
            qobject_cast<QComboBox*>(w) || qobject_cast<QSpinBox*>(w) || qobject_cast<QGroupBox*>(w)) {
          ++checked;
          const std::string what = std::string(w->metaObject()->className()) + " \"" +
                                   w->property("text").toString().toStdString() +
                                   w->property("title").toString().toStdString() + "\"";
          EXPECT_GE(ShownRect(w).width(), needed) << what;
          EXPECT_GE(ShownRect(w).height(), w->minimumSizeHint().height()) << what;
        }
      }
      EXPECT_GE(checked, wide ? 40 : 30);
    }
    QTreeView* list = form.ListViewCombinations;
    // A cell's text is drawn between margins of the style's focus frame plus one pixel.
    const int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
    ASSERT_EQ(form.FResults->rowCount(), 2);
    for (int col = 0; col < TProbeResultModel::kColumns; ++col) {
      EXPECT_GE(list->columnWidth(col), list->header()->sectionSizeHint(col)) << "the title of column " << col;
      for (int r = 0; r < 2; ++r) {
        const QString cell = form.FResults->index(r, col).data().toString();
        EXPECT_GE(list->columnWidth(col), list->fontMetrics().horizontalAdvance(cell) + margins) << cell.toStdString();
      }
    }
    // With the cursor at its end, a field that shows the whole number has not scrolled its start away.
    for (QLineEdit* edit : {form.FStartSectorEdits[0], form.EditStripeSize}) {
      edit->setText("2147483647");
      edit->setCursorPosition(0);
      edit->grab();
      const int start = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
      edit->setCursorPosition(static_cast<int>(edit->text().size()));
      edit->grab();
      const int end = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
      EXPECT_GE(end - start, edit->fontMetrics().horizontalAdvance(edit->text())) << edit->objectName().toStdString();
    }
  }
}

// The disk orders of a set probed with its order differ only at their ends ("1-2-3-4", "1-2-4-3"): the
// order column grows with the longest, fourteen members' too, in either language, so every row is told
// apart. The figures are the list's own font metrics.
TEST_F(RaidFormTest, TheOrderColumnShowsEveryOrderWhole) {
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    TLanguageScope scope(language);
    TTestDiskManager manager;
    AddMembers(manager, 2, 3072);
    TRAIDDisk raid("raid0");
    raid.setParameters(TRAIDParameters(TRAIDType::RAID0, 14, 0, 128, TParityRotation::none));
    TRAIDForm form;
    OpenOn(form, manager, raid);
    form.show();
    const std::vector<std::pair<int, std::string>> orders = {
        {4, "1-2-3-4"}, {4, "1-2-4-3"}, {4, "4-3-2-1"}, {14, "1-2-3-4-5-6-7-8-9-10-11-12-13-14"}};
    for (const auto& [members, order] : orders) {
      auto p = std::make_unique<TRAIDParameters>(TRAIDType::RAID0, static_cast<uint8_t>(members), 0, 128,
                                                 TParityRotation::none);
      p->SetDiskOrderFromStr(order);
      ASSERT_EQ(p->DiskOrderToStr(), order);
      raid.combinations.push_back(
          std::make_unique<TProbeCombination>(static_cast<int32_t>(raid.combinations.size()), &raid, std::move(p)));
      raid.combinations.back()->score = 0.5;
    }
    form.RebuildResultList();
    form.FResultsShown = true;
    form.updateGUIControls();
    QApplication::processEvents();
    QTreeView* list = form.ListViewCombinations;
    ASSERT_EQ(form.FResults->rowCount(), static_cast<int>(orders.size()));
    // A cell's text is drawn between margins of the style's focus frame plus one pixel.
    const int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
    for (int r = 0; r < form.FResults->rowCount(); ++r) {
      const QString shown = form.FResults->index(r, 1).data().toString();
      EXPECT_GE(list->columnWidth(1), list->fontMetrics().horizontalAdvance(shown) + margins) << shown.toStdString();
    }
    EXPECT_GE(list->columnWidth(1), list->header()->sectionSizeHint(1));
  }
}

TEST_F(RaidFormTest, ABadNumberLeavesTheSetAsItWasAndShowsTheError) {
  TTestDiskManager manager;
  const std::vector<TDisk*> disks = AddMembers(manager, 3, 8192);
  TRAIDDisk raid("raid5");
  SetThreeDiskRaid5(raid);
  raid.setDisk(0, disks[0]);
  TRAIDForm form;
  OpenOn(form, manager, raid);
  ChooseMember(form, 0, disks[0]);
  ChooseMember(form, 1, disks[1]);
  ChooseMember(form, 2, disks[2]);
  ASSERT_TRUE(form.UpdateRAIDParams());
  EXPECT_TRUE(form.LabelErrorText->isHidden());
  const TParamsSnapshot before = Snapshot(raid);
  for (const char* bad : {"abc", "", "-5", "2147483648", "12x", "0x10"}) {
    form.FStartSectorEdits[0]->setText("77");
    form.EditStripeSize->setText("64");
    form.ComboBoxParity->setCurrentIndex(1);
    form.FStartSectorEdits[1]->setText(bad);
    // Through the member change handler, as a click on a member would run it: nothing escapes.
    form.FDiskCombos[2]->setCurrentIndex(0);
    emit form.FDiskCombos[2]->activated(0);
    EXPECT_TRUE(Snapshot(raid) == before) << "'" << bad << "'";
    EXPECT_FALSE(form.LabelErrorText->isHidden()) << bad;
    EXPECT_FALSE(form.LabelError->isHidden()) << bad;
    EXPECT_EQ(form.LabelErrorText->text().toStdString(), TrFmt("raid_error_startsector", 2)) << bad;
    form.ButtonOKClick();
    EXPECT_NE(form.result(), QDialog::Accepted) << bad;
    EXPECT_TRUE(Snapshot(raid) == before) << bad;
    form.FDiskCombos[2]->setCurrentIndex(TRAIDForm::IndexOfDiskObject(form.FDiskCombos[2], disks[2]));
  }
  // A bad stripe size is refused the same way; the largest 32-bit values are taken.
  form.FStartSectorEdits[1]->setText("2147483647");
  form.EditStripeSize->setText("-1");
  EXPECT_FALSE(form.UpdateRAIDParams());
  EXPECT_TRUE(Snapshot(raid) == before);
  EXPECT_EQ(form.LabelErrorText->text().toStdString(), Tr("raid_error_stripesize"));
  form.EditStripeSize->setText(" 64 ");
  ASSERT_TRUE(form.UpdateRAIDParams());
  form.updateGUIControls();
  EXPECT_TRUE(form.LabelErrorText->isHidden());
  EXPECT_EQ(raid.params.GetFirstSector(0), 77);
  EXPECT_EQ(raid.params.GetFirstSector(1), 2147483647);
  EXPECT_EQ(raid.params.stripeSectors, 64);
  EXPECT_EQ(raid.params.parityRotation, TParityRotation::forward);
  EXPECT_EQ(raid.getDisk(2, false), disks[2]);
}

// What cannot make a set is refused with the reason under the fields, and OK leaves the window open and the
// set as it was: one disk (or a disk and a volume on it) as two members, a disk order that names a member
// twice or leaves one out, a stripe of 0 sectors (a set of 0 bytes).
TEST_F(RaidFormTest, SameMemberTwiceAWrongDiskOrderAndStripeZeroAreRefusedWithTheReason) {
  TTestDiskManager manager;
  const std::vector<TDisk*> disks = AddMembers(manager, 2, 8192);
  auto withVolume = NamedDisk("m2", 8192);
  auto volume = NamedDisk("m2p1", 4096);
  TDisk* volumePtr = volume.get();
  withVolume->addPartition(std::move(volume));
  TDisk* withVolumePtr = withVolume.get();
  manager.addDisk(std::move(withVolume));
  TRAIDDisk raid("raid0");
  raid.setParameters(TRAIDParameters(TRAIDType::RAID0, 2, 0, 128, TParityRotation::none));
  TRAIDForm form;
  OpenOn(form, manager, raid);
  ChooseProduct(form, 0);
  ASSERT_EQ(form.Products().GetProduct(0)->type, TRAIDType::RAID0);
  ChooseMember(form, 0, disks[0]);
  ChooseMember(form, 1, disks[1]);
  ASSERT_TRUE(form.UpdateRAIDParams());
  const TParamsSnapshot before = Snapshot(raid);
  struct TCase {
    const char* What;
    TDisk* First;
    TDisk* Second;
    const char* Order;
    const char* Stripe;
    std::string Reason;
  } cases[] = {
      {"one disk twice", disks[0], disks[0], "1-2", "128", TrFmt("raid_error_samemember", 1, 2, DiskListName(disks[0]))},
      {"a disk and its volume", withVolumePtr, volumePtr, "1-2", "128",
       TrFmt("raid_error_samemember", 1, 2, DiskListName(volumePtr))},
      {"order 1-1", disks[0], disks[1], "1-1", "128", TrFmt("raid_error_diskorder", std::string("1-1"), std::string("1-2"))},
      {"order 1", disks[0], disks[1], "1", "128", TrFmt("raid_error_diskorder", std::string("1"), std::string("1-2"))},
      {"order 1-2-3", disks[0], disks[1], "1-2-3", "128",
       TrFmt("raid_error_diskorder", std::string("1-2-3"), std::string("1-2"))},
      {"order 2-0", disks[0], disks[1], "2-0", "128", TrFmt("raid_error_diskorder", std::string("2-0"), std::string("1-2"))},
      {"stripe 0", disks[0], disks[1], "2-1", "0", Tr("raid_error_stripesize")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Picked past the greyed entries, as no click can: the check holds on its own.
    for (int row = 0; row < 2; ++row) {
      TDisk* disk = row == 0 ? c.First : c.Second;
      form.FDiskCombos[row]->setCurrentIndex(TRAIDForm::IndexOfDiskObject(form.FDiskCombos[row], disk));
    }
    form.EditDiskOrder->setText(c.Order);
    form.EditStripeSize->setText(c.Stripe);
    form.ButtonOKClick();
    EXPECT_NE(form.result(), QDialog::Accepted);
    EXPECT_TRUE(Snapshot(raid) == before);
    EXPECT_FALSE(form.LabelErrorText->isHidden());
    EXPECT_EQ(form.LabelErrorText->text().toStdString(), c.Reason);
  }
  // Put right, the set takes the values.
  ChooseMember(form, 0, disks[0]);
  ChooseMember(form, 1, disks[1]);
  form.EditDiskOrder->setText("2-1");
  form.EditStripeSize->setText("64");
  ASSERT_TRUE(form.UpdateRAIDParams());
  form.updateGUIControls();
  EXPECT_TRUE(form.LabelErrorText->isHidden());
  EXPECT_EQ(raid.params.DiskOrderToStr(), "2-1");
  EXPECT_EQ(raid.params.stripeSectors, 64);
}

// A disk chosen for one member is not offered to the others (nor a volume on it, nor its disk): its entry is
// greyed there and the arrow keys pass over it; choosing another frees it again.
TEST_F(RaidFormTest, AMemberChosenOnceIsNotOfferedAgain) {
  TTestDiskManager manager;
  const std::vector<TDisk*> disks = AddMembers(manager, 3, 8192);
  auto withVolume = NamedDisk("m3", 8192);
  auto volume = NamedDisk("m3p1", 4096);
  TDisk* volumePtr = volume.get();
  withVolume->addPartition(std::move(volume));
  TDisk* withVolumePtr = withVolume.get();
  manager.addDisk(std::move(withVolume));
  TRAIDDisk raid("raid5");
  SetThreeDiskRaid5(raid);
  TRAIDForm form;
  OpenOn(form, manager, raid);
  auto offered = [&](int row, TDisk* disk) {
    QComboBox* combo = form.FDiskCombos[row];
    const int index = TRAIDForm::IndexOfDiskObject(combo, disk);
    return index >= 0 && (combo->model()->flags(combo->model()->index(index, 0)) & Qt::ItemIsEnabled);
  };
  ChooseMember(form, 0, disks[0]);
  ChooseMember(form, 1, volumePtr);
  EXPECT_TRUE(offered(0, disks[0])) << "a member's own list keeps its choice";
  EXPECT_FALSE(offered(1, disks[0]));
  EXPECT_FALSE(offered(2, disks[0]));
  EXPECT_FALSE(offered(2, volumePtr));
  EXPECT_FALSE(offered(2, withVolumePtr)) << "the disk of a volume chosen";
  EXPECT_TRUE(offered(2, disks[1]));
  // The keyboard in the third row: from "<missing>" down, past the greyed entries.
  QComboBox* third = form.FDiskCombos[2];
  third->setCurrentIndex(0);
  std::vector<TDisk*> reached;
  for (int k = 0; k < third->count(); ++k) {
    QTest::keyClick(third, Qt::Key_Down);
    if (reached.empty() || reached.back() != reinterpret_cast<TDisk*>(third->currentData().value<quintptr>()))
      reached.push_back(reinterpret_cast<TDisk*>(third->currentData().value<quintptr>()));
  }
  EXPECT_EQ(std::count(reached.begin(), reached.end(), disks[0]), 0);
  EXPECT_EQ(std::count(reached.begin(), reached.end(), volumePtr), 0);
  EXPECT_EQ(std::count(reached.begin(), reached.end(), withVolumePtr), 0);
  EXPECT_EQ(std::count(reached.begin(), reached.end(), disks[1]), 1);
  // Another disk chosen in the first row gives the first one back to the others.
  ChooseMember(form, 0, disks[2]);
  EXPECT_TRUE(offered(1, disks[0]));
  EXPECT_FALSE(offered(1, disks[2]));
}

TEST_F(RaidFormTest, MemberListsFollowShowFixedAndNeverOfferTheSetItself) {
  TTestDiskManager manager;
  auto fixed = NamedDisk("fixedDisk", 2048, 3);
  auto part = NamedDisk("fixedPart", 1024);
  TDisk* partPtr = part.get();
  fixed->addPartition(std::move(part));
  TDisk* fixedPtr = fixed.get();
  manager.addDisk(std::move(fixed));
  auto stick = NamedDisk("stick", 2048, 1);
  TDisk* stickPtr = stick.get();
  manager.addDisk(std::move(stick));
  auto raidOwned = std::make_unique<TRAIDDisk>("raid0");
  TRAIDDisk* raid = raidOwned.get();
  raid->setParameters(TRAIDParameters(TRAIDType::RAID0, 2, 0, 128, TParityRotation::none));
  manager.addDisk(std::move(raidOwned));
  for (bool showFixed : {true, false}) {
    Config->SetValue("media", "showFixed", showFixed);
    TRAIDForm form;
    form.SetDiskManager(&manager);
    form.SetRaidDisk(raid, false);
    form.updateAvailableComponents();
    for (int i = 0; i < TRAIDForm::kMembers; ++i) {
      QComboBox* c = form.FDiskCombos[i];
      EXPECT_EQ(c->itemText(0).toStdString(), "<missing>");
      EXPECT_EQ(TRAIDForm::IndexOfDiskObject(c, nullptr), 0);
      EXPECT_EQ(TRAIDForm::IndexOfDiskObject(c, fixedPtr) >= 0, showFixed) << i;
      EXPECT_EQ(TRAIDForm::IndexOfDiskObject(c, partPtr) >= 0, showFixed) << i;
      EXPECT_GE(TRAIDForm::IndexOfDiskObject(c, stickPtr), 0);
      EXPECT_EQ(TRAIDForm::IndexOfDiskObject(c, raid), -1);
      EXPECT_EQ(c->currentIndex(), -1);
    }
    if (showFixed) {
      QComboBox* c = form.FDiskCombos[0];
      EXPECT_EQ(c->itemText(TRAIDForm::IndexOfDiskObject(c, partPtr)).toStdString(), "   fixedPart, " + FormatSize(1024 * 512));
    }
  }
}

// A set opened for editing whose member the lists do not offer (no disk manager handed over, or a fixed
// disk while fixed disks are hidden): the row shows that member, and OK keeps it. "<missing>" is
// written only where the user chose it.
TEST_F(RaidFormTest, EditingASetNeverDropsAMemberTheListsDoNotOffer) {
  for (const bool withManager : {false, true}) {
    SCOPED_TRACE(withManager ? "fixed member, fixed disks hidden" : "no disk manager");
    TTestDiskManager manager;
    TDisk* stick = AddMembers(manager, 1, 2048)[0];
    auto fixedOwned = NamedDisk("fixedDisk", 2048, 3);
    TDisk* fixed = fixedOwned.get();
    manager.addDisk(std::move(fixedOwned));
    Config->SetValue("media", "showFixed", false);
    TRAIDDisk raid("raid0");
    raid.setParameters(TRAIDParameters(TRAIDType::RAID0, 2, 0, 128, TParityRotation::none));
    raid.setDisk(0, stick);
    raid.setDisk(1, fixed);
    TRAIDForm form;
    if (withManager) form.SetDiskManager(&manager);
    form.SetRaidDisk(&raid, false);
    std::string row0, row1;
    QTimer::singleShot(0, &form, [&] {
      row0 = form.FDiskCombos[0]->currentText().toStdString();
      row1 = form.FDiskCombos[1]->currentText().toStdString();
      form.ButtonOK->click();
      // A disabled OK leaves the window open.
      if (form.isVisible()) form.reject();
    });
    EXPECT_TRUE(form.execute(false));
    EXPECT_EQ(row0.rfind("m0, ", 0), 0u) << row0;
    EXPECT_EQ(row1.rfind("fixedDisk, ", 0), 0u) << row1;
    EXPECT_EQ(raid.getDisk(0, false), stick);
    EXPECT_EQ(raid.getDisk(1, false), fixed);
    raid.setDisk(0, nullptr);
    raid.setDisk(1, nullptr);
  }
}

TEST_F(RaidFormTest, CanCancelFalseHidesCancelAndReloadsTheFields) {
  TRAIDDisk raid("raid5");
  raid.setParameters(TRAIDParameters(TRAIDType::RAID5, 4, 0, 32, TParityRotation::forwarddelay));
  raid.params.SetFirstSector(3, 63);
  TRAIDForm form;
  form.SetRaidDisk(&raid, false);
  form.EditStripeSize->setText("999");
  bool cancelHidden = false, infoHidden = false;
  std::string stripe, parity, first3;
  QTimer::singleShot(0, &form, [&] {
    cancelHidden = form.ButtonCancel->isHidden();
    infoHidden = form.LabelEndInfo->isHidden();
    stripe = form.EditStripeSize->text().toStdString();
    parity = form.ComboBoxParity->currentText().toStdString();
    first3 = form.FStartSectorEdits[3]->text().toStdString();
    form.reject();
  });
  EXPECT_FALSE(form.execute(false));
  EXPECT_TRUE(cancelHidden);
  EXPECT_TRUE(infoHidden);
  EXPECT_EQ(stripe, "32");
  EXPECT_EQ(parity, "forwarddelay");
  EXPECT_EQ(first3, "63");
  QTimer::singleShot(0, &form, [&] {
    cancelHidden = form.ButtonCancel->isHidden();
    form.reject();
  });
  form.execute(true);
  EXPECT_FALSE(cancelHidden);
}

// The rows of a hand-made scored list: index, first sector, stripe, rotation, disk order, score.
void AddCombination(TRAIDDisk& raid, int64_t first, int32_t stripe, TParityRotation r, const std::string& order,
                    double score) {
  auto p = std::make_unique<TRAIDParameters>(TRAIDType::RAID5, 3, first, stripe, r);
  p->SetDiskOrderFromStr(order);
  raid.combinations.push_back(
      std::make_unique<TProbeCombination>(static_cast<int32_t>(raid.combinations.size()), &raid, std::move(p)));
  raid.combinations.back()->score = score;
}

std::vector<std::string> Column(const TRAIDForm& form, int column) {
  std::vector<std::string> out;
  for (const TProbeRow& r : form.FResults->Rows()) out.push_back(r.Cell(column));
  return out;
}

TEST_F(RaidFormTest, ResultListSkipsUnscoredRowsAndSortsOnlyWhenAHeaderIsClicked) {
  TRAIDDisk raid("raid5");
  SetThreeDiskRaid5(raid);
  AddCombination(raid, 63, 64, TParityRotation::forward, "2-1-3", 0.5);
  AddCombination(raid, 0, 128, TParityRotation::backward, "1-2-3", 0.0);
  AddCombination(raid, 0, 16, TParityRotation::backwarddyn, "3-1-2", 0.9);
  AddCombination(raid, 1024, 512, TParityRotation::forwarddyn, "1-3-2", -2.0);
  AddCombination(raid, 10, 32, TParityRotation::backwarddelay, "1-2-3", 0.7);
  TRAIDForm form;
  form.SetRaidDisk(&raid, false);
  form.RebuildResultList();
  // The disk's order, unsorted: the "#" column numbers the rows as the disk recommends them.
  EXPECT_EQ(Column(form, 0), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Column(form, 2), (std::vector<std::string>{"63", "0", "10"}));
  EXPECT_EQ(Column(form, 6)[1], "0.9000000000");
  form.ListViewCombinationsColumnClick(6);
  EXPECT_EQ(Column(form, 0), (std::vector<std::string>{"2", "3", "1"}));  // larger score first
  form.ListViewCombinationsColumnClick(6);
  EXPECT_EQ(Column(form, 0), (std::vector<std::string>{"1", "3", "2"}));
  // The "#" column brings back the recommended order, its first row first.
  form.ListViewCombinationsColumnClick(0);
  EXPECT_EQ(Column(form, 2), (std::vector<std::string>{"63", "0", "10"}));
  form.ListViewCombinationsColumnClick(1);
  EXPECT_EQ(Column(form, 1), (std::vector<std::string>{"1-2-3", "2-1-3", "3-1-2"}));  // text, ascending
  form.ListViewCombinationsColumnClick(3);
  EXPECT_EQ(Column(form, 3), (std::vector<std::string>{"64", "32", "16"}));
  form.ListViewCombinationsColumnClick(4);
  EXPECT_EQ(Column(form, 4), (std::vector<std::string>{"backwarddelay", "backwarddyn", "forward"}));

  // Choosing a row copies its layout into the fields, one start sector for all members.
  const int row = 2;  // "forward", first sector 63
  form.ListViewCombinations->setCurrentIndex(form.FResults->index(row, 0));
  EXPECT_EQ(form.FLastCombination, row);
  for (QLineEdit* e : form.FStartSectorEdits) EXPECT_EQ(e->text().toStdString(), "63");
  EXPECT_EQ(form.EditStripeSize->text().toStdString(), "64");
  EXPECT_EQ(form.ComboBoxParity->currentText().toStdString(), "forward");
  EXPECT_EQ(form.EditDiskOrder->text().toStdString(), "2-1-3");

  // The rows are values: the probe list may go away under them.
  raid.clearCombinations();
  EXPECT_EQ(form.FResults->Rows().size(), 3u);
  TRAIDDisk other("raid5");
  form.SetRaidDisk(&other, false);
  EXPECT_TRUE(form.FResults->Rows().empty());
}

// The rows as the disk ranks them after its file-system check: a layout the file system agrees with
// stands above better scores, one it contradicts above layouts under which nothing mounts. The file-system
// column beside the score says why, so the list reads in the order it recommends.
TEST_F(RaidFormTest, TheFileSystemColumnSaysWhyARowStandsAboveABetterScore) {
  TRAIDDisk raid("raid5");
  SetThreeDiskRaid5(raid);
  struct TRow {
    int32_t Stripe;
    double Score;
    TLayoutCheck Check;
    std::string Note;
  };
  const std::vector<TRow> rows = {
      {128, 0.2, {true, true, 40, 0}, Tr("raid_fs_agrees")},
      {256, 0.8, {true, true, 37, 3}, TrFmt("raid_fs_disagrees", "3", "40")},
      {512, 0.9, {true, false, 0, 0}, ""},
      {64, 0.1, {false, false, 0, 0}, ""},
  };
  for (const TRow& r : rows) {
    AddCombination(raid, 0, r.Stripe, TParityRotation::forward, "1-2-3", r.Score);
    raid.combinations.back()->check = r.Check;
  }
  TRAIDForm form;
  form.SetRaidDisk(&raid, false);
  form.RebuildResultList();
  ASSERT_EQ(form.FResults->Rows().size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].Stripe);
    const TProbeRow& row = form.FResults->Rows()[i];
    EXPECT_EQ(row.Cell(0), std::to_string(i + 1));
    EXPECT_EQ(row.Cell(5), rows[i].Note);
    EXPECT_EQ(row.Cell(6), ShownDecimals(Sprintf("%.10f", rows[i].Score)));
  }
}

// What the list says under it once the file system was asked of every layout tried: nothing where one of
// the order given agrees; where none does, that none is the set's layout, and a button that probes the
// disk order as well (the box ticked, nothing more to offer); where only layouts of other disk orders
// agree, that the members are attached in another order. Other orders are tried only where none of the
// order given agrees.
TEST_F(RaidFormTest, UnderTheListTheProbeSaysWhenNoLayoutTriedAgreesAndOffersTheDiskOrder) {
  struct TRow {
    const char* What;
    std::string Agrees;  // the layout the file system agrees with, "" none
    const char* Verdict;  // the key of what the list says, "" nothing
    const char* AfterOrderProbe;  // the same once the button probed the disk order, nullptr: no button
  };
  const std::vector<TRow> rows = {
      {"none agrees", "", "raid_noneagrees_order", "raid_noneagrees"},
      {"one of the order given agrees", "backwarddyn/1-2-3", "", nullptr},
      {"one of another order agrees", "backwarddyn/2-3-1", "raid_otherorderonly", nullptr},
      {"one of each agrees: other orders not tried", "forward/1-2-3 backwarddyn/2-3-1", "", nullptr},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    auto rig = ProbeRig(4096);
    TRAIDForm& form = rig->form;
    form.show();
    rig->raid.OnProbeCheck = [&row](TRAIDDisk& disk, bool) {
      const std::string layout = std::string(ParityRotationName(disk.params.parityRotation)) + "/" + disk.params.DiskOrderToStr();
      if (!row.Agrees.empty() && (" " + row.Agrees + " ").find(" " + layout + " ") != std::string::npos)
        return TLayoutCheck{false, true, 12, 0};
      return TLayoutCheck{false, true, 6, 6};
    };
    form.EditProbeStartSectors->setText("0");
    form.EditProbeStripeSizes->setText("128");
    form.ButtonStartScan->click();
    const std::string verdict = *row.Verdict ? Tr(row.Verdict) : "";
    EXPECT_EQ(form.LabelProbeVerdict->isVisible() ? form.LabelProbeVerdict->text().toStdString() : "", verdict);
    EXPECT_EQ(form.ButtonProbeOrder->isVisible(), row.AfterOrderProbe != nullptr);
    if (!row.Agrees.empty()) {
      // A layout that agrees is listed first, and says so.
      const TProbeRow& first = form.FResults->Rows().at(0);
      EXPECT_NE(row.Agrees.find(std::string(ParityRotationName(first.Rotation)) + "/" + first.Order), std::string::npos);
      EXPECT_FALSE(first.Note().empty());
    }
    if (!row.AfterOrderProbe) continue;
    QTest::mouseClick(form.ButtonProbeOrder, Qt::LeftButton);
    EXPECT_TRUE(form.CheckBoxProbeDiskOrder->isChecked());
    std::set<std::string> orders;
    for (const auto& c : rig->raid.combinations) orders.insert(c->params->DiskOrderToStr());
    EXPECT_EQ(orders.size(), 6u) << "the disk order was not probed";
    EXPECT_EQ(form.LabelProbeVerdict->text().toStdString(), Tr(row.AfterOrderProbe));
    EXPECT_FALSE(form.ButtonProbeOrder->isVisible());
  }
}

TEST_F(RaidFormTest, ARefusedProbeIsShownAndLeavesTheSetAlone) {
  auto rig = ProbeRig(4096);
  TRAIDForm& form = rig->form;
  TRAIDDisk& raid = rig->raid;
  form.EditProbeStartSectors->setText("0 x");
  form.ButtonStartScan->click();
  ASSERT_EQ(Fake.Asked.size(), 1u);
  EXPECT_EQ(Fake.Asked[0].CaptionKey, "gui_Error");
  EXPECT_EQ(Fake.Asked[0].Text, raid.FProbeMessage);
  EXPECT_NE(Fake.Asked[0].Text.find("'x'"), std::string::npos);
  EXPECT_FALSE(form.FProbing);
  EXPECT_TRUE(form.FResultsShown);
  EXPECT_TRUE(form.ButtonStartScan->isEnabled());
}

class TRecordingSound : public ISoundOutput {
public:
  void PlayWave(const std::string& f) override { Played.push_back(f); }
  void PlayMp3(const std::string& f) override { Played.push_back(f); }
  std::vector<std::string> Played;
};

// Fills a FAT image with files of random and of text bytes in turn, so stripe boundaries show.
void MakeFatImage(const TTempDir& dir, const std::string& image) {
  int code = -1;
  std::string out = RunCapture({"mkfs.vfat", "-C", image, "8192"}, &code);
  ASSERT_EQ(code, 0) << out;
  uint64_t x = 0x243F6A8885A308D3ull;
  for (int f = 0; f < 60; ++f) {
    std::string bytes(20000 + (f * 7919) % 90000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (f % 2 == 0) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        bytes[i] = static_cast<char>(x);
      } else {
        bytes[i] = "lorem ipsum dolor sit amet\n"[i % 27];
      }
    }
    const std::string name = dir / ("f" + std::to_string(f) + ".bin");
    std::ofstream(name, std::ios::binary) << bytes;
    out = RunCapture({"mcopy", "-i", image, name, "::/"}, &code);
    if (code != 0) break;  // the image is full
  }
}

TEST_F(RaidFormTest, ProbeOverStripedFatImageFindsTheLayoutAndTheBestRowReadsTheImageBack) {
  TTempDir dir;
  const std::string image = dir / "source.img";
  MakeFatImage(dir, image);
  if (HasFailure()) return;
  int code = -1;
  const std::string split = RunCapture({Python3(), KvSourceDir() + "/tests/storage/raid_split.py", image, dir.Path, "3",
                                        "backwarddyn", "64", "0"},
                                       &code);
  ASSERT_EQ(code, 0) << split;
  TTestDiskManager manager;
  std::vector<TDisk*> members;
  for (int i = 0; i < 3; ++i) {
    auto d = std::make_unique<TImageDisk>(dir / ("m" + std::to_string(i) + ".img"));
    members.push_back(d.get());
    ASSERT_TRUE(manager.addDisk(std::move(d)));
  }
  Config->SetValue("sounds", "enable", true);
  TRecordingSound sound;
  ISoundOutput* previous = SetSoundOutput(&sound);

  TRAIDDisk raid("raid5");
  SetThreeDiskRaid5(raid);
  TRAIDForm form;
  OpenForProbe(form, manager, raid, members);
  form.EditProbeStartSectors->setText("0 63");
  form.EditProbeStripeSizes->setText("32 64 128");
  for (int r = 1; r < 7; ++r) form.FRotationBoxes[r]->setChecked(r == 1 || r == 4);
  form.CheckBoxProbeDiskOrder->setChecked(false);
  const TParamsSnapshot before = Snapshot(raid);
  int reports = 0;
  double lastPercent = -2;
  raid.OnProbeProgress = [&](bool& cancel, double percent) {
    ++reports;
    lastPercent = percent;
    form.ProbeProgress(cancel, percent);
  };
  form.ButtonStartScan->click();
  SetSoundOutput(previous);
  EXPECT_TRUE(Fake.Asked.empty());
  // Reading each member, scoring each layout, then checking each layout's file system.
  EXPECT_EQ(reports, 3 + 12 + 12);
  EXPECT_GT(lastPercent, 90.0);
  EXPECT_TRUE(Snapshot(raid) == before);  // the probe's last candidate is not left in the set
  ASSERT_FALSE(form.FResults->Rows().empty());
  const TProbeRow& best = form.FResults->Rows()[0];
  EXPECT_EQ(best.FirstSector, 0);
  EXPECT_EQ(best.StripeSectors, 64);
  EXPECT_EQ(best.Rotation, TParityRotation::backwarddyn);
  ASSERT_EQ(sound.Played.size(), 1u);
  EXPECT_EQ(sound.Played[0], GetExeDir() + "sounds/complete.wav");

  // Apply the best row and confirm: the set reads back the source image.
  form.EditStripeSize->setText("999");
  form.ListViewCombinations->setCurrentIndex(form.FResults->index(0, 0));
  form.ButtonOKClick();
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(raid.params.stripeSectors, 64);
  const int64_t blocks = raid.GetBlockCount();
  ASSERT_EQ(blocks * 512, static_cast<int64_t>(std::filesystem::file_size(image)));
  std::string data(static_cast<size_t>(blocks) * 512, '\0');
  ASSERT_TRUE(raid.open(false));
  ASSERT_TRUE(raid.readBlocks(0, static_cast<uint32_t>(blocks), data.data()));
  raid.close();
  const std::string readBack = dir.WriteFile("readback.img", data);
  const std::string cmp = RunCapture({"cmp", image, readBack}, &code);
  EXPECT_EQ(code, 0) << cmp;
}

TEST_F(RaidFormTest, ClosingWhileTheProbeRunsStopsItAndClosesWhenItReturns) {
  std::vector<std::unique_ptr<TFakeDisk>> disks;
  auto rig = ProbeRig(20000);
  TRAIDForm& form = rig->form;
  TRAIDDisk& raid = rig->raid;
  form.EditProbeStartSectors->setText("0 63");
  form.EditProbeStripeSizes->setText("32 64 128");
  form.show();
  int scored = 0;
  bool okDuringProbe = true, startDuringProbe = true;
  raid.OnProbeProgress = [&](bool& cancel, double percent) {
    if (percent >= 0 && ++scored == 2) {
      form.close();  // the close box
      okDuringProbe = form.ButtonOK->isEnabled();
      form.ButtonCancelScanClick();
      startDuringProbe = form.ButtonStartScan->isEnabled();
      form.ButtonStartScanClick();  // ignored: the probe has not returned yet
    }
    form.ProbeProgress(cancel, percent);
  };
  form.ButtonStartScan->click();
  EXPECT_EQ(scored, 2);
  EXPECT_FALSE(okDuringProbe);
  EXPECT_FALSE(startDuringProbe);
  EXPECT_TRUE(form.isHidden());
  EXPECT_FALSE(form.FProbing);
  EXPECT_FALSE(form.FProbeRunning);
}

// A refusal's reason stays only while the value it names is there: typing the field right takes it away
// (no "Error" beside a value that is good), typing another field leaves it.
TEST_F(RaidFormTest, TheReasonGoesWhenTheFieldIsTypedRight) {
  TTestDiskManager manager;
  const std::vector<TDisk*> disks = AddMembers(manager, 2, 8192);
  TRAIDDisk raid("raid0");
  raid.setParameters(TRAIDParameters(TRAIDType::RAID0, 2, 0, 128, TParityRotation::none));
  TRAIDForm form;
  OpenOn(form, manager, raid);
  ChooseProduct(form, 0);
  ChooseMember(form, 0, disks[0]);
  ChooseMember(form, 1, disks[1]);
  struct TCase {
    const char* What;
    QLineEdit* Field;
    const char* Bad;
    const char* Good;
  } cases[] = {
      {"stripe", form.EditStripeSize, "0", "128"},
      {"disk order", form.EditDiskOrder, "1-1", "1-2"},
      {"first sector", form.FStartSectorEdits[1], "x", "63"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    c.Field->setText(c.Bad);
    form.ButtonOKClick();
    ASSERT_FALSE(form.LabelErrorText->isHidden());
    const QString reason = form.LabelErrorText->text();
    // Another field typed: the reason still names the bad one.
    QLineEdit* other = c.Field == form.EditStripeSize ? form.EditDiskOrder : form.EditStripeSize;
    const QString otherText = other->text();
    other->setFocus();
    QTest::keyClick(other, Qt::Key_End);
    QTest::keyClick(other, Qt::Key_Backspace);
    QTest::keyClicks(other, otherText.right(1));
    EXPECT_FALSE(form.LabelErrorText->isHidden());
    EXPECT_EQ(form.LabelErrorText->text(), reason);
    c.Field->setFocus();
    c.Field->selectAll();
    QTest::keyClicks(c.Field, c.Good);
    EXPECT_TRUE(form.LabelErrorText->isHidden());
    EXPECT_TRUE(form.ImageError->isHidden());
  }
  ASSERT_TRUE(form.UpdateRAIDParams());
  EXPECT_EQ(raid.params.stripeSectors, 128);
}

}  // namespace raidform_test
