// ctest-labels: ui-walk
// Walks of what a user reaches without a mouse and of the program's start switches: the wizard from the
// welcome page to the results with keys only, Back and Continue by their Alt keys, Save by Ctrl+S, the
// disk viewer closed with Escape; the test switches of the disks given on the command line;
// the bad-block pop-up kept out of a message's way; the file types that cannot be found shown greyed.
#include <QAbstractButton>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QScrollBar>
#include <QMenuBar>
#include <QTreeWidget>
#include <fstream>
#include <vector>

#include "core/config.h"
#include "engine/recovery.h"
#include "storage/disks.h"
#include "tests/ui/support/whenshown.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/dialogs/badblksfrm.h"
#include "ui/dialogs/optionsform.h"
#include "ui/mainwindow/forms.h"
#include "ui/views/diskviewer.h"
#include "ui/views/platformservice.h"

namespace walk {
namespace keysandswitches_test {


class KeysWalk : public WalkTest {
protected:
  // A key pressed where the keyboard's focus is (the window when nothing has it).
  void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    Activate(&W());
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target ? target : &W(), static_cast<Qt::Key>(key), modifiers);
    Settle();
  }
  // Tab until the widget has the focus; false when a round of the page never reaches it.
  bool TabTo(QWidget* widget) {
    for (int i = 0; i < 40 && QApplication::focusWidget() != widget; ++i) Key(Qt::Key_Tab);
    return QApplication::focusWidget() == widget;
  }
  // The text typed into the search box, which has the keys; Return searches then and there, as the search
  // button does, and the table shows the results.
  void SearchWithReturn(const char* text) {
    QTest::keyClicks(W().EditSearch, text);
    const int searches = LogCount("TForm1.ActionSearchExecute");
    QTest::keyClick(W().EditSearch, Qt::Key_Return);
    EXPECT_EQ(LogCount("TForm1.ActionSearchExecute"), searches + 1) << "Return did not search";
    ASSERT_TRUE(WaitFor([&] { return W().fTableModel && W().fTableModel->Folder() == W().fRecovery->SearchResultsItem(); }));
    ASSERT_TRUE(WaitFor([] { return !QApplication::activeModalWidget(); }));
  }
  // The tool bar's Save into a new folder saves every one of the rows, each under its name.
  void ExpectSaveSavesAll(const QStringList& found) {
    const std::string folder = Images / "found";
    std::filesystem::create_directories(folder);
    Fake.FileNames.push_back(folder + "/" + kProposedName);
    ASSERT_TRUE(ToolClick("ActionSave"));
    ASSERT_TRUE(WaitFor([] { return !QApplication::activeModalWidget(); }));
    const auto saved = FilesBelow(folder);
    EXPECT_EQ(saved.size(), static_cast<size_t>(found.size()));
    for (const QString& name : found) EXPECT_FALSE(SavedAs(saved, name.toStdString()).empty()) << name.toStdString() << " not saved";
  }
  // Arrows through the strip until the entry of that ItemID is selected.
  bool ArrowTo(TChooser* chooser, int32_t itemId) {
    Key(Qt::Key_Home);
    for (int i = 0; i < chooser->Count(); ++i) {
      if (chooser->Selected() && chooser->Selected()->ItemID == itemId) return true;
      Key(Qt::Key_Right);
    }
    return chooser->Selected() && chooser->Selected()->ItemID == itemId;
  }
};

TEST_F(KeysWalk, TheWizardIsWalkedWithKeysOnlyFromWelcomeToTheResults) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    ASSERT_EQ(ContentPage(), W().TabSheetWizardWelcome);
    Key(Qt::Key_Return);
    ASSERT_EQ(ContentPage(), W().TabSheetWizardChooseMediaType) << "Return did not press Continue";
    ASSERT_TRUE(TabTo(W().ChooseMediaType)) << "Tab does not reach the media kinds";
    ASSERT_TRUE(ArrowTo(W().ChooseMediaType, 0)) << "the arrows do not choose a media kind";
    Key(Qt::Key_Return);
    ASSERT_EQ(ContentPage(), W().TabSheetWizardSelectVolume);

    // Load image has a key of its own; the loaded image becomes the chosen disk.
    Fake.FileNames.push_back(fat.Path);
    Key(Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(Fake.FileNames.empty()) << "Ctrl+O opened no file dialog";
    ASSERT_TRUE(W().windowTitle().contains(QString::fromStdString(std::filesystem::path(fat.Path).filename().string())));
    Key(Qt::Key_Return);
    ASSERT_EQ(ContentPage(), W().TabSheetWizardScenario);
    ASSERT_TRUE(TabTo(W().ChooserScenario)) << "Tab does not reach the scenarios";
    ASSERT_TRUE(ArrowTo(W().ChooserScenario, static_cast<int32_t>(TScanType::scanDeletedFiles)));
    Key(Qt::Key_Return);
    ASSERT_EQ(ContentPage(), W().TabSheetWizardCheck);
    Key(Qt::Key_Return);
    ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover) << "Return did not start the scan";
    EXPECT_GT(W().NewFileListGrid->model()->rowCount(), 0);

    // The menus open with Alt and a letter of their own.
    QSet<QChar> keys;
    for (QAction* a : W().menuBar()->actions()) {
      if (!a->isVisible()) continue;
      const qsizetype at = a->text().indexOf(QRegularExpression("&[^&]"));
      ASSERT_GE(at, 0) << a->text().toStdString() << " has no Alt key";
      EXPECT_FALSE(keys.contains(a->text()[at + 1].toLower())) << a->text().toStdString() << " shares its Alt key";
      keys.insert(a->text()[at + 1].toLower());
    }
    auto* file = W().findChild<QMenu*>("MenuItemFile");
    const QString title = file->title();
    const QChar letter = title[title.indexOf('&') + 1];
    Key(QKeySequence(QString(letter))[0].key(), Qt::AltModifier);
    EXPECT_TRUE(WaitFor([&] { return file->isVisible(); })) << "Alt+" << QString(letter).toStdString() << " does not open the File menu";
    if (file->isVisible()) QTest::keyClick(file, Qt::Key_Escape);
    Settle();
  });
  EXPECT_EQ(Exit, 0);
}

// Back's key (Ctrl+Left) with the keys in the search box, where a word typed is: the results go back to
// the check page, as from anywhere else in the window.
TEST_F(KeysWalk, BacksKeyGoesBackFromTheSearchBox) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(fat.Path, TScanType::scanDeletedFiles));
    ASSERT_TRUE(WaitFor([] { return !QApplication::activeModalWidget(); }));
    ASSERT_TRUE(TabTo(W().EditSearch)) << "Tab does not reach the search box";
    QTest::keyClicks(W().EditSearch, "holiday");
    ASSERT_TRUE(CanGoBack());
    Key(Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(ContentPage(), W().TabSheetWizardCheck) << "Ctrl+Left in the search box did not go back";
  });
  EXPECT_EQ(Exit, 0);
}

// The results with keys only: a search typed and started with Return, Tab to the table, Down and Ctrl+A
// choose the found files as the mouse chooses them: the item commands apply to them as after a click
// and a shift-click, and a save saves them all.
TEST_F(KeysWalk, TheFoundFilesAreChosenWithKeysAsWithTheMouse) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(fat.Path, TScanType::scanDeletedFiles));
    ASSERT_TRUE(TabTo(W().EditSearch)) << "Tab does not reach the search box";
    ASSERT_NO_FATAL_FAILURE(SearchWithReturn("*.jpgdata"));
    const QStringList found = GridNames();
    ASSERT_GE(found.size(), 2) << found.join(", ").toStdString();
    const std::vector<const char*> commands = {"ActionSave", "ActionSaveOpenFP", "ActionSaveFolderReport", "ActionWipeItem",
                                               "ActionOpenItem", "ActionProperties"};
    auto states = [&] {
      std::vector<bool> on;
      for (const char* c : commands) on.push_back(W().Action(c)->isEnabled());
      return on;
    };
    // The mouse: the first row clicked, the last shift-clicked.
    ClickRow(W().NewFileListGrid, GridCell(0));
    W().NewFileListGrid->scrollTo(GridCell(found.size() - 1));
    QTest::mouseClick(W().NewFileListGrid->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      W().NewFileListGrid->visualRect(GridCell(found.size() - 1)).center());
    Settle();
    ASSERT_EQ(W().NewFileListGrid->selectedCount(), found.size());
    const std::vector<bool> withMouse = states();
    // The keys, from the search box again.
    ASSERT_TRUE(TabTo(W().EditSearch));
    ASSERT_TRUE(TabTo(W().NewFileListGrid)) << "Tab does not reach the table";
    Key(Qt::Key_Down);
    Key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(W().NewFileListGrid->selectedCount(), found.size()) << "Ctrl+A did not choose every row";
    EXPECT_NE(W().fCurrItem, W().fRecovery->SearchResultsItem()) << "the current item stayed the results folder";
    const std::vector<bool> withKeys = states();
    for (size_t i = 0; i < commands.size(); ++i) EXPECT_EQ(withKeys[i], withMouse[i]) << commands[i];
    for (const char* command : {"ActionSave", "ActionSaveFolderReport", "ActionWipeItem"})
      EXPECT_TRUE(W().Action(command)->isEnabled()) << command << " greyed";
    ExpectSaveSavesAll(found);
  });
  EXPECT_EQ(Exit, 0);
}

// Ctrl+A where the keys are outside the table (on the button after the search box, reached with Tab, or
// in the folder tree) chooses every row as a choice in the table does: Save and Wipe apply to the rows,
// and a save saves them all.
TEST_F(KeysWalk, CtrlAOutsideTheTableChoosesTheRowsForSaveAndWipe) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(fat.Path, TScanType::scanDeletedFiles));
    ASSERT_TRUE(TabTo(W().EditSearch));
    ASSERT_NO_FATAL_FAILURE(SearchWithReturn("*.jpgdata"));
    const QStringList found = GridNames();
    ASSERT_GE(found.size(), 2) << found.join(", ").toStdString();
    const std::vector<std::pair<const char*, std::function<void()>>> places = {
        {"the button after the search box", [&] { ASSERT_TRUE(TabTo(W().EditSearch)); Key(Qt::Key_Tab); }},
        {"the folder tree", [&] { ClickRow(W().fFolderTree, W().SelectedFolderNode()); }},
    };
    for (const auto& [where, reach] : places) {
      SCOPED_TRACE(where);
      reach();
      QWidget* keys = QApplication::focusWidget();
      ASSERT_NE(keys, nullptr);
      ASSERT_NE(keys, W().NewFileListGrid);
      ASSERT_NE(keys, W().EditSearch);
      Key(Qt::Key_A, Qt::ControlModifier);
      EXPECT_EQ(W().NewFileListGrid->selectedCount(), found.size()) << "Ctrl+A did not choose every row";
      for (const char* command : {"ActionSave", "ActionSaveFolderReport", "ActionWipeItem"})
        EXPECT_TRUE(W().Action(command)->isEnabled()) << command << " greyed";
      TVolumeItemList chosen;
      W().GetSelectionItemList(chosen);
      EXPECT_EQ(chosen.Count(), static_cast<uint32_t>(found.size())) << "the commands would not take the rows shown chosen";
    }
    ExpectSaveSavesAll(found);
  });
  EXPECT_EQ(Exit, 0);
}

// Keys in the results: Escape out of a menu gives the keys back to the table; End and Home go to the
// last and the first row, not to the last and the first column.
TEST_F(KeysWalk, EscapeFromAMenuAndEndAndHomeInTheTable) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(fat.Path, TScanType::scanDeletedFiles));
    ASSERT_TRUE(ShowFolderListing("Readme for the family.txt"));
    const int rows = W().NewFileListGrid->model()->rowCount();
    ASSERT_GE(rows, 3);
    ClickRow(W().NewFileListGrid, GridCell(0));
    ASSERT_EQ(QApplication::focusWidget(), W().NewFileListGrid);

    // A menu opened with Alt and its letter, closed with Escape: the table has the keys again.
    auto* edit = W().findChild<QMenu*>("MenuItemEdit");
    const QString title = edit->title();
    Key(QKeySequence(QString(title[title.indexOf('&') + 1]))[0].key(), Qt::AltModifier);
    ASSERT_TRUE(WaitFor([&] { return edit->isVisible(); })) << "Alt does not open the Edit menu";
    QTest::keyClick(edit, Qt::Key_Escape);
    Settle();
    EXPECT_FALSE(edit->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), W().NewFileListGrid) << "after Escape the keys go to "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    Key(Qt::Key_Down);
    EXPECT_EQ(W().NewFileListGrid->currentIndex().row(), 1) << "Down after the menu did not reach the table";

    // End and Home: the last and the first row, chosen as a click chooses one.
    Key(Qt::Key_End);
    EXPECT_EQ(W().NewFileListGrid->currentIndex().row(), rows - 1);
    EXPECT_EQ(W().NewFileListGrid->selectedCount(), 1);
    EXPECT_TRUE(W().NewFileListGrid->isSelected(rows - 1)) << "End did not choose the last row";
    EXPECT_EQ(W().fCurrItem, W().TableItem(rows - 1));
    EXPECT_EQ(W().NewFileListGrid->horizontalScrollBar()->value(), 0) << "End scrolled sideways";
    Key(Qt::Key_Home);
    EXPECT_EQ(W().NewFileListGrid->currentIndex().row(), 0);
    EXPECT_TRUE(W().NewFileListGrid->isSelected(0)) << "Home did not choose the first row";
    EXPECT_EQ(W().fCurrItem, W().TableItem(0));
  });
  EXPECT_EQ(Exit, 0);
}

// Ctrl+Left goes back as the Back button does, to the check page, while the tree has the keys: reached
// with Tab after a menu was looked into with Alt and left with Escape.
TEST_F(KeysWalk, CtrlLeftGoesBackFromTheTree) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(fat.Path, TScanType::scanDeletedFiles));
    ClickRow(W().NewFileListGrid, GridCell(0));
    auto* file = W().findChild<QMenu*>("MenuItemFile");
    const QString title = file->title();
    Key(QKeySequence(QString(title[title.indexOf('&') + 1]))[0].key(), Qt::AltModifier);
    ASSERT_TRUE(WaitFor([&] { return file->isVisible(); })) << "Alt does not open the File menu";
    QTest::keyClick(file, Qt::Key_Escape);
    Settle();
    ASSERT_TRUE(TabTo(W().fFolderTree)) << "Tab does not reach the tree";
    Key(Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(ContentPage(), W().TabSheetWizardCheck) << "Ctrl+Left did not go back from the tree";
  });
  EXPECT_EQ(Exit, 0);
}

// Escape goes Back on every page that offers Back, wherever the keys are, as the Back button does: from
// the media kinds, the disk list, the scenarios, the check page, the tools page and the results. The
// Welcome page, which offers no Back, stays.
TEST_F(KeysWalk, EscapeGoesBackOnEveryPageThatOffersBack) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    auto escape = [&](QWidget* on, QWidget* back) {
      SCOPED_TRACE(on->objectName().toStdString());
      ASSERT_EQ(ContentPage(), on);
      const bool offered = W().BitBtnWizardBack->isVisible() && W().BitBtnWizardBack->isEnabled();
      EXPECT_EQ(offered, back != on) << "Back offered where the test expects none, or none where it does";
      Key(Qt::Key_Escape);
      EXPECT_EQ(ContentPage(), back) << "Escape on " << on->objectName().toStdString() << " went to " << ContentName();
    };
    escape(W().TabSheetWizardWelcome, W().TabSheetWizardWelcome);
    ASSERT_TRUE(Continue());
    escape(W().TabSheetWizardChooseMediaType, W().TabSheetWizardWelcome);
    ASSERT_TRUE(OpenImage(fat.Path));
    escape(W().TabSheetWizardSelectVolume, W().TabSheetWizardChooseMediaType);
    ASSERT_TRUE(Continue());
    ASSERT_TRUE(PickDisk(fat.Path));
    ASSERT_TRUE(Continue());
    escape(W().TabSheetWizardScenario, W().TabSheetWizardSelectVolume);
    // The tools page where the settings offer it; from the volume page to the scenarios otherwise.
    if (ToToolsPage())
      escape(W().TabSheetWizardDiskTools, W().TabSheetWizardScenario);
    else if (ContentPage() == W().TabSheetWizardSelectVolume)
      ASSERT_TRUE(Continue());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardScenario);
    ASSERT_TRUE(Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanDeletedFiles)));
    ASSERT_TRUE(Continue());
    escape(W().TabSheetWizardCheck, W().TabSheetWizardScenario);
    ASSERT_TRUE(Continue());
    ASSERT_TRUE(Continue());
    escape(W().TabSheetWizardRecover, W().TabSheetWizardCheck);
  });
  EXPECT_EQ(Exit, 0);
}

// The disk viewer, opened from the Extras menu, closes with Escape as the other viewers do.
TEST_F(KeysWalk, EscapeClosesTheDiskViewer) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(fat.Path));
    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionViewDisk"));
    ASSERT_TRUE(WaitFor([] { return FormDiskViewer && FormDiskViewer->isVisible(); })) << "the disk viewer does not open";
    Activate(FormDiskViewer);
    QWidget* keys = QApplication::focusWidget();
    ASSERT_NE(keys, nullptr);
    ASSERT_EQ(keys->window(), FormDiskViewer) << "the viewer does not have the keys";
    QTest::keyClick(keys, Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([] { return !FormDiskViewer->isVisible(); })) << "Escape does not close the disk viewer";
  });
  EXPECT_EQ(Exit, 0);
}

// Save has a key of its own: Ctrl+S on a chosen row asks where to save and saves it.
TEST_F(KeysWalk, CtrlSSavesTheChosenRow) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  const std::string folder = Images / "saved";
  std::filesystem::create_directories(folder);
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(fat.Path, TScanType::scanDeletedFiles));
    ASSERT_TRUE(ShowFolderListing("Readme for the family.txt"));
    ClickRow(W().NewFileListGrid, GridCell(GridRow("Readme for the family.txt")));
    Fake.FileNames.push_back(folder + "/" + kProposedName);
    Key(Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(Fake.FileNames.empty()) << "Ctrl+S asked no destination";
    ASSERT_TRUE(WaitFor([] { return !QApplication::activeModalWidget(); }));
  });
  EXPECT_EQ(Exit, 0);
  const auto saved = FilesBelow(folder);
  EXPECT_EQ(saved.size(), 1u);
  EXPECT_TRUE(saved.count("Readme for the family.txt")) << "Ctrl+S did not save the chosen row";
}

// The Alt keys a page of the main window offers: the letter after each "&" of the visible menus, buttons
// and labels that name a field, each with who offers it.
std::map<QChar, QStringList> AccessKeysOf(QMainWindow& window) {
  std::map<QChar, QStringList> keys;
  auto add = [&](const QString& text, const QString& who) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
      if (text[i] != '&') continue;
      if (text[i + 1] == '&') {
        ++i;
        continue;
      }
      keys[text[i + 1].toLower()] << who;
      return;
    }
  };
  for (QAction* a : window.menuBar()->actions())
    if (a->isVisible()) add(a->text(), "menu " + a->text());
  for (QAbstractButton* b : window.findChildren<QAbstractButton*>())
    if (b->isVisible()) add(b->text(), b->objectName().isEmpty() ? b->text() : b->objectName());
  for (QLabel* l : window.findChildren<QLabel*>())
    if (l->isVisible() && l->buddy()) add(l->text(), l->objectName());
  return keys;
}

// Back and Continue have Alt keys, in either language, that no other menu, button or field of the page
// has; Alt and Continue's key goes on, Alt and Back's key goes back.
class AccessKeysWalk : public KeysWalk, public ::testing::WithParamInterface<const char*> {
protected:
  // The letter of the button's Alt key; a null character when it has none.
  static QChar KeyOf(QAbstractButton* button) {
    const QString text = button->text();
    const qsizetype at = text.indexOf(QRegularExpression("&[^&]"));
    return at < 0 ? QChar() : text[at + 1].toLower();
  }
  void ExpectOwnKeys(const char* page) {
    SCOPED_TRACE(page);
    const auto keys = AccessKeysOf(W());
    for (const auto& [letter, owners] : keys)
      EXPECT_EQ(owners.size(), 1) << "Alt+" << QString(letter).toStdString() << " is taken by " << owners.join(", ").toStdString();
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(W().BitBtnWizardBack), static_cast<QAbstractButton*>(W().BitBtnWizardContinue)})
      if (b->isVisible()) EXPECT_FALSE(KeyOf(b).isNull()) << b->objectName().toStdString() << " \"" << b->text().toStdString() << "\" has no Alt key";
  }
  void PressAlt(QChar letter) {
    ASSERT_FALSE(letter.isNull());
    Key(QKeySequence(QString(letter))[0].key(), Qt::AltModifier);
    Settle(300);  // a button's Alt key clicks it after a short animation
  }
};

TEST_P(AccessKeysWalk, BackAndContinueHaveAltKeysOfTheirOwn) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram(
      [&] {
        ExpectOwnKeys("welcome");
        const QChar next = KeyOf(W().BitBtnWizardContinue), back = KeyOf(W().BitBtnWizardBack);
        PressAlt(next);
        ASSERT_EQ(ContentPage(), W().TabSheetWizardChooseMediaType) << "Alt+" << QString(next).toStdString() << " did not go on";
        ExpectOwnKeys("media kinds");
        PressAlt(back);
        ASSERT_EQ(ContentPage(), W().TabSheetWizardWelcome) << "Alt+" << QString(back).toStdString() << " did not go back";
        PressAlt(next);
        ASSERT_EQ(ContentPage(), W().TabSheetWizardChooseMediaType);
        PressAlt(next);
        ASSERT_EQ(ContentPage(), W().TabSheetWizardSelectVolume);
        ASSERT_TRUE(LoadImage(fat.Path));
        ASSERT_TRUE(PickDisk(fat.Path));
        ExpectOwnKeys("disks");
        PressAlt(next);
        ASSERT_EQ(ContentPage(), W().TabSheetWizardScenario);
        ExpectOwnKeys("scenarios");
        ASSERT_TRUE(Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanDeletedFiles)));
        PressAlt(next);
        ASSERT_EQ(ContentPage(), W().TabSheetWizardCheck);
        ExpectOwnKeys("check");
        PressAlt(next);
        ASSERT_TRUE(WaitFor([this] { return ContentPage() == W().TabSheetWizardRecover && !QApplication::activeModalWidget(); }));
        ExpectOwnKeys("results");
        PressAlt(back);
        EXPECT_EQ(ContentPage(), W().TabSheetWizardCheck) << "Alt+" << QString(back).toStdString() << " did not go back from the results";
      },
      GetParam());
  EXPECT_EQ(Exit, 0);
}
INSTANTIATE_TEST_SUITE_P(Languages, AccessKeysWalk, ::testing::Values("en", "de"));

// The disks' test switches given at the start make an image read as the Debug menu's toggles do.
class SwitchesWalk : public WalkTest, public ::testing::WithParamInterface<const char*> {
protected:
  void TearDown() override {
    SimReadErrors = false;
    SimCorruptDisk = false;
    SetCmdLineArgs(0, nullptr);
    WalkTest::TearDown();
  }
};

TEST_P(SwitchesWalk, StartedWithTheSwitchAnImageReadsAsWithTheToggle) {
  const std::string name = GetParam();
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  const char* argv[] = {"korvesta", name.c_str()};
  SetCmdLineArgs(2, argv);
  std::vector<char> onImage(8 * 512), read(8 * 512);
  std::ifstream(fat.Path, std::ios::binary).seekg(512).read(onImage.data(), static_cast<std::streamsize>(onImage.size()));
  bool readOk = false;
  bool checked = false;
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(fat.Path));
    checked = name == "-SIMREADERRORS" ? W().MenuItemSimReadErrors->isChecked() : W().MenuItemSimCorruptDisk->isChecked();
    TDisk* disk = W().fSelectedDisk;
    ASSERT_NE(disk, nullptr);
    std::vector<char> first(512);
    ASSERT_TRUE(disk->readBlocks(0, 1, first.data()));
    readOk = disk->readBlocks(1, 8, read.data());
  });
  EXPECT_TRUE(checked) << "the Debug menu does not show the switch on";
  if (name == "-SIMREADERRORS") {
    EXPECT_FALSE(readOk) << "the image read without the simulated errors";
    EXPECT_GT(LogCount("disk implementation will simulate read errors!"), 0);
  } else {
    ASSERT_TRUE(readOk);
    EXPECT_NE(read, onImage) << "the image read without the simulated damage";
    EXPECT_GT(LogCount("disk implementation will simulate a corrupt disk!"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Switches, SwitchesWalk, ::testing::Values("-SIMREADERRORS", "-SIMCORRUPTDISK"));

// An image that reads with errors brings the bad-block pop-up; the scan's message then is not covered by
// it, not even when the status timer ticks while the message is open, and the pop-up is back after it.
class PopupWalk : public SwitchesWalk {};

TEST_F(PopupWalk, TheBadBlockPopupStaysOutOfAMessagesWay) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  const char* argv[] = {"korvesta", "-SIMREADERRORS"};
  SetCmdLineArgs(2, argv);
  bool asked = false, coveredAtOnce = false, coveredLater = false, shownBefore = false, backAfter = false;
  RunProgram([&] {
    // The settings switch the pop-up on.
    W().fBadBlksPopupEnabled = true;
    ASSERT_TRUE(OpenImage(fat.Path));
    shownBefore = WaitFor([&] { return BadBlksFrm->isVisible(); });
    ASSERT_TRUE(shownBefore) << "no pop-up for an image that reads with errors";
    Fake.OnAsked = [&](const TFakeDialogs::TAsked&) {
      if (asked) return;
      asked = true;
      coveredAtOnce = BadBlksFrm->isVisible();
      // The status timer ticks while the message is open.
      Settle(5600);
      coveredLater = BadBlksFrm->isVisible();
    };
    Scan(TScanType::scanDeletedFiles);
    Fake.OnAsked = nullptr;
    backAfter = BadBlksFrm->isVisible();
    BadBlksFrm->close();
  });
  ASSERT_TRUE(asked) << "the scan asked nothing";
  EXPECT_FALSE(coveredAtOnce) << "the pop-up covers the message";
  EXPECT_FALSE(coveredLater) << "the pop-up came back over the open message";
  EXPECT_TRUE(backAfter) << "the pop-up did not come back after the message";
}

// The pop-up comes up beside the window the user works in: the keys stay where they were.
TEST_F(PopupWalk, TheBadBlockPopupLeavesTheKeysWhereTheyWere) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  const char* argv[] = {"korvesta", "-SIMREADERRORS"};
  SetCmdLineArgs(2, argv);
  RunProgram([&] {
    W().fBadBlksPopupEnabled = true;
    ASSERT_TRUE(OpenImage(fat.Path));
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    ASSERT_EQ(focused->window(), &W());
    ASSERT_TRUE(WaitFor([&] { return BadBlksFrm->isVisible(); })) << "no pop-up for an image that reads with errors";
    Settle();
    EXPECT_EQ(QApplication::activeWindow(), &W()) << "the pop-up took the window's place";
    EXPECT_EQ(QApplication::focusWidget(), focused) << "the pop-up took the keys";
    BadBlksFrm->close();
  });
}

// Options, File types: a type the carver lists without a signature is greyed, unticked, says why, and a
// click does not tick it; the types it can find stay as they were.
TEST_F(WalkTest, FileTypesThatCannotBeFoundAreGreyedWithTheReason) {
  bool seen = false;
  int greyed = 0;
  RunProgram([&] {
    WhenShown<TOptionsForm>(&W(), [&](TOptionsForm* options) {
      seen = true;
      EXPECT_TRUE(Platform().AvailableScreenGeometry().contains(options->frameGeometry())) << "Options opened partly off the screen";
      QTreeWidget* list = options->ListViewFileTypes;
      options->ComboBoxMimeFilter->setCurrentIndex(0);  // every type
      Settle();
      QTreeWidgetItem* cdr = nullptr;
      QTreeWidgetItem* jpeg = nullptr;
      for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        if (!(row->flags() & Qt::ItemIsEnabled)) ++greyed;
        if (row->text(0) == "application/x-cdr") cdr = row;
        if (row->text(0) == "image/jpeg") jpeg = row;
      }
      ASSERT_NE(cdr, nullptr);
      ASSERT_NE(jpeg, nullptr);
      EXPECT_FALSE(cdr->flags() & Qt::ItemIsEnabled) << "a type without a signature is offered";
      EXPECT_EQ(cdr->checkState(0), Qt::Unchecked);
      EXPECT_EQ(cdr->toolTip(0).toStdString(), Tr("opt_filetype_notsearchable"));
      EXPECT_TRUE(jpeg->flags() & Qt::ItemIsEnabled);
      EXPECT_EQ(jpeg->checkState(0), Qt::Checked);
      list->scrollToItem(cdr);
      const QRect r = list->visualItemRect(cdr);
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 8, r.center().y()));
      EXPECT_EQ(cdr->checkState(0), Qt::Unchecked) << "a click ticked a type that cannot be found";
      int checked = 0;
      for (int i = 0; i < list->topLevelItemCount(); ++i) checked += list->topLevelItem(i)->checkState(0) == Qt::Checked;
      EXPECT_EQ(options->LabelEnabledFileTypesCount->text().toInt(), checked);
      QTest::mouseClick(options->BitBtnCancel, Qt::LeftButton);
    });
    MenuClick("MenuItemExtras", "ActionOptions");
  });
  EXPECT_TRUE(seen);
  EXPECT_EQ(greyed, 71) << "the built-in types without a signature";
}

}  // namespace keysandswitches_test
}  // namespace walk
