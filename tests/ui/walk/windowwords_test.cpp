// ctest-labels: ui-walk
// Small things a person sees in the main window: the title bar sets the chosen disk off with the same
// long dash the window system puts before the program's name; every item of the main menus has an Alt
// key of its own in its menu, which runs it; every title of the check page is bold.
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>

#include "tests/ui/walk/walkdriver.h"

namespace {
using namespace walk;

class WindowWordsWalk : public WalkTest {};

TEST_F(WindowWordsWalk, TheTitleBarSetsTheDiskOffWithTheLongDash) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(fat.Path));
    const std::string title = W().windowTitle().toStdString();
    const std::string disk = std::filesystem::path(fat.Path).filename().string();
    EXPECT_NE(title.find("\u2014 "), std::string::npos) << title;
    EXPECT_EQ(title.find(" - "), std::string::npos) << "a short dash beside the long one: " << title;
    EXPECT_NE(title.find(disk), std::string::npos) << title;
  });
  EXPECT_EQ(Exit, 0);
}

// The letter after the single "&" of a text; a null character where it has none.
QChar AltKeyOf(const QString& text) {
  const qsizetype at = text.indexOf(QRegularExpression("&[^&]"));
  return at < 0 ? QChar() : text[at + 1].toLower();
}

// In both languages: each visible item of each main menu has an Alt key, none shared within its menu;
// the File menu opened with its Alt key and Load image chosen with its own opens the file dialog.
class MenuKeysWalk : public WalkTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MenuKeysWalk, EveryMenuItemHasAnAltKeyOfItsOwnThatRunsIt) {
  RunProgram(
      [&] {
        ASSERT_TRUE(ToVolumePage());
        for (QAction* entry : W().menuBar()->actions()) {
          QMenu* menu = entry->menu();
          if (!menu || !entry->isVisible()) continue;
          SCOPED_TRACE(menu->objectName().toStdString());
          std::map<QChar, QString> keys;
          for (QAction* a : menu->actions()) {
            if (a->isSeparator() || !a->isVisible()) continue;
            const QChar key = AltKeyOf(a->text());
            EXPECT_FALSE(key.isNull()) << a->text().toStdString() << " has no Alt key";
            if (key.isNull()) continue;
            EXPECT_EQ(keys.count(key), 0u) << a->text().toStdString() << " shares its Alt key with " << keys[key].toStdString();
            keys[key] = a->text();
          }
        }
        auto* file = W().findChild<QMenu*>("MenuItemFile");
        QAction* load = NamedAction("ActionLoadImageFile");
        ASSERT_TRUE(file && load);
        const QChar menuKey = AltKeyOf(file->title()), itemKey = AltKeyOf(load->text());
        ASSERT_FALSE(itemKey.isNull());
        Activate(&W());
        QTest::keyClick(&W(), QKeySequence(QString(menuKey))[0].key(), Qt::AltModifier);
        ASSERT_TRUE(WaitFor([&] { return file->isVisible(); }, 5000)) << "Alt+" << QString(menuKey).toStdString();
        Fake.FileNames.push_back("");  // the file dialog, cancelled
        QTest::keyClick(file, QKeySequence(QString(itemKey))[0].key());
        Settle();
        EXPECT_TRUE(Fake.FileNames.empty()) << "the item's Alt key did not run Load image";
      },
      GetParam());
  EXPECT_EQ(Exit, 0);
}
INSTANTIATE_TEST_SUITE_P(Languages, MenuKeysWalk, ::testing::Values("en", "de"));

TEST_F(WindowWordsWalk, EveryTitleOfTheCheckPageIsBold) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(fat.Path));
    ASSERT_TRUE(Continue());
    ASSERT_TRUE(Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanDeletedFiles)));
    ASSERT_TRUE(Continue());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardCheck);
    ASSERT_TRUE(W().LabelWizardCheckScenarioFileSystems->isVisible()) << "no file systems listed";
    for (const char* title : {"wiz_check_mediatype", "wiz_check_volume", "wiz_check_scenario", "wiz_check_filesystems"}) {
      QLabel* shown = nullptr;
      for (QLabel* l : W().TabSheetWizardCheck->findChildren<QLabel*>())
        if (l->isVisible() && l->text() == QString::fromStdString(Tr(title))) shown = l;
      ASSERT_NE(shown, nullptr) << title << " is not shown";
      EXPECT_TRUE(shown->font().bold()) << title << " is not bold";
    }
  });
  EXPECT_EQ(Exit, 0);
}
}  // namespace
