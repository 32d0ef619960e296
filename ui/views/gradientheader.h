#pragma once
// A column header whose sections are painted with two vertical colour gradients.

#include <QHeaderView>
#include <QRect>
#include <vector>

class TGradientHeaderControl : public QHeaderView {
  Q_OBJECT
public:
  explicit TGradientHeaderControl(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

  // The rectangle painted for each shown section in visual order, in header coordinates: each reaches
  // one pixel past the previous one's right edge plus its width, the last one to the header's width.
  std::vector<QRect> SectionPaintRects() const;

protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};
