#pragma once
// The about box: the program's picture, name, version, maker and the libraries it is built on.

#include <QDialog>

class QLabel;
class QPushButton;

class TAboutBox : public QDialog {
  Q_OBJECT
public:
  explicit TAboutBox(QWidget* parent = nullptr);

  // Fills the texts from the settings; shows the box modally until OK or close.
  void Execute();
  // The texts alone (Execute runs it first).
  void Prepare();

  QLabel* ImageLogo = nullptr;
  QLabel* LabelProduct = nullptr;
  QLabel* LabelVersion = nullptr;
  QLabel* LabelCopyright = nullptr;
  QLabel* LabelWeb = nullptr;
  QLabel* LabelCredits = nullptr;
  QPushButton* ButtonOK = nullptr;
};

// "major.minor.build.revision" from the [version] settings.
std::string ProgramVersionText();
