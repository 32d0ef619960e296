/*
 * Paints the diagnostics disk map and its legend. Tgraphmap owns a TgraphmapCells layout: setDisk
 * or setBlockCount lays the cells out for the present width, and setBlockState feeds scan results
 * into them. paintEvent then draws the bar, the partitions' spans from GraphMapSpans, the cells
 * and the partitions' labels, in that order, so that each layer covers the one before. Mouse
 * events turn positions into hovered and selected cell numbers and report each change through
 * OnChange. The legend draws one coloured square and one translated name for each block state.
 */
#include "ui/views/diskmap.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "core/gui/pictures.h"
#include "core/lang.h"
#include "core/printf.h"
#include "engine/recoverydiags.h"
#include "storage/disks.h"

namespace {
constexpr TColor kSilver = 0xC0C0C0;
constexpr TColor kBlack = 0x000000;
constexpr TColor kWhite = 0xFFFFFF;
constexpr TColor kYellow = 0x00FFFF;

QString QStr(const std::string& s) { return QString::fromStdString(s); }
// A one-pixel pen draws a rectangle one pixel wider and higher than the rectangle: the outline of r
// on r's own edge pixels.
QRect Outline(const QRect& r) { return r.adjusted(0, 0, -1, -1); }
}  // namespace

// Mouse tracking sends moves without a pressed button to mouseMoveEvent, so hovering alone updates
// the hovered cell.
Tgraphmap::Tgraphmap(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, ToQColor(kSilver));
  setPalette(pal);
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
}

Tgraphmap::~Tgraphmap() { clear(); }

void Tgraphmap::setDisk(TDisk* disk) {
  FDisk = disk;
  setBlockCount(disk ? disk->GetBlockCount() : 0);
}

void Tgraphmap::setBlockCount(int64_t count) {
  // A new layout drops the states counted so far, so resizes may lay the cells out again until the
  // next state arrives.
  FStatesRecorded = false;
  FHoverCell = FSelectedCell = -1;
  FCells.setBlockCount(count, width());
  update();
}

void Tgraphmap::recalc() {
  // Cell numbers belong to the old layout, so hover and selection are dropped; the cells' recalc
  // clears the counted states too.
  FHoverCell = FSelectedCell = -1;
  FStatesRecorded = false;
  FCells.recalc(width());
}

void Tgraphmap::setBlockState(int64_t block, int32_t state) {
  FCells.setBlockState(block, state);
  FStatesRecorded = true;
}

void Tgraphmap::clear() {
  FCells.clear();
  FHoverCell = FSelectedCell = -1;
}

void Tgraphmap::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // This runs only while no state has arrived, because laying the cells out again clears their
  // items and would throw counted states away.
  if (!FStatesRecorded && FCells.BlockCount() > 0) recalc();
}

void Tgraphmap::paintEvent(QPaintEvent*) {
  // The cells' recalc leaves this set when it stops early for a zero cell size or block count;
  // nothing is painted then, not even the bar.
  if (FCells.Recalculating()) return;
  QPainter p(this);
  const int32_t h = height();
  const int32_t margin = FCells.FMargin;
  const int32_t drawWidth = FCells.DrawWidth();
  const int32_t left = margin, right = margin + drawWidth - 1;
  // With a height of 200, FBarOffset 6 and FBarHeight 80, the bar runs from row 66 to row 145, a
  // little below the middle; max and min keep it inside a widget lower than the bar.
  const int32_t top = std::max(h / 2 + FBarOffset - FBarHeight / 2, 0);
  const int32_t bottom = std::min(h - 1, h / 2 + FBarHeight / 2 + FBarOffset - 1);
  const QRect bar(QPoint(left, top), QPoint(right, bottom));
  p.fillRect(bar, ToQColor(kSilver));
  p.setPen(ToQColor(kBlack));
  // The frame stands four pixels outside the bar on every side, so spans and cells never paint
  // over it.
  p.drawRect(Outline(bar.adjusted(-4, -4, 4, 4)));

  const QColor windowColour = QApplication::palette().color(QPalette::Base);
  auto caption = [&](const std::string& text) {
    const QString t = QStr(text);
    const QFontMetrics fm(font());
    // The caption sits 20 pixels above the bar. Its background is filled with the base colour so
    // that lines beneath do not show through.
    const QRect r(left + 4, top - 20, fm.horizontalAdvance(t), fm.height());
    p.fillRect(r, windowColour);
    p.setPen(ToQColor(kBlack));
    p.drawText(r, Qt::AlignLeft | Qt::AlignTop, t);
  };
  const bool wholeDisk = FDisk && FDisk->GetIsPhysical();
  // Spans are reckoned only for a whole drive; anything else gets one plain bar.
  const std::vector<TGraphMapSpan> spans = wholeDisk ? GraphMapSpans(FDisk, margin, drawWidth) : std::vector<TGraphMapSpan>();
  if (wholeDisk) {
    caption(TrFmt("diskdiag_physicalDisk", FDisk->GetName()));
    for (const auto& s : spans) {
      const QRect span(QPoint(s.X1, top), QPoint(s.X2, bottom));
      // Each partition is filled with state 0's colour and outlined on its own, so gaps between
      // partitions keep the bar's silver.
      p.fillRect(span, ToQColor(GraphMapStateColours[0]));
      p.setPen(ToQColor(kBlack));
      p.drawRect(Outline(span));
    }
    int32_t x1, x2;
    // Only the first partition's table entry is marked, in state 5's colour, drawn over the spans.
    if (GraphMapTableMarker(FDisk, margin, drawWidth, x1, x2))
      p.fillRect(QRect(QPoint(x1, top), QPoint(x2, bottom)), ToQColor(GraphMapStateColours[5]));
  } else {
    p.fillRect(bar, ToQColor(GraphMapStateColours[0]));
    caption(TrFmt("diskdiag_logicalvolume", FDisk ? FDisk->GetName() : std::string()));
    p.setPen(ToQColor(kBlack));
    p.drawRect(Outline(bar));
  }

  // The cells take the bar's middle strip: the partitions' spans stay visible above and below them.
  const int32_t cw = FCells.FCellWidth, ch = std::max(FCells.FCellHeight, 1);
  // The row of cells is centred the same way as the bar, FBarOffset below the middle.
  const int32_t y = std::max(h / 2 + FBarOffset - FCells.FCellHeight / 2, 0);
  for (int32_t i = 0; i < FCells.CellCount(); ++i) {
    const TgraphmapItem* item = FCells.getCell(i);
    // Cells with no counted state stay unpainted and show the span or bar beneath them.
    if (!item) continue;
    p.fillRect(QRect(margin + i * cw, y, cw, ch), ToQColor(item->CellColour()));
  }

  // The partitions' names stay readable over the cells.
  const QFontMetrics fm(font());
  for (const auto& s : spans) {
    QString label = QStr(Sprintf("%d: %s", s.Index, s.Name));
    // A label wider than its span plus 4 pixels falls back to the bare index, and then to nothing;
    // a span 30 pixels wide takes labels up to 34 pixels.
    if (fm.horizontalAdvance(label) > s.X2 - s.X1 + 4) label = QString::number(s.Index);
    if (fm.horizontalAdvance(label) > s.X2 - s.X1 + 4) label.clear();
    if (label.isEmpty()) continue;
    p.setPen(ToQColor(kWhite));
    p.drawText(QPoint(s.X1 + 4, top + 4 + fm.ascent()), label);
  }
  if (FSelectedCell >= 0 && FCells.getCell(FSelectedCell)) {
    // The selected cell is outlined in yellow while the mouse is also over it; its height is ch -
    // 1 because the pen adds one row.
    p.setPen(ToQColor(FSelectedCell == FHoverCell ? kYellow : kWhite));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(margin + static_cast<int32_t>(FSelectedCell) * cw, y, cw, ch - 1));
  }
}

int64_t Tgraphmap::StatedCellAt(const QPoint& pt) const {
  const int64_t i = FCells.cellIndexAt(pt.x(), pt.y());
  // A cell without states counts as none, so hover and selection only land on cells that hold scan
  // results.
  return FCells.getCell(i) ? i : -1;
}

void Tgraphmap::mouseMoveEvent(QMouseEvent* event) {
  FMouse = event->position().toPoint();
  const int64_t cell = StatedCellAt(FMouse);
  // Only a change repaints and calls OnChange, so moving within one cell causes neither.
  if (cell != FHoverCell) {
    FHoverCell = cell;
    update();
    if (OnChange) OnChange(this);
  }
}

void Tgraphmap::mousePressEvent(QMouseEvent* event) {
  FMouse = event->position().toPoint();
  setFocus();
  const int64_t cell = StatedCellAt(FMouse);
  // A press outside any stated cell selects -1, which clears the selection.
  if (cell != FSelectedCell) {
    FSelectedCell = cell;
    update();
    if (OnChange) OnChange(this);
  }
}

void Tgraphmap::leaveEvent(QEvent*) {
  // Leaving the widget drops the hover, but the selection stays.
  if (FHoverCell >= 0) {
    FHoverCell = -1;
    update();
    if (OnChange) OnChange(this);
  }
}

TgraphmapLegend::TgraphmapLegend(QWidget* parent) : QWidget(parent) {}

void TgraphmapLegend::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // A legend wider than tall lays its entries out in rows, otherwise in columns.
  const bool horizontal = width() > height();
  int32_t x = 10, y = 10;
  const QFontMetrics fm(font());
  QString names[kGraphMapStates];
  int32_t maxW = 0, maxH = 0;
  for (int32_t s = 0; s < kGraphMapStates; ++s) {
    names[s] = QStr(Tr(DiagBlockStateKeys[s]));
    maxW = std::max(maxW, fm.horizontalAdvance(names[s]));
    maxH = std::max(maxH, fm.height());
  }
  const QColor windowColour = palette().color(QPalette::Window);
  for (int32_t s = 0; s < kGraphMapStates; ++s) {
    // QRect's two-point form includes both corners, so each square is maxH + 1 pixels on a side.
    p.fillRect(QRect(QPoint(x, y), QPoint(x + maxH, y + maxH)), ToQColor(GraphMapStateColours[s]));
    x += maxH + 5;
    const QRect text(x, y, fm.horizontalAdvance(names[s]), fm.height());
    p.fillRect(text, windowColour);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(text, Qt::AlignLeft | Qt::AlignTop, names[s]);
    if (horizontal) {
      x += fm.horizontalAdvance(names[s]) + 15;
      // The row wraps when the widest name would not fit; entries that no longer fit below are
      // left out.
      if (x + maxW + 10 > width()) {
        x = 10;
        y += maxH + 10;
        if (y + maxH > height()) break;
      }
    } else {
      // One column after another, each entry's square at the left edge of its column.
      x -= maxH + 5;
      y += maxH + 10;
      if (y + maxH + 10 > height()) {
        y = 10;
        // The next column starts one square, one gap and the widest name to the right.
        x += maxH + 5 + maxW + 10;
        if (x + maxW > width()) break;
      }
    }
  }
}
