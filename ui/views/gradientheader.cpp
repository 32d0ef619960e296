/*
 * Draws each header section itself instead of leaving it to the style. paintSection finds where a
 * section sits among the shown ones and draws the rectangle SectionPaintRects gives for that
 * position. It fills the rectangle with two gradient bands, adds a grey frame and puts the title
 * at TitleRect. sectionSizeFromContents uses the same TitleRect insets, so a section is sized to
 * fit its title where it is drawn. For a horizontal header, paintEvent lets Qt paint first and
 * then paints the last shown section once more, because its rectangle runs on to the viewport's
 * right edge.
 */
#include "ui/views/gradientheader.h"

#include <QLinearGradient>
#include <algorithm>
#include <QPaintEvent>
#include <QPainter>

#include "core/gui/pictures.h"

namespace {
// Red 0xC9, green 0xC9, blue 0xC0.
constexpr TColor kHeaderBase = 0xC0C9C9;
}  // namespace

TGradientHeaderControl::TGradientHeaderControl(Qt::Orientation orientation, QWidget* parent)
    : QHeaderView(orientation, parent) {
  setSectionsClickable(true);
  setHighlightSections(false);
}

std::vector<QRect> TGradientHeaderControl::SectionPaintRects() const {
  std::vector<QRect> rects;
  const int h = height();
  // Counting the shown sections lets the loop recognise the last one, which is stretched to the
  // viewport's width.
  const int shown = count() - hiddenSectionCount();
  // Both edges start at minus the scroll offset, so the rectangles move with the header when it
  // scrolls.
  int left = -offset();
  int previousRight = -offset();
  int drawn = 0;
  for (int visual = 0; visual < count(); ++visual) {
    const int logical = logicalIndex(visual);
    if (isSectionHidden(logical)) continue;
    const int w = sectionSize(logical);
    ++drawn;
    // Each edge lies one pixel further right than the widths add up to; the last reaches the edge.
    int right = drawn == shown ? viewport()->width() : previousRight + w + 1;
    // With offset 0 and widths 50 and 60 before a third section, the rectangles span x 0..50 and
    // 50..111, and the third starts at 110 and runs to the viewport's right edge. Each rectangle
    // starts on or before the previous one's last pixel.
    rects.emplace_back(QPoint(left, 0), QPoint(right - 1, h - 1));
    previousRight = right;
    // The left edge advances by the true width, so only the right edges drift.
    left += w;
  }
  return rects;
}

QRect TGradientHeaderControl::TitleRect(const QRect& paintRect, const QFontMetrics& metrics) {
  const int height = std::max(16, metrics.height());
  // A rectangle from y 0 to 19 with a 14-pixel font gives a title 16 pixels tall from y 4 to 19,
  // ending on the rectangle's bottom row.
  return QRect(paintRect.left() + 9, paintRect.bottom() + 1 - height, std::max(0, paintRect.width() - 9), height);
}

QSize TGradientHeaderControl::sectionSizeFromContents(int logicalIndex) const {
  QSize size = QHeaderView::sectionSizeFromContents(logicalIndex);
  const QString text = model() ? model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString() : QString();
  // The title's left inset, its text and a gap before the next section's edge.
  const QFontMetrics metrics = fontMetrics();
  size.setWidth(std::max(size.width(), 9 + metrics.horizontalAdvance(text) + 9));
  // Only the height that TitleRect derives from the font is used here, so a 1×1 rectangle is
  // enough.
  size.setHeight(std::max(size.height(), TitleRect(QRect(0, 0, 1, 1), metrics).height() + 2));
  return size;
}

void TGradientHeaderControl::paintSection(QPainter* painter, const QRect&, int logicalIndex) const {
  const int visual = visualIndex(logicalIndex);
  // A negative visual index means the section is not in the header.
  if (visual < 0) return;
  // The shown position of this section among the painted rectangles.
  int position = 0;
  for (int v = 0; v < visual; ++v)
    if (!isSectionHidden(this->logicalIndex(v))) ++position;
  const std::vector<QRect> rects = SectionPaintRects();
  // The guard covers a section that is hidden and so has no painted rectangle.
  if (position >= static_cast<int>(rects.size())) return;
  const QRect r = rects[static_cast<size_t>(position)];
  const int h = height();
  const int half = h / 2;

  painter->save();
  // Clipping is off so the drawing can reach past the rectangle Qt passes in, into the extra pixel
  // and the stretched last section.
  painter->setClipping(false);
  // The lower band gets h - half rows, so an odd height loses no row: 21 pixels split into 10
  // above and 11 below.
  QLinearGradient upper(0, r.top(), 0, r.top() + half);
  upper.setColorAt(0, ToQColor(ScaleColor(kHeaderBase, 1.25)));
  upper.setColorAt(1, ToQColor(ScaleColor(kHeaderBase, 1.2)));
  painter->fillRect(QRect(r.left(), r.top(), r.width(), half), upper);
  QLinearGradient lower(0, r.top() + half, 0, r.top() + h);
  lower.setColorAt(0, ToQColor(ScaleColor(kHeaderBase, 1.15)));
  lower.setColorAt(1, ToQColor(ScaleColor(kHeaderBase, 1.1)));
  painter->fillRect(QRect(r.left(), r.top() + half, r.width(), h - half), lower);

  painter->setPen(QPen(ToQColor(clGray), 1));
  painter->setBrush(Qt::NoBrush);
  // Shrinking by one pixel keeps the 1-pixel frame inside r.
  painter->drawRect(r.adjusted(0, 0, -1, -1));

  const QString text = model() ? model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString() : QString();
  painter->setPen(palette().color(QPalette::ButtonText));
  painter->drawText(TitleRect(r, fontMetrics()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
  painter->restore();
}

void TGradientHeaderControl::paintEvent(QPaintEvent* event) {
  QHeaderView::paintEvent(event);
  if (orientation() != Qt::Horizontal) return;
  int last = -1;
  // The search runs from the right and stops at the first section that is not hidden.
  for (int visual = count() - 1; visual >= 0 && last < 0; --visual)
    if (!isSectionHidden(logicalIndex(visual))) last = logicalIndex(visual);
  if (last < 0) return;
  QPainter painter(viewport());
  // The rectangle argument is empty because paintSection ignores it and looks up its own.
  paintSection(&painter, QRect(), last);
}
