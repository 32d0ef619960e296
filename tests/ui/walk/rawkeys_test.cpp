// ctest-labels: ui-walk
// No raw keys: over a walk through the pages, a scan with its progress window, the results of the
// deleted-files and of the lost-files scan, in English and in German, the log holds no "translate: not
// defined" line and no visible text of a shown widget is a language key.
#include <QHeaderView>
#include <QTableView>

#include "tests/ui/walk/walkdriver.h"

namespace rawkeys_test {
using namespace walk;

class RawKeysWalk : public WalkTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RawKeysWalk, NoLanguageKeyIsShownAndNoneIsMissing) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  const TMadeImage carved = MakeCarvingImage(Images);
  if (!carved) GTEST_SKIP() << carved.Why;
  std::set<std::string> texts;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&texts] { CollectShownTexts(texts); });
  RunProgram(
      [&] {
        sampler.start(40);
        CollectShownTexts(texts);
        ASSERT_TRUE(Continue());
        CollectShownTexts(texts);
        ASSERT_TRUE(Continue());
        CollectShownTexts(texts);
        ASSERT_TRUE(LoadImage(fat.Path));
        ASSERT_TRUE(LoadImage(carved.Path));
        ASSERT_TRUE(PickDisk(fat.Path));
        CollectShownTexts(texts);
        ASSERT_TRUE(Continue());
        CollectShownTexts(texts);
        ASSERT_TRUE(Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanDeletedFiles)));
        ASSERT_TRUE(Continue());
        CollectShownTexts(texts);
        ASSERT_TRUE(Continue());
        CollectShownTexts(texts);
        ASSERT_TRUE(Back());
        ASSERT_TRUE(Back());
        ASSERT_TRUE(Back());
        ASSERT_TRUE(PickDisk(carved.Path));
        ASSERT_TRUE(Scan(TScanType::scanLostFiles, [this] { Tick(W().CheckBoxScenarioRAW); }));
        CollectShownTexts(texts);
        for (int r = 0; r < W().NewFileListGrid->model()->rowCount(); ++r)
          if (TVolumeItem* item = W().TableItem(r); item && item->isContainer()) {
            DoubleClickRow(W().NewFileListGrid, GridCell(r));
            CollectShownTexts(texts);
            break;
          }
        sampler.stop();
      },
      GetParam());
  const std::set<std::string> keys = LanguageKeys();
  ASSERT_GT(keys.size(), 100u);
  // core_scanning (the progress window), core_Category_* (the lost-files folders) and the analyser's
  // keys are given texts by the language files: until then this test names them.
  for (const std::string& t : texts) EXPECT_FALSE(keys.count(t)) << GetParam() << ": the raw key \"" << t << "\" is shown";
  for (const std::string& line : Log->Snapshot())
    EXPECT_EQ(line.find("translate: not defined"), std::string::npos) << GetParam() << ": " << line;
}

INSTANTIATE_TEST_SUITE_P(Languages, RawKeysWalk, ::testing::Values("en", "de"));

}  // namespace rawkeys_test
