// ctest-labels: ui-walk
// A card formatted again with larger clusters after a folder of files was written to it. Deleted files
// shows the new volume, which holds nothing; its end says that the volume holds folders of an earlier file
// system and offers Formatted volume. Accepting runs it, and its results list the earlier files by their
// names; declining keeps the deleted files' results.
#include <string>
#include <vector>

#include "tests/ui/walk/walkdriver.h"

namespace formattedagain_test {
using namespace walk;

class FormattedAgainWalk : public WalkTest {
protected:
  // The question the deleted-files scan's end asked, or null.
  const TFakeDialogs::TAsked* EndQuestion() {
    for (const auto& asked : Fake.Asked)
      if (asked.Text.rfind(Tr("other_scandeletedfiles_finishedmsg"), 0) == 0) return &asked;
    return nullptr;
  }
};

TEST_F(FormattedAgainWalk, DeletedFilesEndOffersFormattedVolumeAndAcceptingRunsIt) {
  const TMadeImage card = MakeFormattedAgainImage(Images);
  if (!card) GTEST_SKIP() << card.Why;
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(card.Path));
    Fake.Answers.push_back(mrYes);
    ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
    ASSERT_TRUE(WaitFor([&] { return EndQuestion() != nullptr; })) << "the deleted-files scan ended without a word";
    const TFakeDialogs::TAsked asked = *EndQuestion();
    // It names the earlier file system and the scenario it offers.
    ASSERT_NE(asked.Text.find(TrFmt("other_scandeletedfiles_earliervolume", Tr("op_formatted"), "FAT")), std::string::npos)
        << asked.Text;
    EXPECT_EQ(asked.Kind, TMsgDlgType::Confirmation);
    EXPECT_EQ(asked.Buttons, (std::vector<int>{mrYes, mrNo}));
    // The Formatted volume scan runs after the message, and ends with its own.
    ASSERT_TRUE(WaitFor([&] {
      return !QApplication::activeModalWidget() && !ProgressForm->isVisible() &&
             std::any_of(Fake.Asked.begin(), Fake.Asked.end(), [](const auto& a) {
               return a.Text.rfind(Tr("other_scanlostfiles_finishedmsg"), 0) == 0;
             });
    })) << "accepting ran no Formatted volume scan";
    EXPECT_EQ(W().selectedScenario(), TScanType::scanLostFiles) << "the scenario the results are from";
    EXPECT_EQ(ContentPage(), W().TabSheetWizardRecover);
    EXPECT_EQ(NavName(), "TabSheetWizardNavigation");
    // Its results list the earlier files.
    for (const char* name : {"F000.BIN", "F007.BIN"}) EXPECT_TRUE(ShowFolderListing(name)) << name;
  });
  EXPECT_EQ(Exit, 0);
}

TEST_F(FormattedAgainWalk, DecliningKeepsTheDeletedFilesResults) {
  const TMadeImage card = MakeFormattedAgainImage(Images);
  if (!card) GTEST_SKIP() << card.Why;
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(card.Path));
    Fake.Answers.push_back(mrNo);
    ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
    ASSERT_TRUE(WaitFor([&] { return !QApplication::activeModalWidget() && !ProgressForm->isVisible() && EndQuestion(); }));
    EXPECT_EQ(W().selectedScenario(), TScanType::scanDeletedFiles);
    for (const auto& a : Fake.Asked)
      EXPECT_NE(a.Text.rfind(Tr("other_scanlostfiles_finishedmsg"), 0), 0u) << "a scan ran that no one asked for";
  });
  EXPECT_EQ(Exit, 0);
}

// A volume that was never formatted over says nothing of an earlier file system.
TEST_F(FormattedAgainWalk, AVolumeWithoutEarlierFoldersIsNotAsked) {
  const TMadeImage image = MakeFat32Image(Images);
  if (!image) GTEST_SKIP() << image.Why;
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(image.Path));
    ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
    ASSERT_TRUE(WaitFor([&] { return !QApplication::activeModalWidget() && !ProgressForm->isVisible(); }));
    for (const auto& a : Fake.Asked)
      for (const char* earlier : {"FAT", "exFAT"}) {
        const std::string offer = TrFmt("other_scandeletedfiles_earliervolume", Tr("op_formatted"), earlier);
        EXPECT_EQ(a.Text.find(offer), std::string::npos) << a.Text;
      }
  });
  EXPECT_EQ(Exit, 0);
}

}  // namespace formattedagain_test
