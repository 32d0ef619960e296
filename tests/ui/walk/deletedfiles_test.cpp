// ctest-labels: ui-walk
// The deleted-files walk: an image loaded through the File menu or the tool bar, picked, Continue
// through every page, the scan, the results, everything selected and saved into a new folder. Every
// file of the image, deleted or not, comes back with its bytes and its folder path.
#include "tests/ui/walk/walkdriver.h"

namespace deletedfiles_test {
using namespace walk;

class DeletedFilesWalk : public WalkTest {
protected:
  void WalkImage(const TMadeImage& image, bool throughToolbar, bool liveListed) {
    const std::string saveFolder = Images / "saved";
    RunProgram([&] {
      ASSERT_EQ(ContentPage(), W().TabSheetWizardWelcome);
      ASSERT_TRUE(OpenImage(image.Path, throughToolbar));
      EXPECT_TRUE(CanContinue()) << "a picked image lets the user go on";
      ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));

      // The scan ended on the results with the way back offered.
      EXPECT_EQ(ContentPage(), W().TabSheetWizardRecover);
      EXPECT_EQ(NavName(), "TabSheetWizardNavigation") << "after the scan the navigation buttons show";
      EXPECT_TRUE(CanGoBack());
      EXPECT_FALSE(W().BitBtnWizardContinue->isVisible()) << "the results page has nowhere to continue to";
      EXPECT_EQ(HeaderTitle(), Tr("wiz_save"));
      ASSERT_GT(W().NewFileListGrid->model()->rowCount(), 0) << "the results show something";

      SCOPED_TRACE("shown: " + GridNames().join(", ").toStdString());
      ASSERT_TRUE(SaveAllShown(saveFolder));
      EXPECT_EQ(ContentPage(), W().TabSheetWizardRecover);
      EXPECT_EQ(NavName(), "TabSheetWizardNavigation") << "after the save the navigation buttons show";
      EXPECT_TRUE(CanGoBack());
    });
    ASSERT_EQ(Exit, 0);
    const auto saved = FilesBelow(saveFolder);
    std::string listing;
    for (const auto& [rel, sha] : saved) listing += "\n  " + rel;
    SCOPED_TRACE("saved:" + listing);
    EXPECT_FALSE(saved.empty());
    // Every file saved is one of the image's, with its bytes and its folder path.
    for (const auto& [rel, sha] : saved) {
      bool known = false;
      for (const auto& [path, original] : image.Files)
        if (SavedAs({{rel, sha}}, path) == rel) {
          known = true;
          EXPECT_EQ(sha, original) << path << " saved with other bytes";
        }
      EXPECT_TRUE(known) << rel << " is no file of the image at that path";
    }
    // Every deleted file comes back, and every live one where the results list the live files too.
    for (const auto& [path, sha] : image.Files) {
      const bool deleted = std::find(image.Deleted.begin(), image.Deleted.end(), path) != image.Deleted.end();
      if (deleted || liveListed) EXPECT_FALSE(SavedAs(saved, path).empty()) << "not saved with its folder path: " << path;
    }
  }
};

TEST_F(DeletedFilesWalk, Fat32ThroughTheFileMenu) {
  const TMadeImage image = MakeFat32Image(Images);
  if (!image) GTEST_SKIP() << image.Why;
  WalkImage(image, false, true);
}

TEST_F(DeletedFilesWalk, NtfsThroughTheToolbarButton) {
  const TMadeImage image = MakeNtfsImage(Images);
  if (!image) GTEST_SKIP() << image.Why;
  // The NTFS reader lists the deleted files only, in a folder of their own.
  WalkImage(image, true, false);
}
// A deleted folder whose entries are gone (WhatsApp, emptied before it was removed) lists no files: the
// header says that the content search may still find its files; a folder that lists its files shows the
// page's own hint again.
TEST_F(DeletedFilesWalk, AnEmptiedDeletedFolderSaysWhereItsFilesMayBeFound) {
  const TMadeImage image = MakeFat32Image(Images);
  if (!image) GTEST_SKIP() << image.Why;
  ASSERT_TRUE(walk::Run({"mmd", "-i", image.Path, "::/WhatsApp"}));
  ASSERT_TRUE(walk::Run({"mdeltree", "-i", image.Path, "::/WhatsApp"}));
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(image.Path, TScanType::scanDeletedFiles));
    const std::string normal = W().LabelWizardHeaderText->text().toStdString();
    const QModelIndex volume = RowWithText(W().fFolderTree, "FAMILY");
    ASSERT_TRUE(volume.isValid());
    if (!W().fFolderTree->isExpanded(volume)) ClickExpander(W().fFolderTree, volume);
    const QModelIndex emptied = RowWithText(W().fFolderTree, "WhatsApp");
    ASSERT_TRUE(emptied.isValid()) << "the deleted folder is not listed";
    EXPECT_EQ(emptied.data().toString().toStdString(), "WhatsApp (0)");
    ClickRow(W().fFolderTree, emptied);
    ASSERT_EQ(W().NewFileListGrid->model()->rowCount(), 0);
    EXPECT_EQ(W().LabelWizardHeaderText->text().toStdString(),
              TrFmt("wiz_emptydeletedfolder", "WhatsApp", Tr("op_formatted"), Tr("wiz_scenario_enableraw")));
    const QModelIndex listing = RowWithText(W().fFolderTree, "Documents");
    ASSERT_TRUE(listing.isValid());
    ClickRow(W().fFolderTree, listing);
    ASSERT_GT(W().NewFileListGrid->model()->rowCount(), 0);
    EXPECT_EQ(W().LabelWizardHeaderText->text().toStdString(), normal);
  });
  EXPECT_EQ(Exit, 0);
}

}  // namespace deletedfiles_test
