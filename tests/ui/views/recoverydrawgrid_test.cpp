// ctest-labels: ui-views
// The result grid: its row count with the header row, the per-entry flags, repaints only when asked
// and only on a change, the check column's click, and the painted check box.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include "tests/ui/support/uitest.h"
#include "ui/views/recoverydrawgrid.h"

namespace recoverydrawgrid_test {

// Counts paint events of the grid's viewport as they are delivered.
class TPaintCounter : public QObject {
public:
  // Counts each Paint event on the watched object; returning false lets the event go on to the
  // viewport, so the grid still paints while the count grows.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++Paints;
    return false;
  }
  int Paints = 0;
};

struct GridFixture {
  // The model has rows × 3 cells with text only in column 1. The filter is installed after
  // processEvents, so the paints of the first show are not counted.
  explicit GridFixture(int rows) : model(rows, 3) {
    for (int r = 0; r < rows; ++r) model.setItem(r, 1, new QStandardItem(QString("row %1").arg(r)));
    grid.setModel(&model);
    grid.setItemCount(rows);
    grid.resize(300, 300);
    grid.show();
    QApplication::processEvents();
    grid.viewport()->installEventFilter(&counter);
  }
  QStandardItemModel model;
  TRecoveryDrawGrid grid;
  TPaintCounter counter;
};

// Three entries give four rows because the header row is added. The selection of entry 1 survives
// growing to 5 entries, and entry 4 starts unselected. With 0 entries, and with a negative count
// clamped to 0, the header row and the header both go away.
TEST(RecoveryDrawGrid, RowCountHasTheHeaderRowOnlyWithEntries) {
  GridFixture f(3);
  EXPECT_EQ(f.grid.RowCount(), 4);
  EXPECT_TRUE(f.grid.horizontalHeader()->isVisible());
  f.grid.select(1, true);
  f.grid.setItemCount(5);
  EXPECT_EQ(f.grid.RowCount(), 6);
  EXPECT_TRUE(f.grid.isSelected(1));
  EXPECT_FALSE(f.grid.isSelected(4));
  f.grid.setItemCount(0);
  EXPECT_EQ(f.grid.RowCount(), 0);
  EXPECT_FALSE(f.grid.horizontalHeader()->isVisible());
  EXPECT_EQ(f.grid.ItemCount(), 0);
  f.grid.setItemCount(-3);
  EXPECT_EQ(f.grid.RowCount(), 0);
  EXPECT_EQ(f.grid.ItemCount(), 0);
}

TEST(RecoveryDrawGrid, FlagQueries) {
  GridFixture f(6);
  EXPECT_EQ(f.grid.firstSelected(), -1);
  EXPECT_EQ(f.grid.selectedCount(), 0);
  f.grid.select(2, true);
  f.grid.select(5, true);
  f.grid.select(9, true);   // out of range: nothing
  f.grid.select(-2, true);  // nothing either
  // nextSelected looks strictly after the given index, with 2 and 5 selected. From 0 or 4 it finds
  // the next flag (2 or 5). From 5, or past the end at 6, it gives -1. From -1 it gives -1, not 2.
  const struct {
    int32_t index, next;
  } cases[] = {{-1, -1}, {0, 2}, {2, 5}, {4, 5}, {5, -1}, {6, -1}};
  for (const auto& c : cases) EXPECT_EQ(f.grid.nextSelected(c.index), c.next) << c.index;
  EXPECT_EQ(f.grid.firstSelected(), 2);
  EXPECT_EQ(f.grid.selectedCount(), 2);
  EXPECT_FALSE(f.grid.isSelected(-1));
  EXPECT_FALSE(f.grid.isSelected(6));
}

// The paint count is read at once, with no event processing between, so only a paint done inside
// the call counts. An update merely queued for later would not show here.
TEST(RecoveryDrawGrid, RepaintsAtOnceOnlyWhenAskedAndOnlyOnAChange) {
  GridFixture f(50);
  f.counter.Paints = 0;
  f.grid.selectAll(true, false);
  EXPECT_EQ(f.counter.Paints, 0);
  EXPECT_EQ(f.grid.selectedCount(), 50);
  // This flushes any update left pending by the first selectAll, so it cannot be counted as a
  // paint of the next step.
  QApplication::processEvents();
  f.counter.Paints = 0;
  f.grid.selectAll(true, true);  // nothing changes
  EXPECT_EQ(f.counter.Paints, 0);
  f.grid.selectAll(false, true);
  EXPECT_GE(f.counter.Paints, 1);
  EXPECT_EQ(f.grid.selectedCount(), 0);
  f.counter.Paints = 0;
  f.grid.select(3, true);
  EXPECT_GE(f.counter.Paints, 1);
}

TEST(RecoveryDrawGrid, ClickInTheCheckColumnTogglesOnlyWithCheckBoxes) {
  GridFixture f(5);
  QSignalSpy toggled(&f.grid, &TRecoveryDrawGrid::CheckBoxToggled);
  // These are the centres of entry 2's cells in column 0 (the check column) and column 1. Clicks
  // go to the viewport at these points.
  const QPoint cell0 = f.grid.visualRect(f.model.index(2, 0)).center();
  const QPoint cell1 = f.grid.visualRect(f.model.index(2, 1)).center();
  QTest::mouseClick(f.grid.viewport(), Qt::LeftButton, Qt::NoModifier, cell0);
  EXPECT_FALSE(f.grid.isSelected(2));
  EXPECT_EQ(toggled.count(), 0);
  f.grid.ShowCheckBoxes = true;
  QTest::mouseClick(f.grid.viewport(), Qt::LeftButton, Qt::NoModifier, cell1);
  EXPECT_FALSE(f.grid.isSelected(2));
  QTest::mouseClick(f.grid.viewport(), Qt::LeftButton, Qt::NoModifier, cell0);
  EXPECT_TRUE(f.grid.isSelected(2));
  ASSERT_EQ(toggled.count(), 1);
  EXPECT_EQ(toggled.at(0).at(0).toInt(), 2);
  QTest::mouseClick(f.grid.viewport(), Qt::LeftButton, Qt::NoModifier, cell0);
  EXPECT_FALSE(f.grid.isSelected(2));
  // The owner's handlers keep the state: a grey box becomes checked.
  Qt::CheckState owned = Qt::PartiallyChecked;
  // Once both handlers are set, the state comes from and goes to the owner. A partially checked
  // box steps to Checked, then to Unchecked.
  f.grid.OnGetCheckState = [&](int32_t) { return owned; };
  f.grid.OnSetCheckState = [&](int32_t, Qt::CheckState s) { owned = s; };
  QTest::mouseClick(f.grid.viewport(), Qt::LeftButton, Qt::NoModifier, cell0);
  EXPECT_EQ(owned, Qt::Checked);
  QTest::mouseClick(f.grid.viewport(), Qt::LeftButton, Qt::NoModifier, cell0);
  EXPECT_EQ(owned, Qt::Unchecked);
}

TEST(RecoveryDrawGrid, CheckColumnPaintsTheState) {
  GridFixture f(3);
  f.grid.ShowCheckBoxes = true;
  f.grid.viewport()->repaint();
  const QRect cell = f.grid.visualRect(f.model.index(0, 0));
  // grab renders the viewport region afresh, so each image shows the state at that moment without
  // processing events. The test only asks that the three images differ.
  const QImage unchecked = f.grid.viewport()->grab(cell).toImage();
  f.grid.select(0, true);
  const QImage checked = f.grid.viewport()->grab(cell).toImage();
  EXPECT_NE(unchecked, checked);
  f.grid.ShowCheckBoxes = false;
  const QImage plain = f.grid.viewport()->grab(cell).toImage();
  EXPECT_NE(plain, checked);
}

}  // namespace recoverydrawgrid_test
