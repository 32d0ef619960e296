#pragma once
// The language choice window. Its design texts are shown as they stand, untranslated.

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;

class TLanguageForm : public QDialog {
public:
  explicit TLanguageForm(QWidget* parent = nullptr);

  void FormCreate();
  void ComboBox1Change(int index);
  void Button1Click();

  QLabel* Image1;
  QLabel* Label1;
  QComboBox* ComboBox1;
  QPushButton* Button1;
};
