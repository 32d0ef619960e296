#pragma once
// The bad-block popup: shown once by the main window's status timer when the chosen disk starts to
// report read errors; its link opens a web page about bad blocks.

#include <QDialog>
#include <string>

class QFrame;
class QLabel;

class TBadBlksFrm : public QDialog {
  Q_OBJECT
public:
  explicit TBadBlksFrm(QWidget* parent = nullptr);

  void FormCreate();
  void lblclickhereClick();

  QLabel* ImageTop;
  QFrame* Bevel1;
  QLabel* lblinfotext;
  QFrame* Bevel2;
  QLabel* lblclickhere;

  std::string FClickURL;
  bool FCanShow = true;

protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// Only web addresses may reach the desktop opener; anything else (such as the settings' placeholder)
// is refused.
bool IsWebAddress(const std::string& url);
