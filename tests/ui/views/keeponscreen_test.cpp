// ctest-labels: ui-views
// Windows open wholly on the screen: one placed partly beyond an edge is moved back, one larger than the
// screen's free area is made smaller, one inside stays where it is; the application-wide filter does it
// for every window as it is shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>

#include "tests/ui/support/fakeplatform.h"
#include "tests/ui/support/uitest.h"
#include "ui/views/keeponscreen.h"

namespace keeponscreen_test {

class KeepOnScreenTest : public UiTest {};

TEST_F(KeepOnScreenTest, AWindowIsMovedAndFittedIntoTheArea) {
  const QRect area(100, 50, 800, 600);
  struct {
    QRect Placed;
    QRect Fitted;
  } cases[] = {
      {{150, 100, 300, 200}, {150, 100, 300, 200}},  // inside: stays
      {{700, 500, 300, 200}, {600, 450, 300, 200}},  // beyond the right and bottom edges
      {{20, 10, 300, 200}, {100, 50, 300, 200}},     // beyond the left and top edges
      {{300, 0, 400, 900}, {300, 50, 400, 600}},     // taller than the area
      {{0, 0, 1200, 700}, {100, 50, 800, 600}},      // larger both ways
  };
  for (const auto& c : cases) {
    QWidget window;
    window.setGeometry(c.Placed);
    FitOnScreen(&window, area);
    EXPECT_EQ(window.geometry(), c.Fitted) << c.Placed.x() << "," << c.Placed.y();
  }
}

// The frame the window manager adds is counted: a title bar never lies above the area.
TEST_F(KeepOnScreenTest, TheFrameAndTitleBarLieInsideTheArea) {
  const QRect area(0, 0, 800, 600);
  const QMargins frame(1, 20, 1, 1);
  struct {
    QRect Client;
    QRect Fitted;
  } cases[] = {
      {{150, 100, 300, 200}, {150, 100, 300, 200}},  // inside with its frame: stays
      {{150, 5, 300, 200}, {150, 20, 300, 200}},     // its title bar above the area
      {{0, 0, 300, 200}, {1, 20, 300, 200}},         // placed by its frame's corner as if it were the inside's
      {{600, 500, 300, 200}, {499, 399, 300, 200}},  // beyond the right and bottom edges with its frame
      {{100, 20, 300, 700}, {100, 20, 300, 579}},    // taller than the area with its title bar
  };
  for (const auto& c : cases)
    EXPECT_EQ(FittedClient(c.Client, frame, area), c.Fitted) << c.Client.x() << "," << c.Client.y();
}

// A dialog opened again before the window manager has framed it knows no frame of its own yet: it takes the
// main window's, so that its title bar is not placed above the screen's edge.
TEST_F(KeepOnScreenTest, AWindowNotFramedYetCountsTheFrameOfTheMainWindow) {
  QWidget main;
  main.setGeometry(100, 100, 600, 400);
  main.show();
  QApplication::processEvents();
  const QMargins frame = FrameMarginsOf(&main);
  if (frame.top() <= 0) GTEST_SKIP() << "the window system draws no frames";
  const QRect area(0, 0, 1024, 768);
  QDialog dialog(&main);
  dialog.setGeometry(200, 0, 300, 200);
  EXPECT_EQ(FrameMarginsOf(&dialog), frame);
  FitOnScreen(&dialog, area);
  EXPECT_EQ(dialog.geometry(), QRect(200, frame.top(), 300, 200)) << "its title bar lies above the screen";
}

// A dialog the program does not place is centred on its window as it opens, then kept on the screen: it
// is not taken to a corner of the screen before it has placed itself.
TEST_F(KeepOnScreenTest, ADialogStillOpensOverItsWindow) {
  TFakePlatformScope platform;
  platform.Fake.Screen = QRect(0, 0, 1024, 768);
  TKeepOnScreen keeper;
  qApp->installEventFilter(&keeper);
  QWidget main;
  main.setGeometry(200, 150, 600, 400);
  main.show();
  QApplication::processEvents();
  QDialog dialog(&main);
  dialog.resize(300, 200);
  dialog.show();
  QApplication::processEvents();
  const QPoint off = dialog.frameGeometry().center() - main.frameGeometry().center();
  EXPECT_LE(off.manhattanLength(), 80) << "the dialog opened away from its window";
  EXPECT_TRUE(QRect(0, 0, 1024, 768).contains(dialog.frameGeometry()));
  dialog.close();
  qApp->removeEventFilter(&keeper);
}

TEST_F(KeepOnScreenTest, EveryShownWindowLandsOnTheScreen) {
  TFakePlatformScope platform;
  platform.Fake.Screen = QRect(0, 0, 1024, 768);
  TKeepOnScreen keeper;
  qApp->installEventFilter(&keeper);
  QDialog dialog;
  dialog.setGeometry(900, 700, 400, 300);
  dialog.show();
  QApplication::processEvents();
  EXPECT_TRUE(QRect(0, 0, 1024, 768).contains(dialog.frameGeometry())) << "the dialog opened partly off the screen";
  dialog.close();
  qApp->removeEventFilter(&keeper);
}

}  // namespace keeponscreen_test
