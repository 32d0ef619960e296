// ctest-labels: ui-walk
// A card formatted again with larger clusters after a folder of files was written to it. Deleted files
// shows the new volume, which holds nothing; its end says that the volume holds folders of an earlier file
// system and offers Formatted volume. Accepting runs it, and its results list the earlier files by their
// names; declining keeps the deleted files' results.
#include <map>
#include <string>
#include <vector>

#include "tests/ui/walk/walkdriver.h"

namespace formattedagain_test {
using namespace walk;

// FAT32 of 40 MiB with clusters of one sector, twelve files copied into DATA by mtools, then formatted
// again by mkfs.fat with clusters of eight sectors. Names -> bytes of the earlier files.
struct TCard {
  std::string Path;
  std::map<std::string, std::string> Files;
  std::string Why;
};

TCard MakeCard(const TTempDir& dir) {
  TCard card;
  for (const char* tool : {"mkfs.fat", "mcopy", "mmd"})
    if (!HaveTool(tool)) return {{}, {}, std::string("tool missing: ") + tool};
  card.Path = dir / "formatted-again.img";
  if (!walk::Run({"mkfs.fat", "-F", "32", "-s", "1", "-n", "CARD", "-C", card.Path, "40960"}) ||
      !walk::Run({"mmd", "-i", card.Path, "::/DATA"}))
    return {{}, {}, "mkfs.fat or mmd failed"};
  std::vector<std::string> copy = {"mcopy", "-i", card.Path};
  for (int i = 0; i < 12; ++i) {
    const std::string name = Sprintf("F%03d.BIN", i);
    card.Files[name] = Pattern(40000 + 7000 * size_t(i), uint32_t(50 + i));
    copy.push_back(dir.WriteFile(name, card.Files[name]));
  }
  copy.push_back("::/DATA/");
  if (!walk::Run(copy) || !walk::Run({"mkfs.fat", "-F", "32", "-s", "8", "-n", "CARD", card.Path}))
    return {{}, {}, "mcopy or the second mkfs.fat failed"};
  return card;
}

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
  const TCard card = MakeCard(Images);
  if (!card.Why.empty()) GTEST_SKIP() << card.Why;
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(card.Path));
    Fake.Answers.push_back(mrYes);
    ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
    ASSERT_TRUE(WaitFor([&] { return EndQuestion() != nullptr; })) << "the deleted-files scan ended without a word";
    const TFakeDialogs::TAsked asked = *EndQuestion();
    ASSERT_NE(asked.Text.find(TrFmt("other_scandeletedfiles_earliervolume", Tr("op_formatted"))), std::string::npos)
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
  const TCard card = MakeCard(Images);
  if (!card.Why.empty()) GTEST_SKIP() << card.Why;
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
    for (const auto& a : Fake.Asked) {
      const std::string offer = TrFmt("other_scandeletedfiles_earliervolume", Tr("op_formatted"));
      EXPECT_EQ(a.Text.find(offer), std::string::npos) << a.Text;
    }
  });
  EXPECT_EQ(Exit, 0);
}

}  // namespace formattedagain_test
