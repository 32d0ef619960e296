// ctest-labels: ui-walk
// A card image cut short: its partition table gives the volume 16 MiB, the image holds the first 8 MiB of
// it. The disk viewer shows the bytes past the image's end as "??", not as data; the surface scan of the
// volume shows those blocks red in the map and says how many could not be read, in English and German.
#include "core/utils.h"
#include "engine/recoverydiags.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/views/diskmap.h"
#include "ui/views/diskviewer.h"
#include "ui/views/hexeditor.h"

namespace walk {
namespace cutshort_test {


constexpr int64_t kStart = 2048;           // the volume's first sector
constexpr int64_t kHeld = 16384;           // sectors of the volume the image holds
constexpr int64_t kClaimed = 2 * kHeld;    // sectors the table gives it

class CutShortWalk : public WalkTest, public ::testing::WithParamInterface<const char*> {
protected:
  // 1 MiB, then an 8 MiB FAT16 volume; the MBR's entry says the volume is 16 MiB long.
  std::string MakeImage() {
    const std::string part = Images / "part.img";
    if (!walk::Run({"mkfs.fat", "-F", "16", "-s", "1", "-n", "CUTSHORT", "-C", part, std::to_string(kHeld / 2)})) return "";
    std::string disk(kStart * 512, '\0');
    uint8_t* entry = reinterpret_cast<uint8_t*>(disk.data()) + 446;
    entry[4] = 0x06;  // FAT16
    for (int i = 0; i < 4; ++i) {
      entry[8 + i] = static_cast<uint8_t>(kStart >> (8 * i));
      entry[12 + i] = static_cast<uint8_t>(kClaimed >> (8 * i));
    }
    disk[510] = '\x55';
    disk[511] = '\xAA';
    disk += ReadWholeFile(part);
    return Images.WriteFile("walk-card.img", disk);
  }
};

TEST_P(CutShortWalk, BlocksPastTheImagesEndAreShownAndCountedAsUnreadable) {
  if (!HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
  const std::string image = MakeImage();
  ASSERT_FALSE(image.empty());
  const bool german = std::string(GetParam()) == "de";
  bool offered = true;
  RunProgram(
      [&] {
        ASSERT_TRUE(OpenImage(image));
        // The volume: the row below the image's.
        QTreeView* tree = W().SelectVolumeTreeListView;
        const QModelIndex imageRow = RowWithText(tree, "walk-card.img");
        ASSERT_TRUE(imageRow.isValid());
        ASSERT_EQ(tree->model()->rowCount(imageRow), 1);
        ClickRow(tree, tree->model()->index(0, 0, imageRow));
        ASSERT_TRUE(W().fSelectedDisk && !W().fSelectedDisk->GetIsPhysical()) << "the volume is not chosen";
        ASSERT_EQ(W().fSelectedDisk->GetBlockCount(), kClaimed) << "the volume is not listed as its table gives it";

        // The disk viewer at the image's end: the last row the image holds, then bytes no read reaches.
        ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionViewDisk"));
        ASSERT_TRUE(WaitFor([] { return FormDiskViewer && FormDiskViewer->isVisible(); }));
        THexEditor& grid = *FormDiskViewer->HexEditor();
        const int64_t end = kHeld * 512;
        grid.GotoPos(end - 16);
        Settle();
        ASSERT_EQ(grid.WindowStart(), end - 16);
        ASSERT_GE(grid.RowCount(), 3);
        for (int32_t b = 0; b < 16; ++b) {
          EXPECT_NE(grid.CellText(1, hexgrid::kFirstHexCol + b), "??") << "a byte the image holds, " << b;
          EXPECT_EQ(grid.CellText(2, hexgrid::kFirstHexCol + b), "??") << "past the image's end, " << b;
          EXPECT_EQ(grid.CellText(2, hexgrid::kFirstCharCol + b), "?") << "past the image's end, " << b;
        }
        FormDiskViewer->close();
        Settle();

        if (!ToDiagnosticsPage(offered)) {
          ASSERT_FALSE(offered) << "the diagnostics page was not reached";
          return;
        }
        ASSERT_TRUE(ButtonClick(W().ButtonStartStopScan, "start scan"));
        ASSERT_TRUE(WaitFor([&] { return W().fDiags->FFinished && !W().fDiags->FRunning; }));
        Settle(100);
        EXPECT_EQ(W().fDiags->FUnreadableBlocks, kClaimed - kHeld);
        const std::string status = W().LabelStatus->text().toStdString();
        EXPECT_EQ(status, TrFmt("diskdiag_lblstatus", TrFmt("diskdiag_scanfinished_unreadable",
                                                            FormatSizeShown(uint64_t{kClaimed} * 512),
                                                            std::to_string(kClaimed), std::to_string(kClaimed - kHeld))));
        EXPECT_NE(status.find(german ? "konnten nicht gelesen werden" : "could not be read"), std::string::npos) << status;
        // The map: the cells of the held half are not red, those of the missing half are.
        const Tgraphmap& map = *W().fGraphMap;
        int32_t red = 0, redInHeldHalf = 0;
        for (int32_t i = 0; i < map.Cells().CellCount(); ++i) {
          const TgraphmapItem* cell = map.getCell(i);
          if (!cell || cell->CellColour() != GraphMapStateColours[dbsBad]) continue;
          ++red;
          if ((i + 1) * map.FBlocksPerCell() <= kHeld) ++redInHeldHalf;
        }
        EXPECT_GE(red, (map.Cells().CellCount() - 2) / 2) << "the missing half is not red";
        EXPECT_EQ(redInHeldHalf, 0);
      },
      GetParam());
  if (!offered) GTEST_SKIP() << "the settings do not offer the diagnostics scenario";
  EXPECT_EQ(Exit, 0);
}

INSTANTIATE_TEST_SUITE_P(Languages, CutShortWalk, ::testing::Values("en", "de"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace cutshort_test
}  // namespace walk
