// ctest-labels: ui-walk
// Where a save goes: the path typed into the save dialog, on the deleted-files results. One file saved
// takes the name typed, and keeps it in later saves; a folder saved alone and several rows go into the
// folder typed, each under its own name. No folder is renamed and nothing lands beside the folder typed. Save and show in folder shows the folder chosen; it and Open tell
// when nothing on the system opens the folder or the file, whose copy lies in a private folder.
#include <sys/stat.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <cstdlib>

#include "tests/ui/walk/walkdriver.h"

namespace savedest_test {
using namespace walk;

class SaveDestinationWalk : public WalkTest {};

TEST_F(SaveDestinationWalk, TheTypedPathIsWhereTheFilesGo) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  struct TCase {
    const char* What;
    const char* Folder;         // the folder opened before the rows are picked ("" for the results' root)
    std::vector<QString> Rows;  // the rows highlighted; empty for all rows
    const char* Typed;          // typed into the dialog, below the case's own folder
    const char* Expect;         // a file of the image that must be saved below Typed, at its path from there
  };
  const std::vector<TCase> cases = {
      // The one row saved (the volume's) is a folder: it goes into the folder typed under its own name.
      {"the volume's row alone", "", {}, "out", "Documents/Annual report 2023.txt"},
      // Two rows of a folder: they go into the folder typed, which is made.
      {"two rows", "Documents", {"Letters", "Annual report 2023.txt"}, "several/out", "Letters/Birthday invitation.txt"},
  };
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(fat.Path, TScanType::scanDeletedFiles));
    const QPersistentModelIndex root(W().SelectedFolderNode());
    ASSERT_TRUE(root.isValid());
    int n = 0;
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.What);
      const std::string base = Images / ("dest" + std::to_string(n++));
      std::filesystem::create_directories(base);
      ClickRow(W().fFolderTree, root);
      if (*c.Folder) ASSERT_TRUE(OpenFolderListing(c.Folder)) << GridNames().join(", ").toStdString();
      if (*c.Folder) DoubleClickRow(W().NewFileListGrid, GridCell(GridRow(c.Folder)));
      std::map<TVolumeItem*, std::string> namesBefore;
      std::function<void(const QModelIndex&)> remember = [&](const QModelIndex& parent) {
        for (int r = 0; r < W().fFolderTree->model()->rowCount(parent); ++r) {
          const QModelIndex i = W().fFolderTree->model()->index(r, 0, parent);
          if (TVolumeItem* item = W().GetNodeItem(i)) namesBefore[item] = item->getName();
          remember(i);
        }
      };
      remember(QModelIndex());
      if (c.Rows.empty()) {
        ASSERT_EQ(W().NewFileListGrid->model()->rowCount(), 1) << "the results' root lists the volume";
        ClickRow(W().NewFileListGrid, GridCell(0));
      } else {
        ASSERT_TRUE(HighlightRows(c.Rows));
      }
      TVolumeItem* highlighted = c.Rows.empty() ? W().TableItem(0) : nullptr;
      // A folder saved alone lies below the folder typed under its own name.
      const std::string own = highlighted && highlighted->isContainer() ? highlighted->getName() + "/" : "";
      const QString shownBefore = highlighted ? QString::fromStdString(highlighted->getName()) : QString();
      Fake.FileNames.push_back(base + "/" + c.Typed);
      ASSERT_TRUE(ToolClick("ActionSave"));
      ASSERT_TRUE(WaitFor([&] { return !QApplication::activeModalWidget(); }));

      const auto saved = FilesBelow(base + "/" + c.Typed);
      const auto everywhere = FilesBelow(base);
      EXPECT_EQ(saved.size(), everywhere.size()) << "files were saved beside the folder typed";
      const std::string valid = own + c.Expect;
      ASSERT_TRUE(saved.count(valid)) << valid << " not saved at its path below the folder typed";
      EXPECT_EQ(saved.at(valid), fat.Files.at((*c.Folder ? std::string(c.Folder) + "/" : std::string()) + c.Expect));
      // No folder takes the name typed.
      for (const auto& [item, name] : namesBefore) EXPECT_EQ(item->getName(), name) << "renamed by the save";
      // The folder saved alone is listed under its own name still.
      if (highlighted) {
        EXPECT_TRUE(GridNames().contains(shownBefore)) << GridNames().join(", ").toStdString();
        EXPECT_FALSE(GridNames().contains(QString(c.Typed))) << GridNames().join(", ").toStdString();
      }
    }
  });
  EXPECT_EQ(Exit, 0);
}

// The window library's own save dialog, saving several rows or a folder alone: the path of a folder that is
// there already is typed (also the folder the dialog shows) and Return pressed. Save stays Save and is
// not greyed; the dialog takes the folder instead of opening it, and the items go into it.
TEST_F(SaveDestinationWalk, TheSaveDialogTakesAFolderThatIsThere) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  struct TCase {
    const char* What;
    std::vector<QString> Rows;  // highlighted in the folder Documents
    bool Shown;                 // the dialog shows the folder typed
    std::vector<std::string> Expect;  // files of Documents saved, at their path below the folder typed
  };
  const std::vector<TCase> cases = {
      {"two rows", {"Letters", "Annual report 2023.txt"}, false,
       {"Letters/Birthday invitation.txt", "Annual report 2023.txt"}},
      {"two rows, into the folder shown", {"Letters", "Annual report 2023.txt"}, true,
       {"Letters/Birthday invitation.txt", "Annual report 2023.txt"}},
      {"a folder alone", {"Letters"}, false, {"Letters/Birthday invitation.txt"}},
  };
  TRealSaveDialog dialogs(Fake, [] { return true; });
  struct TRestore {
    TFakeDialogs* Fake;
    ~TRestore() { SetDialogService(Fake); }
  } restore{&Fake};
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(fat.Path, TScanType::scanDeletedFiles));
    ASSERT_TRUE(ShowFolderListing("Documents"));
    DoubleClickRow(W().NewFileListGrid, GridCell(GridRow("Documents")));
    int n = 0;
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.What);
      const std::string there = Images / ("there" + std::to_string(n++));
      std::filesystem::create_directories(there);
      std::ofstream(there + "/mine.txt") << "the person's own file\n";
      ASSERT_TRUE(HighlightRows(c.Rows));
      bool enabled = false, closed = false;
      QString label, labelBefore;
      SetDialogService(&dialogs);
      TWindowWatch destination([](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr; }, [&](QWidget* w) {
        auto* dialog = static_cast<QFileDialog*>(w);
        auto* box = dialog->findChild<QDialogButtonBox*>("buttonBox");
        QPushButton* save = box ? box->button(QDialogButtonBox::Save) : nullptr;
        QLineEdit* edit = FileNameField(dialog);
        if (!save || !edit) {
          ADD_FAILURE() << "the dialog has no Save button or name field";
          dialog->reject();
          return;
        }
        labelBefore = save->text();
        if (c.Shown) {
          dialog->setDirectory(QString::fromStdString(there));
          Settle(100);
        }
        edit->setText(QString::fromStdString(there));
        Settle(100);
        enabled = save->isEnabled();
        label = save->text();
        QTest::keyClick(dialog->windowHandle(), Qt::Key_Return);
        closed = WaitFor([dialog] { return !dialog->isVisible(); });
        if (!closed) dialog->reject();
      });
      ASSERT_TRUE(ToolClick("ActionSave"));
      ASSERT_TRUE(WaitFor([&] { return destination.Fired && !QApplication::activeModalWidget(); }));
      SetDialogService(&Fake);
      EXPECT_TRUE(enabled) << "Save is greyed for a folder that is there";
      EXPECT_EQ(label, labelBefore) << "Save turned into another button";
      EXPECT_TRUE(closed) << "Return did not take the folder";
      const auto saved = FilesBelow(there);
      for (const std::string& file : c.Expect) {
        ASSERT_TRUE(saved.count(file)) << file << " is not saved into the folder typed";
        EXPECT_EQ(saved.at(file), fat.Files.at("Documents/" + file));
      }
      EXPECT_EQ(ReadWholeFile(there + "/mine.txt"), "the person's own file\n");
      for (const auto& [rel, sha] : saved)
        EXPECT_TRUE(rel == "mine.txt" || rel.rfind("Letters/", 0) == 0 || rel == "Annual report 2023.txt")
            << rel << " is not where the folder typed puts it";
    }
  });
  EXPECT_EQ(Exit, 0);
}

// A name typed for the one file saved is the name it is written under, blanks and brackets as typed,
// and the name the results list it under.
TEST_F(SaveDestinationWalk, TheNameTypedIsTheNameWritten) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(fat.Path, TScanType::scanDeletedFiles));
    const QPersistentModelIndex root(W().SelectedFolderNode());
    ASSERT_TRUE(root.isValid());
    ClickRow(W().fFolderTree, root);
    ASSERT_TRUE(OpenFolderListing("Documents")) << GridNames().join(", ").toStdString();
    DoubleClickRow(W().NewFileListGrid, GridCell(GridRow("Documents")));
    ASSERT_TRUE(HighlightRows({"Annual report 2023.txt"}));
    const std::string base = Images / "typed";
    std::filesystem::create_directories(base);
    const std::string typed = "mein foto (1).txt";
    Fake.FileNames.push_back(base + "/" + typed);
    ASSERT_TRUE(ToolClick("ActionSave"));
    ASSERT_TRUE(WaitFor([&] { return !QApplication::activeModalWidget(); }));
    const auto saved = FilesBelow(base);
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_TRUE(saved.count(typed)) << saved.begin()->first;
    EXPECT_EQ(saved.at(typed), fat.Files.at("Documents/Annual report 2023.txt"));
    EXPECT_TRUE(GridNames().contains(QString::fromStdString(typed))) << GridNames().join(", ").toStdString();

    // A name longer than a folder entry holds is cut, keeping its extension, and the user is told.
    ASSERT_TRUE(HighlightRows({QString::fromStdString(typed)}));
    const std::string longer = base + "/long";
    std::filesystem::create_directories(longer);
    const std::string tooLong = std::string(300, 'x') + ".txt";
    const std::string kept = std::string(251, 'x') + ".txt";
    Fake.Asked.clear();
    Fake.FileNames.push_back(longer + "/" + tooLong);
    ASSERT_TRUE(ToolClick("ActionSave"));
    ASSERT_TRUE(WaitFor([&] { return !QApplication::activeModalWidget(); }));
    bool told = false;
    for (const auto& a : Fake.Asked) told = told || a.Text == TrFmt("other_typedname_changed", kept);
    EXPECT_TRUE(told) << "the user was not told that the name was cut";
    const auto cut = FilesBelow(longer);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_TRUE(cut.count(kept));
  });
  EXPECT_EQ(Exit, 0);
}

// A folder chosen alone, and a destination typed that is not the proposal ("out_de_e2"): the folder is
// saved into the destination under its own name, and the results and the tree keep its name.
TEST_F(SaveDestinationWalk, AFolderSavedAloneKeepsItsName) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(fat.Path, TScanType::scanDeletedFiles));
    ASSERT_TRUE(ShowFolderListing("Documents"));
    ASSERT_TRUE(HighlightRows({"Documents"}));
    const std::string base = Images / "folder-alone";
    std::filesystem::create_directories(base + "/out_de_e2");
    const size_t asked = Fake.Asked.size();
    Fake.FileNames.push_back(base + "/out_de_e2");
    ASSERT_TRUE(ToolClick("ActionSave"));
    ASSERT_TRUE(WaitFor([&] { return !QApplication::activeModalWidget(); }));
    const auto saved = FilesBelow(base);
    for (const char* file : {"Documents/Annual report 2023.txt", "Documents/Letters/Birthday invitation.txt",
                             "Documents/Letters/Old letters/Tax return 2019.txt"}) {
      const std::string at = std::string("out_de_e2/") + file;
      ASSERT_TRUE(saved.count(at)) << file << " is not saved below out_de_e2/Documents";
      EXPECT_EQ(saved.at(at), fat.Files.at(file));
    }
    EXPECT_TRUE(GridNames().contains("Documents")) << GridNames().join(", ").toStdString();
    std::set<std::string> shown;
    CollectShownTexts(shown);
    for (const std::string& t : shown) EXPECT_EQ(t.find("out_de_e2"), std::string::npos) << "shown: " << t;
    // Named only as the folder the files went into, by the finished message.
    const std::string finished = TrFmt("other_savethread_finishedmsg", std::to_string(saved.size()), base + "/out_de_e2");
    for (size_t i = asked; i < Fake.Asked.size(); ++i)
      if (Fake.Asked[i].Text != finished)
        EXPECT_EQ(Fake.Asked[i].Text.find("out_de_e2"), std::string::npos) << Fake.Asked[i].Text;
    EXPECT_EQ(Fake.Asked.back().Text, finished);
  });
  EXPECT_EQ(Exit, 0);
}

// A name the person typed, for a file saved alone or with the table's Rename, is the name a later save
// of several rows writes, blanks and brackets as typed; only a separator is changed, so that the name
// stays inside the folder chosen.
TEST_F(SaveDestinationWalk, ANameTypedIsKeptInLaterSaves) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(fat.Path, TScanType::scanDeletedFiles));
    ASSERT_TRUE(ShowFolderListing("Documents"));
    DoubleClickRow(W().NewFileListGrid, GridCell(GridRow("Documents")));

    // The file saved alone under a name typed in the save dialog.
    ASSERT_TRUE(HighlightRows({"Annual report 2023.txt"}));
    const std::string one = Images / "one";
    std::filesystem::create_directories(one);
    Fake.FileNames.push_back(one + "/mein foto.tif");
    ASSERT_TRUE(ToolClick("ActionSave"));
    ASSERT_TRUE(WaitFor([&] { return !QApplication::activeModalWidget(); }));
    ASSERT_TRUE(std::filesystem::exists(one + "/mein foto.tif"));

    // The folder renamed in the table, with a separator typed.
    ASSERT_TRUE(MenuClick("MenuItemExpert", "MenuItemExpertMode"));
    ASSERT_TRUE(HighlightRows({"Letters"}));
    ASSERT_TRUE(MenuClick("MenuItemEdit", "ActionRenameItem"));
    ASSERT_NE(W().fItemEditor, nullptr);
    QTest::keyClick(W().fItemEditor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(W().fItemEditor, "../Briefe (alt)");
    QTest::keyClick(W().fItemEditor, Qt::Key_Return);
    Settle(100);
    ASSERT_GE(GridRow("../Briefe (alt)"), 0) << GridNames().join(", ").toStdString();

    // Both saved with several rows: into the folder typed, each under the name typed for it.
    ASSERT_TRUE(HighlightRows({"mein foto.tif", "../Briefe (alt)"}));
    const std::string several = Images / "several";
    Fake.FileNames.push_back(several + "/out");
    ASSERT_TRUE(ToolClick("ActionSave"));
    ASSERT_TRUE(WaitFor([&] { return !QApplication::activeModalWidget(); }));
    const auto saved = FilesBelow(several);
    ASSERT_TRUE(saved.count("out/mein foto.tif")) << (saved.empty() ? "nothing saved" : saved.begin()->first);
    EXPECT_EQ(saved.at("out/mein foto.tif"), fat.Files.at("Documents/Annual report 2023.txt"));
    const std::string letter = "out/.._Briefe (alt)/Birthday invitation.txt";
    ASSERT_TRUE(saved.count(letter)) << "the renamed folder is not saved as typed";
    EXPECT_EQ(saved.at(letter), fat.Files.at("Documents/Letters/Birthday invitation.txt"));
    for (const auto& [rel, sha] : saved) EXPECT_EQ(rel.rfind("out/", 0), 0u) << rel << " lies outside the folder typed";
  });
  EXPECT_EQ(Exit, 0);
}

// The desktop's opener (xdg-open) is a script on the path that writes down what it is given and answers
// as the test tells it (3: no program on the system opens it). A double click opens the row's copy; the
// copy lies in a private folder of the user; Save and show in folder of a folder row gives the opener the
// folder chosen, not one inside what was saved. Where nothing opens, the user is told what and why.
TEST_F(SaveDestinationWalk, OpenAndSaveAndShowTellWhenNothingOpensAndShowTheFolderChosen) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  const std::string programs = Images / "programs";
  std::filesystem::create_directories(programs);
  const std::string record = programs + "/opened", answer = programs + "/answer";
  std::ofstream(programs + "/xdg-open") << "#!/bin/sh\necho \"$1\" >> '" + record + "'\nexit $(cat '" + answer + "')\n";
  ASSERT_EQ(chmod((programs + "/xdg-open").c_str(), 0755), 0);
  auto answerWith = [&](int code) { std::ofstream(answer, std::ios::trunc) << code; };
  auto opened = [&] {
    std::vector<std::string> lines;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  // No file manager on the session bus: the folder goes to the opener.
  struct TEnvironment {
    std::string Path = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::string Bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    ~TEnvironment() {
      setenv("PATH", Path.c_str(), 1);
      if (!Bus.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", Bus.c_str(), 1);
    }
  } environment;
  setenv("PATH", (programs + ":" + environment.Path).c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  std::string copyFolder;
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(fat.Path, TScanType::scanDeletedFiles));
    ASSERT_TRUE(ShowFolderListing("Documents"));
    DoubleClickRow(W().NewFileListGrid, GridCell(GridRow("Documents")));

    // Open by a double click; nothing on the system opens a text file.
    answerWith(3);
    Fake.Answers = {mrYes};  // the copy goes to the temporary folder
    size_t asked = Fake.Asked.size();
    DoubleClickRow(W().NewFileListGrid, GridCell(GridRow("Annual report 2023.txt")));
    ASSERT_TRUE(WaitFor([&] { return !QApplication::activeModalWidget(); }));
    // The opener is followed to its end while the window goes on: its answer is told when it comes.
    ASSERT_TRUE(WaitFor([&] { return Fake.Asked.size() >= asked + 2; }, 60000)) << "the failure was not told";
    std::vector<std::string> given = opened();
    ASSERT_EQ(given.size(), 1u) << "the opener was not given the copy";
    const std::string copy = given[0];
    EXPECT_EQ(Sha256Hex(ReadWholeFile(copy)), fat.Files.at("Documents/Annual report 2023.txt"));
    ASSERT_EQ(Fake.Asked.size(), asked + 2) << "the failure was not told";
    EXPECT_EQ(Fake.Asked.back().Kind, TMsgDlgType::Error);
    EXPECT_EQ(Fake.Asked.back().Text, TrFmt("other_cannotopenfile", copy, Tr("other_open_noprogram")));
    // The copy's folder is the user's alone; in a folder others may write to it has a name of its own.
    copyFolder = std::filesystem::path(copy).parent_path().string();
    struct stat folder {}, parent {};
    ASSERT_EQ(lstat(copyFolder.c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_uid, geteuid());
    EXPECT_EQ(folder.st_mode & 077, 0u) << "others may read the copy";
    ASSERT_EQ(stat(std::filesystem::path(copyFolder).parent_path().c_str(), &parent), 0);
    if (parent.st_mode & S_IWOTH) EXPECT_NE(std::filesystem::path(copyFolder).filename(), "korvesta") << "a fixed name in a shared folder";

    // Save and show in folder, of the folder Letters: the opener gets the folder chosen.
    const std::string chosen = Images / "shown", again = Images / "shown again";
    for (const std::string& folderChosen : {chosen, again}) {
      const bool opens = folderChosen == again;
      SCOPED_TRACE(opens ? "the folder opens" : "nothing opens the folder");
      std::filesystem::create_directories(folderChosen);
      answerWith(opens ? 0 : 3);
      ClickRow(W().NewFileListGrid, GridCell(GridRow("Letters")));
      Fake.FileNames = {folderChosen + "/" + kProposedName};
      asked = Fake.Asked.size();
      const size_t openedBefore = opened().size();
      ASSERT_TRUE(MenuClick("MenuItemFile", "ActionSaveOpenFP"));
      ASSERT_TRUE(WaitFor([&] { return !QApplication::activeModalWidget(); }));
      ASSERT_TRUE(WaitFor([&] { return opened().size() > openedBefore && (opens || Fake.Asked.size() > asked); }, 60000))
          << "the opener was not given the folder, or its failure was not told";
      EXPECT_TRUE(std::filesystem::exists(folderChosen + "/Letters/Birthday invitation.txt"));
      given = opened();
      ASSERT_FALSE(given.empty());
      EXPECT_EQ(given.back(), folderChosen) << "not the folder chosen";
      if (opens) {
        EXPECT_EQ(Fake.Asked.size(), asked) << Fake.Asked.back().Text;
      } else {
        ASSERT_EQ(Fake.Asked.size(), asked + 1) << "the failure was not told";
        EXPECT_EQ(Fake.Asked.back().Text, TrFmt("other_cannotopenfile", folderChosen, Tr("other_open_noprogram")));
      }
    }
  });
  EXPECT_EQ(Exit, 0);
  // The copy stays for the program it was opened with; the walk clears it away.
  if (!copyFolder.empty()) std::filesystem::remove_all(copyFolder);
}

}  // namespace savedest_test
