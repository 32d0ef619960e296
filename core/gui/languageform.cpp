#include "core/gui/languageform.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QTranslator>
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/gui/windowhelpers.h"
#include "core/lang.h"

using enum TLogLevel;

TLanguageForm::TLanguageForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Language selection");
  // The design's 293 pixels, wider where the title bar needs it to show the whole title.
  setFixedSize(std::max(293, TitleBarWidth(this)), 193);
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
  // Keys go to the list from the start: a person without a mouse picks with the arrows and confirms.
  ComboBox1->setFocus();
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
    // Each language under its own name: the reader of that language finds it.
    for (const auto& code : Language->Locales)
      ComboBox1->addItem(QString::fromStdString(TLanguage::getLocaleOwnName(code)));
    ComboBox1->setCurrentIndex(
        ComboBox1->findText(QString::fromStdString(TLanguage::getLocaleOwnName(Language->Locale))));
  } catch (const std::exception& e) {
    if (Logger) Logger->LogFmt(ERROR, "TLanguageForm.FormCreate: Exception %s", e.what());
  }
}

void TLanguageForm::ComboBox1Change(int index) {
  if (!Language || index < 0 || static_cast<size_t>(index) >= Language->Locales.size()) return;
  Language->setLocale(Language->Locales[static_cast<size_t>(index)]);
}

void TLanguageForm::Button1Click() { accept(); }

namespace {
std::vector<std::unique_ptr<QTranslator>>& QtTranslators() {
  static std::vector<std::unique_ptr<QTranslator>> translators;
  return translators;
}

// The key names of shortcuts (a menu item shows "Return" beside its text) from our language files: Qt's
// catalogues leave some of them English. A name the language files do not give goes on to Qt's.
class TKeyNameTranslator : public QTranslator {
public:
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* sourceText, const char*, int) const override {
    if (!context || !sourceText || std::strcmp(context, "QShortcut") != 0) return {};
    const std::string key = "key_" + LowerAscii(sourceText);
    return HasTr(key) ? QString::fromStdString(Tr(key)) : QString();
  }
};
}  // namespace

int InstallQtTranslations(const std::string& locale) {
  auto& installed = QtTranslators();
  for (auto& t : installed) QCoreApplication::removeTranslator(t.get());
  installed.clear();
  // The language files' codes for Czech and Hebrew are not the ones Qt's files are named after.
  std::string code = locale == "cz" ? "cs" : locale == "iw" ? "he" : locale;
  // English keeps the process's own forms (the system's), as before any language was chosen.
  static std::optional<QLocale> processDefault;
  if (!processDefault) processDefault = QLocale();
  if (code.empty() || code == "en") {
    QLocale::setDefault(*processDefault);
    return 0;
  }
  const QLocale qtLocale(QString::fromStdString(code));
  QLocale::setDefault(qtLocale);
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  for (const char* catalogue : {"qtbase", "qt"}) {
    auto t = std::make_unique<QTranslator>();
    if (t->load(qtLocale, catalogue, "_", folder) && QCoreApplication::installTranslator(t.get())) {
      if (Logger) Logger->LogFmt(INFO, "Qt's own texts in %s from %s", code, t->filePath().toStdString());
      installed.push_back(std::move(t));
      break;  // "qt" only gathers "qtbase" and the modules not in use
    }
  }
  if (installed.empty() && Logger)
    Logger->LogFmt(WARNING, "no translation of Qt's own texts for %s in %s", code, folder.toStdString());
  const int catalogues = static_cast<int>(installed.size());
  // Installed last, so asked first.
  auto keyNames = std::make_unique<TKeyNameTranslator>();
  QCoreApplication::installTranslator(keyNames.get());
  installed.push_back(std::move(keyNames));
  return catalogues;
}
