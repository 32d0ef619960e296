#pragma once
// The wipe report window: shows the report a wipe of selected items wrote and saves it to a file the
// user chooses.

#include <QDialog>
#include <string>

class QPlainTextEdit;
class QPushButton;
class TStream;

class TFormWipeReport : public QDialog {
  Q_OBJECT
public:
  explicit TFormWipeReport(QWidget* parent = nullptr);

  // Shows the report modally and answers the modal result.
  int ShowModalReport(TStream& report, const std::string& wipeDate);
  // The first half of ShowModalReport: keeps the stream and fills the memo.
  void LoadReport(TStream& report, const std::string& wipeDate);
  void ButtonSaveReportClick();
  void ButtonCloseClick();

  QPlainTextEdit* Memo1;
  QPushButton* ButtonSaveReport;
  QPushButton* ButtonClose;

  TStream* FReport = nullptr;
  std::string FWipeDate;
};
