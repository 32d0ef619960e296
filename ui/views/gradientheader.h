#pragma once
// A column header whose sections are painted with two vertical colour gradients.

#include <QHeaderView>
#include <QFontMetrics>
#include <QRect>
#include <vector>

class TGradientHeaderControl : public QHeaderView {
  Q_OBJECT
public:
  explicit TGradientHeaderControl(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

  // The rectangle painted for each shown section in visual order, in header coordinates: each reaches
  // one pixel past the previous one's right edge plus its width, the last one to the header's width.
  std::vector<QRect> SectionPaintRects() const;
  // Where a section's title is drawn within its painted rectangle: 9 pixels in from its left, at its
  // bottom, a line of the header's font tall (16 pixels at the least).
  static QRect TitleRect(const QRect& paintRect, const QFontMetrics& metrics);

protected:
  // Wide and tall enough for the title where TitleRect places it.
  QSize sectionSizeFromContents(int logicalIndex) const override;
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
  // The last section reaches the header's edge: it is drawn again over the empty area Qt paints there.
  void paintEvent(QPaintEvent* event) override;
};
