#include "ui/dialogs/gridfit.h"

#include <QHeaderView>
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
