#pragma once
// The report viewer: the scan report is the REPORT lines of the log file, with its lines that carry no
// time stamp. The window extracts them into a read-only memo between a header and a footer, and saves,
// opens, prints and copies the result.

#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>

#include "ui/views/textlinesview.h"

class QAction;
class QMenu;
class QPagedPaintDevice;
class QPainter;
class QPrinter;
class QPushButton;
class QTimer;

// Whether a line of a log file belongs to the report: short lines, lines that do not begin with a time of
// day "hh:mm:ss", and lines whose level column is REPORT.
bool KeepReportLine(const std::string& line);
// A report line as the window shows it: the log writes dates as month/day/year and sizes and shares with a
// decimal point; the window shows them in the language's date form and with its decimal separator.
std::string ShownReportLine(const std::string& line);
// Files larger than this are not opened as a report.
inline constexpr int64_t MaxOpenedReportBytes = 64ll * 1024 * 1024;
// Why the file cannot be opened as a report, in the user's words ("" when it can): it is no regular file,
// cannot be read, is larger than MaxOpenedReportBytes, or is not text (a zero byte, or more than one
// control character in a hundred, among its first 64 KiB).
std::string ReportFileRefusal(const std::string& fileName);

// The file is read a piece at a time between the window's events, so that the window goes on answering;
// its lines are shown when the whole file was read. Closing the window stops a read and frees the lines.
class TFormReport : public QDialog {
  Q_OBJECT
public:
  explicit TFormReport(QWidget* parent = nullptr);
  ~TFormReport() override;

  // Shows the window non-modally and fills it from fileName, when that file exists; the header names
  // shownName in place of the file when it is given.
  void ShowReport(const std::string& fileName, const std::string& shownName = "");
  // Rebuilds the memo from LogFileName; the lines come once the file was read.
  void ExtractReport();
  // A file is being read: the memo shows the header and how far the read has come.
  bool Reading() const { return FJob != nullptr; }
  void SaveReport();
  void OpenReport();
  // Prints through the print dialog; a new printer for each job.
  void PrintReport();
  // Lays the memo out on a printer that is ready to print (the print dialog already answered), or on a
  // PDF file's pages.
  void PrintTo(QPagedPaintDevice& printer);
  // The print dialog chose a file: it is made as every file of ours (never on a disk read in this run) and
  // the memo laid out on the dialog's pages in it.
  void PrintToFile(const QPrinter& printer, const std::string& fileName);
  void CopyToClipboard();
  void ChangeFont();

  int LineCount() const;

  // The lines as the file gave them; the memo shows dates and numbers in the language's forms.
  TTextLinesView* RichMemo;
  QPushButton* ButtonSave;
  QPushButton* ButtonOpen;
  QPushButton* ButtonPrint;
  QMenu* PopupMenu1;
  QAction* MenuItemCopy;
  QAction* MenuItemSave;
  QAction* MenuItemOpen;
  QAction* MenuItemAutoUpdate;
  QAction* MenuItemChangeFont;

  std::string LogFileName;
  std::string ShownName;
  std::string SourceShown() const;
  // Measures of the last print job, for the log and for tests.
  int FLastLinesPerPage = 0;
  int FLastPageCount = 0;

protected:
  void done(int result) override;

private:
  struct TReadJob;
  // Reads the next pieces of the file, for a few milliseconds, and asks for the next turn; at the end of
  // the file the lines are shown.
  void ReadStep();
  // Ends a read under way.
  void StopReading();
  void ReadingDone();
  // The header and a line with how far the read has come.
  void ShowReadingProgress();
  void EnableCommands();

  std::unique_ptr<TReadJob> FJob;
  // Counts the reads begun: a turn asked for by a read that was stopped does nothing.
  uint64_t FReadNumber = 0;
  QTimer* FProgressTimer;
};
