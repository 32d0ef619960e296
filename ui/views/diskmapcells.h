#pragma once
// The arithmetic of the disk map without Qt: the cell layout, the states recorded per cell, the colour
// rule, hit-testing and the pixel spans of the partitions on the disk bar.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/gui/pictures.h"

class TDisk;

constexpr int32_t kGraphMapStates = 6;
// Colours of the block states 0..5 as $00BBGGRR: grey, green, blue, black, red, navy.
extern const TColor GraphMapStateColours[kGraphMapStates];

// The states reported for the blocks of one cell.
class TgraphmapItem {
public:
  void AddState(int32_t state);
  // The state with the highest count, the lowest among equals, 0 when nothing was counted.
  int32_t MostFrequentState() const;
  // Bad wins, then partition table, then file system, then the most frequent state.
  TColor CellColour() const;
  uint32_t Count(int32_t state) const { return state >= 0 && state < kGraphMapStates ? FCounts[state] : 0; }

private:
  std::array<uint32_t, kGraphMapStates> FCounts{};
};

// The cells of the map and their layout for a given control width. Cells are referred to by number,
// so nothing can point at an item that clear() freed.
class TgraphmapCells {
public:
  int32_t FMargin = 10;
  int32_t FCellWidth = 1;
  int32_t FCellHeight = 40;

  // Frees every cell's item (the number of cells stays).
  void clear();
  void setBlockCount(int64_t count, int32_t controlWidth);
  // The layout for the control's width; without blocks or with an empty cell size it stays invalid.
  void recalc(int32_t controlWidth);
  // Blocks outside the disk, states outside 0..5 and calls without a layout are ignored.
  void setBlockState(int64_t block, int32_t state);
  // nullptr outside the cells or for a cell without states.
  const TgraphmapItem* getCell(int64_t index) const;
  // -1 while there is no layout; left of the margin a negative number (no cell).
  int64_t cellIndexAt(int32_t x, int32_t y) const;

  bool Recalculating() const { return FRecalculating; }
  int64_t BlockCount() const { return FBlockCount; }
  int64_t BlocksPerCell() const { return FBlocksPerCell; }
  int32_t CellCount() const { return FCellCount; }
  int32_t DrawWidth() const { return FDrawWidth; }

private:
  std::vector<std::unique_ptr<TgraphmapItem>> FCells;
  int32_t FCellCount = 0;
  int64_t FBlockCount = 0;
  int64_t FBlocksPerCell = 0;
  int32_t FDrawWidth = 0;
  bool FRecalculating = true;
};

// One partition drawn on the bar of a whole disk.
struct TGraphMapSpan {
  int32_t Index = 0;
  std::string Name;
  int32_t X1 = 0, X2 = 0;
};
// The spans of the disk's partitions on a bar drawWidth pixels wide starting at margin.
std::vector<TGraphMapSpan> GraphMapSpans(TDisk* disk, int32_t margin, int32_t drawWidth);
// The partition-table marker of the first partition: x from and to; false without a partition.
bool GraphMapTableMarker(TDisk* disk, int32_t margin, int32_t drawWidth, int32_t& x1, int32_t& x2);
