// ctest-labels: ui-walk
// A folder whose listing could not be read whole says so where the user looks at it, in English and in
// German: the tree's row beside its count and the table's type column, on an ext2 image made by mke2fs
// whose folder of 300 files lost one of its twelve listing blocks. The names of the other eleven blocks
// are listed.
#include <fstream>
#include <sstream>

#include "core/utils.h"
#include "tests/ui/walk/walkdriver.h"

namespace listingincomplete_test {
using namespace walk;

// ext2 of 1 KiB blocks with a folder "big" of 300 files, 25 names a block; its fifth block is zeroed.
TMadeImage MakeShortListingImage(const TTempDir& dir) {
  TMadeImage image;
  for (const char* tool : {"mke2fs", "debugfs"})
    if (!HaveTool(tool)) image.Why = std::string("tool missing: ") + tool;
  if (!image) return image;
  const std::string source = dir / "short-src";
  std::filesystem::create_directories(source + "/big");
  for (int i = 1; i <= 300; ++i)
    std::ofstream(source + "/big/" + Sprintf("file-%03d-with-a-longer-name.txt", i)) << i << "\n";
  image.Path = dir / "walk-shortlisting.img";
  if (!Run({"mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-d", source, image.Path, "4M"})) {
    image.Why = "mke2fs failed";
    return image;
  }
  std::istringstream words(RunCapture({"debugfs", "-R", "blocks /big", image.Path}));
  std::vector<int64_t> blocks;
  for (int64_t b = 0; words >> b;) blocks.push_back(b);
  if (blocks.size() != 12) {
    image.Why = "the folder does not take twelve blocks";
    return image;
  }
  std::fstream f(image.Path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(blocks[4] * 1024);
  f.write(std::string(1024, '\0').data(), 1024);
  if (!f) image.Why = "zeroing the block failed";
  return image;
}

class ListingIncompleteWalk : public WalkTest {
protected:
  // Browses the image and reads the folder's row in the tree and in the table of the volume's root.
  void ExpectFolderMarked(const std::string& locale, const std::string& treeText, const std::string& typeText) {
    const TMadeImage image = MakeShortListingImage(Images);
    if (!image) GTEST_SKIP() << image.Why;
    RunProgram(
        [&] {
          ASSERT_TRUE(BrowseImage(image.Path));
          const QModelIndex big = RowWithText(W().fFolderTree, "big (");
          ASSERT_TRUE(big.isValid()) << "no row for the folder in the tree";
          EXPECT_EQ(big.data().toString().toStdString(), treeText);
          // The volume's root in the table: the folder's row tells it too.
          ClickRow(W().fFolderTree, big.parent());
          const int row = GridRow("big");
          ASSERT_GE(row, 0) << GridNames().join(", ").toStdString();
          EXPECT_EQ(W().NewFileListGrid->model()->index(row, 2).data().toString().toStdString(), typeText);
          // The folder itself lists the names of every block but the lost one.
          ClickRow(W().fFolderTree, RowWithText(W().fFolderTree, "big ("));
          EXPECT_EQ(GridNames().size(), 275);
          EXPECT_TRUE(GridNames().contains("file-300-with-a-longer-name.txt")) << "the listing ended at the lost block";
          EXPECT_FALSE(GridNames().contains("file-101-with-a-longer-name.txt")) << "a name of the lost block is listed";
        },
        locale);
    ASSERT_EQ(Exit, 0);
  }
};

TEST_F(ListingIncompleteWalk, TheTreeAndTheTableTellAFolderWasNotReadWhole) {
  ExpectFolderMarked("en", "big (275, listing incomplete)", "Folder, listing incomplete");
}

TEST_F(ListingIncompleteWalk, TheTreeAndTheTableTellAFolderWasNotReadWholeInGerman) {
  ExpectFolderMarked("de", "big (275, Auflistung unvollständig)", "Ordner, Auflistung unvollständig");
}

}  // namespace listingincomplete_test
