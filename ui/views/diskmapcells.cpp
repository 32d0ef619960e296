/*
 * Groups a disk's blocks into equal runs, one cell per run, and counts the scan's block states for
 * each cell. recalc derives the blocks per cell and the cell count from the control's width.
 * setBlockState then creates a cell's item on its first state, and CellColour picks the colour the
 * cell shows. The free functions turn the partitions' block numbers into x positions on the bar,
 * using the same margin and draw width.
 */
#include "ui/views/diskmapcells.h"

#include <algorithm>
#include <cmath>

#include "storage/disks.h"
#include "storage/partition.h"

// Unknown is grey: a dark red would hardly be told from the red of bad blocks.
const TColor GraphMapStateColours[kGraphMapStates] = {0x808080, 0x008000, 0xFF0000, 0x000000, 0x0000FF, 0x800000};

void TgraphmapItem::AddState(int32_t state) {
  // States out of range are ignored.
  if (state >= 0 && state < kGraphMapStates) ++FCounts[state];
}

int32_t TgraphmapItem::MostFrequentState() const {
  // Ties, and an item with nothing counted, give the lowest state.
  int32_t best = 0;
  for (int32_t s = 1; s < kGraphMapStates; ++s)
    if (FCounts[s] > FCounts[best]) best = s;
  return best;
}

TColor TgraphmapItem::CellColour() const {
  // States 4, 5 and 2 are checked in that order. Any one block of them colours the whole cell,
  // however many blocks of other states share it.
  for (int32_t s : {4, 5, 2})
    if (FCounts[s] > 0) return GraphMapStateColours[s];
  return GraphMapStateColours[MostFrequentState()];
}

void TgraphmapCells::clear() {
  for (auto& c : FCells) c.reset();
}

void TgraphmapCells::setBlockCount(int64_t count, int32_t controlWidth) {
  FBlockCount = count;
  // This stays zero until recalc succeeds, and setBlockState ignores states meanwhile.
  FBlocksPerCell = 0;
  recalc(controlWidth);
}

void TgraphmapCells::recalc(int32_t controlWidth) {
  clear();
  FRecalculating = true;
  // This return leaves FRecalculating set, so painting and cellIndexAt do nothing until a layout
  // succeeds.
  if (FCellWidth <= 0 || FCellHeight <= 0 || FBlockCount <= 0) return;
  const int32_t available = std::max(controlWidth - 2 * FMargin, FCellWidth);
  const int64_t columns = available / FCellWidth;
  // For example, a width of 800, a margin of 10 and a cell width of 4 give 195 columns. 1000
  // blocks then take 6 per cell, which makes 167 cells and a draw width of 166 whole cells, 664
  // pixels.
  FBlocksPerCell = std::max<int64_t>(1, (FBlockCount + columns - 1) / columns);
  FCellCount = static_cast<int32_t>(std::max<int64_t>(1, (FBlockCount + FBlocksPerCell - 1) / FBlocksPerCell));
  FDrawWidth = static_cast<int32_t>(FBlockCount / FBlocksPerCell * FCellWidth);
  FCells.resize(static_cast<size_t>(FCellCount));
  FRecalculating = false;
}

void TgraphmapCells::setBlockState(int64_t block, int32_t state) {
  if (FBlocksPerCell <= 0 || block < 0 || state < 0 || state >= kGraphMapStates) return;
  const int64_t cell = block / FBlocksPerCell;
  // Blocks past the last cell are dropped.
  if (cell >= static_cast<int64_t>(FCells.size())) return;
  auto& item = FCells[static_cast<size_t>(cell)];
  if (!item) item = std::make_unique<TgraphmapItem>();
  item->AddState(state);
}

const TgraphmapItem* TgraphmapCells::getCell(int64_t index) const {
  if (index < 0 || index >= static_cast<int64_t>(FCells.size())) return nullptr;
  return FCells[static_cast<size_t>(index)].get();
}

int64_t TgraphmapCells::cellIndexAt(int32_t x, int32_t) const {
  if (FRecalculating || FCellWidth <= 0) return -1;
  // Floor division, so that a point left of the margin is never cell 0.
  const int32_t d = x - FMargin;
  // With a margin of 10 and a cell width of 4, x 7 gives -1 and x 14 gives cell 1. There is no
  // upper bound: getCell answers null past the end.
  return d >= 0 ? d / FCellWidth : -1 - (-d - 1) / FCellWidth;
}

namespace {
int32_t BarX(int32_t margin, int32_t drawWidth, double block, TDisk* disk) {
  // The count as unsigned; a one-block disk would divide by zero.
  const double span = std::max(1.0, static_cast<double>(static_cast<uint64_t>(disk->GetBlockCount())) - 1.0);
  // Block 0 lands on the margin and the last block on margin + drawWidth. With 1001 blocks and a
  // drawWidth of 500, block 500 maps to margin + 250.
  return margin + static_cast<int32_t>(std::nearbyint(drawWidth * block / span));
}
}  // namespace

std::vector<TGraphMapSpan> GraphMapSpans(TDisk* disk, int32_t margin, int32_t drawWidth) {
  std::vector<TGraphMapSpan> spans;
  if (!disk) return spans;
  for (int32_t i = 0; i < disk->GetPartitionCount(); ++i) {
    auto* p = dynamic_cast<TPartition*>(disk->GetPartition(i));
    if (!p) continue;
    TGraphMapSpan s;
    // Index is the position in the disk's list, so skipped entries leave gaps in the numbers.
    s.Index = i;
    s.Name = p->GetName();
    // A table may place a partition past the end of a disk copied short: it is drawn up to the disk's end.
    const int64_t diskLast = std::max<int64_t>(0, disk->GetBlockCount() - 1);
    s.X1 = BarX(margin, drawWidth, static_cast<double>(std::min<int64_t>(p->firstBlock, diskLast)), disk);
    // The + 1 keeps even a one-block span at least two pixels wide.
    s.X2 = BarX(margin, drawWidth, static_cast<double>(std::min<int64_t>(p->lastBlock, diskLast)), disk) + 1;
    spans.push_back(std::move(s));
  }
  return spans;
}

bool GraphMapTableMarker(TDisk* disk, int32_t margin, int32_t drawWidth, int32_t& x1, int32_t& x2) {
  if (!disk) return false;
  for (int32_t i = 0; i < disk->GetPartitionCount(); ++i) {
    auto* p = dynamic_cast<TPartition*>(disk->GetPartition(i));
    if (!p) continue;
    const auto table = static_cast<double>(p->FEntryBlock);
    x1 = BarX(margin, drawWidth, table, disk);
    // The marker reaches at least x1 + 4, so it stays visible on a large disk where one block is
    // less than a pixel.
    x2 = std::max(x1 + 3, BarX(margin, drawWidth, table + 1, disk)) + 1;
    return true;
  }
  return false;
}
