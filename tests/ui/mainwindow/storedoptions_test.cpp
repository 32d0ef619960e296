// ctest-labels: ui-shell
// The options a user stored are the engine's from the program's start, and Options then OK keeps them:
// nothing the engine held before the first activation is written back over them; without stored options
// the shipped defaults hold. The bad-block page,
// once the diagnostics page opened the options on it, stays the options window's start page.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "core/config.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/recoveryoptions.h"
#include "tests/ui/mainwindow/programrun.h"
#include "tests/ui/support/whenshown.h"
#include "ui/dialogs/optionsform.h"

namespace storedoptions_test {
namespace Opt = TRecoveryOption;

class StoredOptionsTest : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    OldLevel = Logger->Level.load();
  }
  void TearDown() override {
    Logger->SetLogLevel(OldLevel);
    UiTest::TearDown();
  }
  // Every stored value differs from what the engine holds before any option is applied.
  static TProgramFolder StoredFolder() {
    return TProgramFolder({{"main", "mutexname", "kvtest-options"},
                           {"lang", "locale", "en"},
                           {"optionsform", "wipeMethod", "1"},
                           {"optionsform", "autoRename", "0"},
                           {"optionsform", "autoRemoveEmptyFolders", "1"},
                           {"optionsform", "defaultMimeTypesFilter", "1"},
                           {"optionsform", "autoSkipBadBlocks", "0"},
                           {"optionsform", "fastSkipBadBlocks", "1"},
                           {"optionsform", "MaxLostFileSize", "123456789"},
                           {"optionsform", "MinLostFileSize", "4096"},
                           {"optionsform", "skipUsedAllocBlocks", "auto"},
                           {"optionsform", "logLevel", "5"}});
  }
  // Opens Options from the main menu and runs body on the shown window; OK is pressed afterwards.
  static void OptionsThenOk(TForm1& form, const std::function<void(TOptionsForm*)>& body = nullptr) {
    QAction* options = MenuCommand(form, "ActionOptions");
    ASSERT_NE(options, nullptr) << "a menu offers the options";
    bool shown = false;
    WhenShown<TOptionsForm>(
        &form,
        [&](TOptionsForm* dialog) {
          shown = true;
          if (body) body(dialog);
          QTest::mouseClick(dialog->BitBtnOk, Qt::LeftButton);
        },
        true);
    options->trigger();
    EXPECT_TRUE(shown);
  }
  TLogLevel OldLevel = TLogLevel::INFO;
};

void ExpectStoredValuesInEngine(TRecovery& e) {
  EXPECT_EQ(e.FWipeParams->FWipeMethod, 1);
  EXPECT_FALSE(e.hasOption(Opt::autoRename));
  EXPECT_TRUE(e.hasOption(Opt::autoRemoveEmptyFolders));
  EXPECT_EQ(e.FMimeFilter, "image/*");
  EXPECT_FALSE(e.hasOption(Opt::autoSkipBadBlocks));
  EXPECT_TRUE(e.hasOption(Opt::fastSkipBadBlocks));
  EXPECT_EQ(e.scanParams->MaxLostFileSize, 123456789);
  EXPECT_EQ(e.scanParams->MinLostFileSize, 4096);
  EXPECT_EQ(e.scanParams->skipUsedAllocBlocks, TTriState::Auto);
  EXPECT_EQ(Logger->Level.load(), TLogLevel::DEBUG);
}

TEST_F(StoredOptionsTest, TheFirstActivationHandsTheStoredOptionsToTheEngine) {
  TProgramFolder folder = StoredFolder();
  bool ran = false;
  EXPECT_EQ(RunProgram(folder,
                       [&](TForm1& form) {
                         ran = true;
                         ExpectStoredValuesInEngine(*form.fRecovery);
                       }),
            0);
  EXPECT_TRUE(ran);
}

TEST_F(StoredOptionsTest, OptionsThenOkKeepsEveryStoredValue) {
  TProgramFolder folder = StoredFolder();
  std::string maxShown, minShown;
  int64_t storedMax = -1, storedMin = -1, storedWipe = -1;
  bool storedRename = true;
  EXPECT_EQ(RunProgram(folder,
                       [&](TForm1& form) {
                         OptionsThenOk(form, [&](TOptionsForm* dialog) {
                           maxShown = dialog->SpinEditMaxLostFileSize->text().toStdString();
                           minShown = dialog->SpinEditMinLostFileSize->text().toStdString();
                         });
                         storedMax = Config->GetInt("optionsform", "MaxLostFileSize", -1);
                         storedMin = Config->GetInt("optionsform", "MinLostFileSize", -1);
                         storedWipe = Config->GetInt("optionsform", "wipeMethod", -1);
                         storedRename = Config->GetBool("optionsform", "autoRename", true);
                         ExpectStoredValuesInEngine(*form.fRecovery);
                       }),
            0);
  EXPECT_EQ(maxShown, "123456789");
  EXPECT_EQ(minShown, "4096");
  EXPECT_EQ(storedMax, 123456789);
  EXPECT_EQ(storedMin, 4096);
  EXPECT_EQ(storedWipe, 1);
  EXPECT_FALSE(storedRename);
}

// As shipped, a deleted-file scan passes over the clusters live files hold (the scanners still read what
// they look for there), and the options show it so.
TEST_F(StoredOptionsTest, TheShippedSettingsSkipWhatLiveFilesHoldInDeletedScans) {
  TProgramFolder folder({{"main", "mutexname", "kvtest-options3"}, {"lang", "locale", "en"}});
  TTriState skip = TTriState::No;
  int shown = -1;
  EXPECT_EQ(RunProgram(folder,
                       [&](TForm1& form) {
                         skip = form.fRecovery->scanParams->skipUsedAllocBlocks;
                         OptionsThenOk(form, [&](TOptionsForm* dialog) {
                           shown = dialog->ComboBoxSkipUsedAllocBlks->currentIndex();
                         });
                       }),
            0);
  EXPECT_EQ(skip, TTriState::Auto);
  EXPECT_EQ(shown, static_cast<int>(TTriState::Auto));
}

// The diagnostics page's bad-block button opens the options on their bad-block page; from then on the
// options command opens them there too.
TEST_F(StoredOptionsTest, TheBadBlockStartPageStaysOnceTheDiagnosticsPageChoseIt) {
  TProgramFolder folder({{"main", "mutexname", "kvtest-options2"}, {"lang", "locale", "en"}});
  std::vector<bool> onBadBlockPage;
  EXPECT_EQ(RunProgram(folder,
                       [&](TForm1& form) {
                         auto record = [&](TOptionsForm* dialog) {
                           onBadBlockPage.push_back(dialog->PageControlOptions->currentWidget() ==
                                                    dialog->TabSheetBadBlockManager);
                         };
                         OptionsThenOk(form, record);
                         auto* badBlocks = form.findChild<QPushButton*>("ButtonBadBlocksList");
                         ASSERT_NE(badBlocks, nullptr);
                         WhenShown<TOptionsForm>(&form, [&](TOptionsForm* dialog) {
                           record(dialog);
                           QTest::mouseClick(dialog->BitBtnCancel, Qt::LeftButton);
                         });
                         badBlocks->click();
                         OptionsThenOk(form, record);
                         OptionsThenOk(form, record);
                       }),
            0);
  EXPECT_EQ(onBadBlockPage, (std::vector<bool>{false, true, true, true}));
}

}  // namespace storedoptions_test
