// ctest-labels: ui-walk
// Saved items keep their own names. A music folder with blanks and umlauts, and files whose names differ
// only where Windows would change them ("a b.txt", "a_b.txt", "x(1).txt", "x[1].txt"), come back from a
// FAT stick onto a Linux folder exact, each with its own bytes, and the save dialog proposes the own name.
// A file whose name holds bytes that are no UTF-8 is saved under those bytes, never under the name of
// another file of its folder. Saved onto an exFAT stick, which refuses ":" and such bytes, the items whose
// names it refuses get other names, none another item's, and the save's message lists them.
#include <sys/stat.h>

#include "tests/fs/exfat/exfat_fuse.h"
#include <QFileDialog>
#include <QMessageBox>

#include "tests/ui/walk/walkdriver.h"

namespace savenames_test {
using namespace walk;

class SaveNamesWalk : public WalkTest {
protected:
  // The table's row of the item whose own name (bytes) is name; -1 when none.
  int RowOfOwnName(const std::string& name) {
    for (int r = 0; r < W().NewFileListGrid->model()->rowCount(); ++r)
      if (TVolumeItem* item = W().TableItem(r); item && item->getName() == name) return r;
    return -1;
  }
  // Clicks the row, saves it with the name the dialog proposes into folder, and waits for the end.
  void SaveRowAlone(int row, const std::string& folder) {
    std::filesystem::create_directories(folder);
    ClickRow(W().NewFileListGrid, GridCell(row));
    Fake.FileNames.push_back(folder + "/" + kProposedName);
    ASSERT_TRUE(ToolClick("ActionSave"));
    ASSERT_TRUE(WaitFor([&] { return !QApplication::activeModalWidget(); }));
  }
  std::string LastMessage() { return Fake.Asked.empty() ? std::string() : Fake.Asked.back().Text; }
};

// The one folder a save of several rows made below folder (named after the folder the rows are shown in,
// which the dialog proposed).
std::string OnlyFolderIn(const std::string& folder) {
  std::vector<std::string> entries;
  for (auto& e : std::filesystem::directory_iterator(folder)) entries.push_back(e.path().string());
  EXPECT_EQ(entries.size(), 1u) << folder;
  return entries.empty() ? folder : entries.front();
}

// Files below root by their path, as they are on the disk (names as bytes).
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[e.path().string().substr(root.size() + 1)] = ReadWholeFile(e.path().string());
  return out;
}

const std::map<std::string, std::string>& MusicFiles() {
  static const std::map<std::string, std::string> files = {
      {"Die \xC3\x84rzte/01 - Lied 1.mp3", Pattern(40000, 1)},
      {"Die \xC3\x84rzte/02 - Zu sp\xC3\xA4t.mp3", Pattern(30000, 2)},
      {"a b.txt", "with a blank\n"},
      {"a_b.txt", "with an underscore\n"},
      {"x(1).txt", "round brackets\n"},
      {"x[1].txt", "square brackets\n"},
  };
  return files;
}

TEST_F(SaveNamesWalk, AMusicFolderComesBackFromAFatStickUnderItsOwnNames) {
  for (const char* tool : {"mkfs.fat", "mcopy"})
    if (!HaveTool(tool)) GTEST_SKIP() << "tool missing: " << tool;
  const std::string src = Images / "music";
  for (const auto& [path, data] : MusicFiles()) {
    std::filesystem::create_directories(std::filesystem::path(src + "/" + path).parent_path());
    std::ofstream(src + "/" + path, std::ios::binary) << data;
  }
  const std::string image = Images / "stick.img";
  ASSERT_TRUE(walk::Run({"mkfs.fat", "-F", "16", "-n", "STICK", "-C", image, "16384"}));
  std::vector<std::string> copy = {"mcopy", "-s", "-i", image};
  for (const auto& top : std::filesystem::directory_iterator(src)) copy.push_back(top.path().string());
  copy.push_back("::/");
  ASSERT_TRUE(walk::Run(copy));

  RunProgram([&] {
    ASSERT_TRUE(BrowseImage(image));
    ASSERT_TRUE(OpenFolderListing("a b.txt")) << GridNames().join(", ").toStdString();
    // Every row of the stick saved into a folder of the user's.
    const std::string all = Images / "all";
    ASSERT_TRUE(SaveAllShown(all));
    ASSERT_TRUE(WaitFor([&] { return !QApplication::activeModalWidget(); }));
    EXPECT_EQ(Tree(OnlyFolderIn(all)), MusicFiles());
    // The stick's root, whose rows they are: not "Die Ärzte" holding "Die Ärzte" again.
    EXPECT_EQ(std::filesystem::path(OnlyFolderIn(all)).filename().string(), "STICK");
    EXPECT_EQ(LastMessage(), TrFmt("other_savethread_finishedmsg", "6", OnlyFolderIn(all))) << "more than the count and the folder told";

    // One row saved alone: the dialog proposes its own name, and the file takes it.
    SaveRowAlone(GridRow("a b.txt"), Images / "one");
    ASSERT_FALSE(Fake.SaveProposed.empty());
    EXPECT_EQ(std::filesystem::path(Fake.SaveProposed.back()).filename().string(), "a b.txt");
    EXPECT_EQ(Tree(Images / "one"), (std::map<std::string, std::string>{{"a b.txt", "with a blank\n"}}));
  });
  EXPECT_EQ(Exit, 0);
}

class NoTextNamesWalk : public SaveNamesWalk, public ::testing::WithParamInterface<const char*> {};

TEST_P(NoTextNamesWalk, NamesThatAreNoTextAndNamesADestinationRefuses) {
  if (!HaveTool("mke2fs")) GTEST_SKIP() << "tool missing: mke2fs";
  const std::string locale = GetParam();
  const std::string latin = "caf\xE9.txt";                 // Latin-1 bytes, no UTF-8
  const std::string replaced = "caf\xEF\xBF\xBD.txt";      // what the window shows for it
  const std::map<std::string, std::string> files = {
      {latin, "latin-1 name\n"}, {replaced, "replacement character\n"}, {"a:b.txt", "colon\n"}, {"a_b.txt", "underscore\n"}};
  const std::string src = Images / "texts";
  std::filesystem::create_directories(src);
  for (const auto& [name, data] : files) std::ofstream(src + "/" + name, std::ios::binary) << data;
  const std::string image = Images / "texts.img";
  ASSERT_TRUE(walk::Run({"mke2fs", "-q", "-F", "-t", "ext2", "-d", src, image, "4096"}));

  const std::string dir = Images / ("out-" + locale);
  RunProgram(
      [&] {
        ASSERT_TRUE(BrowseImage(image));
        ASSERT_TRUE(OpenFolderListing("a_b.txt")) << GridNames().join(", ").toStdString();
        // The row whose name is no text, saved alone with the name the dialog proposes.
        const int row = RowOfOwnName(latin);
        ASSERT_GE(row, 0);
        SaveRowAlone(row, dir + "/one");
        EXPECT_EQ(Tree(dir + "/one"), (std::map<std::string, std::string>{{latin, "latin-1 name\n"}}))
            << "not saved under its own bytes";

        // Onto an exFAT stick (its FUSE driver needs root): every row; the names it refuses are changed
        // and listed, none takes another's.
        TExFATFuseVolume stick(Images, "exfat-" + locale + ".img", 16 << 20, "4K");
        if (!stick.Why().empty()) {
          std::cout << "exFAT destination left out: " << stick.Why() << "\n";
          return;
        }
        ClickRow(W().NewFileListGrid, GridCell(0));
        ASSERT_TRUE(MenuClick("MenuItemEdit", "ActionSelectAll"));
        Fake.FileNames.push_back(stick.Path("saved"));
        ASSERT_TRUE(ToolClick("ActionSave"));
        ASSERT_TRUE(WaitFor([&] { return !QApplication::activeModalWidget(); }));
        const std::map<std::string, std::string> expected = {{"caf_.txt", "latin-1 name\n"},
                                                             {replaced, "replacement character\n"},
                                                             {"a_b (2).txt", "colon\n"},
                                                             {"a_b.txt", "underscore\n"}};
        EXPECT_EQ(Tree(stick.Path("saved")), expected);
        const std::string message = LastMessage();
        EXPECT_NE(message.find(Tr("other_saverenamed")), std::string::npos) << message;
        EXPECT_NE(message.find(TrFmt("other_saverenamed_item", "a:b.txt", "a_b (2).txt")), std::string::npos) << message;
        EXPECT_NE(message.find(TrFmt("other_saverenamed_item", latin, "caf_.txt")),
                  std::string::npos)
            << message;
        EXPECT_TRUE(stick.Finish());
      },
      locale);
  EXPECT_EQ(Exit, 0);
}

INSTANTIATE_TEST_SUITE_P(Languages, NoTextNamesWalk, ::testing::Values("en", "de"));

// A file saved under a name that a file of the save folder has already: the save dialog asks nothing
// about replacing it (nothing is replaced); the window says that the file there is kept and which name
// the saved one gets, and the finished message says a file of that name was there. The name proposed
// and a name typed alike; the file there keeps its bytes.
TEST_F(SaveNamesWalk, ANameTakenInTheFolderIsToldWithTheNewNameAndNothingIsReplaced) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  const std::string own = "Readme for the family.txt";
  struct TCase {
    const char* What;
    std::string Typed;  // the name typed in the dialog; the proposal where empty
  };
  const std::vector<TCase> cases = {{"the name proposed", ""}, {"a name typed", "notes.txt"}};
  RunProgram([&] {
    ASSERT_TRUE(BrowseImage(fat.Path));
    ASSERT_TRUE(ShowFolderListing(QString::fromStdString(own)));
    int n = 0;
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.What);
      const std::string folder = Images / ("taken" + std::to_string(n++));
      const std::string name = c.Typed.empty() ? own : c.Typed;
      std::filesystem::create_directories(folder);
      std::ofstream(folder + "/" + name) << "the person's own file\n";
      const std::string renamed = std::filesystem::path(name).stem().string() + "0.txt";
      const size_t asked = Fake.Asked.size();
      const int targetDialogs = Fake.SaveTargetDialogs;
      ClickRow(W().NewFileListGrid, GridCell(GridRow(QString::fromStdString(own))));
      Fake.FileNames.push_back(folder + "/" + (c.Typed.empty() ? std::string(kProposedName) : c.Typed));
      Fake.Answers = {mrOk};
      ASSERT_TRUE(ToolClick("ActionSave"));
      ASSERT_TRUE(WaitFor([&] { return !QApplication::activeModalWidget(); }));
      EXPECT_EQ(Fake.SaveTargetDialogs, targetDialogs + 1) << "the dialog would ask to replace the file there";
      ASSERT_GE(Fake.Asked.size(), asked + 2);
      EXPECT_EQ(Fake.Asked[asked].Text, TrFmt("other_savename_exists", name, folder, renamed));
      EXPECT_EQ(Fake.Asked[asked].Kind, TMsgDlgType::Information);
      EXPECT_EQ(ReadWholeFile(folder + "/" + name), "the person's own file\n") << "the file there was replaced";
      EXPECT_EQ(Sha256Hex(ReadWholeFile(folder + "/" + renamed)), fat.Files.at(own)) << "not saved under the name told";
      const std::string told = LastMessage();
      EXPECT_NE(told.find(TrFmt("other_saverenamed_existed", name, renamed)), std::string::npos) << told;
      EXPECT_EQ(told.find(Tr("other_saverenamed_item").substr(Tr("other_saverenamed_item").find(':'))), std::string::npos)
          << "the message blames the destination: " << told;
    }
  });
  EXPECT_EQ(Exit, 0);
}

// The window library's save dialog for the items: a name that is there is typed and Return pressed; the
// dialog asks nothing (it would ask to replace the file) and the window's own word follows.
TEST_F(SaveNamesWalk, TheSaveDialogAsksNothingAboutANameThatIsThere) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  const std::string own = "Readme for the family.txt";
  const std::string folder = Images / "taken";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/" + own) << "the person's own file\n";
  TRealSaveDialog dialogs(Fake, [] { return true; });
  bool replaceAsked = false, closed = false;
  RunProgram([&] {
    ASSERT_TRUE(BrowseImage(fat.Path));
    ASSERT_TRUE(ShowFolderListing(QString::fromStdString(own)));
    ClickRow(W().NewFileListGrid, GridCell(GridRow(QString::fromStdString(own))));
    SetDialogService(&dialogs);
    // Any question the library's dialog asks is a box of its own over it.
    TWindowWatch question([](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; }, [&](QWidget* w) {
      replaceAsked = true;
      static_cast<QMessageBox*>(w)->reject();
    });
    TWindowWatch destination([](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr; }, [&](QWidget* w) {
      auto* dialog = static_cast<QFileDialog*>(w);
      QLineEdit* edit = FileNameField(dialog);
      ASSERT_NE(edit, nullptr);
      edit->setText(QString::fromStdString(folder + "/" + own));
      QTest::keyClick(dialog->windowHandle(), Qt::Key_Return);
      closed = WaitFor([dialog] { return !dialog->isVisible(); });
      if (!closed) dialog->reject();
    });
    Fake.Answers = {mrOk};  // the window's word on the name
    ASSERT_TRUE(ToolClick("ActionSave"));
    ASSERT_TRUE(WaitFor([&] { return destination.Fired && !QApplication::activeModalWidget(); }));
    SetDialogService(&Fake);
  });
  SetDialogService(&Fake);
  EXPECT_EQ(Exit, 0);
  EXPECT_FALSE(replaceAsked) << "the save dialog asked to replace the file there";
  EXPECT_TRUE(closed) << "Return did not accept the name";
  ASSERT_FALSE(Fake.Asked.empty());
  EXPECT_EQ(Fake.Asked.front().Text, TrFmt("other_savename_exists", own, folder, std::string("Readme for the family0.txt")));
  EXPECT_EQ(ReadWholeFile(folder + "/" + own), "the person's own file\n");
  EXPECT_EQ(Sha256Hex(ReadWholeFile(folder + "/Readme for the family0.txt")), fat.Files.at(own));
}

}  // namespace savenames_test
