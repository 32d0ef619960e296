// ctest-labels: ui-walk
// The scenario page as a person uses it with the keys: the arrow keys, Home and End choose the scenario,
// and the description under the tiles is that of the scenario chosen, also while the pointer still rests
// on another tile. The question above names what was chosen on the page before: the disk, or the volume.
// In English and German.
#include "tests/ui/walk/walkdriver.h"
#include "ui/views/chooser.h"

namespace walk {
namespace scenariopage_test {


// The description of each scenario, by its number.
const char* const kHints[7] = {"op_explore_hint", "op_deleted_hint",   "op_formatted_hint", "op_volumes_hint",
                               "op_wipe_hint",    "op_diskdiags_hint", "op_disktools_hint"};

class ScenarioPageWalk : public WalkTest, public ::testing::WithParamInterface<const char*> {
protected:
  // 1 MiB, then an 8 MiB FAT16 volume that an MBR entry lists.
  std::string MakeImage() {
    const std::string part = Images / "part.img";
    if (!walk::Run({"mkfs.fat", "-F", "16", "-s", "1", "-n", "KEYS", "-C", part, "8192"})) return "";
    std::string disk(2048 * 512, '\0');
    uint8_t* entry = reinterpret_cast<uint8_t*>(disk.data()) + 446;
    entry[4] = 0x06;
    for (int i = 0; i < 4; ++i) {
      entry[8 + i] = static_cast<uint8_t>(2048 >> (8 * i));
      entry[12 + i] = static_cast<uint8_t>(16384 >> (8 * i));
    }
    disk[510] = '\x55';
    disk[511] = '\xAA';
    disk += ReadWholeFile(part);
    return Images.WriteFile("walk-keys.img", disk);
  }
  std::string Description() { return W().LabelWizardScenarioInfo->text().toStdString(); }
  std::string Question() { return W().LabelWizardHeaderText->text().toStdString(); }
  // Rests the pointer on the tile of that scenario.
  bool PointAt(TChooser* strip, int32_t itemId) {
    for (int x = 0; x < strip->width(); ++x) {
      const int32_t index = strip->ItemIndexAt(x, strip->height() / 2);
      if (index >= 0 && strip->GetItem(index)->ItemID == itemId) {
        // Two steps, so that the pointer moves even where an earlier walk left it.
        QTest::mouseMove(strip, QPoint(x + 10, strip->height() / 2));
        QTest::mouseMove(strip, QPoint(x + 20, strip->height() / 2));
        return true;
      }
    }
    return false;
  }
};

TEST_P(ScenarioPageWalk, TheKeysChooseTheScenarioAndItsDescriptionAndTheQuestionNamesTheChoice) {
  if (!HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
  const std::string image = MakeImage();
  ASSERT_FALSE(image.empty());
  RunProgram(
      [&] {
        ASSERT_TRUE(OpenImage(image));
        ASSERT_TRUE(W().fSelectedDisk && W().fSelectedDisk->GetIsPhysical());
        ASSERT_TRUE(Continue());
        ASSERT_EQ(ContentPage(), W().TabSheetWizardScenario);
        EXPECT_EQ(Question(), Tr("wiz_scenario_hint")) << "a whole disk was chosen";
        TChooser* strip = W().ChooserScenario;
        ASSERT_GE(strip->Count(), 3);
        ASSERT_TRUE(strip->Selected());
        EXPECT_EQ(Description(), Tr(kHints[strip->Selected()->ItemID]));

        // The pointer rests on the first tile: its description is shown while it rests there.
        ASSERT_TRUE(PointAt(strip, strip->GetItem(0)->ItemID));
        EXPECT_EQ(Description(), Tr(kHints[strip->GetItem(0)->ItemID]));
        // Then the keys: each choice shows its own description, wherever the pointer is.
        Activate(&W());
        strip->setFocus();
        struct TKey {
          Qt::Key Key;
          const char* Name;
        } keys[] = {{Qt::Key_Right, "Right"}, {Qt::Key_Right, "Right"}, {Qt::Key_Left, "Left"},
                    {Qt::Key_End, "End"},     {Qt::Key_Home, "Home"},   {Qt::Key_Down, "Down"}};
        const TChooserItem* before = strip->Selected();
        for (const TKey& k : keys) {
          SCOPED_TRACE(k.Name);
          QTest::keyClick(strip, k.Key);
          Settle();
          ASSERT_TRUE(strip->Selected());
          EXPECT_NE(strip->Selected(), before) << "the key chose nothing else";
          before = strip->Selected();
          EXPECT_EQ(Description(), Tr(kHints[strip->Selected()->ItemID])) << "the description is not the chosen one's";
        }

        // Back to the list, the volume chosen: the question names the volume.
        ASSERT_TRUE(Back());
        ASSERT_EQ(ContentPage(), W().TabSheetWizardSelectVolume);
        QTreeView* tree = W().SelectVolumeTreeListView;
        const QModelIndex imageRow = RowWithText(tree, "walk-keys.img");
        ASSERT_TRUE(imageRow.isValid());
        ASSERT_EQ(tree->model()->rowCount(imageRow), 1);
        ClickRow(tree, tree->model()->index(0, 0, imageRow));
        ASSERT_TRUE(W().fSelectedDisk && !W().fSelectedDisk->GetIsPhysical()) << "the volume is not chosen";
        ASSERT_TRUE(WaitFor([&] { return CanContinue(); }));
        ASSERT_TRUE(Continue());
        ASSERT_EQ(ContentPage(), W().TabSheetWizardScenario);
        EXPECT_EQ(Question(), Tr("wiz_scenario_hint_volume"));
      },
      GetParam());
  EXPECT_EQ(Exit, 0);
}

INSTANTIATE_TEST_SUITE_P(Languages, ScenarioPageWalk, ::testing::Values("en", "de"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace scenariopage_test
}  // namespace walk
