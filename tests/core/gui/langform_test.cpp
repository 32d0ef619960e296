// The language choice window lists the language files and switches the locale at once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "core/environment.h"
#include "core/gui/languageform.h"
#include "core/gui/windowhelpers.h"
#include "core/lang.h"
#include "tests/support/capture_sink.h"
#include "tests/support/tempdir.h"

namespace langform_test {

class LangFormTest : public LoggedTest {
protected:
  void SetUp() override {
    LoggedTest::SetUp();
    std::filesystem::create_directories(Dir.Path + "/lang");
    for (const char* code : {"en", "de", "xx"})
      std::ofstream(Dir.Path + "/lang/" + code + ".lif") << "[main]\nhello=" << code << "\n";
    SetExePathOverride(Dir.Path + "/korvesta");
    setenv("LANG", "de_DE.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    Language = new TLanguage();
    Language->setliffoldername("lang");
  }
  void TearDown() override {
    delete Language;
    Language = nullptr;
    SetExePathOverride("");
    LoggedTest::TearDown();
  }
  TTempDir Dir;
};

TEST_F(LangFormTest, ListsLocalesAndSwitches) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  TLanguageForm form;
  // The design's size, as wide as the title bar needs for the whole title.
  EXPECT_EQ(form.height(), 193);
  EXPECT_GE(form.width(), 293);
  EXPECT_GE(form.width(), TitleBarWidth(&form));
  EXPECT_EQ(form.windowTitle(), "Language selection");
  EXPECT_EQ(form.Label1->text(), "Choose your language:");
  EXPECT_TRUE(form.Button1->isDefault());
  EXPECT_FALSE(form.ComboBox1->isEditable());
  ASSERT_EQ(form.ComboBox1->count(), static_cast<int>(Language->Locales.size()));
  for (size_t i = 0; i < Language->Locales.size(); ++i)
    EXPECT_EQ(form.ComboBox1->itemText(static_cast<int>(i)).toStdString(),
              TLanguage::getLocaleOwnName(Language->Locales[i]));
  // Each language under its own name.
  EXPECT_EQ(form.ComboBox1->currentText(), "Deutsch");
  // Missing picture: logged, the window still works.
  EXPECT_TRUE(Capture->Contains("LoadPNG4: \"ico_lang\""));

  int xx = form.ComboBox1->findText("xx");
  ASSERT_GE(xx, 0);
  form.ComboBox1->setCurrentIndex(xx);
  EXPECT_EQ(Language->Locale, "xx");
  EXPECT_EQ(Tr("hello"), "xx");
  form.Button1->click();
  EXPECT_EQ(form.result(), QDialog::Accepted);
}

// Opened, the window takes keys at its language list: Down picks the next language and Return confirms,
// with no click first.
TEST_F(LangFormTest, KeyboardChoosesWithoutAClick) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  TLanguageForm form;
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  EXPECT_EQ(QApplication::focusWidget(), form.ComboBox1);
  const int before = form.ComboBox1->currentIndex();
  ASSERT_LT(before + 1, form.ComboBox1->count());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_EQ(form.ComboBox1->currentIndex(), before + 1);
  EXPECT_EQ(Language->Locale, Language->Locales[static_cast<size_t>(before + 1)]);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(form.result(), QDialog::Accepted);
}

// A menu item names its shortcut's key through Qt's catalogue, which leaves some keys English ("Return"):
// those take the language file's name; the others keep Qt's, and English keeps Qt's own names.
TEST_F(LangFormTest, ShortcutKeyNamesOfTheLanguage) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  std::ofstream(Dir.Path + "/lang/de.lif") << "[main]\nkey_return=Eingabe\n";
  ASSERT_TRUE(Language->setLocale("de"));
  const int catalogues = InstallQtTranslations("de");
  auto named = [](QKeyCombination key) { return QKeySequence(key).toString(QKeySequence::NativeText).toStdString(); };
  EXPECT_EQ(named(Qt::Key_Return), "Eingabe");
  if (catalogues > 0) {
    EXPECT_EQ(named(Qt::CTRL | Qt::Key_Return), "Strg+Eingabe");
    EXPECT_EQ(named(Qt::Key_Backspace), "R\xC3\xBC""cktaste") << "a key the language file does not name";
  }
  ASSERT_TRUE(Language->setLocale("en"));
  InstallQtTranslations("en");
  EXPECT_EQ(named(Qt::Key_Return), "Return");
}

}  // namespace langform_test
