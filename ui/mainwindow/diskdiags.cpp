// The diagnostics page: a surface scan of the chosen disk run on the window thread, with start/stop,
// pause/resume and the S.M.A.R.T. window. The scan serves window events from its progress handler, so
// the buttons work while the click that started it is still on the stack.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <cmath>

#include "core/lang.h"
#include "core/logging.h"
#include "core/utils.h"
#include "engine/recoverydiags.h"
#include "storage/disks.h"
#include "ui/dialogs/guardedslot.h"
#include "ui/dialogs/smartform.h"
#include "ui/mainwindow/forms.h"
#include "ui/mainwindow/mainform.h"
#include "ui/mainwindow/mainsettings.h"
#include "ui/views/diskmap.h"

// Percent of the last position, total - 1, so the final position shows 100. With total 501,
// position 250 gives 25000 / 500 = 50 and position 500 gives 100. A total of 0 or 1 answers 100
// and never divides by zero.
int32_t TForm1::DiagsRunPercent(int64_t position, int64_t total) {
  if (total <= 1) return 100;
  return static_cast<int32_t>(std::llround(static_cast<double>(position) * 100.0 / static_cast<double>(total - 1)));
}

// Percent of blocks done where a stop or pause left the scan, taken over the full count: block 250
// of 1000 gives 25. No blocks, as when no disk is chosen, answers 0 instead of dividing by zero.
int32_t TForm1::DiagsStopPercent(int64_t block, int64_t blockCount) {
  if (blockCount <= 0) return 0;
  return static_cast<int32_t>(std::llround(static_cast<double>(block) * 100.0 / static_cast<double>(blockCount)));
}

// Every status text goes through the diskdiag_lblstatus frame, with the inner text as its
// argument.
void TForm1::SetDiagsStatus(const std::string& inner) {
  LabelStatus->setText(Q(TrFmt("diskdiag_lblstatus", inner)));
}

// Detaches the disk from the map and the scanner. It puts the controls back to idle only when no
// scan runs, so a running scan's Stop and Pause buttons stay usable.
void TForm1::ReleaseDiagsDisk() {
  if (fGraphMap) fGraphMap->setDisk(nullptr);
  if (!fDiags) return;
  // While a scan runs the scanner takes the change when its loop returns.
  fDiags->SetDisk(nullptr);
  if (fDiags->FRunning) return;
  fDiags->FPaused = false;
  ButtonStartStopScan->setText(Q(Tr("diskdiag_startscan")));
  ButtonPauseResumeScan->setText(Q(Tr("diskdiag_pausescan")));
  ButtonPauseResumeScan->setEnabled(false);
  ComboBoxScanBurst->setEnabled(true);
}

// Routes the scanner's callbacks to the form's handlers, sets the button texts and connects the
// four buttons through RunGuarded. Each call adds another set of click connections, so it is meant
// to run once per form.
void TForm1::BindDiagsEvents() {
  if (!fDiags) return;
  fDiags->OnBlockState = [this](TRecoveryDiags*, int64_t block, int32_t state) { OnDiagsBlockState(block, state); };
  fDiags->OnProgress = [this](TRecoveryDiags*) { OnDiagsIdle(); };
  fDiags->OnSpeed = [this](TRecoveryDiags*, int64_t position, int64_t total, int32_t speed) {
    OnDiagsProgress(position, total, speed);
  };
  // The scanner's stop event serves both pause and stop; OnDiagsPausedResumed tells them apart by
  // FPaused.
  fDiags->OnStop = [this](TRecoveryDiags*) { OnDiagsPausedResumed(); };
  fDiags->OnFinish = [this](TRecoveryDiags*) { OnDiagsScanFinished(); };
  ButtonStartStopScan->setText(Q(Tr("diskdiag_startscan")));
  ButtonPauseResumeScan->setText(Q(Tr("diskdiag_pausescan")));
  ButtonPauseResumeScan->setEnabled(false);
  ButtonSMART->setText(Q(Tr("diskdiag_runsmart")));
  ButtonBadBlocksList->setText(Q(Tr("diskdiag_badblocks")));
  LabelBurstSize->setText(Q(Tr("diskdiag_scanburstsize")));
  connect(ButtonStartStopScan, &QPushButton::clicked, this,
          [this] { RunGuarded("TForm1.ButtonStartStopScanClick", true, [this] { ButtonStartStopScanClick(); }); });
  connect(ButtonPauseResumeScan, &QPushButton::clicked, this,
          [this] { RunGuarded("TForm1.ButtonPauseResumeScanClick", true, [this] { ButtonPauseResumeScanClick(); }); });
  connect(ButtonBadBlocksList, &QPushButton::clicked, this,
          [this] { RunGuarded("TForm1.ButtonBadBlocksListClick", true, [this] { ButtonBadBlocksListClick(); }); });
  connect(ButtonSMART, &QPushButton::clicked, this,
          [this] { RunGuarded("TForm1.ButtonSMARTClick", true, [this] { ButtonSMARTClick(); }); });
}

// One button does both: with a scan running or paused it stops it, otherwise it starts a fresh
// scan of the scanner's disk. blocks is 0 without a disk, which DiagsStopPercent turns into 0%.
void TForm1::ButtonStartStopScanClick() {
  Logger->Log(TLogLevel::INFO, "TForm1.ButtonStartStopScanClick");
  if (!fDiags) return;
  TDisk* disk = fDiags->FDiagDisk;
  const int64_t blocks = disk ? disk->GetBlockCount() : 0;
  if (fDiags->FRunning || fDiags->FPaused) {
    // Stop ends a paused scan too: back to idle, no new scan from block 0.
    fDiags->Stop();
    fDiags->FPaused = false;
    ProgressBar1->setValue(0);
    SetDiagsStatus(TrFmt("diskdiag_scanstopped", std::to_string(fDiags->FCurrentBlock),
                         std::to_string(DiagsStopPercent(fDiags->FCurrentBlock, blocks))));
    ButtonStartStopScan->setText(Q(Tr("diskdiag_startscan")));
    ButtonPauseResumeScan->setText(Q(Tr("diskdiag_pausescan")));
    ButtonPauseResumeScan->setEnabled(false);
    ComboBoxScanBurst->setEnabled(true);
    if (ActionGoBack) ActionGoBack->setEnabled(true);
    return;
  }
  // A click served inside a running scan never starts a second one.
  if (FInDiagsClick || !disk) return;
  // Scan runs the whole scan inside this call while serving events, so a second Start click can
  // arrive here. TLeave clears the flag on any exit, exceptions included.
  FInDiagsClick = true;
  struct TLeave {
    bool& flag;
    ~TLeave() { flag = false; }
  } leave{FInDiagsClick};
  // The map is cleared and InitBlockMap is called before Scan, so no block state from an earlier
  // run shows in this one.
  fDiags->Reset();
  if (ComboBoxScanBurst->currentIndex() >= 0) fDiags->SetSelectedIdxScanBurstSize(ComboBoxScanBurst->currentIndex());
  ProgressBar1->setValue(0);
  ComboBoxScanBurst->setEnabled(false);
  ButtonStartStopScan->setText(Q(Tr("diskdiag_stopscan")));
  ButtonPauseResumeScan->setText(Q(Tr("diskdiag_pausescan")));
  ButtonPauseResumeScan->setEnabled(true);
  fGraphMap->clear();
  fDiags->InitBlockMap();
  fGraphMap->update();
  // Go Back stays off while the scan runs; Stop and the finish handler turn it on again.
  if (ActionGoBack) ActionGoBack->setEnabled(false);
  fDiags->Scan();
}

// Pauses a running scan. On a paused one it resumes by calling Scan again without Reset or
// InitBlockMap, so the map and the counters gathered so far are kept.
void TForm1::ButtonPauseResumeScanClick() {
  Logger->Log(TLogLevel::INFO, "TForm1.ButtonPauseResumeScanClick");
  if (!fDiags) return;
  TDisk* disk = fDiags->FDiagDisk;
  const int64_t blocks = disk ? disk->GetBlockCount() : 0;
  // Pause is meant to be clicked during a scan, so this branch needs no re-entry guard.
  if (fDiags->FRunning) {
    fDiags->Pause();
    ButtonPauseResumeScan->setText(Q(Tr("diskdiag_resumescan")));
    ButtonPauseResumeScan->setEnabled(true);
    SetDiagsStatus(TrFmt("diskdiag_paused", std::to_string(fDiags->FCurrentBlock),
                         std::to_string(DiagsStopPercent(fDiags->FCurrentBlock, blocks))));
  } else if (fDiags->FPaused) {
    if (FInDiagsClick) return;
    FInDiagsClick = true;
    struct TLeave {
      bool& flag;
      ~TLeave() { flag = false; }
    } leave{FInDiagsClick};
    // The burst size may have been changed while paused, since the pause handler enables the
    // combo; the new size takes effect on resume.
    if (ComboBoxScanBurst->currentIndex() >= 0) fDiags->SetSelectedIdxScanBurstSize(ComboBoxScanBurst->currentIndex());
    ButtonPauseResumeScan->setText(Q(Tr("diskdiag_pausescan")));
    ButtonPauseResumeScan->setEnabled(true);
    Logger->Log(TLogLevel::INFO, "Resuming disk diagnostic scan");
    fDiags->Scan();
  }
}

void TForm1::ButtonSMARTClick() {
  Logger->Log(TLogLevel::INFO, "TForm1.ButtonSMARTClick");
  // Needs a scanner with a disk and the S.M.A.R.T. window. The window is shown modeless and
  // brought to the front if it is already open.
  if (!fDiags || !fDiags->FDiagDisk || !FormSMART) return;
  FormSMART->SetDisk(fDiags->FDiagDisk);
  FormSMART->show();
  FormSMART->raise();
  FormSMART->activateWindow();
}

void TForm1::ButtonBadBlocksListClick() {
  Logger->Log(TLogLevel::INFO, "TForm1.ButtonBadBlocksListClick");
  // From now on the options open on the bad-block page.
  fOptionsOnBadBlockPage = true;
  ActionOptionsExecute();
  // The list may have changed: every listed bad block is drawn again.
  if (fDiags) fDiags->MarkBadBlocks();
  if (fGraphMap) fGraphMap->update();
}

void TForm1::OnDiagsBlockState(int64_t block, int32_t state) {
  // Counted only; the map is repainted with the progress.
  if (fGraphMap) fGraphMap->setBlockState(block, state);
}

// Pumps pending window events so Stop and Pause clicks reach their buttons while Scan still runs
// on this thread.
void TForm1::OnDiagsIdle() { QCoreApplication::processEvents(); }

// The status names unreadable blocks only once there is at least one. The bar and the map are
// refreshed, and events served, after each report.
void TForm1::OnDiagsProgress(int64_t position, int64_t total, int32_t speed) {
  const int32_t percent = DiagsRunPercent(position, total);
  const int64_t unreadable = fDiags ? fDiags->FUnreadableBlocks : 0;
  if (unreadable > 0)
    SetDiagsStatus(TrFmt("diskdiag_progress_unreadable", std::to_string(position), std::to_string(total),
                         std::to_string(percent), std::to_string(speed), std::to_string(unreadable)));
  else
    SetDiagsStatus(TrFmt("diskdiag_progress", std::to_string(position), std::to_string(total), std::to_string(percent),
                         std::to_string(speed)));
  ProgressBar1->setValue(percent);
  if (fGraphMap) fGraphMap->update();
  QCoreApplication::processEvents();
}

// Both outcomes re-enable the burst combo. A paused scan offers Resume; a stopped one goes back to
// Start with Pause disabled.
void TForm1::OnDiagsPausedResumed() {
  if (fGraphMap) fGraphMap->update();
  ComboBoxScanBurst->setEnabled(true);
  if (fDiags && fDiags->FPaused) {
    ButtonPauseResumeScan->setText(Q(Tr("diskdiag_resumescan")));
    ButtonPauseResumeScan->setEnabled(true);
  } else {
    ButtonPauseResumeScan->setText(Q(Tr("diskdiag_pausescan")));
    ButtonPauseResumeScan->setEnabled(false);
    ButtonStartStopScan->setText(Q(Tr("diskdiag_startscan")));
  }
  QCoreApplication::processEvents();
}

void TForm1::OnDiagsScanFinished() {
  TDisk* disk = fDiags ? fDiags->FDiagDisk : nullptr;
  const int64_t blocks = disk ? disk->GetBlockCount() : 0;
  // The size shown is the block count times the block size, taken in uint64_t: 1000 blocks of 4096
  // bytes give 4096000 bytes.
  const uint64_t bytes = disk ? static_cast<uint64_t>(blocks) * disk->GetBlockSize() : 0;
  // Every block was tried: the bar says so; the status line says how many could not be read.
  const int64_t unreadable = fDiags ? fDiags->FUnreadableBlocks : 0;
  if (unreadable > 0)
    SetDiagsStatus(TrFmt("diskdiag_scanfinished_unreadable", FormatSizeShown(bytes), std::to_string(blocks),
                         std::to_string(unreadable)));
  else
    SetDiagsStatus(TrFmt("diskdiag_scanfinished", FormatSizeShown(bytes), std::to_string(blocks)));
  ProgressBar1->setValue(100);
  ButtonStartStopScan->setText(Q(Tr("diskdiag_startscan")));
  ButtonPauseResumeScan->setText(Q(Tr("diskdiag_pausescan")));
  ButtonPauseResumeScan->setEnabled(false);
  if (ActionGoBack) ActionGoBack->setEnabled(true);
  if (fGraphMap) fGraphMap->update();
  QCoreApplication::processEvents();
}
