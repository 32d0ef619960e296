#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "core/gui/guiutils.h"
#include "core/gui/pictures.h"

namespace guiutils_test {

int argc = 1;
char arg0[] = "guiutils_test";
char* argv[] = {arg0, nullptr};

class GuiTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!QApplication::instance()) App = new QApplication(argc, argv);
  }
  static QApplication* App;
};
QApplication* GuiTest::App = nullptr;

TEST(Pictures, FitThumbSize) {
  struct Case {
    int32_t sw, sh, bw, bh, w, h;
  } cases[] = {
      {100, 50, 200, 200, 100, 50}, {100, 50, 64, 64, 64, 32}, {50, 100, 64, 64, 32, 64}, {1000, 1, 64, 64, 64, 0},
      {0, 10, 64, 64, 0, 0},        {10, 0, 64, 64, 0, 0},     {3, 1, 2, 2, 2, 1},       {3, 1, 9, 0, 0, 0},
      {5, 2, 5, 2, 5, 2},
      // 5 x 4 in a 10 x 2 box: width 5 gives height 4, too high; width round(2 x 1.25) = round(2.5) = 2
      // (halves to even) is at most 2, so nothing fits.
      {5, 4, 10, 2, 0, 0},
      // 7 x 2 in a 1000 x 1 box: width round(3.5) = 4 (even), height round(4 / 3.5) = 1.
      {7, 2, 1000, 1, 4, 1},
  };
  for (const auto& c : cases) {
    int32_t w = c.bw, h = c.bh;
    FitThumbSize(c.sw, c.sh, w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.w, c.h)) << c.sw << "x" << c.sh << " in " << c.bw << "x" << c.bh;
  }
}

TEST(Pictures, RectanglesHaveExclusiveEdges) {
  EXPECT_EQ(NormalizeRect({10, 20, 0, 5}), (TRect{0, 5, 10, 20}));
  EXPECT_FALSE(RectsOverlap({0, 0, 10, 10}, {10, 0, 20, 10}));
  EXPECT_FALSE(RectsOverlap({0, 0, 10, 10}, {0, 10, 10, 20}));
  EXPECT_TRUE(RectsOverlap({10, 10, 0, 0}, {5, 5, 6, 6}));
  EXPECT_TRUE(RectsOverlap({0, 0, 10, 10}, {9, 9, 20, 20}));
}

TEST(Pictures, ScaleColor) {
  EXPECT_EQ(ScaleColor(RGBColor(200, 100, 0), 1.5), RGBColor(255, 150, 0));
  EXPECT_EQ(ScaleColor(RGBColor(200, 100, 7), 0), RGBColor(0, 0, 0));
  EXPECT_EQ(ScaleColor(RGBColor(5, 7, 1), 0.5), RGBColor(2, 4, 0));  // 2.5 -> 2, 3.5 -> 4, 0.5 -> 0
  EXPECT_EQ(ScaleColor(RGBColor(10, 10, 10), -1), RGBColor(0, 0, 0));
}

TEST(Pictures, ResizeBitmapKeepsTheRatioOnATransparentBackground) {
  QImage wide(40, 20, QImage::Format_RGB32);
  wide.fill(Qt::red);
  ResizeBitmap(wide, 10, 99);
  EXPECT_EQ(wide.size(), QSize(10, 5));
  EXPECT_TRUE(wide.hasAlphaChannel());
  EXPECT_EQ(wide.pixelColor(5, 2), QColor(Qt::red));

  QImage tall(20, 40, QImage::Format_RGB32);
  tall.fill(Qt::blue);
  ResizeBitmap(tall, 99, 100);  // the new picture may be larger than the old one
  EXPECT_EQ(tall.size(), QSize(50, 100));

  QImage empty;
  ResizeBitmap(empty, 10, 10);
  EXPECT_TRUE(empty.isNull());
}

TEST_F(GuiTest, DelayMsServesEventsUntilTheTimeIsUp) {
  bool fired = false;
  QTimer::singleShot(5, [&] { fired = true; });
  QElapsedTimer t;
  t.start();
  DelayMs(30);
  EXPECT_GE(t.elapsed(), 30);
  EXPECT_TRUE(fired);
}

TEST_F(GuiTest, ModifierKeysAreUpOffscreenAndNoLinkedControlExists) {
  EXPECT_FALSE(IsModifierKeyDown(true));
  EXPECT_FALSE(IsModifierKeyDown(false));
  EXPECT_FALSE(IsModifierKeyDown(TModifierKey::Alt));
  EXPECT_EQ(GetParentOrNil(nullptr), "");
}

// Plain colours keep red in the low byte; Qt's QRgb has it in the third byte, so a bare QColor(rgb)
// would swap red and blue.
TEST(Pictures, ToQColorSwapsToRgbOrder) {
  struct Case {
    TColor colour;
    int r, g, b;
  };
  for (const Case& c : {Case{0x0000FF, 255, 0, 0}, Case{0x800000, 0, 0, 128}, Case{0xC0C9C9, 0xC9, 0xC9, 0xC0},
                        Case{0x000000, 0, 0, 0}, Case{0x00FF00, 0, 255, 0}}) {
    QColor q = ToQColor(c.colour);
    EXPECT_EQ(q.red(), c.r) << std::hex << c.colour;
    EXPECT_EQ(q.green(), c.g) << std::hex << c.colour;
    EXPECT_EQ(q.blue(), c.b) << std::hex << c.colour;
  }
}

}  // namespace guiutils_test
