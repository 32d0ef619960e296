// ctest-labels: ui-walk
// The deleted-files walk: an image loaded through the File menu or the tool bar, picked, Continue
// through every page, the scan, the results, everything selected and saved into a new folder. Every
// file of the image, deleted or not, comes back with its bytes and its folder path.
#include "tests/ui/walk/walkdriver.h"

namespace {
using namespace walk;

class DeletedFilesWalk : public WalkTest {
protected:
  void WalkImage(const TMadeImage& image, bool throughToolbar) {
    const std::string saveFolder = Images / "saved";
    RunProgram([&] {
      ASSERT_EQ(ContentPage(), W().TabSheetWizardWelcome);
      ASSERT_TRUE(ToVolumePage());
      ASSERT_TRUE(LoadImage(image.Path, throughToolbar));
      ASSERT_TRUE(PickDisk(image.Path));
      EXPECT_TRUE(CanContinue()) << "a picked image lets the user go on";
      ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));

      // The scan ended on the results with the way back offered.
      EXPECT_EQ(ContentPage(), W().TabSheetWizardRecover);
      EXPECT_EQ(NavName(), "TabSheetWizardNavigation") << "after the scan the navigation buttons show";
      EXPECT_TRUE(CanGoBack());
      EXPECT_FALSE(W().BitBtnWizardContinue->isVisible()) << "the results page has nowhere to continue to";
      EXPECT_EQ(HeaderTitle(), Tr("wiz_save"));
      ASSERT_GT(W().NewFileListGrid->model()->rowCount(), 0) << "the results show something";

      ASSERT_TRUE(SaveAllShown(saveFolder));
      EXPECT_EQ(ContentPage(), W().TabSheetWizardRecover);
      EXPECT_EQ(NavName(), "TabSheetWizardNavigation") << "after the save the navigation buttons show";
      EXPECT_TRUE(CanGoBack());
    });
    ASSERT_EQ(Exit, 0);
    const auto saved = FilesBelow(saveFolder);
    for (const auto& [path, sha] : image.Files) {
      const std::string found = SavedAs(saved, path);
      if (found.empty()) {
        ADD_FAILURE() << "not saved with its folder path: " << path;
        continue;
      }
      EXPECT_EQ(saved.at(found), sha) << path << " saved with other bytes";
    }
  }
};

TEST_F(DeletedFilesWalk, Fat32ThroughTheFileMenu) {
  const TMadeImage image = MakeFat32Image(Images);
  if (!image) GTEST_SKIP() << image.Why;
  WalkImage(image, false);
}

TEST_F(DeletedFilesWalk, NtfsThroughTheToolbarButton) {
  const TMadeImage image = MakeNtfsImage(Images);
  if (!image) GTEST_SKIP() << image.Why;
  WalkImage(image, true);
}
}  // namespace
