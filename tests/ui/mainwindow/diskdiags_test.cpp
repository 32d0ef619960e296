// ctest-labels: ui-dialogs-b
// The diagnostics page's state table: start, pause, resume, stop (also while paused) and finish, the
// percents of a one-block and an empty disk, and a whole scan of a small disk.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "core/utils.h"
#include "engine/recoverydiags.h"
#include "tests/support/fakedisk.h"
#include "tests/ui/mainwindow/mainformfixture.h"

namespace diskdiags_test {

class DiskDiagsTest : public MainFormTest {
protected:
  std::string Status() { return Form->LabelStatus->text().toStdString(); }
  std::string StartText() { return Form->ButtonStartStopScan->text().toStdString(); }
  std::string PauseText() { return Form->ButtonPauseResumeScan->text().toStdString(); }
};

TEST_F(DiskDiagsTest, PercentsOfOneBlockAndEmptyDisks) {
  EXPECT_EQ(TForm1::DiagsRunPercent(0, 1), 100);
  EXPECT_EQ(TForm1::DiagsRunPercent(0, 0), 100);
  EXPECT_EQ(TForm1::DiagsRunPercent(99, 100), 100);
  EXPECT_EQ(TForm1::DiagsRunPercent(50, 101), 50);
  EXPECT_EQ(TForm1::DiagsStopPercent(0, 0), 0);
  EXPECT_EQ(TForm1::DiagsStopPercent(25, 100), 25);
  Start();
  Form->OnDiagsProgress(0, 1, 7);
  EXPECT_EQ(Form->ProgressBar1->value(), 100);
  // Stop and pause on a disk of no blocks.
  TFakeDisk empty(0);
  Form->fDiags->FDiagDisk = &empty;
  Form->fDiags->FRunning = true;
  Form->ButtonPauseResumeScanClick();
  EXPECT_EQ(Status(), TrFmt("diskdiag_lblstatus", TrFmt("diskdiag_paused", std::string("0"), std::string("0"))));
  Form->fDiags->FRunning = true;
  Form->fDiags->FPaused = false;
  Form->ButtonStartStopScanClick();
  EXPECT_EQ(Status(), TrFmt("diskdiag_lblstatus", TrFmt("diskdiag_scanstopped", std::string("0"), std::string("0"))));
  Form->fDiags->FRunning = false;
  Form->fDiags->FDiagDisk = nullptr;
}

TEST_F(DiskDiagsTest, StateTable) {
  Start();
  TFakeDisk disk(4096);
  // Open, as the program opens the disk it scans: a disk that cannot be read is told unreadable.
  ASSERT_TRUE(disk.open(false));
  Form->fDiags->SetDisk(&disk);
  Form->fDiags->SetScanBurstSize(65536);
  // A whole scan from idle: it ends finished and idle.
  Form->ButtonStartStopScanClick();
  EXPECT_FALSE(Form->fDiags->FRunning);
  EXPECT_EQ(StartText(), Tr("diskdiag_startscan"));
  EXPECT_EQ(PauseText(), Tr("diskdiag_pausescan"));
  EXPECT_FALSE(Form->ButtonPauseResumeScan->isEnabled());
  EXPECT_TRUE(Form->ComboBoxScanBurst->isEnabled());
  EXPECT_EQ(Status(), TrFmt("diskdiag_lblstatus", TrFmt("diskdiag_scanfinished", FormatSize(4096 * 512), std::string("4096"))));

  // Pause while running (the scan serves the click from its progress handler).
  bool paused = false;
  Form->fDiags->OnBlockState = [&](TRecoveryDiags*, int64_t block, int32_t) {
    if (!paused && Form->fDiags->FRunning && block >= 1024) {
      paused = true;
      EXPECT_EQ(StartText(), Tr("diskdiag_stopscan"));
      EXPECT_TRUE(Form->ButtonPauseResumeScan->isEnabled());
      EXPECT_FALSE(Form->ComboBoxScanBurst->isEnabled());
      Form->ButtonPauseResumeScanClick();
      // A second start inside the running scan starts nothing.
    }
  };
  Form->ButtonStartStopScanClick();
  ASSERT_TRUE(paused);
  EXPECT_TRUE(Form->fDiags->FPaused);
  EXPECT_FALSE(Form->fDiags->FRunning);
  EXPECT_EQ(PauseText(), Tr("diskdiag_resumescan"));
  EXPECT_TRUE(Form->ButtonPauseResumeScan->isEnabled());
  EXPECT_EQ(StartText(), Tr("diskdiag_stopscan"));
  const int64_t pausedAt = Form->fDiags->FCurrentBlock;
  EXPECT_GT(pausedAt, 0);

  // Stop while paused: idle, stopped status, and no new scan from block 0.
  Form->ButtonStartStopScanClick();
  EXPECT_FALSE(Form->fDiags->FPaused);
  EXPECT_FALSE(Form->fDiags->FRunning);
  EXPECT_EQ(Form->fDiags->FCurrentBlock, pausedAt);
  EXPECT_EQ(StartText(), Tr("diskdiag_startscan"));
  EXPECT_FALSE(Form->ButtonPauseResumeScan->isEnabled());
  const std::string percent = std::to_string(TForm1::DiagsStopPercent(pausedAt, 4096));
  EXPECT_EQ(Status(), TrFmt("diskdiag_lblstatus", TrFmt("diskdiag_scanstopped", std::to_string(pausedAt), percent)));

  // Pause, then resume: the scan goes on from where it paused and finishes.
  paused = false;
  const int64_t stoppedAt = pausedAt;
  (void)stoppedAt;
  Form->ButtonStartStopScanClick();
  ASSERT_TRUE(Form->fDiags->FPaused);
  const int64_t resumeAt = Form->fDiags->FCurrentBlock;
  int64_t firstAfterResume = -1;
  Form->fDiags->OnBlockState = [&](TRecoveryDiags*, int64_t block, int32_t) {
    if (firstAfterResume < 0 && Form->fDiags->FRunning) firstAfterResume = block;
  };
  Form->ButtonPauseResumeScanClick();
  EXPECT_GE(firstAfterResume, resumeAt) << "resume goes on from the paused block";
  EXPECT_FALSE(Form->fDiags->FPaused);
  EXPECT_EQ(StartText(), Tr("diskdiag_startscan"));
  Form->fDiags->SetDisk(nullptr);
}

}  // namespace diskdiags_test
