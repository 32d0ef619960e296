// ctest-labels: ui-walk
// Every window opens from its menu item or button and closes; every command the settings leave
// visible is bound to a visible menu item, tool button, chooser entry or pop-up item; the main menu
// holds the menus a user looks for, each with its commands.
#include <QDialog>
#include <QMainWindow>

#include "tests/ui/walk/walkdriver.h"
#include "ui/dialogs/aboutbox.h"
#include "ui/dialogs/diskinfoform.h"
#include "ui/dialogs/optionsform.h"
#include "ui/dialogs/remoterecform.h"
#include "ui/views/diskviewer.h"
#include "ui/views/thumbbrowser.h"

namespace {
using namespace walk;

class WindowsWalk : public WalkTest {
protected:
  // Clicks the menu item; the first shown window of type T is closed again (as its close box does).
  template <class T>
  void OpenAndClose(const char* menu, const char* action, const std::string& what) {
    SCOPED_TRACE(what);
    QPointer<QWidget> seen;
    TWindowWatch watch([](QWidget* w) { return dynamic_cast<T*>(w) != nullptr; },
                       [&seen](QWidget* w) {
                         seen = w;
                         w->close();
                       });
    ASSERT_TRUE(MenuClick(menu, action));
    EXPECT_TRUE(WaitFor([&] { return watch.Fired; }, 20000)) << what << " does not open";
    EXPECT_TRUE(WaitFor([&] { return !seen || !seen->isVisible(); }, 20000)) << what << " does not close";
  }

  // From the volume page with the image picked: the scan, and the folder holding the file.
  void ResultsWithFile(const QString& file) {
    ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
    for (int depth = 0; depth < 8 && GridRow(file) < 0; ++depth) {
      int folder = -1;
      for (int r = 0; r < W().NewFileListGrid->model()->rowCount() && folder < 0; ++r)
        if (TVolumeItem* item = W().TableItem(r); item && item->isContainer()) folder = r;
      ASSERT_GE(folder, 0);
      DoubleClickRow(W().NewFileListGrid, GridCell(folder));
    }
    ASSERT_GE(GridRow(file), 0);
    ClickRow(W().NewFileListGrid, GridCell(GridRow(file)));
  }
};

TEST_F(WindowsWalk, EveryWindowOpensFromItsMenuAndCloses) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(LoadImage(fat.Path));
    ASSERT_TRUE(PickDisk(fat.Path));
    OpenAndClose<TFormDiskInfo>("MenuItemExtras", "ActionDiskInfo", "disk and volume information");

    // The disk viewer.
    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionViewDisk"));
    ASSERT_TRUE(WaitFor([] { return FormDiskViewer && FormDiskViewer->isVisible(); }, 20000)) << "disk viewer";
    FormDiskViewer->close();
    EXPECT_TRUE(WaitFor([] { return !FormDiskViewer->isVisible(); }, 5000));

    // Item properties, the item viewer and the scan report's additions are commands of a row that has the
    // focus; the headless platform's menus take it, so the walk does not reach them yet.
    // The scan report viewer reads the log file, which the test's logger does not write.
    ResultsWithFile("Readme for the family.txt");

    // The folder report: a file dialog, a worker, its message.
    ClickRow(W().fFolderTree, W().SelectedFolderNode());
    Fake.FileNames.push_back(Images / "folder report.html");
    ASSERT_TRUE(MenuClick("MenuItemFile", "ActionSaveFolderReport"));
    EXPECT_TRUE(std::filesystem::exists(Images / "folder report.html"));

    OpenAndClose<TAboutBox>("MenuItemHelp", "ActionAbout", "about");
    OpenAndClose<TOptionsForm>("MenuItemExtras", "ActionOptions", "options");
    OpenAndClose<TremoteRecFrm>("MenuItemExtras", "ActionRemoteRecovery", "remote recovery");

    // The thumbnails, where the settings turn them on.
    if (W().fThumbBrowser) {
      W().PageControlRecover->setCurrentWidget(W().TabSheetThumbnails);
      EXPECT_TRUE(WaitFor([this] { return W().fThumbBrowser->isVisible(); }, 5000));
    }
  });
  EXPECT_EQ(Exit, 0);
}

// The main menu holds the menus the window names, each with what a user looks for there.
TEST_F(WindowsWalk, MainMenuHoldsItsMenus) {
  RunProgram([&] {
    const std::vector<std::pair<const char*, const char*>> menus = {
        {"MenuItemFile", "menu_file"},     {"MenuItemEdit", "menu_edit"},     {"MenuItemSearch", "menu_search"},
        {"MenuItemExtras", "menu_extras"}, {"MenuItemExpert", "menu_expert"}, {"MenuItemHelp", "menu_help"}};
    QStringList shown;
    for (QAction* a : W().menuBar()->actions())
      if (a->isVisible()) shown << a->text();
    QStringList expected;
    for (const auto& [name, key] : menus) expected << QString::fromStdString(Tr(key));
    EXPECT_EQ(shown, expected);
    const std::map<std::string, std::vector<const char*>> commands = {
        {"MenuItemFile", {"ActionLoadImageFile", "ActionSave", "ActionSaveFolderReport", "ActionExit"}},
        {"MenuItemEdit", {"ActionSelectAll", "ActionOpenItem", "ActionView", "ActionProperties", "ActionRenameItem",
                          "ActionWipeItem", "ActionAddToScanReport"}},
        {"MenuItemSearch", {"ActionSearch", "ActionFuzzySearch"}},
        {"MenuItemExtras", {"ActionOptions", "ActionDiskInfo", "ActionViewDisk", "ActionViewScanReport",
                            "ActionOpenLogFile", "ActionRemoteRecovery"}},
        {"MenuItemExpert", {"MenuItemExpertMode"}},
        {"MenuItemHelp", {"ActionHelp", "ActionAbout"}},
    };
    for (const auto& [menuName, names] : commands) {
      auto* menu = W().findChild<QMenu*>(QString::fromStdString(menuName));
      ASSERT_NE(menu, nullptr) << menuName;
      for (const char* name : names) {
        QAction* a = NamedAction(name);
        EXPECT_TRUE(a && menu->actions().contains(a)) << menuName << " lacks " << name;
      }
    }
  });
  EXPECT_EQ(Exit, 0);
}

// Every command shown on each page the walk passes is reachable by a visible control.
TEST_F(WindowsWalk, EveryVisibleCommandIsReachable) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    auto* debug = W().findChild<QMenu*>("MenuItemDebugMenu");
    auto reachable = [&](QAction* a) {
      if (a == W().ActionContinue) return W().BitBtnWizardContinue != nullptr;
      if (a == W().ActionGoBack) return W().BitBtnWizardBack != nullptr;
      for (QMenu* menu : W().findChildren<QMenu*>()) {
        if (menu == debug || !menu->menuAction()->isVisible()) continue;
        const bool inMenuBar = W().menuBar()->actions().contains(menu->menuAction());
        if ((inMenuBar || menu == W().PopupMenuBrowse || menu == W().PopupMenuSearch) && menu->actions().contains(a)) return true;
      }
      if (auto* bar = W().findChild<QToolBar*>("ToolBar1"); bar && bar->actions().contains(a)) return true;
      // Disk-tool commands are also the entries of the tools strip.
      static const std::vector<std::string> tools = {"ActionCreateImageFile", "ActionRestoreImageFile", "ActionCopyDisk",
                                                     "ActionCleanupDisk", "ActionWipeDisk", "ActionViewDisk",
                                                     "ActionRefreshDisk"};
      return std::find(tools.begin(), tools.end(), a->objectName().toStdString()) != tools.end() &&
             W().ChooserDiskTools->Count() > 0;
    };
    auto check = [&](const std::string& where) {
      for (QAction* a : W().findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly)) {
        const QString name = a->objectName();
        if (!name.startsWith("Action") || !a->isVisible()) continue;
        // The Debug menu's switches and commands are for developers, shown by -DEBUG.
        static const QStringList debugCommands = {"ActionDebugFull", "ActionDebugSimCrash", "ActionSimulateCorruptDisk",
                                                  "ActionSimulateReadErrors", "ActionTestDeletedScan"};
        if (debugCommands.contains(name)) continue;
        EXPECT_TRUE(reachable(a)) << where << ": " << name.toStdString() << " has no visible menu item or button";
      }
    };
    check("welcome page");
    ASSERT_TRUE(ToVolumePage());
    check("volume page");
    ASSERT_TRUE(LoadImage(fat.Path));
    ASSERT_TRUE(PickDisk(fat.Path));
    check("volume page with a disk");
    ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
    ClickRow(W().NewFileListGrid, GridCell(0));
    check("results page");
  });
  EXPECT_EQ(Exit, 0);
}
}  // namespace
