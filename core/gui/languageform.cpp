#include "core/gui/languageform.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "core/gui/windowhelpers.h"
#include "core/lang.h"

using enum TLogLevel;

TLanguageForm::TLanguageForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Language selection");
  setFixedSize(293, 193);
  Image1 = new QLabel(this);
  Image1->setGeometry(8, 16, 62, 109);
  Label1 = new QLabel("Choose your language:", this);
  Label1->move(88, 48);
  ComboBox1 = new QComboBox(this);
  ComboBox1->setEditable(false);
  ComboBox1->setGeometry(88, 72, 196, ComboBox1->sizeHint().height());
  Button1 = new QPushButton("OK", this);
  Button1->setGeometry(96, 144, 99, 25);
  Button1->setDefault(true);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect r = screen->geometry();
    move(r.x() + (r.width() - width()) / 2, r.y() + (r.height() - height()) / 2);
  }
  FormCreate();
  connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this](int i) { ComboBox1Change(i); });
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

void TLanguageForm::FormCreate() {
  try {
    LoadPNG4(Image1, "ico_lang");
    if (!Language) return;
    for (const auto& code : Language->Locales)
      ComboBox1->addItem(QString::fromStdString(TLanguage::getLocaleDisplayName(code)));
    ComboBox1->setCurrentIndex(
        ComboBox1->findText(QString::fromStdString(TLanguage::getLocaleDisplayName(Language->Locale))));
  } catch (const std::exception& e) {
    if (Logger) Logger->LogFmt(ERROR, "TLanguageForm.FormCreate: Exception %s", e.what());
  }
}

void TLanguageForm::ComboBox1Change(int index) {
  if (!Language || index < 0 || static_cast<size_t>(index) >= Language->Locales.size()) return;
  Language->setLocale(Language->Locales[static_cast<size_t>(index)]);
}

void TLanguageForm::Button1Click() { accept(); }
