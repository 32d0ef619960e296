#pragma once
// Row heights and column widths of the dialogs' grids from their texts and the user's font: the design's
// figures at the least, more where a larger font or a longer translation needs it.

class QTableView;
class QWidget;

// Rows a line of the grid's font tall with the style's margins.
void FitGridRows(QTableView* grid, int designHeight);

// The column as wide as its title and every row's text need; a grid wider than its place scrolls.
void FitGridColumn(QTableView* grid, int column, int designWidth);

// Widens the grid's window so that every column shows beside the others, within the screen; a window
// is never made narrower.
void WidenWindowForGrid(QWidget* window, QTableView* grid);
