// ctest-labels: ui-walk
// A card of 300 folders of files browsed in the window: the tree shows each of the root's folders with its
// count and an arrow where folders lie below it, without keeping an item for every file below them (the
// window kept every folder's listing it had shown, and so every file's item, for the session). Opening a
// folder shows its rows, selecting one its files, and a save from the window then writes every file exact.
#include <fstream>

#include "core/utils.h"
#include "tests/support/fs_tools.h"
#include "tests/ui/walk/walkdriver.h"

namespace treecounts_test {
using namespace walk;

constexpr int kFolders = 300;

struct TCard {
  std::string Path;
  std::string Why;
  // Every file by its path below the volume's root, with its SHA-256.
  std::map<std::string, std::string> Files;
  // The tree's text of each of the root's folders.
  std::map<std::string, std::string> Texts;
};

// FAT32 made by mkfs.fat, folders D000 ... D299 of 1 to 7 files copied in by mcopy -s; every tenth folder
// holds a folder INNER of two files. Made once for the program.
const TCard& Card() {
  static TCard card = [] {
    TCard c;
    for (const char* tool : {"mkfs.fat", "mcopy"})
      if (!HaveTool(tool)) c.Why = std::string("tool missing: ") + tool;
    if (!c.Why.empty()) return c;
    static TTempDir dir;
    const std::string src = dir / "src";
    std::vector<std::string> copy = {"mcopy", "-s", "-i", dir / "card.img"};
    uint32_t seed = 1;
    for (int f = 0; f < kFolders; ++f) {
      const std::string name = Sprintf("D%03d", f);
      const int files = 1 + f % 7;
      std::filesystem::create_directories(src + "/" + name);
      for (int i = 0; i < files; ++i) {
        const std::string path = name + Sprintf("/F%d.BIN", i);
        const std::string data = Pattern(100 + (seed * 7919) % 3000, seed);
        ++seed;
        std::ofstream(src + "/" + path, std::ios::binary) << data;
        c.Files[path] = Sha256Hex(data);
      }
      int children = files;
      if (f % 10 == 0) {
        std::filesystem::create_directories(src + "/" + name + "/INNER");
        for (int i = 0; i < 2; ++i) {
          const std::string path = name + Sprintf("/INNER/G%d.BIN", i);
          const std::string data = Pattern(600 + i, seed++);
          std::ofstream(src + "/" + path, std::ios::binary) << data;
          c.Files[path] = Sha256Hex(data);
        }
        ++children;
      }
      c.Texts[name] = name + " (" + std::to_string(children) + ")";
      copy.push_back(src + "/" + name);
    }
    copy.push_back("::/");
    c.Path = dir / "card.img";
    if (!Run({"mkfs.fat", "-F", "32", "-s", "1", "-n", "CARD", "-C", c.Path, "40000"}) || !Run(copy))
      c.Why = "mkfs.fat or mcopy failed";
    return c;
  }();
  return card;
}

// The items the result tree holds: every child of every item below the root.
size_t ItemsHeld(TVolumeItem* root) {
  size_t held = 0;
  std::vector<TVolumeItem*> todo{root};
  while (!todo.empty()) {
    TVolumeItem* item = todo.back();
    todo.pop_back();
    for (uint32_t i = 0; i < item->getChildCount(true); ++i)
      if (TVolumeItem* child = item->getChild(i, true)) {
        ++held;
        todo.push_back(child);
      }
  }
  return held;
}

class TreeCountsWalk : public WalkTest {};

TEST_F(TreeCountsWalk, TheTreeCountsTheRootsFoldersWithoutKeepingTheirFilesAndTheSaveIsExact) {
  const TCard& card = Card();
  if (!card.Why.empty()) GTEST_SKIP() << card.Why;
  const std::string saved = Images / "saved";
  RunProgram([&] {
    ASSERT_TRUE(BrowseImage(card.Path));
    QTreeView* tree = W().fFolderTree;
    QAbstractItemModel* m = tree->model();
    const QModelIndex top = m->index(0, 0);
    ASSERT_TRUE(top.isValid());
    ASSERT_TRUE(WaitFor([&] { return m->rowCount(top) == kFolders; })) << m->rowCount(top);
    // Shown with their counts: the root's own listing and nothing below it is held (1,527 items when every
    // folder shown kept its listing).
    EXPECT_EQ(ItemsHeld(W().fRecovery->FRootItem), static_cast<size_t>(kFolders));
    for (int r = 0; r < m->rowCount(top); ++r) {
      const QModelIndex row = m->index(r, 0, top);
      const std::string text = row.data().toString().toStdString();
      const std::string name = text.substr(0, 4);
      ASSERT_EQ(card.Texts.count(name), 1u) << text;
      EXPECT_EQ(text, card.Texts.at(name));
      // The arrow: only the folders that hold a folder have one.
      EXPECT_EQ(m->hasChildren(row), std::stoi(name.substr(1)) % 10 == 0) << text;
    }
    EXPECT_EQ(ItemsHeld(W().fRecovery->FRootItem), static_cast<size_t>(kFolders)) << "reading the rows listed folders";

    // Opened, a folder shows its folder's row.
    const QModelIndex d120 = RowWithText(tree, "D120 (");
    ASSERT_TRUE(d120.isValid());
    ClickExpander(tree, d120);
    ASSERT_TRUE(WaitFor([&] { return m->rowCount(d120) == 1; })) << m->rowCount(d120);
    EXPECT_EQ(m->index(0, 0, d120).data().toString().toStdString(), "INNER (2)");
    EXPECT_FALSE(m->hasChildren(m->index(0, 0, d120)));

    // Selected, a folder shows its files in the table.
    ClickRow(tree, RowWithText(tree, "D123 ("));
    ExpectTreeAndTableAgree("D123 selected");
    QStringList names = GridNames(), files;
    for (const auto& [path, sha] : card.Files)
      if (path.rfind("D123/", 0) == 0) files << QString::fromStdString(path.substr(5));
    names.sort();
    EXPECT_EQ(names.join(" ").toStdString(), files.join(" ").toStdString());
    ClickRow(tree, RowWithText(tree, "INNER ("));
    names = GridNames();
    names.sort();
    EXPECT_EQ(names.join(" ").toStdString(), "G0.BIN G1.BIN");

    // Every row of the root saved from the window.
    ClickRow(tree, top);
    ASSERT_EQ(GridNames().size(), kFolders);
    ASSERT_TRUE(SaveAllShown(saved));
    ASSERT_TRUE(WaitFor([&] { return !QApplication::activeModalWidget(); }));
  });
  EXPECT_EQ(Exit, 0);
  std::map<std::string, std::string> written;
  for (const auto& [path, sha] : FilesBelow(saved)) {
    // Below the folder the save named after the volume.
    const size_t slash = path.find('/');
    written[slash == std::string::npos ? path : path.substr(slash + 1)] = sha;
  }
  EXPECT_EQ(written.size(), card.Files.size());
  int wrong = 0;
  std::string first;
  for (const auto& [path, sha] : card.Files)
    if (const auto at = written.find(path); at == written.end() || at->second != sha) {
      if (wrong++ == 0) first = path + (at == written.end() ? " missing" : " with other bytes");
    }
  EXPECT_EQ(wrong, 0) << "first: " << first;
}

}  // namespace treecounts_test
