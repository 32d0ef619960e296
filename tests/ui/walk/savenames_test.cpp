// ctest-labels: ui-walk
// Saved items keep their own names. A music folder with blanks and umlauts, and files whose names differ
// only where Windows would change them ("a b.txt", "a_b.txt", "x(1).txt", "x[1].txt"), come back from a
// FAT stick onto a Linux folder exact, each with its own bytes, and the save dialog proposes the own name.
// A file whose name holds bytes that are no UTF-8 is saved under those bytes, never under the name of
// another file of its folder. Saved onto an exFAT stick, which refuses ":" and such bytes, the items whose
// names it refuses get other names, none another item's, and the save's message lists them.
#include <sys/stat.h>

#include "tests/fs/exfat/exfat_fuse.h"
#include "tests/ui/walk/walkdriver.h"

namespace {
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
    EXPECT_EQ(LastMessage(), TrFmt("other_savethread_finishedmsg", "6")) << "more than the count told";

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

}  // namespace
