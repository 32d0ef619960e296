#include "ui/dialogs/gridfit.h"

#include <QHeaderView>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <algorithm>

void FitGridRows(QTableView* grid, int designHeight) {
  grid->ensurePolished();
  // The height the style gives a cell of one line, as its delegate asks it.
  QStyleOptionViewItem cell;
  cell.initFrom(grid);
  cell.font = grid->font();
  cell.fontMetrics = grid->fontMetrics();
  cell.features = QStyleOptionViewItem::HasDisplay;
  cell.text = QStringLiteral("Xg");
  const int line = grid->style()->sizeFromContents(QStyle::CT_ItemViewItem, &cell, QSize(), grid).height();
  grid->verticalHeader()->setDefaultSectionSize(std::max({designHeight, line, grid->fontMetrics().height()}));
}

void FitGridColumn(QTableView* grid, int column, int designWidth) {
  grid->ensurePolished();
  const QAbstractItemView* rows = grid;
  grid->setColumnWidth(column,
                       std::max({designWidth, grid->horizontalHeader()->sectionSizeHint(column), rows->sizeHintForColumn(column)}));
}

void WidenWindowForGrid(QWidget* window, QTableView* grid) {
  // What the window holds beside the grid (margins, frames), from the least widths: a hidden window's
  // children are not laid out yet. Then the grid's frame and a vertical scroll bar.
  const int beside = std::max(0, window->minimumSizeHint().width() - grid->minimumSizeHint().width());
  int needed = beside + 2 * grid->frameWidth() + grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grid);
  for (int c = 0; c < grid->model()->columnCount(); ++c)
    if (!grid->isColumnHidden(c)) needed += grid->columnWidth(c);
  // The frame the window system puts around the window is not known before it shows: some room is kept.
  constexpr int kFrameAllowance = 16;
  const QScreen* screen = window->screen();
  const int room = screen ? screen->availableGeometry().width() - kFrameAllowance : needed;
  if (needed > window->width()) window->resize(std::min(needed, std::max(room, window->width())), window->height());
}
