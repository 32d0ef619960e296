// ctest-labels: ui-shell
// The disk map on the diagnostics page: made in its panels, laid out for the page's real width when
// the diagnostics scenario starts, fed with the states the surface scan reports (a bad block shows
// red), cleared by a new start and kept by a pause and resume.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/lang.h"
#include "engine/recovery.h"
#include "engine/recoverydiags.h"
#include "storage/diskmanager.h"
#include "tests/support/fakedisk.h"
#include "tests/ui/mainwindow/mainformfixture.h"
#include "ui/views/diskmap.h"

namespace diskmappage_test {

class DiskMapPageTest : public MainFormTest {
protected:
  // The window shown at its usual size, on the diagnostics page of the disk.
  void OpenDiagnostics(TFakeDisk* disk) {
    ASSERT_TRUE(disk->open(false));
    Start();
    Form->resize(1024, 768);
    Form->show();
    Form->FormActivate();
    QCoreApplication::processEvents();
    Form->fSelectedDisk = disk;
    Form->fRecovery->FAvailableScanTypes |= ScanBit(TScanType::scanDiskDiags);
    Form->updateScenarioChooserItem();
    Form->selectScenario(TScanType::scanDiskDiags);
    Form->processScenario();
    QCoreApplication::processEvents();
    Form->fDiags->SetScanBurstSize(64 * 512);
  }
  void TearDown() override {
    if (Form && Form->fDiags) Form->fDiags->SetDisk(nullptr);
    if (Form) Form->fSelectedDisk = nullptr;
    if (Form && Form->fGraphMap) Form->fGraphMap->setDisk(nullptr);
    MainFormTest::TearDown();
  }
  // An 8 MiB card with one FAT partition, made with the platform's tools.
  std::string CardImage() {
    const std::string image = Folder->Dir.Path + "/card.img";
    std::ofstream(image).close();
    std::filesystem::resize_file(image, 8 << 20);
    const std::string make = "printf 'label: dos\\n2048,8192,c\\n' | sfdisk -q '" + image +
                             "' && mkfs.vfat --offset 2048 '" + image + "' 4096 >/dev/null";
    return std::system(make.c_str()) == 0 ? image : "";
  }
  int64_t StatedCells() const {
    int64_t n = 0;
    for (int32_t i = 0; i < Form->fGraphMap->Cells().CellCount(); ++i) n += Form->fGraphMap->getCell(i) != nullptr;
    return n;
  }
};

TEST_F(DiskMapPageTest, MapAndLegendFillTheirPanels) {
  Start();
  ASSERT_NE(Form->fGraphMap, nullptr);
  ASSERT_NE(Form->fGraphMapLegend, nullptr);
  EXPECT_EQ(Form->fGraphMap->parentWidget(), Form->PanelDiskMap);
  EXPECT_EQ(Form->fGraphMapLegend->parentWidget(), Form->PanelDiskMapLegend);
  Form->resize(1024, 768);
  Form->show();
  Form->setWizardContentPage(Form->TabSheetWizardDiskDiags);
  QCoreApplication::processEvents();
  EXPECT_EQ(Form->fGraphMap->size(), Form->PanelDiskMap->size());
  EXPECT_EQ(Form->fGraphMapLegend->size(), Form->PanelDiskMapLegend->size());
  // Wider than high: the legend lays its entries out in rows.
  EXPECT_GT(Form->fGraphMapLegend->width(), Form->fGraphMapLegend->height());
}

TEST_F(DiskMapPageTest, ScenarioLaysTheCellsOutForTheShownWidth) {
  TFakeDisk disk(200000);
  OpenDiagnostics(&disk);
  EXPECT_EQ(Form->PageControlWizardContent->currentWidget(), Form->TabSheetWizardDiskDiags);
  EXPECT_EQ(Form->fGraphMap->Disk(), &disk);
  // The cells were made before the page was ever shown; they fit the width the map has now.
  const int64_t columns = Form->fGraphMap->width() - 20;
  ASSERT_GT(columns, 500);
  const int64_t perCell = (200000 + columns - 1) / columns;
  EXPECT_EQ(Form->fGraphMap->FBlocksPerCell(), perCell);
  EXPECT_EQ(Form->LabelDiskDiagsTop->text().toStdString(),
            Tr("diskdiag_disksurface") + ", " + TrFmt("diskdiag_blsize", std::to_string(perCell)));
}

TEST_F(DiskMapPageTest, ScanColoursEveryCellAndABadBlockRed) {
  TFakeDisk disk(20000);
  disk.Failing.insert(12345);
  OpenDiagnostics(&disk);
  Form->ButtonStartStopScanClick();
  ASSERT_FALSE(Form->fDiags->FRunning);
  EXPECT_EQ(StatedCells(), Form->fGraphMap->Cells().CellCount());
  const int64_t perCell = Form->fGraphMap->FBlocksPerCell();
  const TgraphmapItem* bad = Form->fGraphMap->getCell(12345 / perCell);
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->CellColour(), GraphMapStateColours[dbsBad]);
  const TgraphmapItem* good = Form->fGraphMap->getCell(0);
  ASSERT_NE(good, nullptr);
  EXPECT_NE(good->CellColour(), GraphMapStateColours[dbsBad]);
}

TEST_F(DiskMapPageTest, NewStartClearsTheMapAndResumeKeepsIt) {
  TFakeDisk disk(20000);
  OpenDiagnostics(&disk);
  Form->ButtonStartStopScanClick();
  ASSERT_EQ(StatedCells(), Form->fGraphMap->Cells().CellCount());

  // A second start begins on a cleared map: at its first block only that block's cell is stated.
  int64_t statedAtFirstBlock = -1;
  bool paused = false;
  int64_t statedAtResume = -1;
  Form->fDiags->OnBlockState = [&](TRecoveryDiags*, int64_t block, int32_t state) {
    Form->OnDiagsBlockState(block, state);
    if (statedAtFirstBlock < 0) statedAtFirstBlock = StatedCells();
    if (!paused && block >= 10000) {
      paused = true;
      Form->ButtonPauseResumeScanClick();
    }
    if (paused && !Form->fDiags->FPaused && statedAtResume < 0 && Form->fDiags->FRunning && block > 10000)
      statedAtResume = StatedCells();
  };
  Form->ButtonStartStopScanClick();
  ASSERT_TRUE(paused);
  ASSERT_TRUE(Form->fDiags->FPaused);
  EXPECT_LE(statedAtFirstBlock, 2);
  const int64_t statedWhenPaused = StatedCells();
  EXPECT_LT(statedWhenPaused, Form->fGraphMap->Cells().CellCount());

  // Resume goes on from the block where it paused, on the map as it was.
  Form->ButtonPauseResumeScanClick();
  ASSERT_FALSE(Form->fDiags->FPaused);
  EXPECT_GE(statedAtResume, statedWhenPaused - 1);
  EXPECT_EQ(StatedCells(), Form->fGraphMap->Cells().CellCount());
}

// A whole disk is mapped the moment the diagnostics page opens, before the page was ever shown. Paused
// at 42 % of its scan, the map shows what was read: cells laid out over the map's whole width, and
// every cell of the blocks read drawn in its legend colour.
TEST_F(DiskMapPageTest, CellsTakeTheirColoursWhileTheScanReads) {
  Start();
  Form->resize(1024, 768);
  Form->show();
  Form->FormActivate();
  QCoreApplication::processEvents();
  const std::string image = CardImage();
  ASSERT_FALSE(image.empty());
  TDisk* disk = DiskManager->addImageDisk(image, true, false);
  ASSERT_NE(disk, nullptr);
  ASSERT_TRUE(disk->GetIsPhysical());
  ASSERT_TRUE(Form->selectSourceDisk(disk));
  Form->fRecovery->FAvailableScanTypes |= ScanBit(TScanType::scanDiskDiags);
  Form->updateScenarioChooserItem();
  Form->selectScenario(TScanType::scanDiskDiags);
  Form->processScenario();
  QCoreApplication::processEvents();
  Form->ComboBoxScanBurst->setCurrentIndex(0);
  const int64_t blocks = disk->GetBlockCount();
  auto report = Form->fDiags->OnBlockState;
  Form->fDiags->OnBlockState = [&](TRecoveryDiags* d, int64_t block, int32_t state) {
    report(d, block, state);
    if (block >= blocks * 42 / 100 && Form->fDiags->FRunning && !Form->fDiags->FStopRequested)
      Form->ButtonPauseResumeScan->click();
  };
  Form->ButtonStartStopScan->click();
  Form->fDiags->OnBlockState = report;
  ASSERT_TRUE(Form->fDiags->FPaused);
  QCoreApplication::processEvents();

  Tgraphmap& map = *Form->fGraphMap;
  const int32_t columns = map.width() - 20;
  ASSERT_GT(columns, 500);
  EXPECT_GE(map.Cells().CellCount(), columns * 9 / 10) << "the cells span the map's width";
  const QImage picture = map.grab().toImage();
  const int32_t y = map.height() / 2 + map.FBarOffset;
  // The columns of the first 40 % of the cells, all read: how many columns that is depends on the map's
  // width, which the window's fonts decide.
  const int64_t readCells = map.Cells().CellCount() * 40 / 100;
  int32_t columnsRead = 0, drawn = 0;
  for (int32_t x = 10; x < 10 + columns && map.cellIndexAt(x, y) < readCells; ++x) {
    ++columnsRead;
    const TgraphmapItem* cell = map.getCell(map.cellIndexAt(x, y));
    if (cell && picture.pixelColor(x, y) == ToQColor(cell->CellColour())) ++drawn;
  }
  EXPECT_GE(columnsRead, readCells) << "a cell read has no column";
  EXPECT_EQ(drawn, columnsRead) << "every column read shows its cell's colour";
  Form->ButtonStartStopScan->click();
}

// Going back from a paused scan to the volume page and refreshing the disk list frees every disk; the
// scanner and the map must not keep the freed one (its mounted volume included) for the next visit.
TEST_F(DiskMapPageTest, PausedScanLetsGoOfItsDiskWhenTheListIsRefreshed) {
  Start();
  Form->resize(1024, 768);
  Form->show();
  Form->FormActivate();
  // A card with one FAT partition: the scan paused inside it holds the partition's mounted volume.
  const std::string image = CardImage();
  ASSERT_FALSE(image.empty());
  auto enterDiagnostics = [&] {
    TDisk* disk = DiskManager->addImageDisk(image, true, false);
    ASSERT_NE(disk, nullptr);
    ASSERT_TRUE(Form->selectSourceDisk(disk));
    Form->fRecovery->FAvailableScanTypes |= ScanBit(TScanType::scanDiskDiags);
    Form->updateScenarioChooserItem();
    Form->selectScenario(TScanType::scanDiskDiags);
    Form->processScenario();
    ASSERT_EQ(Form->fDiags->FDiagDisk, disk);
  };
  enterDiagnostics();
  Form->ComboBoxScanBurst->setCurrentIndex(0);
  const int64_t half = 6000;
  auto report = Form->fDiags->OnBlockState;
  Form->fDiags->OnBlockState = [&](TRecoveryDiags* d, int64_t block, int32_t state) {
    report(d, block, state);
    if (block >= half && Form->fDiags->FRunning) Form->ButtonPauseResumeScanClick();
  };
  Form->ButtonStartStopScanClick();
  Form->fDiags->OnBlockState = report;
  ASSERT_TRUE(Form->fDiags->FPaused);
  ASSERT_NE(Form->fDiags->FDiagVolume, nullptr);

  Form->refreshdiskTreeSelVol();
  EXPECT_EQ(Form->fDiags->FDiagDisk, nullptr);
  EXPECT_EQ(Form->fDiags->FDiagVolume, nullptr);
  EXPECT_FALSE(Form->fDiags->FPaused);
  EXPECT_EQ(Form->fGraphMap->Disk(), nullptr);
  EXPECT_EQ(Form->ButtonStartStopScan->text().toStdString(), Tr("diskdiag_startscan"));

  // The next visit starts on the new disk object from idle.
  enterDiagnostics();
  Form->ButtonStartStopScanClick();
  EXPECT_TRUE(Form->fDiags->FFinished);
}

}  // namespace diskmappage_test
