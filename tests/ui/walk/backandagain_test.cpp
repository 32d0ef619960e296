// ctest-labels: ui-walk
// Back and again: after every worker the window stays on the page the worker ran from with Back (and
// Continue where the page has somewhere to go) shown; from the results Back leads to the volume page,
// where choosing a volume lets the user go on and scan again; No to scanning again keeps the results
// and their header. And a cancelled scan leaves a usable window.
#include "tests/ui/walk/walkdriver.h"

namespace backandagain_test {
using namespace walk;

class BackAndAgainWalk : public WalkTest {
protected:
  // The results page after a worker: Back offered, Continue not (the page has nowhere to go).
  void ExpectResultsWithNavigation(const std::string& after) {
    EXPECT_EQ(ContentPage(), W().TabSheetWizardRecover) << after;
    EXPECT_EQ(NavName(), "TabSheetWizardNavigation") << after << ": Back and Continue are not shown";
    EXPECT_TRUE(CanGoBack()) << after;
    EXPECT_FALSE(W().BitBtnWizardContinue->isVisible()) << after;
  }
};

TEST_F(BackAndAgainWalk, EveryWorkerEndsOnItsPageAndASecondScanRuns) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  const TMadeImage other = MakeFat32Image(Images, "walk-other.img");
  if (!other) GTEST_SKIP() << other.Why;
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(LoadImage(fat.Path));
    ASSERT_TRUE(LoadImage(other.Path));
    ASSERT_TRUE(PickDisk(fat.Path));
    ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
    ExpectResultsWithNavigation("after the scan");

    // A save.
    ASSERT_TRUE(SaveAllShown(Images / "saved-1"));
    ExpectResultsWithNavigation("after the save");

    // A folder report of the shown folder, written as text.
    ClickRow(W().fFolderTree, W().SelectedFolderNode());
    Fake.FileNames.push_back(Images / "report.txt");
    ASSERT_TRUE(MenuClick("MenuItemFile", "ActionSaveFolderReport"));
    EXPECT_TRUE(std::filesystem::exists(Images / "report.txt"));
    ExpectResultsWithNavigation("after the folder report");

    // Back from the results leads through the check and scenario pages to the volume page.
    ASSERT_TRUE(Back());
    EXPECT_EQ(ContentPage(), W().TabSheetWizardCheck);
    ASSERT_TRUE(Back());
    EXPECT_EQ(ContentPage(), W().TabSheetWizardScenario);
    ASSERT_TRUE(Back());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardSelectVolume);
    EXPECT_EQ(NavName(), "TabSheetWizardNavigation");

    // The same volume again, then another one: each lets the user go on.
    ASSERT_TRUE(PickDisk(fat.Path));
    EXPECT_TRUE(CanContinue()) << "the volume scanned before, chosen again";
    ASSERT_TRUE(PickDisk(other.Path));
    EXPECT_TRUE(CanContinue()) << "another volume after a scan";
    ASSERT_TRUE(PickDisk(fat.Path));
    EXPECT_TRUE(CanContinue()) << "back to the first volume";

    // The media page keeps its choice: the user can go on without choosing again.
    ASSERT_TRUE(Back());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardChooseMediaType);
    EXPECT_TRUE(CanContinue()) << "the media page needs its choice made again";
    ASSERT_TRUE(Continue());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardSelectVolume);
    if (!CanContinue()) ASSERT_TRUE(PickDisk(other.Path));
    EXPECT_TRUE(CanContinue()) << "the volume page after the media page";

    // A second scan runs, on the other image.
    ASSERT_TRUE(PickDisk(other.Path));
    const int scansBefore = LogCount("TForm1.processScenario");
    Fake.Answers.push_back(mrYes);  // the rescan question, when it is asked
    ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
    EXPECT_EQ(LogCount("TForm1.processScenario"), scansBefore + 1);
    ExpectResultsWithNavigation("after the second scan");
    EXPECT_GT(W().NewFileListGrid->model()->rowCount(), 0);
  });
  EXPECT_EQ(Exit, 0);
}

// Back from the results and Continue again asks whether to scan again; No, or Esc on the question,
// runs nothing: the results stay, and the header says what they are, not that a scan runs.
TEST_F(BackAndAgainWalk, NoToScanAgainKeepsTheResultsAndTheirHeader) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(fat.Path, TScanType::scanDeletedFiles));
    ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
    const std::string title = HeaderTitle(), text = W().LabelWizardHeaderText->text().toStdString();
    const int rows = W().NewFileListGrid->model()->rowCount();
    ASSERT_GT(rows, 0);
    for (int answer : {int(mrNo), int(mrCancel)}) {
      SCOPED_TRACE(answer == mrNo ? "No" : "Esc");
      ASSERT_TRUE(Back());
      ASSERT_EQ(ContentPage(), W().TabSheetWizardCheck);
      const int scansBefore = LogCount("scan started");
      Fake.Asked.clear();
      Fake.Answers = {answer};
      ASSERT_TRUE(Continue());
      ASSERT_EQ(Fake.Asked.size(), 1u);
      EXPECT_EQ(Fake.Asked[0].Text, Tr("wiz_rescan"));
      EXPECT_EQ(LogCount("scan started"), scansBefore) << "a scan ran";
      ExpectResultsWithNavigation("after the question");
      EXPECT_NE(HeaderTitle(), Tr("wiz_scanning"));
      EXPECT_EQ(HeaderTitle(), title);
      EXPECT_EQ(W().LabelWizardHeaderText->text().toStdString(), text);
      EXPECT_EQ(W().NewFileListGrid->model()->rowCount(), rows);
    }
  });
  EXPECT_EQ(Exit, 0);
}

// An item wipe from the results of a loaded image: a deleted file's row, then a live file's row clicked,
// Wipe from the Edit menu. An image is only read, so the wipe cannot work: the user is told so, with the
// reason and without a class name, before any question; the results stay with Back shown, and the image
// file is left as it was.
TEST_F(BackAndAgainWalk, ItemWipeEndsOnTheResults) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  const std::string imageBefore = Sha256Hex(ReadWholeFile(fat.Path));
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(fat.Path, TScanType::scanDeletedFiles));
    for (const auto& [file, deleted] : {std::pair<std::string, bool>{"Shopping list backup.txt", true},
                                        std::pair<std::string, bool>{"Readme for the family.txt", false}}) {
      SCOPED_TRACE(file);
      ASSERT_TRUE(OpenFolderListing(QString::fromStdString(file)));
      const int row = GridRow(QString::fromStdString(file));
      ClickRow(W().NewFileListGrid, GridCell(row));
      ASSERT_TRUE(W().TableItem(row));
      ASSERT_EQ(W().TableItem(row)->isDeleted(), deleted);
      Fake.Asked.clear();
      Fake.Answers.push_back(mrYes);
      const int wipes = LogCount("TForm1.ActionWipeItemExecute: finished");
      ASSERT_TRUE(MenuClick("MenuItemEdit", "ActionWipeItem"));
      Settle(100);
      ASSERT_EQ(Fake.Asked.size(), 1u) << "one message, no question: " << (Fake.Asked.empty() ? "" : Fake.Asked.front().Text);
      EXPECT_EQ(Fake.Asked[0].Kind, TMsgDlgType::Information);
      EXPECT_EQ(Fake.Asked[0].Buttons, std::vector<int>{mrOk});
      EXPECT_EQ(Fake.Asked[0].Text, Tr("other_wipe_readonlysource"));
      EXPECT_EQ(Fake.Asked[0].Text.find(" > "), std::string::npos) << "a class name in the message";
      EXPECT_EQ(LogCount("TForm1.ActionWipeItemExecute: finished"), wipes) << "a wipe ran";
      Fake.Answers.clear();
      ExpectResultsWithNavigation("after the item wipe");
      ClickRow(W().fFolderTree, W().fFolderTree->model()->index(0, 0));
    }
  });
  EXPECT_EQ(Sha256Hex(ReadWholeFile(fat.Path)), imageBefore) << "the wipe wrote into the image file";
  EXPECT_EQ(Exit, 0);
}

// Image creation from the check page of the disk tools: the window stays on the check page with Back
// and Continue, and its header is not the scan's.
TEST_F(BackAndAgainWalk, ImageCreationEndsOnTheCheckPage) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(fat.Path));
    ASSERT_TRUE(Continue());
    ASSERT_TRUE(Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanDiskTools)));
    ASSERT_TRUE(Continue());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardDiskTools);
    ASSERT_TRUE(Choose(W().ChooserDiskTools, 0));
    ASSERT_TRUE(Continue());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardCheck);
    Fake.FileNames.push_back(Images / "copy-of-disk.img");
    ASSERT_TRUE(Continue());
    EXPECT_TRUE(std::filesystem::exists(Images / "copy-of-disk.img"));
    EXPECT_EQ(ContentPage(), W().TabSheetWizardCheck) << "image creation left the check page";
    EXPECT_EQ(NavName(), "TabSheetWizardNavigation");
    EXPECT_TRUE(CanGoBack());
    EXPECT_TRUE(W().BitBtnWizardContinue->isVisible());
    EXPECT_NE(HeaderTitle(), Tr("wiz_scanning"));
  });
  EXPECT_EQ(Exit, 0);
}

// A scan cancelled while it stands at the disk's gate ends early; the window goes on working and a new
// scan runs to its end.
TEST_F(BackAndAgainWalk, CancelledScanLeavesAUsableWindow) {
  const std::string sparse = MakeSparseImage(Images, int64_t(2) << 30);
  ASSERT_FALSE(sparse.empty());
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  TSteppingProgressClock clock;
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    THeldImage disk = LoadHeldImage(sparse);
    ASSERT_TRUE(LoadImage(fat.Path));
    ASSERT_TRUE(PickDisk(sparse));
    TWindowWatch cancel([&](QWidget* w) { return w == ProgressForm && disk->Holding(); },
                        [&](QWidget*) {
                          QTest::mouseClick(ProgressForm->BitBtnCancel, Qt::LeftButton);
                          disk->LetGo();
                        });
    disk->Hold();
    ASSERT_TRUE(Scan(TScanType::scanLostFiles, [this] { Tick(W().CheckBoxScenarioRAW); }));
    EXPECT_TRUE(cancel.Fired);
    EXPECT_EQ(LogCount("fireProgressEvent: cancel"), 1) << "the scan ran to its end";
    EXPECT_FALSE(ProgressForm->isVisible());
    EXPECT_EQ(ContentPage(), W().TabSheetWizardRecover);
    EXPECT_EQ(NavName(), "TabSheetWizardNavigation");

    // Back to the volume page and a new scan of another image.
    ASSERT_TRUE(Back());
    ASSERT_TRUE(Back());
    ASSERT_TRUE(Back());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardSelectVolume);
    ASSERT_TRUE(PickDisk(fat.Path));
    ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
    EXPECT_EQ(ContentPage(), W().TabSheetWizardRecover);
    EXPECT_GT(W().NewFileListGrid->model()->rowCount(), 0);
  });
  EXPECT_EQ(Exit, 0);
}

}  // namespace backandagain_test
