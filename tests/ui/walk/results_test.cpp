// ctest-labels: ui-walk
// The results as a user browses them: folder rows double-clicked in the table with the tree's branch
// collapsed and expanded, in each order and several times, on the deleted-files results and on the
// lost-files results; the tree's selected node and the table always show the same folder. An in-place
// rename confirmed with Return renames and does nothing else. A right-clicked thumbnail is what its
// menu's commands act on; a right click on one of several chosen rows or thumbnails keeps them all. The
// live root of an exFAT stick looks live. A greyed command of the File menu says why.
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QIcon>
#include <QMenuBar>
#include <QToolTip>
#include <fstream>
#include <QMenu>
#include <QTabBar>

#include "tests/ui/support/quarters.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/mainwindow/resultviews.h"
#include "ui/views/thumbbrowser.h"
#include "ui/views/viewerform.h"

namespace results_test {
using namespace walk;

class ResultsWalk : public WalkTest {
protected:
  TVolumeItem* TreeItem() { return W().GetNodeItem(W().SelectedFolderNode()); }
  std::string TreeName() { return TreeItem() ? TreeItem()->getName() : std::string("(none)"); }

  std::vector<std::string> FolderRows() {
    std::vector<std::string> names;
    for (int r = 0; r < W().NewFileListGrid->model()->rowCount(); ++r)
      if (TVolumeItem* item = W().TableItem(r); item && item->isContainer()) names.push_back(item->getName());
    return names;
  }

  // Double-clicks folder rows from the top until the table lists the named row (or, without a name,
  // at least two folders); false when it never does.
  bool OpenDownTo(const std::string& name) {
    for (int depth = 0; depth < 8; ++depth) {
      if (name.empty() ? FolderRows().size() >= 2 : GridRow(QString::fromStdString(name)) >= 0) return true;
      const std::vector<std::string> folders = FolderRows();
      if (folders.empty()) return false;
      DoubleClickRow(W().NewFileListGrid, GridCell(GridRow(QString::fromStdString(folders.front()))));
      ExpectTreeAndTableAgree("opening " + folders.front());
    }
    return false;
  }

  // From the folder the table shows now: its folder rows double-clicked with the tree's branch
  // collapsed and expanded, each several times.
  void BrowseFolderRows(const std::string& what) {
    const QPersistentModelIndex parent(W().SelectedFolderNode());
    ASSERT_TRUE(parent.isValid());
    const std::vector<std::string> rows = FolderRows();
    ASSERT_GE(rows.size(), 1u) << what;
    for (int round = 0; round < 3; ++round)
      for (bool collapsed : {true, false})
        for (const std::string& row : rows) {
          SCOPED_TRACE(what + ": " + row + (collapsed ? ", collapsed" : ", expanded") + ", round " + std::to_string(round));
          ASSERT_TRUE(parent.isValid());
          ClickRow(W().fFolderTree, parent);
          ExpectTreeAndTableAgree("the parent clicked");
          if (W().fFolderTree->isExpanded(parent) == collapsed) ClickExpander(W().fFolderTree, parent);
          ASSERT_EQ(W().fFolderTree->isExpanded(parent), !collapsed);
          ClickRow(W().fFolderTree, parent);
          const int r = GridRow(QString::fromStdString(row));
          ASSERT_GE(r, 0) << "the parent's table lists its folder";
          DoubleClickRow(W().NewFileListGrid, GridCell(r));
          EXPECT_EQ(TreeName(), row) << "the tree selects the folder double-clicked";
          ExpectTreeAndTableAgree("the row double-clicked");
        }
  }

  void ShowTab(QWidget* sheet) {
    QTabBar* tabs = W().PageControlRecover->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(W().PageControlRecover->indexOf(sheet)).center());
    Settle();
  }

  // The folder's one picture shown as a thumbnail with the pointer away from it: the view as drawn (null,
  // with the failure told, when the folder or its thumbnail never shows).
  QImage ThumbnailOfFolder(const char* folder, TThumbBrowser* view) {
    ShowTab(W().TabSheetTable);
    if (!OpenDownTo(folder)) {
      ADD_FAILURE() << "the table never lists " << folder;
      return {};
    }
    DoubleClickRow(W().NewFileListGrid, GridCell(GridRow(folder)));
    if (W().NewFileListGrid->model()->rowCount() != 1) {
      ADD_FAILURE() << folder << " lists " << W().NewFileListGrid->model()->rowCount() << " rows, not its one picture";
      return {};
    }
    ShowTab(W().TabSheetThumbnails);
    if (!WaitFor([&] { return view->isVisible() && view->Count() == 1 && !view->GetCachedBitmap(0, false).isNull(); }, 60000)) {
      ADD_FAILURE() << "no thumbnail";
      return {};
    }
    QTest::mouseMove(view->viewport(), QPoint(view->viewport()->width() - 2, view->viewport()->height() - 2));
    Settle(200);
    return view->viewport()->grab().toImage();
  }
};

TEST_F(ResultsWalk, FolderRowsOfTheDeletedFilesResults) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(fat.Path, TScanType::scanDeletedFiles));
    ASSERT_TRUE(OpenDownTo("Pictures"));
    DoubleClickRow(W().NewFileListGrid, GridCell(GridRow("Pictures")));
    BrowseFolderRows("Pictures");
    ASSERT_TRUE(W().SelectedFolderNode().parent().isValid());
    ClickRow(W().fFolderTree, W().SelectedFolderNode().parent());
    ASSERT_EQ(TreeName(), "Pictures");
    BrowseFolderRows("Pictures, second visit");
  });
  EXPECT_EQ(Exit, 0);
}

// The lost files sorted into category folders: a category clicked, a type folder double-clicked, the
// branch collapsed, the category clicked and the row double-clicked again.
TEST_F(ResultsWalk, CategoryFoldersOfTheLostFilesResults) {
  const TMadeImage carved = MakeCarvingImage(Images);
  if (!carved) GTEST_SKIP() << carved.Why;
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(carved.Path));
    ASSERT_TRUE(Scan(TScanType::scanLostFiles, [this] { Tick(W().CheckBoxScenarioRAW); }));
    ASSERT_TRUE(OpenDownTo(""));
    const QPersistentModelIndex top(W().SelectedFolderNode());
    const std::vector<std::string> categories = FolderRows();
    BrowseFolderRows("the categories");
    // One level down: each category's type folders.
    for (const std::string& category : categories) {
      ClickRow(W().fFolderTree, top);
      const int r = GridRow(QString::fromStdString(category));
      ASSERT_GE(r, 0);
      DoubleClickRow(W().NewFileListGrid, GridCell(r));
      ASSERT_EQ(TreeName(), category);
      if (!FolderRows().empty()) BrowseFolderRows(category);
    }
  });
  EXPECT_EQ(Exit, 0);
}

// Expert mode on, a file's row clicked, Rename from the Edit menu, the new name typed into the row's
// editor and confirmed with Return: the file is renamed, nothing is opened or asked, the page and the
// folder shown stay.
TEST_F(ResultsWalk, InPlaceRenameWithReturnOnlyRenames) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(fat.Path, TScanType::scanDeletedFiles));
    ASSERT_TRUE(OpenDownTo("Readme for the family.txt"));
    ASSERT_TRUE(MenuClick("MenuItemExpert", "MenuItemExpertMode"));
    ASSERT_TRUE(W().fExpertMode);
    TVolumeItem* folder = TreeItem();
    const int row = GridRow("Readme for the family.txt");
    ASSERT_GE(row, 0);
    ClickRow(W().NewFileListGrid, GridCell(row));
    TVolumeItem* file = W().TableItem(row);
    ASSERT_NE(file, nullptr);
    Fake.Asked.clear();
    const int opensBefore = LogCount("TForm1.ActionOpenItemExecute");
    ASSERT_TRUE(MenuClick("MenuItemEdit", "ActionRenameItem"));
    QLineEdit* editor = W().fItemEditor;
    ASSERT_NE(editor, nullptr) << "the rename opens an editor in the row";
    EXPECT_TRUE(editor->isVisible() && editor->hasFocus()) << "the row's editor takes the keys";
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, "Family readme.txt");
    QTest::keyClick(editor, Qt::Key_Return);
    Settle(100);
    EXPECT_EQ(file->getName(), "Family readme.txt");
    EXPECT_EQ(W().fItemEditor, nullptr) << "Return ends the edit";
    EXPECT_EQ(LogCount("TForm1.ActionOpenItemExecute"), opensBefore) << "Return also opened the item";
    EXPECT_TRUE(Fake.Asked.empty()) << "the rename asked: " << (Fake.Asked.empty() ? "" : Fake.Asked[0].Text);
    EXPECT_EQ(ContentPage(), W().TabSheetWizardRecover);
    EXPECT_EQ(TreeItem(), folder);
    EXPECT_GE(GridRow("Family readme.txt"), 0);
    ExpectTreeAndTableAgree("after the rename");
  });
  EXPECT_EQ(Exit, 0);
}
// The thumbnails: one picture clicked, then another right-clicked. Save as and View from the pop-up menu
// act on the right-clicked picture, as on a right-clicked table row: the save proposes its name and
// writes its bytes, the viewer shows its bytes, and no other picture is renamed.
TEST_F(ResultsWalk, TheRightClickedThumbnailIsWhatItsMenuActsOn) {
  if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) GTEST_SKIP() << "mkfs.fat or mcopy missing";
  const std::string image = Images / "walk-pictures.img";
  ASSERT_TRUE(walk::Run({"mkfs.fat", "-F", "32", "-n", "PICTURES", "-C", image, "36000"}));
  const std::map<std::string, std::string> pictures = {{"plasma.bmp", PictureBytes("BMP", 64, 48, 11)},
                                                       {"sunset.png", PictureBytes("PNG", 80, 60, 12)},
                                                       {"harbour.jpg", PictureBytes("JPEG", 72, 54, 13)}};
  for (const auto& [name, bytes] : pictures) ASSERT_TRUE(walk::Run({"mcopy", "-i", image, Images.WriteFile(name, bytes), "::/"}));
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(image, TScanType::scanDeletedFiles));
    ASSERT_TRUE(OpenDownTo("plasma.bmp"));
    TThumbBrowser* view = W().fThumbBrowser;
    ASSERT_NE(view, nullptr) << "the shipped settings show thumbnails";
    QTabBar* tabs = W().PageControlRecover->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(W().PageControlRecover->indexOf(W().TabSheetThumbnails)).center());
    ASSERT_TRUE(WaitFor([&] { return view->isVisible() && view->Count() == W().NewFileListGrid->model()->rowCount(); }));
    Settle(200);
    // The middle of the cell that shows the picture of that name.
    auto cellOf = [&](const char* name) {
      const int index = GridRow(name);
      QPoint sum;
      int n = 0;
      for (int y = 2; y < view->viewport()->height(); y += 4)
        for (int x = 2; x < view->viewport()->width(); x += 4)
          if (index >= 0 && view->IndexAt(x, y) == index) {
            sum += QPoint(x, y);
            ++n;
          }
      EXPECT_GT(n, 0) << name << " is not shown";
      return n > 0 ? sum / n : QPoint(-1, -1);
    };
    // As the window system gives it: the press, the menu asked for, the release.
    auto rightClick = [&](const char* name) {
      const QPoint at = cellOf(name);
      QTest::mousePress(view->viewport(), Qt::RightButton, {}, at);
      QContextMenuEvent menu(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
      QApplication::sendEvent(view->viewport(), &menu);
      QTest::mouseRelease(view->viewport(), Qt::RightButton, {}, at);
      return WaitFor([&] { return W().PopupMenuBrowse->isVisible(); });
    };
    auto menuEntry = [&](const char* entryName) {
      QMenu* menu = W().PopupMenuBrowse;
      QAction* entry = menu->findChild<QAction*>(entryName);
      ASSERT_TRUE(entry && entry->isVisible() && entry->isEnabled()) << entryName;
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
      Settle();
    };
    struct TCase {
      const char* Clicked;
      const char* RightClicked;
    };
    const std::vector<TCase> cases = {{"plasma.bmp", "harbour.jpg"}, {"harbour.jpg", "sunset.png"}, {"sunset.png", "plasma.bmp"}};
    int n = 0;
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Clicked) + ", then " + c.RightClicked + " right-clicked");
      QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cellOf(c.Clicked));
      Settle();
      ASSERT_TRUE(rightClick(c.RightClicked)) << "no menu";
      const std::string folder = Images / ("saved" + std::to_string(n++));
      std::filesystem::create_directories(folder);
      Fake.FileNames.push_back(folder + "/" + kProposedName);
      menuEntry("MenuItemSaveAs");
      ASSERT_TRUE(WaitFor([&] { return !FilesBelow(folder).empty(); })) << "nothing saved";
      const std::map<std::string, std::string> saved = FilesBelow(folder);
      EXPECT_EQ(saved, (std::map<std::string, std::string>{{c.RightClicked, Sha256Hex(pictures.at(c.RightClicked))}}))
          << "the save proposed another name or wrote another picture's bytes";

      QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cellOf(c.Clicked));
      Settle();
      ASSERT_TRUE(rightClick(c.RightClicked)) << "no menu";
      menuEntry("MenuItemView");
      ASSERT_TRUE(WaitFor([] { return ViewerForm && ViewerForm->isVisible() && ViewerForm->Stream(); }));
      TStream* shown = ViewerForm->Stream();
      std::string bytes(static_cast<size_t>(std::max<int64_t>(shown->Size(), 0)), '\0');
      shown->SetPosition(0);
      bytes.resize(static_cast<size_t>(std::max(shown->Read(bytes.data(), static_cast<int32_t>(bytes.size())), 0)));
      EXPECT_TRUE(bytes == pictures.at(c.RightClicked)) << "the viewer shows another picture";
      ViewerForm->close();
      EXPECT_TRUE(WaitFor([] { return !ViewerForm->isVisible(); }));
      Activate(&W());
    }
    QStringList names = GridNames();
    names.sort();
    EXPECT_EQ(names, (QStringList{"harbour.jpg", "plasma.bmp", "sunset.png"})) << "a picture was renamed";
  });
  EXPECT_EQ(Exit, 0);
}
// A 2,500 x 2,500 BMP and an 8,000 x 8,000 PNG photo, each in a folder of its own, looked at as
// thumbnails: the BMP's thumbnail and its enlarged view (the pointer over it) showed a magnified part of
// the picture, the PNG the placeholder. Both show the whole picture, in the cell and enlarged.
TEST_F(ResultsWalk, LargePicturesShowWholeAsThumbnailsAndEnlarged) {
  if (!HaveTool("mkfs.fat") || !HaveTool("mcopy") || !HaveTool("mmd")) GTEST_SKIP() << "mkfs.fat, mmd or mcopy missing";
  const std::string image = Images / "walk-large-pictures.img";
  ASSERT_TRUE(walk::Run({"mkfs.fat", "-F", "32", "-n", "PHOTOS", "-C", image, "40000"}));
  kvtest::TQuarterBmpStream bmp(2500, 2500, 8, false);
  ASSERT_TRUE(bmp.WriteTo(Images / "holiday.bmp"));
  const std::string png = Images.WriteFile("poster.png", kvtest::QuarterPng(8000, 8000, 8));
  for (const char* folder : {"holiday", "poster"}) ASSERT_TRUE(walk::Run({"mmd", "-i", image, std::string("::/") + folder}));
  ASSERT_TRUE(walk::Run({"mcopy", "-i", image, Images / "holiday.bmp", "::/holiday/"}));
  ASSERT_TRUE(walk::Run({"mcopy", "-i", image, png, "::/poster/"}));
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(image, TScanType::scanDeletedFiles));
    TThumbBrowser* view = W().fThumbBrowser;
    ASSERT_NE(view, nullptr) << "the shipped settings show thumbnails";
    ASSERT_TRUE(view->FAutoEnlarge) << "the shipped settings enlarge the thumbnail under the pointer";
    for (const char* folder : {"holiday", "poster"}) {
      SCOPED_TRACE(folder);
      // Away from the picture, then over it.
      const QImage shown = ThumbnailOfFolder(folder, view);
      ASSERT_FALSE(shown.isNull());
      const QRect inCell = kvtest::QuartersBounds(shown);
      ASSERT_FALSE(inCell.isEmpty()) << "no picture in the cell";
      EXPECT_EQ(kvtest::WholeQuartersShown(shown.copy(inCell)), "") << "in the cell";
      QTest::mouseMove(view->viewport(), inCell.center());
      ASSERT_TRUE(WaitFor([&] { return view->HotIndex() == 0; }));
      Settle(200);
      const QImage enlarged = view->viewport()->grab().toImage();
      const QRect bigger = kvtest::QuartersBounds(enlarged);
      EXPECT_GT(bigger.width(), inCell.width()) << "not enlarged";
      EXPECT_TRUE(view->EnlargedCellRect(0, 0).contains(bigger));
      EXPECT_EQ(kvtest::WholeQuartersShown(enlarged.copy(bigger)), "") << "enlarged";
      // Back to the root for the next folder.
      ShowTab(W().TabSheetTable);
      ClickRow(W().fFolderTree, W().SelectedFolderNode().parent());
    }
  });
  EXPECT_EQ(Exit, 0);
}

// The folders a deleted-files scan found, in the tree: each level in the order of their names (not the
// order the scan found them in), before and after a folder's table was shown.
TEST_F(ResultsWalk, TheFoldersStandInTheOrderOfTheirNames) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  // Folders made after the others, out of the order of their names: the volume lists them so.
  for (const char* folder : {"::/Zebra", "::/Apple", "::/Mango"}) ASSERT_TRUE(walk::Run({"mmd", "-i", fat.Path, folder}));
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(fat.Path, TScanType::scanDeletedFiles));
    QTreeView* tree = W().fFolderTree;
    auto names = [&](const QModelIndex& parent) {
      std::vector<std::string> out;
      for (int r = 0; r < tree->model()->rowCount(parent); ++r) {
        const std::string text = tree->model()->index(r, 0, parent).data().toString().toStdString();
        out.push_back(text.substr(0, text.rfind(" (")));
      }
      return out;
    };
    auto byName = [](std::vector<std::string> v) {
      std::sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) { return CompareNamesAsciiNoCase(a, b) < 0; });
      return v;
    };
    const QModelIndex volume = RowWithText(tree, "FAMILY");
    ASSERT_TRUE(volume.isValid());
    if (!tree->isExpanded(volume)) ClickExpander(tree, volume);
    const QModelIndex documents = RowWithText(tree, "Documents");
    ASSERT_TRUE(documents.isValid());
    const QModelIndex top = documents.parent();
    ClickExpander(tree, documents);
    const std::vector<std::string> first = names(top);
    ASSERT_GE(first.size(), 4u) << "the image's folders are not listed";
    EXPECT_EQ(first, byName(first));
    EXPECT_EQ(names(documents), byName(names(documents)));
    ClickRow(tree, RowWithText(tree, "Projects"));
    EXPECT_EQ(names(top), first) << "showing a folder's table moved the tree's rows";
  });
  EXPECT_EQ(Exit, 0);
}

// The results table in English and German: every column shows its whole title ("Dateisystem" was cut),
// the columns fill the table's width without a gap, and a wider window widens the name column.
class ResultColumnsWalk : public ResultsWalk, public ::testing::WithParamInterface<const char*> {};

TEST_P(ResultColumnsWalk, TitlesShowWholeAndTheNameTakesTheRoom) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram(
      [&] {
        ASSERT_TRUE(ScanImage(fat.Path, TScanType::scanDeletedFiles));
        ASSERT_TRUE(ShowFolderListing("Readme for the family.txt"));
        QHeaderView* header = W().NewFileListGrid->horizontalHeader();
        auto* titled = dynamic_cast<TResultGridHeader*>(header);
        ASSERT_NE(titled, nullptr);
        auto columns = [&] {
          int total = 0;
          for (int c = 0; c < header->count(); ++c)
            if (!header->isSectionHidden(c)) total += header->sectionSize(c);
          return total;
        };
        // A window wide enough for every column; then wider still.
        W().resize(std::max(W().width(), 1500), W().height());
        for (const int wider : {0, 300}) {
          SCOPED_TRACE(wider);
          const int nameBefore = header->sectionSize(1);
          W().resize(W().width() + wider, W().height());
          Settle(100);
          for (int c = 1; c < header->count(); ++c) {
            if (header->isSectionHidden(c)) continue;
            const QString title = titled->Titles[static_cast<size_t>(c)];
            EXPECT_GE(header->sectionSize(c), header->fontMetrics().horizontalAdvance(title) + 7)
                << title.toStdString() << " is cut";
          }
          EXPECT_EQ(columns(), W().NewFileListGrid->viewport()->width()) << "the columns do not fill the table";
          if (wider > 0) EXPECT_GT(header->sectionSize(1), nameBefore) << "the name column did not take the room";
        }
      },
      GetParam());
  EXPECT_EQ(Exit, 0);
}
INSTANTIATE_TEST_SUITE_P(Languages, ResultColumnsWalk, ::testing::Values("en", "de"));

// Plain 32-bit BMP photos whose fourth byte (padding in such a file) is 0, 128 and 255, each in a folder of
// its own, looked at as thumbnails: each shows the whole picture in its colours. The one with 255 showed
// a blank cell, the one with 128 a faded picture.
TEST_F(ResultsWalk, ThirtyTwoBitBmpsShowTheirColoursWhateverTheirFourthByte) {
  if (!HaveTool("mkfs.fat") || !HaveTool("mcopy") || !HaveTool("mmd")) GTEST_SKIP() << "mkfs.fat, mmd or mcopy missing";
  const std::string image = Images / "walk-bmp32.img";
  ASSERT_TRUE(walk::Run({"mkfs.fat", "-F", "32", "-n", "PHOTOS", "-C", image, "40000"}));
  const std::pair<const char*, uint8_t> pictures[] = {{"pad0", 0}, {"pad128", 128}, {"pad255", 255}};
  for (const auto& [folder, fourth] : pictures) {
    kvtest::TQuarterBmpStream bmp(240, 160, 32, false, fourth);
    const std::string file = Images / (std::string(folder) + ".bmp");
    ASSERT_TRUE(bmp.WriteTo(file));
    ASSERT_TRUE(walk::Run({"mmd", "-i", image, std::string("::/") + folder}));
    ASSERT_TRUE(walk::Run({"mcopy", "-i", image, file, std::string("::/") + folder + "/"}));
  }
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(image, TScanType::scanDeletedFiles));
    TThumbBrowser* view = W().fThumbBrowser;
    ASSERT_NE(view, nullptr) << "the shipped settings show thumbnails";
    for (const auto& [folder, fourth] : pictures) {
      SCOPED_TRACE(std::string(folder) + ", fourth byte " + std::to_string(fourth));
      const QImage shown = ThumbnailOfFolder(folder, view);
      ASSERT_FALSE(shown.isNull());
      const QRect inCell = kvtest::QuartersBounds(shown, 2);
      ASSERT_FALSE(inCell.isEmpty()) << "the cell shows no picture";
      EXPECT_EQ(kvtest::WholeQuartersShown(shown.copy(inCell), 2), "");
      ShowTab(W().TabSheetTable);
      ClickRow(W().fFolderTree, W().SelectedFolderNode().parent());
    }
  });
  EXPECT_EQ(Exit, 0);
}

// Two pictures chosen, in the table and as thumbnails, the second right-clicked: both stay chosen, and
// Save as from the pop-up menu proposes the folder they are shown in, never one of them, and saves both
// into it, each under its own name.
TEST_F(ResultsWalk, ARightClickOnAChosenRowKeepsTheChoiceAndSaveAsSavesAll) {
  if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) GTEST_SKIP() << "mkfs.fat or mcopy missing";
  const std::string image = Images / "walk-pictures.img";
  ASSERT_TRUE(walk::Run({"mkfs.fat", "-F", "32", "-n", "PICTURES", "-C", image, "36000"}));
  const std::map<std::string, std::string> pictures = {{"plasma.bmp", PictureBytes("BMP", 64, 48, 11)},
                                                       {"sunset.png", PictureBytes("PNG", 80, 60, 12)},
                                                       {"harbour.jpg", PictureBytes("JPEG", 72, 54, 13)}};
  for (const auto& [name, bytes] : pictures) ASSERT_TRUE(walk::Run({"mcopy", "-i", image, Images.WriteFile(name, bytes), "::/"}));
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(image, TScanType::scanDeletedFiles));
    ASSERT_TRUE(OpenDownTo("plasma.bmp"));
    TVolumeItem* shownFolder = TreeItem();
    ASSERT_NE(shownFolder, nullptr);
    TThumbBrowser* thumbs = W().fThumbBrowser;
    ASSERT_NE(thumbs, nullptr) << "the shipped settings show thumbnails";
    QTabBar* tabs = W().PageControlRecover->tabBar();
    auto showPage = [&](QWidget* page) {
      QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(W().PageControlRecover->indexOf(page)).center());
      Settle(200);
    };
    // Where a picture of that name is shown: its table row, or the middle of its thumbnail's cell.
    auto where = [&](QWidget* view, const char* name) {
      const int index = GridRow(name);
      if (view == W().NewFileListGrid->viewport()) return W().NewFileListGrid->visualRect(GridCell(index)).center();
      QPoint sum;
      int n = 0;
      for (int y = 2; y < view->height(); y += 4)
        for (int x = 2; x < view->width(); x += 4)
          if (index >= 0 && thumbs->IndexAt(x, y) == index) {
            sum += QPoint(x, y);
            ++n;
          }
      return n > 0 ? sum / n : QPoint(-1, -1);
    };
    struct TCase {
      const char* What;
      QWidget* Page;
      QWidget* View;
      std::function<int()> Chosen;
    };
    const std::vector<TCase> cases = {
        {"table", W().TabSheetTable, W().NewFileListGrid->viewport(), [&] { return static_cast<int>(W().NewFileListGrid->selectedCount()); }},
        {"thumbnails", W().TabSheetThumbnails, thumbs->viewport(), [&] { return static_cast<int>(thumbs->selectedCount()); }},
    };
    int n = 0;
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.What);
      showPage(c.Page);
      ASSERT_TRUE(WaitFor([&] { return c.View->isVisible(); }));
      QTest::mouseClick(c.View, Qt::LeftButton, {}, where(c.View, "plasma.bmp"));
      QTest::mouseClick(c.View, Qt::LeftButton, Qt::ControlModifier, where(c.View, "harbour.jpg"));
      Settle();
      ASSERT_EQ(c.Chosen(), 2);
      // As the window system gives it: the press, the menu asked for, the release.
      const QPoint at = where(c.View, "harbour.jpg");
      QTest::mousePress(c.View, Qt::RightButton, {}, at);
      QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, c.View->mapToGlobal(at));
      QApplication::sendEvent(c.View, &menuEvent);
      QTest::mouseRelease(c.View, Qt::RightButton, {}, at);
      ASSERT_TRUE(WaitFor([&] { return W().PopupMenuBrowse->isVisible(); })) << "no menu";
      EXPECT_EQ(c.Chosen(), 2) << "the right click dropped the other chosen picture";
      const std::string folder = Images / ("saved" + std::to_string(n++));
      std::filesystem::create_directories(folder);
      Fake.FileNames.push_back(folder + "/" + kProposedName);
      QMenu* menu = W().PopupMenuBrowse;
      QAction* saveAs = menu->findChild<QAction*>("MenuItemSaveAs");
      ASSERT_TRUE(saveAs && saveAs->isVisible() && saveAs->isEnabled());
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(saveAs).center());
      ASSERT_TRUE(WaitFor([&] { return FilesBelow(folder).size() >= 2 && !QApplication::activeModalWidget(); }))
          << "not both saved";
      ASSERT_FALSE(Fake.SaveProposed.empty());
      const std::string proposed = std::filesystem::path(Fake.SaveProposed.back()).filename().string();
      EXPECT_EQ(proposed, shownFolder->getName()) << "the save proposed another name than the folder shown";
      const std::map<std::string, std::string> expected = {
          {proposed + "/plasma.bmp", Sha256Hex(pictures.at("plasma.bmp"))},
          {proposed + "/harbour.jpg", Sha256Hex(pictures.at("harbour.jpg"))}};
      EXPECT_EQ(FilesBelow(folder), expected);
    }
  });
  EXPECT_EQ(Exit, 0);
}

// An exFAT stick, without a label and with one, scanned for deleted files: the folder tree shows its root
// as the live folder it is, named as the volume names it and with the picture of a live folder, never as
// "exFAT Lost" with the lost folder's picture.
class LiveRootWalk : public ResultsWalk, public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(LiveRootWalk, TheRootOfAnExfatStickLooksLive) {
  const auto [label, locale] = GetParam();
  if (!HaveTool("mkfs.exfat")) GTEST_SKIP() << "mkfs.exfat missing";
  const std::string image = Images / "walk-stick.img";
  { std::ofstream(image, std::ios::binary); }
  ASSERT_EQ(truncate(image.c_str(), 8 << 20), 0);
  std::vector<std::string> mkfs = {"mkfs.exfat"};
  if (*label) mkfs.insert(mkfs.end(), {"-L", label});
  mkfs.push_back(image);
  ASSERT_TRUE(walk::Run(mkfs));
  const std::string ops = Images.WriteFile("ops.json", R"([{"op":"file","path":"/note.txt","size":1500,"seed":5},
    {"op":"file","path":"/gone.txt","size":3000,"seed":6},{"op":"delete","path":"/gone.txt"}])");
  ASSERT_TRUE(walk::Run({Python3(), KvSourceDir() + "/tests/fs/exfat/exfatwriter.py", image, ops}));
  RunProgram(
      [&] {
        ASSERT_TRUE(ScanImage(image, TScanType::scanDeletedFiles));
        QAbstractItemModel* tree = W().fFolderTree->model();
        ASSERT_EQ(tree->rowCount(), 1);
        const QModelIndex top = tree->index(0, 0);
        ASSERT_EQ(tree->rowCount(top), 1) << "one volume below the results' root";
        const QModelIndex root = tree->index(0, 0, top);
        const std::string name = *label ? std::string(label) : Tr("core_Root");
        EXPECT_EQ(root.data().toString().toStdString().rfind(name + " (", 0), 0u) << root.data().toString().toStdString();
        const QImage shown = root.data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage();
        EXPECT_TRUE(shown == W().RecoveryItemIcon(1).pixmap(16).toImage()) << "the root has not the picture of a live folder";
        EXPECT_FALSE(shown == W().RecoveryItemIcon(18).pixmap(16).toImage()) << "the root has the lost folder's picture";
        ClickRow(W().fFolderTree, root);
        EXPECT_GE(GridRow("gone.txt"), 0) << "the deleted file is not listed in the root";
      },
      locale);
  EXPECT_EQ(Exit, 0);
}
INSTANTIATE_TEST_SUITE_P(Sticks, LiveRootWalk,
                         ::testing::Values(std::pair{"", "en"}, std::pair{"", "de"}, std::pair{"STICK", "en"}));

// On the results page a greyed command of the File menu says why when the pointer rests on it: Load image
// (loaded where the disk is chosen) and Save and show in folder (one row at a time); with one row chosen
// the latter works and says what it does. In either language.
class GreyedWhyWalk : public ResultsWalk, public ::testing::WithParamInterface<const char*> {};

TEST_P(GreyedWhyWalk, AGreyedCommandOfTheFileMenuSaysWhy) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  struct TShown {
    bool Enabled = false;
    std::string Tip;
  };
  // The File menu opened from the menu bar, the pointer resting on the command: whether it can be
  // chosen and the tip shown.
  auto rest = [this](const char* command) {
    TShown shown;
    QMenu* file = W().findChild<QMenu*>("MenuItemFile");
    QAction* action = NamedAction(command);
    if (!file || !action) {
      ADD_FAILURE() << "no File menu or no " << command;
      return shown;
    }
    Activate(&W());
    QTest::mouseClick(W().menuBar(), Qt::LeftButton, {}, W().menuBar()->actionGeometry(file->menuAction()).center());
    if (!WaitFor([&] { return file->isVisible(); })) {
      ADD_FAILURE() << "the File menu does not open";
      return shown;
    }
    const QPoint at = file->actionGeometry(action).center();
    QTest::mouseMove(file, at);
    QHelpEvent rests(QEvent::ToolTip, at, file->mapToGlobal(at));
    QApplication::sendEvent(file, &rests);
    WaitFor([] { return QToolTip::isVisible(); }, 3000);
    shown.Enabled = action->isEnabled();
    shown.Tip = QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
    QToolTip::hideText();
    file->close();
    Settle();
    return shown;
  };
  RunProgram(
      [&] {
        ASSERT_TRUE(ScanImage(fat.Path, TScanType::scanDeletedFiles));
        ASSERT_TRUE(ShowFolderListing("Readme for the family.txt"));
        const TShown load = rest("ActionLoadImageFile");
        EXPECT_FALSE(load.Enabled);
        EXPECT_EQ(load.Tip, Tr("hint_loadimagefile_notnow"));

        ASSERT_TRUE(HighlightRows({"Readme for the family.txt", "Shopping list backup.txt"}));
        const TShown two = rest("ActionSaveOpenFP");
        EXPECT_FALSE(two.Enabled);
        EXPECT_EQ(two.Tip, Tr("hint_saveopen_one"));

        ASSERT_TRUE(HighlightRows({"Readme for the family.txt"}));
        const TShown one = rest("ActionSaveOpenFP");
        EXPECT_TRUE(one.Enabled);
        EXPECT_EQ(one.Tip, Tr("hint_saveopen"));
      },
      GetParam());
  EXPECT_EQ(Exit, 0);
}
INSTANTIATE_TEST_SUITE_P(Languages, GreyedWhyWalk, ::testing::Values("en", "de"));

// An NTFS volume without a label: the result tree names its volume by something, never by nothing
// before its count, after the browse and after the deleted-files scan.
TEST_F(ResultsWalk, VolumeWithoutALabelIsListedByAName) {
  const TMadeImage image = MakeNtfsImage(Images, "walk-nolabel.img", "");
  if (!image) GTEST_SKIP() << image.Why;
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(image.Path));
    for (TScanType scan : {TScanType::scanBrowse, TScanType::scanDeletedFiles}) {
      SCOPED_TRACE(ScanTypeName(scan));
      // The browse goes from the scenario page straight to the results; a scan passes the check page.
      ASSERT_TRUE(Continue());
      ASSERT_TRUE(Choose(W().ChooserScenario, static_cast<int32_t>(scan)));
      for (int step = 0; step < 2 && ContentPage() != W().TabSheetWizardRecover; ++step) ASSERT_TRUE(Continue());
      ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
      QAbstractItemModel* tree = W().fFolderTree->model();
      ASSERT_GT(tree->rowCount(), 0);
      std::function<void(const QModelIndex&, int)> check = [&](const QModelIndex& parent, int depth) {
        for (int r = 0; r < tree->rowCount(parent); ++r) {
          const QModelIndex row = tree->index(r, 0, parent);
          const QString text = row.data().toString();
          EXPECT_FALSE(text.isEmpty() || text.startsWith(" (") || text.startsWith("(")) << "a row without a name: \"" << text.toStdString() << "\"";
          if (depth < 1) check(row, depth + 1);
        }
      };
      check(QModelIndex(), 0);
      for (int step = 0; step < 3 && ContentPage() != W().TabSheetWizardSelectVolume; ++step) ASSERT_TRUE(Back());
      ASSERT_EQ(ContentPage(), W().TabSheetWizardSelectVolume);
    }
  });
  EXPECT_EQ(Exit, 0);
}

}  // namespace results_test
