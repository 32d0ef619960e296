/*
 * Shows a wipe report stream in a read-only memo as a modal window, and can save that stream to a
 * file the user picks. ShowModalReport loads the text, runs a local event loop until the dialog
 * finishes, then drops its pointer to the stream. The stream is borrowed, so the save button works
 * only while the window is shown.
 */
#include "ui/dialogs/wipereportform.h"

#include <QEventLoop>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "core/environment.h"
#include "core/lang.h"
#include "core/ownfiles.h"
#include "core/logging.h"
#include "core/streams.h"
#include "core/unicodeprocess.h"
#include "core/unicodestream.h"
#include "ui/views/dialogservice.h"
#include "ui/views/ownplacerefusal.h"
#include "ui/views/platformservice.h"

using enum TLogLevel;

TFormWipeReport::TFormWipeReport(QWidget* parent)
    : QDialog(parent), Memo1(new QPlainTextEdit(this)), ButtonSaveReport(new QPushButton(this)),
      ButtonClose(new QPushButton(this)) {
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Memo1, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(ButtonSaveReport);
  buttons->addWidget(ButtonClose);
  layout->addLayout(buttons);
  ButtonClose->setDefault(true);
  resize(640, 480);
  setWindowTitle(QString::fromStdString(Tr("wipe_reportformcaption")));
  ButtonSaveReport->setText(QString::fromStdString(Tr("wipe_savereport")));
  ButtonClose->setText(QString::fromStdString(Tr("wipe_close")));
  connect(ButtonSaveReport, &QPushButton::clicked, this,
          [this] { RunGuarded("TFormWipeReport.ButtonSaveReportClick", [this] { ButtonSaveReportClick(); }); });
  connect(ButtonClose, &QPushButton::clicked, this, [this] { ButtonCloseClick(); });
}

// Reads the whole stream from position 0 in 64 KiB pieces. A read error is logged at DEBUG level,
// and the memo shows what was read up to that point.
void TFormWipeReport::LoadReport(TStream& report, const std::string& wipeDate) {
  FReport = &report;
  FWipeDate = wipeDate;
  Logger->LogFmt(INFO, "TFormWipeReport.ShowModalReport: Stream.size=%d; wipeDate=%s", report.Size(), wipeDate);
  Memo1->clear();
  std::string text;
  try {
    report.SetPosition(0);
    char buffer[65536];
    for (;;) {
      const int32_t n = report.Read(buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
  } catch (const std::exception& e) {
    Logger->LogFmt(DEBUG, "TFormWipeReport.ShowModalReport: reading the report: %s", e.what());
  }
  // CR, LF and CR LF each end a line.
  QString lines = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  lines.replace("\r\n", "\n");
  lines.replace('\r', '\n');
  // One final line break is dropped, so the memo does not end in an empty line.
  if (lines.endsWith('\n')) lines.chop(1);
  Memo1->setPlainText(lines);
}

int TFormWipeReport::ShowModalReport(TStream& report, const std::string& wipeDate) {
  LoadReport(report, wipeDate);
  // Reset, so that a close that does not go through done() returns 0.
  setResult(0);
  setWindowModality(Qt::ApplicationModal);
  show();
  // A local loop that the window's end quits (never exec(), see DESIGN).
  QEventLoop loop;
  connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
  // If the window is already hidden, finished would never come, so the loop is not entered.
  if (isVisible()) loop.exec();
  // The stream belongs to the caller; clearing the pointer keeps a later save from touching it
  // after this returns.
  FReport = nullptr;
  return result();
}

void TFormWipeReport::ButtonSaveReportClick() {
  if (!FReport) return;
  // The suggested name is the translated pattern with the wipe date, made into a valid file name,
  // in the home folder.
  const std::string proposed = MakeValidFileName(TrFmt("wipe_report_filename", FWipeDate));
  std::string fileName, initial = GetHomeDir() + "/" + proposed;
  // Asks again until the chosen path lies on no disk read in this run, starting each time from the
  // refused path; cancelling returns.
  for (;;) {
    fileName = Dialogs().SaveFileName(Tr("other_choosedestfolder"), initial, "", this);
    if (fileName.empty()) return;
    while (fileName.size() > 1 && fileName.back() == '/') fileName.pop_back();
    // A report is a file of ours: never onto a disk read in this run.
    if (!OwnPlaceRefusedTold(fileName, this)) break;
    initial = fileName;
  }
  Logger->LogFmt(INFO, "TFormWipeReport.ButtonSaveReportClick: saving wipe report to %s", fileName);
  int64_t copied = 0;
  try {
    TOwnFileStream file(fileName);
    FReport->SetPosition(0);
    // An empty stream copies nothing, which the check below treats as not saved.
    copied = FReport->Size() > 0 ? file.CopyFrom(*FReport, 0) : 0;
  } catch (const EOwnPlaceRefused& e) {
    TellOwnPlaceRefused(e.Path, e.Disk, this);
    return;
  } catch (const std::exception& e) {
    // The user must not believe the report was saved: say so, and keep the window for another try.
    Logger->LogFmt(ERROR, "TFormWipeReport.ButtonSaveReportClick: cannot save %s: %s", fileName, e.what());
    MessageDlg("gui_Error", TrFmt("other_cannotsavefile", fileName), TMsgDlgType::Error, {mrOk}, this);
    return;
  }
  // Nothing copied: this is logged, and the window stays open.
  if (copied < 1) {
    Logger->LogFmt(ERROR, "TFormWipeReport.ButtonSaveReportClick: Error saving files to %s, bytesCopied=%d", fileName,
                   copied);
    return;
  }
  ExplorerSelectFile(fileName);
}

// Accepting emits finished, which ends ShowModalReport's local loop.
void TFormWipeReport::ButtonCloseClick() { done(QDialog::Accepted); }
