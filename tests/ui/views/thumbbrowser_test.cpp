// ctest-labels: ui-thumbnails
#include "ui/views/thumbbrowser.h"

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/mainthreadqueue.h"
#include "tests/ui/support/uitest.h"

namespace thumbbrowser_test {

using namespace std::chrono_literals;

// Serves the window thread until pred holds; the bound only catches a hang.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 30s) {
  // Each round processes Qt events and then drains the main-thread queue, so work posted by other
  // threads runs here. It sleeps 1 ms between rounds and checks pred once more after the deadline.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents();
    MainThreadQueue().Drain();
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

// The predicate never holds, so this serves the window thread for the whole given time.
void Idle(std::chrono::milliseconds time) { WaitUntil([] { return false; }, time); }

// A picture source in the owner's place: each picture carries the model generation it was made for.
struct TFakeOwner {
  std::atomic<int> Generation{0};
  std::atomic<int> Calls{0};
  std::chrono::milliseconds Delay{0};
  std::mutex Lock;
  std::vector<int> Served;

  void Attach(TThumbBrowser& view) {
    // The handler can run while the test thread is blocked elsewhere (the gate test blocks inside
    // it), which is why the counters are atomic and Served is guarded by Lock. The generation is
    // read when the picture is made and stored as the image text "gen".
    view.OnRequestBitmap = [this](TThumbCollectorThread*, int32_t index, QImage& bitmap) {
      if (Delay.count()) std::this_thread::sleep_for(Delay);
      const int gen = Generation.load();
      bitmap = QImage(40, 30, QImage::Format_RGB32);
      // The hue is spread by index: index 10 gives 370 % 360 = 10 and index 1 gives 37, so
      // neighbouring cells get different colours.
      bitmap.fill(QColor::fromHsv((index * 37) % 360, 160, 220));
      bitmap.setText("gen", QString::number(gen));
      ++Calls;
      std::lock_guard<std::mutex> g(Lock);
      Served.push_back(index);
    };
  }
  std::vector<int> ServedSoFar() {
    // This returns a copy taken under the lock, so callers can compare it while the handler keeps
    // appending.
    std::lock_guard<std::mutex> g(Lock);
    return Served;
  }
};

class ThumbBrowserTest : public UiTest {
protected:
  // A shown view whose viewport has the given size.
  std::unique_ptr<TThumbBrowser> MakeView(int width, int height, int count, bool show = true) {
    auto view = std::make_unique<TThumbBrowser>();
    Owner.Attach(*view);
    // The scroll bar's width is added so the viewport itself, beside a vertical scroll bar, gets
    // about the asked width.
    view->resize(width + view->verticalScrollBar()->sizeHint().width(), height);
    if (show) view->show();
    view->setThumbCount(count);
    // The test serves the loop until Count() reports the new count instead of reading it at once.
    EXPECT_TRUE(WaitUntil([&] { return view->Count() == count; }));
    // Once painted, the view knows which thumbnails are visible.
    if (show && count > 0) EXPECT_TRUE(WaitUntil([&] { return view->VisibleCount() > 0; }));
    return view;
  }
  QPoint CellCentre(TThumbBrowser& view, int index) {
    const int c = view.Columns(), w = view.CellWidth();
    // Cells are laid out row by row in Columns() columns of CellWidth() each. With 4 columns of
    // 130, index 6 is column 2, row 1, giving (325, 173); the y sits a third of the way down the
    // cell.
    return QPoint((index % c) * w + w / 2, (index / c) * w + w / 3);
  }
  TFakeOwner Owner;
};

TEST_F(ThumbBrowserTest, SizeLimitsCaptionAndCheckBox) {
  auto view = MakeView(400, 300, 0, false);
  struct TCase {
    int Asked, Cell, Caption;
  } cases[] = {{50, 80, 16}, {300, 260, 30}, {130, 130, 21}, {80, 80, 16}, {260, 260, 30}};
  for (const auto& c : cases) {
    view->setThumbSize(c.Asked);
    EXPECT_EQ(view->CellWidth(), c.Cell) << c.Asked;
    EXPECT_EQ(view->CaptionHeight(), c.Caption) << c.Asked;
  }
  view->setThumbSize(130);
  EXPECT_EQ(view->CheckBoxRect(), QRect(2, 89, 12, 12));
}

// The enlarged thumbnail under the pointer is drawn whole: at every edge of the view it grows inwards.
TEST_F(ThumbBrowserTest, TheEnlargedThumbnailStaysInsideTheView) {
  auto view = MakeView(400, 300, 40);
  view->FAutoEnlarge = true;
  const QRect client = view->viewport()->rect();
  // The last row counts only rows whose full cell fits the viewport height, so all four corner
  // cells are on screen.
  const int lastColumn = view->Columns() - 1, lastRow = client.height() / view->CellWidth() - 1;
  ASSERT_GT(lastColumn, 0);
  ASSERT_GT(lastRow, 0);
  for (const auto& [row, column] : {std::pair{0, 0}, std::pair{0, lastColumn}, std::pair{lastRow, 0}, std::pair{lastRow, lastColumn}}) {
    const QRect r = view->EnlargedCellRect(row, column);
    EXPECT_TRUE(client.contains(r)) << row << "," << column << ": " << r.x() << "," << r.y() << " " << r.width() << "x"
                                    << r.height() << " in " << client.width() << "x" << client.height();
    EXPECT_GT(r.width(), view->CellWidth()) << "not enlarged";
  }
}

TEST_F(ThumbBrowserTest, TheStoredPictureBeyondTheCacheFreesSlotZero) {
  auto view = MakeView(300, 200, 400, false);
  QImage picture(20, 20, QImage::Format_RGB32);
  picture.fill(Qt::red);
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(view->StoreBitmap(i, picture));
  ASSERT_EQ(view->CacheOrder().size(), 200u);
  // A new picture takes the highest free slot, so the last one stored without use sits in slot 0; a use
  // moves a picture to the back.
  EXPECT_EQ(view->CacheOrder().front(), 199);
  EXPECT_EQ(view->CacheOrder().back(), 0);
  // After this use 199 moves to the back, so 198 becomes the front, as the next lines check.
  EXPECT_FALSE(view->GetCachedBitmap(199, false).isNull());
  const int32_t oldest = view->CacheOrder().front();
  EXPECT_EQ(oldest, 198);
  EXPECT_EQ(view->CacheOrder().back(), 199);
  // The 201st picture pushes out the front entry, 198. Entries 0, 1, 197, 199 and the new 200
  // stay.
  ASSERT_TRUE(view->StoreBitmap(200, picture));
  EXPECT_TRUE(view->GetCachedBitmap(oldest, false).isNull());
  for (int i : {0, 1, 197, 199, 200}) EXPECT_FALSE(view->GetCachedBitmap(i, false).isNull()) << i;
  // Index 400 equals the count of 400, so it is refused.
  EXPECT_FALSE(view->StoreBitmap(400, picture)) << "beyond the count";
}

TEST_F(ThumbBrowserTest, NewestRequestIsServedFirstAndOnce) {
  auto view = MakeView(300, 200, 50, false);
  std::mutex gate;
  std::unique_lock<std::mutex> held(gate);
  std::atomic<bool> entered{false};
  auto inner = view->OnRequestBitmap;
  view->OnRequestBitmap = [&](TThumbCollectorThread* t, int32_t i, QImage& b) {
    if (i == 0) {
      entered = true;
      std::lock_guard<std::mutex> wait(gate);
    }
    inner(t, i, b);
  };
  view->PushRequest(0);
  // Waiting until request 0 is inside the handler and blocked on the gate makes 5, 6 and 5 queue
  // behind it. Then the serving order shows the queue's rule: the repeated 5 is newest and comes
  // first, 6 follows, and 5 is served only once.
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
  view->PushRequest(5);
  view->PushRequest(6);
  view->PushRequest(5);
  held.unlock();
  ASSERT_TRUE(WaitUntil([&] { return Owner.ServedSoFar().size() == 3 && view->RequestCount() == 0; }));
  // This idle makes sure no late duplicate arrives after the three expected pictures.
  Idle(50ms);
  EXPECT_EQ(Owner.ServedSoFar(), (std::vector<int>{0, 5, 6}));
}

TEST_F(ThumbBrowserTest, BusyIsReportedOnTheWindowThread) {
  auto view = MakeView(300, 200, 20, false);
  QSignalSpy busy(view.get(), &TThumbBrowser::busyChanged);
  view->PushRequest(3);
  // The two busyChanged signals are only seen once WaitUntil serves the loop and the queue: true
  // when the request starts, false when the collector is done.
  ASSERT_TRUE(WaitUntil([&] { return busy.count() == 2; }));
  EXPECT_TRUE(busy[0][0].toBool());
  EXPECT_FALSE(busy[1][0].toBool());
}

TEST_F(ThumbBrowserTest, TerminateWakesASleepingCollector) {
  auto view = MakeView(300, 200, 5, false);
  // After 50 ms the collector has served the visible cells and waits. Terminating must wake it
  // rather than wait out a long sleep.
  Idle(50ms);
  const auto start = std::chrono::steady_clock::now();
  view->terminateCollectorThread();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  view->terminateCollectorThread();  // a second call finds no collector
}

TEST_F(ThumbBrowserTest, CtrlATogglesAllWithOneNotification) {
  auto view = MakeView(520, 400, 10);
  QSignalSpy spy(view.get(), &TThumbBrowser::thumbSelected);
  QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(view->selectedCount(), 10);
  QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(view->selectedCount(), 0);
  ASSERT_EQ(spy.count(), 2);
  // Index -1 in thumbSelected stands for the whole selection, told once per Ctrl+A instead of once
  // per cell.
  EXPECT_EQ(spy[0], (QList<QVariant>{-1, true}));
  EXPECT_EQ(spy[1], (QList<QVariant>{-1, false}));
}

TEST_F(ThumbBrowserTest, ShiftUpDeselectsTheRowAndSelectsTheOneBefore) {
  auto view = MakeView(520, 600, 12);
  ASSERT_EQ(view->Columns(), 4);
  // Selecting 6 to 9 leaves the focus on the last one selected. Shift+Up then deselects 9, 8, 7
  // and 6 one by one and selects 9 − 4 = 5, one row up in the 4 columns.
  for (int i : {6, 7, 8, 9}) view->select(i, true);
  ASSERT_EQ(view->FocusedIndex(), 9);
  QSignalSpy spy(view.get(), &TThumbBrowser::thumbSelected);
  QTest::keyClick(view.get(), Qt::Key_Up, Qt::ShiftModifier);
  ASSERT_EQ(spy.count(), 5);
  const int want[][2] = {{9, 0}, {8, 0}, {7, 0}, {6, 0}, {5, 1}};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(spy[k], (QList<QVariant>{want[k][0], bool(want[k][1])})) << k;
  EXPECT_EQ(view->FocusedIndex(), 5);
  EXPECT_EQ(view->selectedCount(), 1);
}

TEST_F(ThumbBrowserTest, PlainArrowKeysMoveASingleSelection) {
  auto view = MakeView(520, 600, 10);
  struct TCase {
    Qt::Key Key;
    int Want;
  } cases[] = {{Qt::Key_Down, 9}, {Qt::Key_Up, 1}, {Qt::Key_Right, 6}, {Qt::Key_Left, 4}, {Qt::Key_Home, 0},
               {Qt::Key_End, 9}};
  for (const auto& c : cases) {
    view->selectAll(false);
    view->select(5, true);
    ASSERT_EQ(view->FocusedIndex(), 5);
    QTest::keyClick(view.get(), c.Key);
    EXPECT_EQ(view->FocusedIndex(), c.Want) << c.Key;
    EXPECT_EQ(view->selectedCount(), 1) << c.Key;
    EXPECT_EQ(view->firstSelected(), c.Want) << c.Key;
  }
}

TEST_F(ThumbBrowserTest, KeysScrollOnlyWhenTheFocusLeavesTheView) {
  auto view = MakeView(520, 300, 200);
  QScrollBar* bar = view->verticalScrollBar();
  QSignalSpy keys(view.get(), &TThumbBrowser::keyDown);
  view->select(0, true);
  QTest::keyClick(view.get(), Qt::Key_Down);
  QTest::keyClick(view.get(), Qt::Key_PageDown);
  // Down moves the focus from 0 to 4; after PageDown the focus is still 4 and still on screen, so
  // the scroll bar stays at 0. End reaches 199 and scrolls to the bottom; Ctrl+Home scrolls back
  // to the top.
  EXPECT_EQ(view->FocusedIndex(), 4);
  EXPECT_EQ(bar->value(), 0) << "the focus stayed visible";
  QTest::keyClick(view.get(), Qt::Key_End);
  EXPECT_EQ(view->FocusedIndex(), 199);
  EXPECT_EQ(bar->value(), bar->maximum());
  QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(bar->value(), 0);
  int ownKeys = 0;  // the test also presses Ctrl itself
  for (const auto& k : keys)
    if (k[0].toInt() != Qt::Key_Control) ++ownKeys;
  EXPECT_EQ(ownKeys, 4);
}

TEST_F(ThumbBrowserTest, ClickOnEmptySpaceDeselectsAll) {
  auto view = MakeView(520, 600, 10);
  ASSERT_EQ(view->Columns(), 4);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, CellCentre(*view, 2));
  ASSERT_EQ(view->selectedCount(), 1);
  ASSERT_TRUE(view->isSelected(2));
  // Ten cells in 4 columns fill rows 0 to 2, so y = 3 × CellWidth + 40 lies below the last row,
  // where IndexAt finds no cell.
  const QPoint belowLastRow(60, 3 * view->CellWidth() + 40);
  ASSERT_EQ(view->IndexAt(belowLastRow.x(), belowLastRow.y()), -1);

  QSignalSpy spy(view.get(), &TThumbBrowser::thumbSelected);
  // With Ctrl or Shift such a press changes nothing.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, belowLastRow);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, belowLastRow);
  EXPECT_EQ(view->selectedCount(), 1);
  EXPECT_EQ(spy.count(), 0);

  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, belowLastRow);
  EXPECT_EQ(view->selectedCount(), 0);
  ASSERT_EQ(spy.count(), 1);
  // A plain press on empty space clears everything with one notification for the whole selection
  // (-1, false) and leaves no focus.
  EXPECT_EQ(spy[0], (QList<QVariant>{-1, false}));
  EXPECT_EQ(view->FocusedIndex(), -1);
}

// A right press chooses the thumbnail under the pointer alone, told as a plain click tells it, before the
// pop-up menu opens; on empty space it keeps the selection. It is no click.
TEST_F(ThumbBrowserTest, RightPressChoosesTheThumbnailUnderThePointer) {
  auto view = MakeView(520, 600, 10);
  QSignalSpy clicks(view.get(), &TThumbBrowser::thumbClick);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, CellCentre(*view, 1));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, CellCentre(*view, 3));
  ASSERT_EQ(view->selectedCount(), 2);
  QSignalSpy told(view.get(), &TThumbBrowser::thumbSelected);
  QTest::mouseClick(view->viewport(), Qt::RightButton, {}, CellCentre(*view, 6));
  EXPECT_EQ(view->selectedCount(), 1);
  EXPECT_TRUE(view->isSelected(6));
  EXPECT_EQ(view->FocusedIndex(), 6);
  // The right press first clears the two earlier picks as one notification, then selects 6 alone.
  ASSERT_EQ(told.count(), 2);
  EXPECT_EQ(told[0], (QList<QVariant>{-1, false}));
  EXPECT_EQ(told[1], (QList<QVariant>{6, true}));
  const QPoint belowLastRow(60, 3 * view->CellWidth() + 40);
  ASSERT_EQ(view->IndexAt(belowLastRow.x(), belowLastRow.y()), -1);
  QTest::mouseClick(view->viewport(), Qt::RightButton, {}, belowLastRow);
  EXPECT_TRUE(view->isSelected(6));
  EXPECT_EQ(view->selectedCount(), 1);
  EXPECT_EQ(clicks.count(), 2) << "only the left clicks";
}

TEST_F(ThumbBrowserTest, CtrlAndShiftClicks) {
  auto view = MakeView(520, 600, 10);
  QSignalSpy clicks(view.get(), &TThumbBrowser::thumbClick);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, CellCentre(*view, 1));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, CellCentre(*view, 6));
  // A shift-click spans from the anchor at 1 to the clicked cell, so 6 gives 1 to 6, and a second
  // shift-click at 3 narrows it to 1 to 3. Ctrl then toggles single cells: 2 off, 8 on.
  EXPECT_EQ(view->selectedCount(), 6);  // 1 .. 6
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, CellCentre(*view, 3));
  EXPECT_EQ(view->selectedCount(), 3);  // 4 .. 6 deselected
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, CellCentre(*view, 2));
  EXPECT_FALSE(view->isSelected(2));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, CellCentre(*view, 8));
  EXPECT_TRUE(view->isSelected(8));
  EXPECT_EQ(view->selectedCount(), 3);  // 1, 3, 8
  // Every left click emits thumbClick, whatever the modifier, and the fifth one names 8.
  ASSERT_EQ(clicks.count(), 5);
  EXPECT_EQ(clicks[4][0].toInt(), 8);
}

TEST_F(ThumbBrowserTest, CheckBoxClickTogglesTheStateOnly) {
  auto view = MakeView(520, 600, 10);
  view->ShowCheckBoxes = true;
  std::vector<int32_t> states(10, 0);
  view->OnGetCheckboxState = [&](int32_t i, int32_t& s) { s = states[i]; };
  view->OnSetCheckboxState = [&](int32_t i, int32_t s) { states[i] = s; };
  const QRect box = view->CheckBoxRect();
  // The point is the box's centre moved two cells right, into cell 2 of row 0.
  const QPoint inBox(view->CellWidth() * 2 + box.center().x(), box.center().y());
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, inBox);
  // A click in the box flips the owner's state through the handlers, 0 to 1 and back, and selects
  // nothing.
  EXPECT_EQ(states[2], 1);
  EXPECT_EQ(view->selectedCount(), 0);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, inBox);
  EXPECT_EQ(states[2], 0);
}

TEST_F(ThumbBrowserTest, RubberBandSelectsTheCellsItCovers) {
  auto view = MakeView(520, 600, 10);
  QSignalSpy spy(view.get(), &TThumbBrowser::thumbSelected);
  QWidget* vp = view->viewport();
  QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(10, 10));
  // The move carries LeftButton as a held button, so the view takes it as a drag from the press at
  // (10,10).
  QMouseEvent move(QEvent::MouseMove, QPointF(200, 150), vp->mapToGlobal(QPointF(200, 150)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(vp, &move);
  view->viewport()->repaint();  // the cells learn their rubber flags while drawn
  QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(200, 150));
  // Cells 0, 1 (row 0) and 4, 5 (row 1) lie under (10,10)-(200,150) with 130-pixel cells.
  std::set<int> selected;
  for (int i = view->firstSelected(); i >= 0; i = view->nextSelected(i)) selected.insert(i);
  EXPECT_EQ(selected, (std::set<int>{0, 1, 4, 5}));
}

TEST_F(ThumbBrowserTest, WheelStepsPerNotch) {
  auto view = MakeView(520, 300, 200);
  QScrollBar* bar = view->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 20);
  auto wheel = [&](int dy) {
    QWheelEvent e(QPointF(50, 50), view->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, dy),
                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view->viewport(), &e);
  };
  // One notch (120) scrolls the bar by 4. Smaller deltas add up, so two steps of 40 move nothing
  // and the third completes the notch, giving 8. A notch of +240 moves back by 8 to 0, and a
  // further +120 stays clamped at 0.
  wheel(-120);
  EXPECT_EQ(bar->value(), 4);
  for (int k = 0; k < 2; ++k) wheel(-40);
  EXPECT_EQ(bar->value(), 4) << "two thirds of a notch";
  wheel(-40);
  EXPECT_EQ(bar->value(), 8);
  wheel(240);
  EXPECT_EQ(bar->value(), 0);
  wheel(120);
  EXPECT_EQ(bar->value(), 0);
}

// Many cells at once, up to a 4K screen of the smallest cells: at most 200 pictures are kept (each may
// be 260 x 260 pixels), the first 200 cells shown get theirs, and the collector settles and stays idle,
// also after a scroll.
TEST_F(ThumbBrowserTest, LargeViewKeepsAtMost200PicturesAndStaysIdle) {
  for (const QSize screen : {QSize(1920, 1080), QSize(3840, 2160)}) {
    SCOPED_TRACE(screen.width());
    auto view = MakeView(screen.width(), screen.height(), 6000);
    view->setThumbSize(80);
    auto kept = [&] {
      int n = 0;
      // Negative entries in CacheOrder are free slots, so only indexes of 0 or more count as kept
      // pictures.
      for (int32_t i : view->CacheOrder()) n += i >= 0;
      return n;
    };
    auto settled = [&] {
      if (view->VisibleCount() <= 0 || view->RequestCount() != 0) return false;
      // The view is settled when no request is pending and each of the first min(VisibleCount,
      // 200) cells from FirstIndex has a cached picture.
      const int first = view->FirstIndex(), shown = std::min(view->VisibleCount(), 200);
      for (int i = first; i < first + shown; ++i)
        if (view->GetCachedBitmap(i, false).isNull()) return false;
      return true;
    };
    ASSERT_TRUE(WaitUntil(settled, 60s)) << "served " << Owner.Calls.load();
    EXPECT_GE(view->VisibleCount(), 300);
    EXPECT_LE(kept(), 200);
    const int calls = Owner.Calls.load();
    for (int k = 0; k < 10; ++k) {
      view->viewport()->update();
      Idle(300ms);
    }
    // The repeated updates repaint the view; an unchanged call count shows that cells already
    // served are not asked for again.
    EXPECT_EQ(Owner.Calls.load(), calls) << "no picture is made again and again";
    EXPECT_TRUE(settled());

    // Scrolling to the middle shows cells outside the cache, which must fill and settle again
    // within the same 200-picture limit.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
    ASSERT_TRUE(WaitUntil(settled, 60s));
    EXPECT_GT(view->FirstIndex(), 0);
    EXPECT_LE(kept(), 200);
  }
}

// Counts change faster than the collector serves; the view must end on the last model only.
TEST_F(ThumbBrowserTest, RapidCountChangesEndOnTheLastModel) {
  // The 5 ms per picture makes the collector lag behind the count changes.
  Owner.Delay = 5ms;
  auto view = MakeView(800, 600, 0);
  view->setThumbSize(80);
  int last = 0;
  for (int k = 1; k <= 200; ++k) {
    ++Owner.Generation;
    // The counts stay within 20 to 199; the last round, k = 200, gives 200 × 7919 % 180 = 160, so
    // 180 cells. The generation is raised before each change.
    last = 20 + (k * 7919) % 180;
    view->setThumbCount(last);
    view->viewport()->repaint();
    if (k % 3 == 0) QCoreApplication::processEvents();
    MainThreadQueue().Drain();
  }
  ASSERT_TRUE(WaitUntil([&] { return view->Count() == last && view->RequestCount() == 0 && view->VisibleCount() > 0; }, 60s));
  Idle(100ms);
  const QString gen = QString::number(Owner.Generation.load());
  int pictures = 0;
  for (int i = 0; i < last; ++i) {
    const QImage b = view->GetCachedBitmap(i, false);
    if (b.isNull()) continue;
    ++pictures;
    // Every picture still cached must carry the final generation, so none made for an earlier
    // model survived. Index last is past the final count and must hold nothing.
    EXPECT_EQ(b.text("gen"), gen) << "thumbnail " << i;
  }
  EXPECT_GT(pictures, 0);
  EXPECT_TRUE(view->GetCachedBitmap(last, false).isNull());
}

}  // namespace thumbbrowser_test
