// ctest-labels: ui-views
// The gradient header: section rectangles (one pixel further each, the last to the edge) and colours in
// the right byte order.
#include <gtest/gtest.h>

#include <QStandardItemModel>
#include <QTreeView>

#include "core/gui/pictures.h"
#include "tests/ui/support/uitest.h"
#include "ui/views/gradientheader.h"

namespace gradientheader_test {

struct HeaderFixture {
  HeaderFixture() {
    model.setColumnCount(3);
    model.setHorizontalHeaderLabels({"Name", "Size", "Type"});
    header = new TGradientHeaderControl(Qt::Horizontal);
    view.setHeader(header);
    view.setModel(&model);
    header->setStretchLastSection(false);
    for (int i = 0; i < 3; ++i) header->resizeSection(i, 100);
    view.resize(400, 200);
    view.show();
    QApplication::processEvents();
  }
  QStandardItemModel model;
  QTreeView view;
  TGradientHeaderControl* header;
};

TEST(GradientHeader, SectionRectanglesReachOnePixelFurtherEachAndTheLastToTheEdge) {
  HeaderFixture f;
  const std::vector<QRect> rects = f.header->SectionPaintRects();
  ASSERT_EQ(rects.size(), 3u);
  // Right edges as exclusive values.
  EXPECT_EQ(rects[0].left(), 0);
  EXPECT_EQ(rects[0].right() + 1, 101);
  EXPECT_EQ(rects[1].left(), 100);
  EXPECT_EQ(rects[1].right() + 1, 202);
  EXPECT_EQ(rects[2].left(), 200);
  EXPECT_EQ(rects[2].right() + 1, f.header->viewport()->width());
  for (const QRect& r : rects) {
    EXPECT_EQ(r.top(), 0);
    EXPECT_EQ(r.height(), f.header->height());
  }
  // A hidden section takes no rectangle.
  f.header->hideSection(1);
  EXPECT_EQ(f.header->SectionPaintRects().size(), 2u);
}

// The base colour has more red than blue (0xC0C9C9 is blue 0xC0); a swap would show the opposite.
TEST(GradientHeader, PaintsTheGradientsAndTheGreyFrameInTheRightColours) {
  HeaderFixture f;
  const QImage shot = f.header->grab().toImage();
  const int h = f.header->height();
  ASSERT_GT(h, 10);
  const QColor top = shot.pixelColor(50, 1);
  const QColor bottom = shot.pixelColor(50, h - 2);
  const QColor frame = shot.pixelColor(0, h / 2);
  const QColor expectedTop = ToQColor(ScaleColor(0xC0C9C9, 1.25));
  EXPECT_NEAR(top.red(), expectedTop.red(), 4);
  EXPECT_NEAR(top.blue(), expectedTop.blue(), 4);
  EXPECT_GT(top.red(), top.blue());
  const QColor expectedBottom = ToQColor(ScaleColor(0xC0C9C9, 1.1));
  EXPECT_NEAR(bottom.red(), expectedBottom.red(), 4);
  EXPECT_NEAR(bottom.blue(), expectedBottom.blue(), 4);
  EXPECT_GT(bottom.red(), bottom.blue());
  EXPECT_GT(top.green(), bottom.green());
  EXPECT_EQ(frame, QColor(0x80, 0x80, 0x80));
}

}  // namespace gradientheader_test
