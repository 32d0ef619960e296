// ctest-labels: ui-diskviewer
// The disk map: cell layout for the control's width, the colour rule, hit-testing, forgetting the
// hovered and selected cells at clear, the first real size of a page laid out late, and the states
// of a real surface scan.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include "engine/recoverydiags.h"
#include "storage/imagedisk.h"
#include "tests/support/tempdir.h"
#include "tests/ui/support/uitest.h"
#include "tests/ui/views/viewers_support.h"
#include "ui/views/diskmap.h"

namespace diskmap_test {

TEST(DiskMapCells, Recalc) {
  struct {
    int64_t blocks;
    int32_t width, cellWidth;
    int64_t perCell;
    int32_t cells, drawWidth;
  } cases[] = {
      {1000000, 1020, 1, 1000, 1000, 1000},
      {500, 1020, 1, 1, 500, 500},
      {1000001, 1020, 1, 1001, 1000, 999},
      {10, 5, 1, 10, 1, 1},                                 // narrower than the margins: one column
      {int64_t(1) << 40, 1020, 1, (int64_t(1) << 40) / 1000 + 1, 1000, 999},  // beyond 32 bits per cell
      {4000, 1020, 4, 16, 250, 1000},
  };
  for (const auto& c : cases) {
    TgraphmapCells cells;
    cells.FCellWidth = c.cellWidth;
    cells.setBlockCount(c.blocks, c.width);
    EXPECT_FALSE(cells.Recalculating());
    EXPECT_EQ(cells.BlocksPerCell(), c.perCell) << c.blocks;
    EXPECT_EQ(cells.CellCount(), c.cells) << c.blocks;
    EXPECT_EQ(cells.DrawWidth(), c.drawWidth) << c.blocks;
  }
  TgraphmapCells none;
  none.setBlockCount(0, 1020);
  EXPECT_TRUE(none.Recalculating());
  EXPECT_EQ(none.cellIndexAt(50, 5), -1);
  none.setBlockState(0, 1);
  EXPECT_EQ(none.getCell(0), nullptr);
}

TEST(DiskMapCells, ColourRule) {
  struct {
    std::vector<std::pair<int32_t, int>> states;
    TColor colour;
  } cases[] = {
      {{{3, 999}, {4, 1}}, 0x0000FF},   // one bad block makes the cell red
      {{{1, 600}, {2, 400}}, 0xFF0000},  // file-system blocks win over used ones
      {{{1, 3}, {3, 3}}, 0x008000},      // a tie goes to the lower state
      {{{3, 5}, {5, 1}}, 0x800000},      // partition table
      {{{0, 1}}, 0x808080},
      {{{3, 2}, {0, 1}}, 0x000000},
  };
  for (const auto& c : cases) {
    TgraphmapItem item;
    for (auto [state, n] : c.states)
      for (int i = 0; i < n; ++i) item.AddState(state);
    EXPECT_EQ(item.CellColour(), c.colour);
  }
  TgraphmapItem empty;
  EXPECT_EQ(empty.MostFrequentState(), 0);
  empty.AddState(7);
  empty.AddState(-1);
  EXPECT_EQ(empty.Count(0), 0u);
  // The colours reach Qt with red in the low byte.
  EXPECT_EQ(ToQColor(0x0000FF), QColor(255, 0, 0));
  EXPECT_EQ(ToQColor(0x800000), QColor(0, 0, 128));
}

TEST(DiskMapCells, StatesAndHits) {
  TgraphmapCells cells;
  cells.setBlockCount(1000000, 1020);
  cells.setBlockState(7, 7);
  cells.setBlockState(-1, 1);
  cells.setBlockState(1000000 * 2, 1);
  for (int64_t i = 0; i < 1000; ++i) EXPECT_EQ(cells.getCell(i), nullptr);
  cells.setBlockState(999999, 4);
  ASSERT_NE(cells.getCell(999), nullptr);
  EXPECT_EQ(cells.getCell(999)->CellColour(), 0x0000FF);
  EXPECT_EQ(cells.cellIndexAt(10, 0), 0);
  EXPECT_EQ(cells.cellIndexAt(1009, 0), 999);
  EXPECT_LT(cells.cellIndexAt(9, 0), 0);
  EXPECT_EQ(cells.getCell(cells.cellIndexAt(9, 0)), nullptr);
  cells.FCellWidth = 4;
  cells.recalc(1020);
  EXPECT_LT(cells.cellIndexAt(8, 0), 0);  // left of the margin, even inside a cell's width
}

class DiskMapWidget : public UiTest {};

TEST_F(DiskMapWidget, ClearForgetsHoveredAndSelectedCells) {
  Tgraphmap map;
  map.resize(1020, 200);
  map.show();
  map.setBlockCount(500);
  int changes = 0;
  map.OnChange = [&](Tgraphmap*) { ++changes; };
  map.setBlockState(20, 1);
  QTest::mouseMove(&map, QPoint(30, 100));
  QTest::mouseClick(&map, Qt::LeftButton, {}, QPoint(30, 100));
  EXPECT_EQ(map.SelectedCell(), 20);
  EXPECT_EQ(map.HoverCell(), 20);
  EXPECT_EQ(changes, 2);
  map.clear();
  EXPECT_EQ(map.SelectedCell(), -1);
  EXPECT_EQ(map.HoverCell(), -1);
  // A new state in the same cell is a new item that is not outlined as selected.
  map.setBlockState(20, 3);
  EXPECT_EQ(map.SelectedCell(), -1);
  QTest::mouseClick(&map, Qt::LeftButton, {}, QPoint(400, 100));  // a cell without states
  EXPECT_EQ(map.SelectedCell(), -1);
  map.grab();
}

// Given its disk while the page still has Qt's provisional size, the map lays out again once the
// page has its real width.
TEST_F(DiskMapWidget, FirstRealSizeLaysTheCellsOut) {
  QWidget page;
  auto* map = new Tgraphmap(&page);
  page.show();
  map->setBlockCount(1000000);
  EXPECT_LT(map->Cells().CellCount(), 1000);
  map->resize(1020, 200);
  EXPECT_EQ(map->Cells().CellCount(), 1000);
  EXPECT_EQ(map->FBlocksPerCell(), 1000);
  // Once states arrive the layout stays.
  map->setBlockState(5, 1);
  map->resize(520, 200);
  EXPECT_EQ(map->Cells().CellCount(), 1000);
}

TEST_F(DiskMapWidget, SurfaceScanStatesColourTheCells) {
  TTempDir dir;
  const std::string path = dir / "disk.img";
  {
    std::ofstream f(path, std::ios::binary);
    f.seekp(4096 * 512 - 1);
    f.put(0);
  }
  ASSERT_EQ(std::system(("printf 'label: dos\\nstart=2048, size=1024, type=83\\n' | sfdisk -q " + path +
                         " >/dev/null 2>&1").c_str()),
            0);
  TImageDisk disk(path);
  disk.scanPartitionTable();
  ASSERT_EQ(disk.GetPartitionCount(), 1);
  Tgraphmap map;
  map.resize(4096 + 20, 200);
  map.setDisk(&disk);
  ASSERT_EQ(map.FBlocksPerCell(), 1);
  TRecoveryDiags diags;
  diags.OnBlockState = [&](TRecoveryDiags*, int64_t b, int32_t s) { map.setBlockState(b, s); };
  diags.SetDisk(&disk);
  diags.InitBlockMap();
  diags.Scan();
  ASSERT_TRUE(diags.FFinished);
  ASSERT_NE(map.getCell(0), nullptr);
  EXPECT_EQ(map.getCell(0)->CellColour(), 0x800000);  // the partition table
  for (int64_t i = 0; i < 4096; ++i) EXPECT_NE(map.getCell(i), nullptr) << i;
  const auto spans = GraphMapSpans(&disk, 10, map.Cells().DrawWidth());
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].X1, 10 + static_cast<int32_t>(std::nearbyint(4096.0 * 2048 / 4095)));
  map.grab();
}

// After a scan the partitions stay visible: the cells take the bar's middle strip, the spans show
// above and below them (the first partition ends where the unpartitioned rest begins), and no frame
// line runs under the cells.
TEST_F(DiskMapWidget, CellsTakeTheMiddleStripAndThePartitionsShowAroundThem) {
  TTempDir dir;
  const std::string path = dir / "parted.img";
  {
    std::ofstream f(path, std::ios::binary);
    f.seekp(4096 * 512 - 1);
    f.put(0);
  }
  ASSERT_EQ(std::system(("printf 'label: dos\\nstart=2048, size=1024, type=83\\n' | sfdisk -q " + path +
                         " >/dev/null 2>&1").c_str()),
            0);
  TImageDisk disk(path);
  disk.scanPartitionTable();
  ASSERT_EQ(disk.GetPartitionCount(), 1);
  Tgraphmap map;
  map.resize(4096 + 20, 200);
  map.setDisk(&disk);
  TRecoveryDiags diags;
  diags.OnBlockState = [&](TRecoveryDiags*, int64_t b, int32_t s) { map.setBlockState(b, s); };
  diags.SetDisk(&disk);
  diags.InitBlockMap();
  diags.Scan();
  ASSERT_TRUE(diags.FFinished);
  const QImage picture = map.grab().toImage();
  const auto spans = GraphMapSpans(&disk, 10, map.Cells().DrawWidth());
  ASSERT_EQ(spans.size(), 1u);
  const int32_t h = map.height();
  const int32_t barTop = h / 2 + map.FBarOffset - map.FBarHeight / 2;
  const int32_t cellTop = h / 2 + map.FBarOffset - map.Cells().FCellHeight / 2;
  const int32_t cellBottom = cellTop + map.Cells().FCellHeight - 1;
  const QColor unknown = ToQColor(GraphMapStateColours[0]), silver = ToQColor(0xC0C0C0), black(0, 0, 0);
  const int32_t inside = (spans[0].X1 + spans[0].X2) / 2, after = spans[0].X2 + 200;
  for (const int32_t y : {barTop + 2, cellBottom + 1, cellBottom + 10}) {
    EXPECT_EQ(picture.pixelColor(inside, y), unknown) << "the partition does not show at row " << y;
    EXPECT_EQ(picture.pixelColor(spans[0].X2 - 2, y), unknown) << "row " << y;
    EXPECT_EQ(picture.pixelColor(spans[0].X2 + 2, y), silver) << "the partition's end does not show at row " << y;
    EXPECT_EQ(picture.pixelColor(after, y), silver) << "row " << y;
  }
  EXPECT_EQ(picture.pixelColor(spans[0].X2, barTop + 2), black) << "the span's frame is not on its edge";
  EXPECT_NE(picture.pixelColor(after, cellBottom + 1), black) << "a frame line under the cells";
  for (const int32_t x : {inside, after}) {
    const TgraphmapItem* cell = map.getCell(x - 10);
    ASSERT_NE(cell, nullptr);
    for (const int32_t y : {cellTop, (cellTop + cellBottom) / 2, cellBottom})
      EXPECT_EQ(picture.pixelColor(x, y), ToQColor(cell->CellColour())) << x << "," << y;
  }
}

// Unknown blocks and bad blocks are told apart at a glance, and neither is the bar's silver.
TEST(DiskMapCells, UnknownIsFarFromBadAndFromTheOtherStates) {
  auto distance = [](TColor a, TColor b) {
    int d = 0;
    for (int shift : {0, 8, 16}) d += std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
    return d;
  };
  EXPECT_GT(distance(GraphMapStateColours[0], GraphMapStateColours[4]), 255);
  for (int s = 1; s < kGraphMapStates; ++s) EXPECT_GT(distance(GraphMapStateColours[0], GraphMapStateColours[s]), 120) << s;
  EXPECT_GT(distance(GraphMapStateColours[0], 0xC0C0C0), 120);
}

// A partition the table says runs on past the end of its image (a card copied short) is drawn up to the
// disk's end and no further: its span stays inside the disk's frame, as one that ends on the disk's last
// block does.
TEST_F(DiskMapWidget, APartitionPastTheDiskEndIsDrawnUpToTheDiskEnd) {
  struct TCase {
    const char* What;
    int64_t PartitionBlocks;
  } cases[] = {{"ends on the last block", 4096 - 2048}, {"runs past the end", 16384}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TTempDir dir;
    const std::string path = dir / "cut.img";
    {
      std::ofstream f(path, std::ios::binary);
      f.seekp(32768 * 512 - 1);
      f.put(0);
    }
    ASSERT_EQ(std::system(("printf 'label: dos\\nstart=2048, size=" + std::to_string(c.PartitionBlocks) +
                           ", type=83\\n' | sfdisk -q " + path + " >/dev/null 2>&1")
                              .c_str()),
              0);
    // The copy ends after 4096 blocks; the table still names the whole partition.
    ASSERT_EQ(::truncate(path.c_str(), 4096 * 512), 0);
    TImageDisk disk(path);
    disk.scanPartitionTable();
    ASSERT_EQ(disk.GetPartitionCount(), 1);
    Tgraphmap map;
    map.resize(4096 + 20, 200);
    map.setDisk(&disk);
    const int32_t drawWidth = map.Cells().DrawWidth();
    const auto spans = GraphMapSpans(&disk, 10, drawWidth);
    ASSERT_EQ(spans.size(), 1u);
    // Where the disk's last block is drawn, as the first row's partition shows it.
    EXPECT_EQ(spans[0].X2, 10 + drawWidth + 1);
    const QImage picture = map.grab().toImage();
    const int32_t barTop = map.height() / 2 + map.FBarOffset - map.FBarHeight / 2;
    // Past the disk's frame lies the window, not the partition.
    EXPECT_NE(picture.pixelColor(10 + drawWidth + 8, barTop + 2), ToQColor(GraphMapStateColours[0]));
  }
}

}  // namespace diskmap_test
