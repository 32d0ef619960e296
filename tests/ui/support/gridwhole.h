#pragma once
// Checks that a grid shows a column's title and every cell of it whole: as wide as the cell's delegate
// asks (text, margins) and each row as tall, in the grid's own font.

#include <gtest/gtest.h>

#include <QAbstractItemDelegate>
#include <QHeaderView>
#include <QScreen>
#include <QWidget>
#include <QStyleOptionViewItem>
#include <QTableView>

// The count of cells checked (rows with text in the column).
inline int ExpectGridColumnWhole(QTableView* grid, int column) {
  QStyleOptionViewItem option;
  option.initFrom(grid);
  const QString title = grid->model()->headerData(column, Qt::Horizontal).toString();
  EXPECT_GE(grid->columnWidth(column), grid->horizontalHeader()->sectionSizeHint(column)) << title.toStdString();
  EXPECT_GE(grid->horizontalHeader()->height(), grid->horizontalHeader()->sizeHint().height());
  int checked = 0;
  for (int r = 0; r < grid->model()->rowCount(); ++r) {
    const QModelIndex cell = grid->model()->index(r, column);
    const QString text = cell.data().toString();
    if (text.isEmpty()) continue;
    const QSize needed = grid->itemDelegateForIndex(cell)->sizeHint(option, cell);
    EXPECT_GE(grid->columnWidth(column), needed.width()) << text.toStdString();
    EXPECT_GE(grid->columnWidth(column), grid->fontMetrics().horizontalAdvance(text)) << text.toStdString();
    EXPECT_GE(grid->rowHeight(r), needed.height()) << "the row of " << text.toStdString();
    EXPECT_GE(grid->rowHeight(r), grid->fontMetrics().height()) << "the row of " << text.toStdString();
    ++checked;
  }
  return checked;
}

// The window is wide enough to show every column of its grid beside the others, unless it already
// takes the screen's width, less some room kept for a window frame (then the grid scrolls).
inline void ExpectGridColumnsSideBySide(QTableView* grid) {
  int sum = 0;
  for (int c = 0; c < grid->model()->columnCount(); ++c)
    if (!grid->isColumnHidden(c)) sum += grid->columnWidth(c);
  const QWidget* window = grid->window();
  const int room = window->screen() ? window->screen()->availableGeometry().width() - 16 : 0;
  if (window->width() < room) EXPECT_LE(sum, grid->viewport()->width()) << "the window is " << window->width() << " wide";
}
