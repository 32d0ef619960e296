#pragma once
// The report viewer: the scan report is the REPORT lines of the log file, with its lines that carry no
// time stamp. The window extracts them into a read-only memo between a header and a footer, and saves,
// opens, prints and copies the result.

#include <QDialog>
#include <QStringList>
#include <cstdint>
#include <string>

class QAction;
class QMenu;
class QPainter;
class QPlainTextEdit;
class QPrinter;
class QPushButton;

// Whether a line of a log file belongs to the report: short lines, lines that do not begin with a time of
// day "hh:mm:ss", and lines whose level column is REPORT.
bool KeepReportLine(const std::string& line);
// A report line as the window shows it: the log writes dates as month/day/year and sizes and shares with a
// decimal point; the window shows them in the language's date form and with its decimal separator.
std::string ShownReportLine(const std::string& line);
// Files larger than this are not opened as a report: the whole of it is read on the window's thread.
inline constexpr int64_t MaxOpenedReportBytes = 64ll * 1024 * 1024;
// Why the file cannot be opened as a report, in the user's words ("" when it can): it is no regular file,
// cannot be read, is larger than MaxOpenedReportBytes, or is not text (a zero byte, or more than one
// control character in a hundred, among its first 64 KiB).
std::string ReportFileRefusal(const std::string& fileName);

class TFormReport : public QDialog {
  Q_OBJECT
public:
  explicit TFormReport(QWidget* parent = nullptr);

  // Shows the window non-modally and fills it from fileName, when that file exists.
  void ShowReport(const std::string& fileName);
  // Rebuilds the memo from LogFileName.
  void ExtractReport();
  void SaveReport();
  void OpenReport();
  // Prints through the print dialog; a new printer for each job.
  void PrintReport();
  // Lays the memo out on a printer that is ready to print (the print dialog already answered).
  void PrintTo(QPrinter& printer);
  void CopyToClipboard();
  void ChangeFont();

  int LineCount() const;

  QPlainTextEdit* RichMemo;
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
  // The lines as the file gave them: a saved report keeps the log's forms of dates and numbers.
  QStringList FFileLines;
  // Measures of the last print job, for the log and for tests.
  int FLastLinesPerPage = 0;
  int FLastPageCount = 0;
};
