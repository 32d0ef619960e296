// ctest-labels: ui-views
// The chooser strip: geometry and scroll buttons, hit-testing (no entry beyond the cells drawn),
// selection, hover and double click.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "tests/ui/support/uitest.h"
#include "ui/views/chooser.h"

namespace chooser_test {

class ChooserTest : public UiTest {
protected:
  // The strip of the geometry examples: 700 x 100 with 30-pixel scroll buttons and 8 entries.
  void SetUp() override {
    UiTest::SetUp();
    chooser = std::make_unique<TChooser>();
    for (int i = 0; i < 8; ++i) {
      TChooserItem* item = chooser->AddItem();
      item->Caption = "entry " + std::to_string(i);
      item->ItemID = i;
    }
    chooser->resize(700, 100);
    chooser->show();
    QApplication::processEvents();
  }
  std::unique_ptr<TChooser> chooser;
};

TEST_F(ChooserTest, GeometryOfTheStrip) {
  ASSERT_EQ(chooser->BackButton()->width(), 30);  // from the glyph
  EXPECT_EQ(chooser->BackButton()->height(), 100);
  EXPECT_EQ(chooser->ForwardButton()->x(), 670);
  EXPECT_EQ(chooser->CellsDrawn(), 5);
  EXPECT_FALSE(chooser->BackButton()->isVisible());
  EXPECT_TRUE(chooser->ForwardButton()->isVisible());
  EXPECT_EQ(chooser->ItemIndexAt(60, 50), 0);
  EXPECT_EQ(chooser->ItemIndexAt(159, 50), 0);
  EXPECT_EQ(chooser->ItemIndexAt(160, 50), 1);
}

// A click must select only an entry the user can see: not in the gap before the forward button, not
// in an empty cell at the end of the list.
TEST_F(ChooserTest, ClicksSelectOnlyDrawnEntries) {
  const struct {
    int first, x, selected;
  } cases[] = {
      {0, 600, -1},  // past the fifth cell
      {5, 460, -1},  // the empty fourth cell (entries 5 to 7 drawn)
      {0, 70, 0},
      {5, 70, 5},
      {0, 10, 0},    // left of the first cell: the first visible entry
      {5, 359, 7},
  };
  for (const auto& c : cases) {
    chooser->SetSelected(nullptr);
    chooser->SetFirstVisible(c.first);
    QSignalSpy spy(chooser.get(), &TChooser::OnSelect);
    QTest::mouseClick(chooser.get(), Qt::LeftButton, Qt::NoModifier, QPoint(c.x, 50));
    EXPECT_EQ(chooser->GetSelectedIndex(), c.selected) << c.first << "," << c.x;
    EXPECT_EQ(spy.count(), c.selected >= 0 ? 1 : 0) << c.first << "," << c.x;
  }
}

TEST_F(ChooserTest, ScrollingStopsAtBothEnds) {
  for (int i = 0; i < 20; ++i) chooser->ForwardButton()->click();
  EXPECT_EQ(chooser->FirstVisible(), 7);
  EXPECT_TRUE(chooser->BackButton()->isVisible());
  EXPECT_FALSE(chooser->ForwardButton()->isVisible());
  for (int i = 0; i < 20; ++i) chooser->ScrollBack();
  EXPECT_EQ(chooser->FirstVisible(), 0);
  EXPECT_FALSE(chooser->BackButton()->isVisible());
}

TEST_F(ChooserTest, DisabledAndAlreadySelectedEntriesRaiseNothing) {
  chooser->GetItem(1)->Enabled = false;
  QSignalSpy select(chooser.get(), &TChooser::OnSelect);
  QSignalSpy hover(chooser.get(), &TChooser::OnHover);
  QTest::mouseClick(chooser.get(), Qt::LeftButton, Qt::NoModifier, QPoint(170, 50));
  EXPECT_EQ(chooser->GetSelectedIndex(), -1);
  QTest::mouseMove(chooser.get(), QPoint(175, 50));
  EXPECT_EQ(chooser->Hovered(), nullptr);
  EXPECT_EQ(hover.count(), 0);
  QTest::mouseClick(chooser.get(), Qt::LeftButton, Qt::NoModifier, QPoint(70, 50));
  EXPECT_EQ(select.count(), 1);
  QTest::mouseClick(chooser.get(), Qt::LeftButton, Qt::NoModifier, QPoint(80, 50));
  EXPECT_EQ(select.count(), 1);
  EXPECT_EQ(chooser->Selected(), chooser->GetItem(0));
}

TEST_F(ChooserTest, HoverFollowsThePointerAndLeavingClearsIt) {
  QSignalSpy hover(chooser.get(), &TChooser::OnHover);
  QTest::mouseMove(chooser.get(), QPoint(270, 50));
  EXPECT_EQ(chooser->Hovered(), chooser->GetItem(2));
  QTest::mouseMove(chooser.get(), QPoint(280, 60));
  EXPECT_EQ(hover.count(), 1);
  QTest::mouseMove(chooser.get(), QPoint(600, 60));  // no entry: the hover stays
  EXPECT_EQ(chooser->Hovered(), chooser->GetItem(2));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(chooser.get(), &leave);
  EXPECT_EQ(chooser->Hovered(), nullptr);
  EXPECT_EQ(hover.count(), 2);
}

// Where the pointer rests on one entry and the keys choose another, the strip shows the one chosen: the
// keys take over from the pointer until it moves again.
TEST_F(ChooserTest, KeysTakeOverFromThePointer) {
  chooser->SetSelected(chooser->GetItem(0));
  QTest::mouseMove(chooser.get(), QPoint(270, 50));
  QTest::mouseMove(chooser.get(), QPoint(275, 50));
  ASSERT_EQ(chooser->Hovered(), chooser->GetItem(2));
  QTest::keyClick(chooser.get(), Qt::Key_Right);
  EXPECT_EQ(chooser->Selected(), chooser->GetItem(1));
  EXPECT_EQ(chooser->Hovered(), nullptr);
  QTest::mouseMove(chooser.get(), QPoint(280, 50));
  EXPECT_EQ(chooser->Hovered(), chooser->GetItem(2));
}

TEST_F(ChooserTest, DoubleClickConfirmsOnlyTheSelectedEntry) {
  QSignalSpy dbl(chooser.get(), &TChooser::OnDblClick);
  chooser->SetSelected(chooser->GetItem(0));
  QMouseEvent other(QEvent::MouseButtonDblClick, QPointF(170, 50), chooser->mapToGlobal(QPointF(170, 50)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(chooser.get(), &other);
  EXPECT_EQ(dbl.count(), 0);
  QMouseEvent same(QEvent::MouseButtonDblClick, QPointF(70, 50), chooser->mapToGlobal(QPointF(70, 50)),
                   Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(chooser.get(), &same);
  EXPECT_EQ(dbl.count(), 1);
  EXPECT_EQ(dbl.at(0).at(0).value<TChooser*>(), chooser.get());
}

TEST_F(ChooserTest, ClearForgetsSelectionAndHover) {
  chooser->SetSelected(chooser->GetItem(3));
  QTest::mouseMove(chooser.get(), QPoint(70, 50));
  chooser->Clear();
  EXPECT_EQ(chooser->Count(), 0);
  EXPECT_EQ(chooser->Selected(), nullptr);
  EXPECT_EQ(chooser->Hovered(), nullptr);
  EXPECT_EQ(chooser->GetItem(0), nullptr);
  QSignalSpy select(chooser.get(), &TChooser::OnSelect);
  QTest::mouseClick(chooser.get(), Qt::LeftButton, Qt::NoModifier, QPoint(70, 50));
  EXPECT_EQ(select.count(), 0);
}

}  // namespace chooser_test
