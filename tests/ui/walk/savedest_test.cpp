// ctest-labels: ui-walk
// Where a save goes: the path typed into the save dialog, on the deleted-files results. One row saved
// takes the name typed; several rows go into the folder typed. No other item is renamed and nothing
// lands beside the folder typed.
#include "tests/ui/walk/walkdriver.h"

namespace {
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
      // The one row saved (the volume's) takes the name: its files lie right below the folder typed.
      {"the volume's row alone", "", {}, "out", "Documents/Annual report 2023.txt"},
      // Two rows of a folder: they go into the folder typed, which is made.
      {"two rows", "Documents", {"Letters", "Annual report 2023.txt"}, "several/out", "Letters/Birthday invitation.txt"},
  };
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(fat.Path));
    ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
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
      Fake.FileNames.push_back(base + "/" + c.Typed);
      ASSERT_TRUE(ToolClick("ActionSave"));
      ASSERT_TRUE(WaitFor([&] { return !QApplication::activeModalWidget(); }));

      const auto saved = FilesBelow(base + "/" + c.Typed);
      const auto everywhere = FilesBelow(base);
      EXPECT_EQ(saved.size(), everywhere.size()) << "files were saved beside the folder typed";
      std::string valid;
      for (const auto& part : std::filesystem::path(c.Expect)) valid += (valid.empty() ? "" : "/") + MakeValidFileName(part.string());
      ASSERT_TRUE(saved.count(valid)) << valid << " not saved at its path below the folder typed";
      EXPECT_EQ(saved.at(valid), fat.Files.at((*c.Folder ? std::string(c.Folder) + "/" : std::string()) + c.Expect));
      // Only the one row saved may take the name typed.
      for (const auto& [item, name] : namesBefore)
        if (item != highlighted) EXPECT_EQ(item->getName(), name) << "renamed by the save";
      // The row saved alone is listed under its new name at once.
      if (highlighted) EXPECT_TRUE(GridNames().contains(QString(c.Typed))) << GridNames().join(", ").toStdString();
    }
  });
  EXPECT_EQ(Exit, 0);
}
}  // namespace
