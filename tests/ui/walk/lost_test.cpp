// ctest-labels: ui-walk
// The lost-files walk (signature search on an image without a file system: the planted files come back
// byte-exact) and the lost-volumes walk (a partition whose entry was deleted is found, listed on the
// volume page, chosen and scanned).
#include <tuple>

#include "tests/ui/walk/walkdriver.h"

namespace lost_test {
using namespace walk;

class LostWalk : public WalkTest {};

TEST_F(LostWalk, PlantedFilesComeBackByteExact) {
  const TMadeImage carved = MakeCarvingImage(Images);
  if (!carved) GTEST_SKIP() << carved.Why;
  const std::string saveFolder = Images / "saved";
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(carved.Path));
    ASSERT_TRUE(Scan(TScanType::scanLostFiles, [this] { Tick(W().CheckBoxScenarioRAW); }));
    EXPECT_EQ(ContentPage(), W().TabSheetWizardRecover);
    EXPECT_EQ(NavName(), "TabSheetWizardNavigation");
    // The legend under the tree: each word with the folder picture it explains on its left.
    for (auto [image, label, key] : {std::tuple{"ImageLegendLost", "LabelLostFolder", "wiz_legend_lost"},
                                     std::tuple{"ImageLegendNormal", "LabelNormalFolder", "wiz_legend_Normal"}}) {
      SCOPED_TRACE(label);
      auto* picture = Named<QLabel>(image);
      auto* word = Named<QLabel>(label);
      ASSERT_TRUE(picture && word);
      EXPECT_TRUE(picture->isVisible() && word->isVisible());
      EXPECT_FALSE(picture->pixmap().isNull()) << "no picture";
      EXPECT_EQ(word->text().toStdString(), Tr(key));
      EXPECT_LT(picture->mapTo(W().window(), QPoint(0, 0)).x(), word->mapTo(W().window(), QPoint(0, 0)).x());
    }
    ASSERT_GT(W().NewFileListGrid->model()->rowCount(), 0);
    ASSERT_TRUE(SaveAllShown(saveFolder));
  });
  EXPECT_EQ(Exit, 0);
  std::map<std::string, std::string> bySha;
  for (const auto& [path, sha] : FilesBelow(saveFolder)) bySha[sha] = path;
  for (const auto& [planted, sha] : carved.Files) EXPECT_TRUE(bySha.count(sha)) << planted << " not saved byte-exact";
}

TEST_F(LostWalk, FoundVolumeIsListedChosenAndScanned) {
  const TMadeImage disk = MakeLostPartitionImage(Images);
  if (!disk) GTEST_SKIP() << disk.Why;
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(disk.Path));
    const int rowsBefore = W().SelectVolumeTreeListView->model()->rowCount(
        RowWithText(W().SelectVolumeTreeListView, QString::fromStdString(std::filesystem::path(disk.Path).filename().string())));
    // The finished message shows over a header that no longer says the disk is being scanned.
    std::string headerAtMessage = "(no finished message)", finished;
    Fake.OnAsked = [&](const TFakeDialogs::TAsked& asked) {
      if (asked.Text.rfind(Tr("other_scanlostvolumes_finishedmsg"), 0) == 0) {
        headerAtMessage = HeaderTitle() + " / " + W().LabelWizardHeaderText->text().toStdString();
        finished = asked.Text;
      }
    };
    ASSERT_TRUE(Scan(TScanType::scanLostVolumes));
    Fake.OnAsked = nullptr;
    EXPECT_EQ(headerAtMessage, Tr("wiz_volume") + " / " + Tr("wiz_volume_hint"));
    const std::string foundLine = ProgressForm->Label5->text().toStdString();

    // The search ends on the volume page, the found volume listed below the image.
    ASSERT_EQ(ContentPage(), W().TabSheetWizardSelectVolume) << "the lost-volume search left the volume page";
    EXPECT_EQ(NavName(), "TabSheetWizardNavigation");
    EXPECT_EQ(HeaderTitle(), Tr("wiz_volume"));
    EXPECT_EQ(W().LabelWizardHeaderText->text().toStdString(), Tr("wiz_volume_hint"));
    QTreeView* tree = W().SelectVolumeTreeListView;
    const QModelIndex image = RowWithText(tree, QString::fromStdString(std::filesystem::path(disk.Path).filename().string()));
    ASSERT_TRUE(image.isValid());
    ASSERT_GT(tree->model()->rowCount(image), rowsBefore) << "no found volume listed";
    // The progress window counted the volumes listed, and the finished message says how many there are.
    const int foundCount = tree->model()->rowCount(image) - rowsBefore;
    EXPECT_EQ(foundLine, TrFmt("progressfrm_foundlostvolumes", std::to_string(foundCount)));
    EXPECT_EQ(finished, Tr("other_scanlostvolumes_finishedmsg") + "\n" +
                            (foundCount == 1 ? Tr("other_scanlostvolumes_found_one")
                                        : TrFmt("other_scanlostvolumes_found", std::to_string(foundCount))));
    const QModelIndex found = tree->model()->index(tree->model()->rowCount(image) - 1, 0, image);
    tree->expand(image);
    ClickRow(tree, found);
    EXPECT_TRUE(W().windowTitle().contains(found.data().toString())) << "the click did not choose the found volume";
    EXPECT_TRUE(tree->selectionModel()->isRowSelected(found.row(), found.parent())) << "the found volume cannot be chosen";
    ASSERT_TRUE(CanContinue()) << "a found volume chosen lets the user go on";

    // Continue scans it.
    ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
    ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
    bool listed = false;
    for (int depth = 0; depth < 6 && !listed; ++depth) {
      listed = GridRow("Holiday plan.txt") >= 0;
      if (listed) break;
      int folder = -1;
      for (int r = 0; r < W().NewFileListGrid->model()->rowCount() && folder < 0; ++r)
        if (TVolumeItem* item = W().TableItem(r); item && item->isContainer()) folder = r;
      if (folder < 0) break;
      DoubleClickRow(W().NewFileListGrid, GridCell(folder));
    }
    EXPECT_TRUE(listed) << "the found volume's file is not among the results";
  });
  EXPECT_EQ(Exit, 0);
}

// A disk that holds no lost volume: the scan's end says that none was found, in either language.
class NoLostVolumeWalk : public LostWalk, public ::testing::WithParamInterface<const char*> {};

TEST_P(NoLostVolumeWalk, TheFinishedMessageSaysNoneWasFound) {
  const std::string blank = MakeSparseImage(Images, 4 << 20);
  ASSERT_FALSE(blank.empty());
  std::string finished, expected;
  RunProgram(
      [&] {
        Fake.OnAsked = [&](const TFakeDialogs::TAsked& asked) {
          if (asked.Text.rfind(Tr("other_scanlostvolumes_finishedmsg"), 0) == 0) finished = asked.Text;
        };
        ASSERT_TRUE(ScanImage(blank, TScanType::scanLostVolumes));
        Fake.OnAsked = nullptr;
        expected = Tr("other_scanlostvolumes_finishedmsg") + "\n" + Tr("other_scanlostvolumes_none");
      },
      GetParam());
  EXPECT_EQ(Exit, 0);
  EXPECT_EQ(finished, expected);
}
INSTANTIATE_TEST_SUITE_P(Languages, NoLostVolumeWalk, ::testing::Values("en", "de"));

}  // namespace lost_test
