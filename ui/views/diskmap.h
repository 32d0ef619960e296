#pragma once
// The disk map of the diagnostics page: the disk as a bar with its partitions and, over it, one row
// of cells coloured by the block states the surface scan reported; and its legend.

#include <QWidget>
#include <cstdint>
#include <functional>

#include "ui/views/diskmapcells.h"

class TDisk;

class Tgraphmap : public QWidget {
  Q_OBJECT
public:
  explicit Tgraphmap(QWidget* parent = nullptr);
  ~Tgraphmap() override;

  // Not owned. Clears the cells and lays them out for the present width.
  void setDisk(TDisk* disk);
  void setBlockCount(int64_t count);
  // Counts the state for the block's cell; repainting is left to the caller.
  void setBlockState(int64_t block, int32_t state);
  // Frees the cells' items; hovered and selected cell are forgotten with them.
  void clear();
  void recalc();
  const TgraphmapItem* getCell(int64_t index) const { return FCells.getCell(index); }
  int64_t cellIndexAt(int32_t x, int32_t y) const { return FCells.cellIndexAt(x, y); }

  TDisk* Disk() const { return FDisk; }
  const TgraphmapCells& Cells() const { return FCells; }
  int64_t FBlocksPerCell() const { return FCells.BlocksPerCell(); }
  // Cell numbers, -1 for none.
  int64_t HoverCell() const { return FHoverCell; }
  int64_t SelectedCell() const { return FSelectedCell; }

  std::function<void(Tgraphmap* sender)> OnChange;

  int32_t FBarHeight = 80;
  int32_t FBarOffset = 6;

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  // The cell under the point when it holds states, else -1.
  int64_t StatedCellAt(const QPoint& p) const;

  TDisk* FDisk = nullptr;
  TgraphmapCells FCells;
  // Until a state arrives a resize lays the cells out again: a page not yet shown has Qt's
  // provisional size, and a layout made from it would stay for good.
  bool FStatesRecorded = false;
  int64_t FHoverCell = -1;
  int64_t FSelectedCell = -1;
  QPoint FMouse;
};

class TgraphmapLegend : public QWidget {
  Q_OBJECT
public:
  explicit TgraphmapLegend(QWidget* parent = nullptr);

protected:
  void paintEvent(QPaintEvent* event) override;
};
