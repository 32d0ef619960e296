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
