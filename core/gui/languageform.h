#pragma once
// The language choice window. Its design texts are shown as they stand, untranslated.

#include <QDialog>
#include <string>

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

// Puts Qt's own texts (file dialogs, standard buttons) and its date and number forms into the language
// of the locale code; "en" takes Qt's built-in English. Answers the number of catalogues loaded.
int InstallQtTranslations(const std::string& locale);
