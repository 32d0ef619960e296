// ctest-labels: ui-walk
// Walks of what a user sets and sees: options chosen and confirmed in one run are the engine's from
// the start of the next, and Options then OK there keeps them; a short surface scan of a card colours
// the disk map's cells with what it read.
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <set>

#include "core/config.h"
#include "core/gui/pictures.h"
#include "engine/recoverydiags.h"

#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/recoveryoptions.h"
#include "tests/ui/support/whenshown.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/dialogs/optionsform.h"
#include "ui/views/diskmap.h"

namespace walk {
namespace settingsandmap_test {

namespace Opt = TRecoveryOption;

TEST_F(WalkTest, OptionsConfirmedInOneRunAreTheEnginesInTheNext) {
  RunProgram([&] {
    WhenShown<TOptionsForm>(&W(), [](TOptionsForm* options) {
      options->ComboBoxWipeMethod->setCurrentIndex(1);
      if (options->CheckBoxAutoRename->isChecked()) options->CheckBoxAutoRename->click();
      if (!options->CheckBoxAutoRemFolders->isChecked()) options->CheckBoxAutoRemFolders->click();
      options->SpinEditMaxLostFileSize->setValue(123456789);
      options->SpinEditMinLostFileSize->setValue(4096);
      QTest::mouseClick(options->BitBtnOk, Qt::LeftButton);
    });
    MenuClick("MenuItemExtras", "ActionOptions");
  });
  std::string maxShown;
  RunProgram([&] {
    TRecovery& e = *W().fRecovery;
    EXPECT_EQ(e.FWipeParams->FWipeMethod, 1);
    EXPECT_FALSE(e.hasOption(Opt::autoRename));
    EXPECT_TRUE(e.hasOption(Opt::autoRemoveEmptyFolders));
    EXPECT_EQ(e.scanParams->MaxLostFileSize, 123456789);
    EXPECT_EQ(e.scanParams->MinLostFileSize, 4096);
    WhenShown<TOptionsForm>(&W(), [&](TOptionsForm* options) {
      maxShown = options->SpinEditMaxLostFileSize->text().toStdString();
      QTest::mouseClick(options->BitBtnOk, Qt::LeftButton);
    });
    MenuClick("MenuItemExtras", "ActionOptions");
    EXPECT_EQ(Config->GetInt("optionsform", "MaxLostFileSize", -1), 123456789);
    EXPECT_EQ(Config->GetInt("optionsform", "MinLostFileSize", -1), 4096);
    EXPECT_EQ(e.scanParams->MaxLostFileSize, 123456789);
  });
  EXPECT_EQ(maxShown, "123456789");
}

TEST_F(WalkTest, ASurfaceScanColoursTheMapCellsWithWhatItRead) {
  const TMadeImage card = MakeFat32Image(Images, "walk-card.img");
  if (!card) GTEST_SKIP() << card.Why;
  bool offered = true;
  std::set<TColor> colours;
  int32_t cells = 0, stated = 0, drawn = 0, barShown = 0;
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(card.Path, true));
    if (!ToDiagnosticsPage(offered)) {
      ASSERT_FALSE(offered) << "the diagnostics page was not reached";
      return;
    }
    ASSERT_TRUE(ButtonClick(W().ButtonStartStopScan, "start scan"));
    ASSERT_TRUE(WaitFor([&] { return W().fDiags->FFinished && !W().fDiags->FRunning; }));
    Settle(100);
    Tgraphmap& map = *W().fGraphMap;
    const QImage picture = map.grab().toImage();
    const int32_t y = map.height() / 2 + map.FBarOffset;
    cells = map.Cells().CellCount();
    for (int32_t i = 0; i < cells; ++i) {
      const TgraphmapItem* cell = map.getCell(i);
      if (!cell) continue;
      ++stated;
      colours.insert(cell->CellColour());
      if (picture.pixelColor(map.Cells().FMargin + i * map.Cells().FCellWidth, y) == ToQColor(cell->CellColour())) ++drawn;
      // Above the cells' strip the volume's bar stays in view.
      if (picture.pixelColor(map.Cells().FMargin + i * map.Cells().FCellWidth, y - map.Cells().FCellHeight / 2 - 4) ==
          ToQColor(GraphMapStateColours[0]))
        ++barShown;
    }
  });
  if (!offered) GTEST_SKIP() << "the settings do not offer the diagnostics scenario";
  EXPECT_GT(cells, 500) << "the cells span the map";
  EXPECT_EQ(stated, cells) << "every cell was read";
  EXPECT_EQ(drawn, cells) << "every cell shows its colour";
  // The bar's frame takes its two ends, and a last partial cell lies past the bar.
  EXPECT_GE(barShown, cells - 3) << "the cells cover the whole bar";
  for (const int32_t state : {dbsUsed, dbsFileSystem, dbsFree})
    EXPECT_TRUE(colours.count(GraphMapStateColours[state])) << "no cell of state " << state;
}

}  // namespace settingsandmap_test
}  // namespace walk
