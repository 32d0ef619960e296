// ctest-labels: ui-walk
// Small things a person sees in the main window: the title bar sets the chosen disk off with the same
// long dash the window system puts before the program's name; every item of the main menus has an Alt
// key of its own in its menu, which runs it; every title of the check page is bold; the German save
// dialog, which widens itself for its longer column titles, stays on the screen whole.
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScreen>

#include "tests/ui/walk/walkdriver.h"

namespace windowwords_test {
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
        ASSERT_TRUE(WaitFor([&] { return file->isVisible(); })) << "Alt+" << QString(menuKey).toStdString();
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
// The save dialog in German, placed near the screen's right edge as a window manager may place it: it
// widens itself for its German column titles and stays on the screen whole, title bar and all.
TEST_F(WindowWordsWalk, TheGermanSaveDialogStaysOnTheScreen) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  const std::string folder = Images / "Gespeicherte Bilder";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/Urlaubsbild vom Strand.jpg") << Pattern(2000, 7);
  QRect area, placed;
  bool widened = false;
  RunProgram(
      [&] {
        ASSERT_TRUE(BrowseImage(fat.Path));
        ClickRow(W().NewFileListGrid, GridCell(0));
        SetDialogService(nullptr);
        TWindowWatch dialog([](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr; }, [&](QWidget* w) {
          auto* d = static_cast<QFileDialog*>(w);
          area = d->screen()->availableGeometry();
          const int narrow = d->minimumSizeHint().width();
          d->resize(narrow, d->height());
          d->move(area.right() - narrow - d->frameGeometry().width() + d->width(), area.top());
          d->setDirectory(QString::fromStdString(folder));
          WaitFor([&] { return d->width() > narrow; }, 5000);
          Settle(200);
          widened = d->width() > narrow;
          placed = d->frameGeometry();
          d->reject();
        });
        ASSERT_TRUE(ToolClick("ActionSave"));
        ASSERT_TRUE(WaitFor([&] { return dialog.Fired && !QApplication::activeModalWidget(); }));
        SetDialogService(&Fake);
      },
      "de");
  SetDialogService(&Fake);
  EXPECT_EQ(Exit, 0);
  ASSERT_TRUE(widened) << "the dialog did not widen for its German column titles";
  EXPECT_TRUE(area.contains(placed)) << "the dialog reaches off the screen: " << placed.x() << "," << placed.y() << " "
                                     << placed.width() << "x" << placed.height() << " on " << area.width() << "x" << area.height();
}

}  // namespace windowwords_test
