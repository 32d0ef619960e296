// ctest-labels: ui-dialogs-a
// The options dialog: each setting from the settings store into its control, into the engine and back
// into the store; the unseen first apply; the filter expressions and the custom filter of a click; the
// burst sizes; the scan region's slider and spin edit; the size menu; the bad-block page and its list
// file; the page tree.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemDelegate>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QStyleOptionViewItem>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <functional>

#include "carving/mimetypes.h"
#include "core/utils.h"
#include "engine/recovery.h"
#include "storage/badblocks.h"
#include "tests/support/run_capture.h"
#include "tests/ui/dialogs/dialogtest.h"
#include "ui/dialogs/optionsform.h"
#include "ui/views/spinedit64.h"

namespace optionsform_test {

namespace Opt = TRecoveryOption;

// A disk of any size that reads zeros: the scan region's arithmetic needs disks far above 2^63 / 100.
class TSizedDisk : public TDisk {
public:
  // Only the block count is set: the disk holds no bytes, reads fill the buffer with zeros, writes
  // fail and opening always succeeds, so a size near 2^63 bytes costs nothing.
  explicit TSizedDisk(int64_t blocks) : TDisk("TSizedDisk") {
    SetBlockSize(512);
    FBlockCount = blocks;
    SetName("sized");
  }
  // releaseDevice runs here, while this class's closeImpl override is still in place.
  ~TSizedDisk() override { releaseDevice(); }
  bool openImpl(bool) override { return true; }
  void closeImpl() override {}
  bool readBlocksImpl(int64_t, uint32_t count, void* buffer) override {
    std::memset(buffer, 0, static_cast<size_t>(count) * 512);
    return true;
  }
  bool writeBlocksImpl(int64_t, uint32_t, const void*) override { return false; }
};

// The logger level is saved because several tests change it; TearDown detaches any disk the engine
// still has and puts the level back.
class OptionsFormTest : public DialogTest {
protected:
  void SetUp() override {
    DialogTest::SetUp();
    FOldLevel = Logger->Level.load();
  }
  void TearDown() override {
    if (Engine.FDisk) Engine.setDisk(nullptr);
    Logger->SetLogLevel(FOldLevel);
    DialogTest::TearDown();
  }
  // Both use the options dialog's own section of the store; Get gives "<absent>" for a missing
  // key, so a key never written is told from an empty one.
  void Set(const char* key, const std::string& value) { Config->SetValue(TOptionsForm::kSection, key, value); }
  std::string Get(const char* key) { return Config->GetValue(TOptionsForm::kSection, key, "<absent>"); }
  TRecovery Engine;
  TLogLevel FOldLevel{};
};

// key and writeKey differ only for the offset-detection switch, whose stored key differs in case;
// a bit of 0 marks a switch with no engine option behind it.
struct TBitRow {
  const char* key;       // as read
  const char* writeKey;  // as written
  uint64_t bit;
  std::function<QCheckBox*(TOptionsForm&)> box;
};

// Before each load the engine option is set opposite to the stored value, so a value that does not
// travel store to box to engine fails; the box is then flipped before saving. With value true:
// store "true", engine off, box checked, engine on after apply, box unchecked, "false" saved.
TEST_F(OptionsFormTest, EverySwitchGoesFromTheStoreIntoTheEngineAndBack) {
  const std::vector<TBitRow> rows = {
      {"autoAddBadBlocks", "autoAddBadBlocks", Opt::autoAddBadBlocks, [](TOptionsForm& f) { return f.CheckBoxAutoAddBadBlks; }},
      {"autoSkipBadBlocks", "autoSkipBadBlocks", Opt::autoSkipBadBlocks, [](TOptionsForm& f) { return f.CheckBoxAutoSkipBadBlks; }},
      {"fastSkipBadBlocks", "fastSkipBadBlocks", Opt::fastSkipBadBlocks, [](TOptionsForm& f) { return f.CheckBoxFastSkipBadBlks; }},
      {"autoRemoveEmptyFolders", "autoRemoveEmptyFolders", Opt::autoRemoveEmptyFolders, [](TOptionsForm& f) { return f.CheckBoxAutoRemFolders; }},
      {"autoRename", "autoRename", Opt::autoRename, [](TOptionsForm& f) { return f.CheckBoxAutoRename; }},
      {"detDelInLostFileScan", "detDelInLostFileScan", Opt::detDelInLostFileScan, [](TOptionsForm& f) { return f.CheckBoxDetDel; }},
      {"onlyRootItemsLostFileScan", "onlyRootItemsLostFileScan", Opt::onlyRootItemsLostFileScan, [](TOptionsForm& f) { return f.CheckBoxOnlyRootItems; }},
      {"ignoreAllErrors", "ignoreAllErrors", Opt::ignoreAllErrors, [](TOptionsForm& f) { return f.CheckBoxIgnoreAll; }},
      {"autoblockoffsetDetection", "autoblockOffsetDetection", Opt::autoblockoffsetDetection, [](TOptionsForm& f) { return f.CheckBoxAutoOffset; }},
      {"autoConcatBrokenVideoStreams", "autoConcatBrokenVideoStreams", Opt::autoConcatBrokenVideoStreams, [](TOptionsForm& f) { return f.CheckBoxConcatVideoPieces; }},
      {"expertMode", "expertMode", 0, [](TOptionsForm& f) { return f.CheckBoxExpert; }},
  };
  TOptionsForm form;
  form.SetRecoveryEngine(&Engine);
  for (const TBitRow& r : rows) {
    for (bool value : {true, false}) {
      Set(r.key, value ? "true" : "false");
      if (r.bit) Engine.setOption(r.bit, !value);
      form.LoadOptionsFromConfig();
      EXPECT_EQ(r.box(form)->isChecked(), value) << r.key;
      form.ApplyOptionsToEngine();
      if (r.bit) {
        EXPECT_EQ(Engine.hasOption(r.bit), value) << r.key;
      }
      r.box(form)->setChecked(!value);
      form.SaveOptionsToConfig();
      EXPECT_EQ(Get(r.writeKey), value ? "false" : "true") << r.writeKey;
      // Reading the key under its other spelling still finds the value just written.
      EXPECT_EQ(Get(r.key), value ? "false" : "true") << r.key << " (keys ignore case)";
    }
  }
  // The four switches without a control are read by every apply and never written.
  for (auto [key, bit] : {std::pair{"CheckDiskFreeImageRestore", Opt::CheckDiskFreeImageRestore},
                          std::pair{"CheckDiskFreeImageCreation", Opt::CheckDiskFreeImageCreation},
                          std::pair{"DisableFATReverseLookupTable", Opt::DisableFATReverseLookupTable},
                          std::pair{"UseSigMatcherInRawAnalyser", Opt::UseSigMatcherInRawAnalyser}}) {
    // The option is set first, so the apply with its key absent has to keep it; storing "false"
    // then turns it off.
    Engine.setOption(bit, true);
    form.ApplyOptionsToEngine();
    EXPECT_TRUE(Engine.hasOption(bit)) << key << " absent keeps the engine's state";
    Set(key, "false");
    form.ApplyOptionsToEngine();
    EXPECT_FALSE(Engine.hasOption(bit)) << key;
  }
}

// Nothing is stored, so each control must show what the engine already holds: its switches, a skip
// setting of Auto at index 2, its maximum size and its wipe settings; the empty-folder switch is
// on from the engine's own start values.
TEST_F(OptionsFormTest, AbsentKeysKeepTheEnginesOwnDefaults) {
  Engine.setOption(Opt::autoRename, true);
  Engine.setOption(Opt::ignoreAllErrors, false);
  Engine.scanParams->skipUsedAllocBlocks = TTriState::Auto;
  Engine.scanParams->MaxLostFileSize = 123456789;
  Engine.FWipeParams->FWipeMethod = 1;
  Engine.FWipeParams->FWriteReport = true;
  TOptionsForm form;
  form.SetRecoveryEngine(&Engine);
  form.LoadOptionsFromConfig();
  EXPECT_TRUE(form.CheckBoxAutoRename->isChecked());
  EXPECT_FALSE(form.CheckBoxIgnoreAll->isChecked());
  EXPECT_TRUE(form.CheckBoxAutoRemFolders->isChecked());
  EXPECT_FALSE(form.CheckBoxExpert->isChecked());
  EXPECT_EQ(form.ComboBoxSkipUsedAllocBlks->currentIndex(), 2);
  EXPECT_EQ(form.SpinEditMaxLostFileSize->value(), 123456789.0);
  EXPECT_EQ(form.ComboBoxWipeMethod->currentIndex(), 1);
  EXPECT_TRUE(form.CheckBoxCreateWipeReport->isChecked());
  // The burst size falls back to 8388608 bytes, which the list shows as 8388608 / 1024 = 8192 kB.
  EXPECT_EQ(form.GetScanBurstSize(), 8388608);
  EXPECT_EQ(form.ComboBoxScanBurstSize->currentText().toStdString(), "8192 kB");
}

TEST_F(OptionsFormTest, ValuesReachTheScanAndWipeParametersAndTheFilter) {
  Set("skipUsedAllocBlocks", "AUTO");
  Set("scanBurstSize", "65536");
  Set("MaxLostFileSize", "1048576");
  Set("MinLostFileSize", "4096");
  Set("wipeMethod", "1");
  Set("createWipeReport", "true");
  Set("defaultMimeTypesFilter", "2");
  TOptionsForm form;
  form.SetRecoveryEngine(&Engine);
  form.LoadOptionsFromConfig();
  form.ApplyOptionsToEngine();
  EXPECT_EQ(Engine.scanParams->skipUsedAllocBlocks, TTriState::Auto);
  EXPECT_EQ(Engine.scanParams->ScanBurstSize, 65536u);
  EXPECT_EQ(Engine.FWipeParams->FBlockSize, 65536);
  EXPECT_EQ(Engine.scanParams->MaxLostFileSize, 1048576);
  EXPECT_EQ(Engine.scanParams->MinLostFileSize, 4096);
  EXPECT_EQ(Engine.FWipeParams->FWipeMethod, 1);
  EXPECT_TRUE(Engine.FWipeParams->FWriteReport);
  EXPECT_EQ(Engine.FMimeFilter, "video/*");
  Set("defaultMimeTypesFilter", "7");
  Set("customMimeTypesFilter", "image/png|text/*");
  form.LoadOptionsFromConfig();
  form.ApplyOptionsToEngine();
  EXPECT_EQ(Engine.FMimeFilter, "image/png|text/*");
  form.SaveOptionsToConfig();
  EXPECT_EQ(Get("skipUsedAllocBlocks"), "auto");
  EXPECT_EQ(Get("scanBurstSize"), "65536");
  EXPECT_EQ(Get("wipeMethod"), "1");
  // The save writes the database keys as off and empty though neither was stored.
  EXPECT_EQ(Get("DBenabled"), "false");
  EXPECT_EQ(Get("DBfolder"), "");
}

// Stored texts that match no choice leave the engine as it was: "sometimes" is no skip setting, 3
// is no wipe method here, and 12345 is no size in the burst list, so 8388608 stays selected and is
// what gets applied.
TEST_F(OptionsFormTest, TheUnseenFirstApplyChangesOnlyWhatWasLoaded) {
  Logger->SetLogLevel(TLogLevel::INFO);
  Engine.scanParams->skipUsedAllocBlocks = TTriState::Auto;
  Engine.FWipeParams->FWipeMethod = 2;
  Set("skipUsedAllocBlocks", "sometimes");
  Set("scanBurstSize", "12345");
  Set("wipeMethod", "3");
  TOptionsForm form;
  form.SetRecoveryEngine(&Engine);
  form.LoadOptionsFromConfig();
  form.ApplyOptionsToEngine();
  EXPECT_EQ(Logger->Level.load(), TLogLevel::INFO);  // no level stored: the logger keeps its own
  EXPECT_EQ(Engine.scanParams->skipUsedAllocBlocks, TTriState::Auto);
  EXPECT_EQ(Engine.scanParams->ScanBurstSize, 8388608u);
  EXPECT_EQ(Engine.FWipeParams->FWipeMethod, 2);
  // On save, the two settings that failed to load keep their stored texts, while the burst size is
  // written as the size selected.
  form.SaveOptionsToConfig();
  EXPECT_EQ(Get("skipUsedAllocBlocks"), "sometimes");
  EXPECT_EQ(Get("wipeMethod"), "3");
  EXPECT_EQ(Get("scanBurstSize"), "8388608");

  // Without an engine nothing is loaded or applied.
  TOptionsForm lone;
  // Without an engine the controls stay unfilled: the wipe method list has no current entry and
  // the logger's level is untouched.
  lone.LoadOptionsFromConfig();
  lone.ApplyOptionsToEngine();
  EXPECT_EQ(lone.ComboBoxWipeMethod->currentIndex(), -1);
  EXPECT_EQ(Logger->Level.load(), TLogLevel::INFO);
  // Once shown, the level list holds the logger's level and applies what the user picks.
  form.UpdateTabSheetLogging();
  EXPECT_EQ(form.ComboBoxLogLevel->currentText().toStdString(), "INFO");
  form.ComboBoxLogLevel->setCurrentIndex(5);
  form.ApplyOptionsToEngine();
  EXPECT_EQ(Logger->Level.load(), TLogLevel::DEBUG);
}

// The log level the user chose is kept with the other options; a level given on the command line
// ("-log ERROR") holds for its run.
TEST_F(OptionsFormTest, AStoredLogLevelIsAppliedUnlessTheCommandLineGaveOne) {
  // 5 is the list index of DEBUG; the loop runs once without and once with "-log ERROR" among the
  // program's arguments.
  Set("logLevel", "5");
  for (const bool fromCommandLine : {false, true}) {
    SCOPED_TRACE(fromCommandLine ? "-log ERROR" : "no -log");
    const char* args[] = {"korvesta", "-log", "ERROR"};
    SetCmdLineArgs(fromCommandLine ? 3 : 1, args);
    Logger->SetLogLevel(fromCommandLine ? TLogLevel::ERROR : TLogLevel::INFO);
    TOptionsForm form;
    form.SetRecoveryEngine(&Engine);
    form.LoadOptionsFromConfig();
    form.ApplyOptionsToEngine();
    EXPECT_EQ(Logger->Level.load(), fromCommandLine ? TLogLevel::ERROR : TLogLevel::DEBUG);
  }
  // The arguments are cleared so later forms see no command-line level; the level is then saved as
  // its list index, here 3.
  SetCmdLineArgs(0, nullptr);
  TOptionsForm form;
  form.SetRecoveryEngine(&Engine);
  form.LoadOptionsFromConfig();
  form.ComboBoxLogLevel->setCurrentIndex(3);
  form.SaveOptionsToConfig();
  EXPECT_EQ(Get("logLevel"), "3");
}

// Each list index maps to its MIME expression; 7 returns the custom text passed in, and indices
// outside 0..7 fall back to "*", the expression for every type.
TEST_F(OptionsFormTest, FilterExpressionPerIndex) {
  const std::pair<int, const char*> cases[] = {
      {0, "*"},
      {1, "image/*"},
      {2, "video/*"},
      {3, "audio/*"},
      {4, "application/*"},
      {5, "(application/msword)|(application/msexcel)|(application/mspowerpoint)"},
      {6, "text/*"},
      {7, "own|text"},
      {8, "*"},
      {-1, "*"},
  };
  for (auto [index, expected] : cases) EXPECT_EQ(TOptionsForm::GetMimeFilterExpression(index, "own|text"), expected) << index;
}

TEST_F(OptionsFormTest, AClickOnAFileTypeMakesACustomFilterOfTheCheckedTypes) {
  TMimeTypes types;
  for (auto [mime, ext] : {std::pair{"image/jpeg", "jpg"}, std::pair{"text/plain", "txt"}, std::pair{"image/png", "png"},
                           std::pair{"application/zip", "zip"}, std::pair{"image/gif", "gif"}})
    types.Add(mime, ext, "", nullptr);
  Set("defaultMimeTypesFilter", "1");
  TOptionsForm form;
  form.SetRecoveryEngine(&Engine);
  form.SetMimeTypes(&types);
  form.LoadOptionsFromConfig();
  form.UpdateTabSheetMimeTypes();
  ASSERT_EQ(form.ListViewFileTypes->topLevelItemCount(), 5);
  EXPECT_EQ(form.ListViewFileTypes->topLevelItem(0)->text(0).toStdString(), "application/zip");  // sorted by text
  EXPECT_EQ(form.LabelEnabledFileTypesCount->text().toStdString(), "3");
  EXPECT_EQ(form.ComboBoxMimeFilter->currentIndex(), 1);
  // Uncheck image/gif as a click on its box would: one toggle, and the filter turns custom.
  QTreeWidgetItem* gif = form.ListViewFileTypes->findItems("image/gif", Qt::MatchExactly, 0).value(0);
  ASSERT_NE(gif, nullptr);
  gif->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(gif->checkState(0), Qt::Unchecked);
  // The custom expression joins the checked types with "|" in the list's sorted row order, which
  // is why text/plain, checked later, lands after image/png.
  EXPECT_EQ(form.ComboBoxMimeFilter->currentIndex(), TOptionsForm::kCustomFilter);
  EXPECT_EQ(form.FCustomMimeFilter, "image/jpeg|image/png");
  EXPECT_EQ(form.LabelEnabledFileTypesCount->text().toStdString(), "2");
  QTreeWidgetItem* text = form.ListViewFileTypes->findItems("text/plain", Qt::MatchExactly, 0).value(0);
  text->setCheckState(0, Qt::Checked);
  EXPECT_EQ(form.FCustomMimeFilter, "image/jpeg|image/png|text/plain");
  form.ApplyOptionsToEngine();
  EXPECT_EQ(Engine.FMimeFilter, "image/jpeg|image/png|text/plain");
  // The custom list rebuilt from its own expression checks the same rows.
  form.UpdateTabSheetMimeTypes();
  EXPECT_EQ(form.LabelEnabledFileTypesCount->text().toStdString(), "3");
  EXPECT_EQ(form.FCustomMimeFilter, "image/jpeg|image/png|text/plain");
  // Two clicks on the extension column both sort ascending.
  for (int click = 0; click < 2; ++click) {
    // Sorted by extension the order is gif, jpg, png, txt, zip; a second click on the same column
    // does not reverse it.
    form.ListViewFileTypesColumnClick(1);
    EXPECT_EQ(form.ListViewFileTypes->topLevelItem(0)->text(1).toStdString(), "gif") << click;
  }
  // A malformed custom expression is logged and checks nothing instead of raising out of the handler.
  form.FCustomMimeFilter = "((image";
  form.UpdateTabSheetMimeTypes();
  EXPECT_EQ(form.LabelEnabledFileTypesCount->text().toStdString(), "0");
}

// The 16 entries double from 512 bytes: 512 × 2^15 = 16777216 bytes = 16384 kB. Nothing is
// selected before a load, and a size not in the list leaves the selection where it was.
TEST_F(OptionsFormTest, BurstSizeTexts) {
  TOptionsForm form;
  ASSERT_EQ(form.ComboBoxScanBurstSize->count(), 16);
  EXPECT_EQ(form.ComboBoxScanBurstSize->currentIndex(), -1);
  EXPECT_EQ(form.ComboBoxScanBurstSize->itemText(0).toStdString(), "512 bytes");
  EXPECT_EQ(form.ComboBoxScanBurstSize->itemText(1).toStdString(), "1 kB");
  EXPECT_EQ(form.ComboBoxScanBurstSize->itemText(15).toStdString(), "16384 kB");
  form.SelectScanBurstSize(4096);
  EXPECT_EQ(form.GetScanBurstSize(), 4096);
  form.SelectScanBurstSize(12345);
  EXPECT_EQ(form.GetScanBurstSize(), 4096);
}

// The disk is 2^52 blocks × 512 = 2^61 bytes, so 33 × size passes 2^63 and the expected offset is
// worked out in 128 bits. Each move changes the slider and the spin edit once each, one change
// apiece per move and three after three, so neither echoes the other back.
TEST_F(OptionsFormTest, SliderAndSpinEditFollowEachOtherWithoutALoop) {
  // 2^61 bytes: position x size overflows 64 bits.
  auto disk = std::make_unique<TSizedDisk>(int64_t{1} << 52);
  const int64_t size = disk->GetSize();
  ASSERT_TRUE(Engine.setDisk(disk.get()));
  TOptionsForm form;
  form.SetRecoveryEngine(&Engine);
  int spinChanges = 0, sliderChanges = 0;
  QObject::connect(form.SpinEditStart, &TSpinEdit64::valueChanged, [&] { ++spinChanges; });
  QObject::connect(form.TrackBarScanRegionStart, &QSlider::valueChanged, [&] { ++sliderChanges; });
  form.TrackBarScanRegionStart->setValue(50);
  // 50% of 2^61 bytes is 2^60, and the spin edit's maximum is the whole size.
  EXPECT_EQ(form.SpinEditStart->GetValue(), size / 2);
  EXPECT_EQ(form.SpinEditStart->GetMaxValue(), size);
  EXPECT_EQ(form.LabelScanRegionStartValue->text().toStdString(), "50% / " + FormatSize(static_cast<uint64_t>(size / 2)));
  EXPECT_EQ(spinChanges, 1);
  EXPECT_EQ(sliderChanges, 1);
  form.TrackBarScanRegionStart->setValue(33);
  EXPECT_EQ(form.SpinEditStart->GetValue(), static_cast<int64_t>(static_cast<unsigned __int128>(size) * 33 / 100));
  EXPECT_EQ(form.TrackBarScanRegionStart->value(), 33);  // not snapped back by the rounded-down offset
  form.SpinEditStart->SetValue(size / 4 * 3);
  // Three quarters of the size maps to 75%.
  EXPECT_EQ(form.TrackBarScanRegionStart->value(), 75);
  EXPECT_EQ(form.SpinEditStart->GetValue(), size / 4 * 3);  // the slider did not move it back
  EXPECT_EQ(spinChanges, 3);
  EXPECT_EQ(sliderChanges, 3);
  EXPECT_TRUE(form.FSliderMovesSpin);
  form.SpinEditStop->SetMaxValue(size);
  form.SpinEditStop->SetValue(size);
  EXPECT_EQ(form.TrackBarScanRegionStop->value(), 100);

  // OK hands the range to the scan parameters; a start past the stop leaves them.
  form.ApplyOptionsToEngine();
  EXPECT_EQ(Engine.scanParams->FScanRangeStart, size / 4 * 3);
  EXPECT_EQ(Engine.scanParams->FScanRangeEnd, size);
  form.SpinEditStop->SetValue(size / 8);
  form.ApplyOptionsToEngine();
  // Here the stop, size/8, lies before the start, 3/4 of the size, so FScanRangeEnd stays at the
  // whole size.
  EXPECT_EQ(Engine.scanParams->FScanRangeEnd, size);
  Engine.setDisk(nullptr);

  // Without a disk the label shows only the percentage and the range stays.
  form.TrackBarScanRegionStart->setValue(10);
  EXPECT_EQ(form.LabelScanRegionStartValue->text().toStdString(), "10%");
}

TEST_F(OptionsFormTest, SizeMenuChecksFollowMenuChoicesAndTypedValues) {
  TOptionsForm form;
  form.SetRecoveryEngine(&Engine);
  // At first the user-defined item is checked; FSizeTarget picks which spin edit a size item
  // fills, and the menu holds 17 size items.
  form.UpdateLostFileSizes();
  EXPECT_TRUE(form.MenuItemUserDef->isChecked());
  QAction* mb8 = form.PopupMenuRawSizes->findChild<QAction*>("MenuItem8MB");
  QAction* gb64 = form.PopupMenuRawSizes->findChild<QAction*>("MenuItem64GB");
  ASSERT_TRUE(mb8 && gb64);
  EXPECT_EQ(form.FSizeItems.size(), 17u);
  form.FSizeTarget = form.SpinEditMaxLostFileSize;
  form.MenuItemSizeClick(mb8);
  // 8 MB is 8388608 bytes; its item is checked, the user-defined one unchecked, and the label
  // above the field shows the new size.
  EXPECT_EQ(form.SpinEditMaxLostFileSize->value(), 8388608.0);
  EXPECT_TRUE(mb8->isChecked());
  EXPECT_FALSE(form.MenuItemUserDef->isChecked());
  EXPECT_EQ(form.LabelRawMax->text().toStdString(), TrFmt("opt_tabSheetScanOptions_lblRawMax", FormatSize(8388608)));
  // The menu's flag is down again once the click has set the value.
  EXPECT_FALSE(form.FSizeFromMenu);
  form.FSizeTarget = form.SpinEditMinLostFileSize;
  form.MenuItemSizeClick(gb64);
  // 64 GB = 64 × 2^30 = 68719476736 bytes; only one size item is checked at a time, so 8 MB loses
  // its check.
  EXPECT_EQ(form.SpinEditMinLostFileSize->value(), 68719476736.0);
  EXPECT_TRUE(gb64->isChecked());
  EXPECT_FALSE(mb8->isChecked());
  // A value typed by hand checks the user-defined item.
  form.SpinEditMinLostFileSize->setValue(5000);
  EXPECT_TRUE(form.MenuItemUserDef->isChecked());
  EXPECT_FALSE(gb64->isChecked());
  // The user-defined item itself sets no size.
  form.MenuItemSizeClick(form.MenuItemUserDef);
  // Clicking the user-defined item leaves the value as typed and removes that item's own check.
  EXPECT_EQ(form.SpinEditMinLostFileSize->value(), 5000.0);
  EXPECT_FALSE(form.MenuItemUserDef->isChecked());
  // A size of the parameters that is negative as a signed number is no negative size.
  Engine.scanParams->MaxLostFileSize = -1;
  form.UpdateLostFileSizes();
  // -1 read as a size is shown and applied as 2^60 = 1152921504606846976 bytes.
  EXPECT_EQ(form.SpinEditMaxLostFileSize->value(), 1152921504606846976.0);
  form.ApplyOptionsToEngine();
  EXPECT_EQ(Engine.scanParams->MaxLostFileSize, 1152921504606846976LL);
}

// One (from, to) text pair per row of the bad-block list, top to bottom.
std::vector<std::pair<std::string, std::string>> Rows(const TOptionsForm& form) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (int i = 0; i < form.ListViewBadBlocks->topLevelItemCount(); ++i)
    rows.emplace_back(form.ListViewBadBlocks->topLevelItem(i)->text(0).toStdString(),
                      form.ListViewBadBlocks->topLevelItem(i)->text(1).toStdString());
  return rows;
}
using TRows = std::vector<std::pair<std::string, std::string>>;

// Without a disk the page offers neither adding nor saving; once the engine has a disk the page
// edits that disk's own badBlockTable.
TEST_F(OptionsFormTest, BadBlockPageEditsTheBaseDisksListAndItsFile) {
  TOptionsForm form;
  form.SetRecoveryEngine(&Engine);
  form.UpdateTabSheetBadBlocks();
  EXPECT_FALSE(form.ButtonAddBadBlk->isEnabled());
  EXPECT_FALSE(form.ButtonSaveList->isEnabled());

  TFakeDisk disk(100000);
  disk.SetName("Disk 1: fake");
  ASSERT_TRUE(Engine.setDisk(&disk));
  TBadBlockMan& list = disk.badBlockTable;
  form.UpdateTabSheetBadBlocks();
  EXPECT_TRUE(form.ButtonAddBadBlk->isEnabled());
  auto add = [&](const char* from, const char* to) {
    form.EditFrom->setText(from);
    form.EditTo->setText(to);
    form.ButtonAddBadBlk->click();
  };
  add("100", "200");
  add("10", "20");
  add("150", "300");  // merges into 100..300
  // Rows are ordered by their first block, so 10..20 comes before 100..300, and the table holds
  // two ranges.
  EXPECT_EQ(Rows(form), (TRows{{"10", "20"}, {"100", "300"}}));
  EXPECT_EQ(list.Count(), 2);
  // The fields take only non-negative 64-bit numbers; anything else falls back to the last good text.
  form.EditFrom->setText("42");
  // 9223372036854775808 is 2^63, one past the largest signed 64-bit number; "4 2" holds a blank.
  for (const char* bad : {"abc", "-5", "9223372036854775808", "4 2"}) {
    form.EditFrom->setText(bad);
    EXPECT_EQ(form.EditFrom->text().toStdString(), "42") << bad;
  }
  // An empty field is accepted and remembered as the last good text.
  form.EditFrom->setText("");
  EXPECT_EQ(form.FLastFromText, "");
  add("", "7");  // an empty bound adds nothing
  EXPECT_EQ(list.Count(), 2);
  // Select a row, change it, apply.
  form.ListViewBadBlocks->setCurrentItem(form.ListViewBadBlocks->topLevelItem(1));
  EXPECT_EQ(form.EditFrom->text().toStdString(), "100");
  EXPECT_EQ(form.EditTo->text().toStdString(), "300");
  form.EditTo->setText("120");
  form.ButtonApplyBadBlk->click();
  EXPECT_EQ(Rows(form), (TRows{{"10", "20"}, {"100", "120"}}));
  // Delete the first row: the row goes, the rest stays unrebuilt.
  form.ListViewBadBlocks->setCurrentItem(form.ListViewBadBlocks->topLevelItem(0));
  form.ButtonDelBadBlk->click();
  EXPECT_EQ(Rows(form), (TRows{{"100", "120"}}));
  EXPECT_EQ(list.Count(), 1);
  // These two go in out of order; the saved file lists the ranges by first block.
  add("5000", "5001");
  add("7", "8");

  // Saved from the page, the list equals a file written by hand with CR LF line ends.
  TTempDir dir;
  const std::string fixture = dir.WriteFile("fixture.txt",
                                            "Pelmorin Intl. - KORVESTA v5.0 - bad block list\r\n"
                                            "fromBlock;toBlock;\r\n"
                                            "7;8;\r\n100;120;\r\n5000;5001;\r\n");
  const std::string saved = dir / "saved.txt";
  // The save dialog hands back the queued name and records the title it was given; cmp exits with
  // 0 only for byte-identical files, and its output and the saved text go into the failure
  // message.
  Fake.FileNames.push_back(saved);
  form.ButtonSaveList->click();
  ASSERT_EQ(Fake.FileTitles.size(), 1u);
  EXPECT_EQ(Fake.FileTitles[0], Tr("other_savebadblocklist"));
  int code = -1;
  const std::string cmp = RunCapture({"cmp", fixture, saved}, &code);
  EXPECT_EQ(code, 0) << cmp << TTempDir::ReadFile(saved);

  // Clearing empties both the page and the disk's table; loading the queued file brings back its
  // three ranges.
  form.ButtonClearList->click();
  EXPECT_TRUE(Rows(form).empty());
  EXPECT_EQ(list.Count(), 0);
  Fake.FileNames.push_back(fixture);
  form.ButtonLoadList->click();
  EXPECT_EQ(Rows(form), (TRows{{"7", "8"}, {"100", "120"}, {"5000", "5001"}}));
  // A cancelled file dialog changes nothing.
  form.ButtonLoadList->click();
  EXPECT_EQ(list.Count(), 3);
  Engine.setDisk(nullptr);
}

TEST_F(OptionsFormTest, PageTreeFollowsTheVisibilityKeysAndTheStartPageSticks) {
  {
    TOptionsForm form;
    // The tree holds two groups of pages, six under recovery and two under the other; activation
    // first shows the file types page, and picking a tree item shows its page.
    ASSERT_EQ(form.TreeView1->topLevelItemCount(), 2);
    QTreeWidgetItem* recovery = form.TreeView1->topLevelItem(0);
    EXPECT_EQ(recovery->text(0).toStdString(), Tr("opt_recovery"));
    EXPECT_EQ(recovery->childCount(), 6);  // the database page never shows
    EXPECT_EQ(form.TreeView1->topLevelItem(1)->childCount(), 2);
    EXPECT_EQ(recovery->child(5)->text(0).toStdString(), Tr("opt_badblockmanage"));
    form.SetRecoveryEngine(&Engine);
    form.FormActivate();
    EXPECT_EQ(form.PageControlOptions->currentWidget(), form.TabSheetFileTypes);
    form.TreeView1->setCurrentItem(form.TreeView1->topLevelItem(1)->child(1));
    EXPECT_EQ(form.PageControlOptions->currentWidget(), form.TabSheetViewOpt);
    // A set StartPage wins over the tree selection on every showing: the timer fires inside the
    // modal loop, checks the page and cancels, and this is done twice.
    form.StartPage = form.TabSheetBadBlockManager;
    for (int showing = 0; showing < 2; ++showing) {
      form.TreeView1->setCurrentItem(recovery->child(0));
      int result = -1;
      QTimer::singleShot(0, &form, [&] {
        EXPECT_EQ(form.PageControlOptions->currentWidget(), form.TabSheetBadBlockManager) << showing;
        form.BitBtnCancel->click();
      });
      result = form.ShowModal();
      EXPECT_EQ(result, QDialog::Rejected);
    }
  }
  for (const char* key : {"TabSheetFileTypesVisible", "TabSheetScanRegionVisible", "TabSheetScanOptionsVisible",
                          "TabSheetAdvScanOptionsVisible", "TabSheetWipeOptionsVisible",
                          "TabSheetBadBlockManagerVisible", "TabSheetLoggingVisible", "TabSheetViewOptVisible"})
    Set(key, "false");
  // With every page hidden the two groups stay, empty, and activation selects no item.
  TOptionsForm hidden;
  ASSERT_EQ(hidden.TreeView1->topLevelItemCount(), 2);
  EXPECT_EQ(hidden.TreeView1->topLevelItem(0)->childCount(), 0);
  EXPECT_EQ(hidden.TreeView1->topLevelItem(1)->childCount(), 0);
  hidden.SetRecoveryEngine(&Engine);
  hidden.FormActivate();
  EXPECT_EQ(hidden.TreeView1->currentItem(), nullptr);
}

// Whatever the desktop's font and in either language, the page tree shows every page's name whole
// beside its indent, and the buttons below read whole.
TEST_F(OptionsFormTest, ThePageTreeShowsEveryNameWholeWithAnyFont) {
  for (const TWindowFontCase& c : kWindowFontCases) {
    SCOPED_TRACE(DescribeFontCase(c));
    TFontScope font(c.Pixels);
    TLanguageScope language(c.Language);
    TOptionsForm form;
    form.SetRecoveryEngine(&Engine);
    form.show();
    QApplication::processEvents();
    QTreeWidget* tree = form.TreeView1;
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0).toStdString(), Tr("opt_recovery"));
    QStyleOptionViewItem option;
    option.initFrom(tree);
    int names = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
      const QModelIndex index = tree->indexFromItem(*it);
      const QRect cell = tree->visualRect(index);
      const QString name = (*it)->text(0);
      // Each item's cell must be as wide as its delegate asks and as its text is.
      EXPECT_GE(cell.width(), tree->itemDelegateForIndex(index)->sizeHint(option, index).width()) << name.toStdString();
      EXPECT_GE(cell.width(), tree->fontMetrics().horizontalAdvance(name)) << name.toStdString();
      // Only a screen too narrow for the names leaves a part out of sight, and then the tree scrolls to it.
      const int hidden = cell.right() - tree->viewport()->rect().right();
      if (hidden > 0) {
        EXPECT_GE(tree->horizontalScrollBar()->maximum(), hidden) << name.toStdString();
        // The window takes the screen's width, less the room it keeps for a window frame.
        EXPECT_GE(form.frameGeometry().width() + 16, form.screen()->availableGeometry().width()) << name.toStdString();
      }
      ++names;
    }
    // Two groups and eight pages make ten names.
    EXPECT_EQ(names, 10);
    // Each button is at least as wide as it asks to be.
    for (QPushButton* button : {form.BitBtnHelp, form.BitBtnOk, form.BitBtnCancel})
      EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
    // On every page each field, button and box is as tall as its text needs, wrapped texts above them
    // included.
    int checked = 0;
    for (int i = 0; i < form.PageControlOptions->count(); ++i) {
      QWidget* page = form.PageControlOptions->widget(i);
      SCOPED_TRACE(page->objectName().toStdString());
      form.PageControlOptions->setCurrentIndex(i);
      QApplication::processEvents();
      for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(page)) continue;
        // A spin box's own edit lies within the box's frame: the box is measured.
        if (qobject_cast<QAbstractSpinBox*>(w->parentWidget()) || qobject_cast<QComboBox*>(w->parentWidget())) continue;
        // Only edits, buttons, combo boxes and spin boxes are measured; labels and other widgets
        // are passed over.
        if (!qobject_cast<QLineEdit*>(w) && !qobject_cast<QAbstractButton*>(w) && !qobject_cast<QComboBox*>(w) &&
            !qobject_cast<QAbstractSpinBox*>(w))
          continue;
        EXPECT_GE(w->height(), w->minimumSizeHint().height())
            << w->metaObject()->className() << " " << w->property("text").toString().toStdString();
        ++checked;
      }
    }
    // The count starts anew for each font case, so every case must measure at least 20 controls.
    EXPECT_GE(checked, 20);
  }
}

// Whatever the desktop's font and in either language, the file types and the bad-block ranges are
// listed whole under whole titles: long types and the largest block numbers.
TEST_F(OptionsFormTest, TheListsShowEveryEntryWholeWithAnyFont) {
  TFakeDisk disk(100000);
  disk.SetName("Disk 1: fake");
  ASSERT_TRUE(Engine.setDisk(&disk));
  // 9223372036854775806 is one below the largest signed 64-bit number, giving the longest block
  // numbers; the office document type gives the longest MIME text.
  disk.badBlockTable.AddRange(9223372036854775000LL, 9223372036854775806LL);
  TMimeTypes types;
  for (auto [mime, ext] : {std::pair{"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
                           std::pair{"video/x-msvideo", "avi"}, std::pair{"image/jpeg", "jpeg-2000"}})
    types.Add(mime, ext, "", nullptr);
  for (const TWindowFontCase& c : kWindowFontCases) {
    SCOPED_TRACE(DescribeFontCase(c));
    TFontScope font(c.Pixels);
    TLanguageScope language(c.Language);
    TOptionsForm form;
    form.SetRecoveryEngine(&Engine);
    form.SetMimeTypes(&types);
    form.LoadOptionsFromConfig();
    form.UpdateTabSheetMimeTypes();
    form.UpdateTabSheetBadBlocks();
    form.show();
    QApplication::processEvents();
    ASSERT_EQ(form.ListViewFileTypes->topLevelItemCount(), 3);
    ASSERT_EQ(form.ListViewBadBlocks->topLevelItemCount(), 1);
    for (QTreeWidget* list : {form.ListViewFileTypes, form.ListViewBadBlocks}) {
      QStyleOptionViewItem option;
      option.initFrom(list);
      for (int col = 0; col < 2; ++col) {
        // Each column must be at least as wide as its header asks and as every cell's delegate
        // asks.
        EXPECT_GE(list->columnWidth(col), list->header()->sectionSizeHint(col))
            << list->headerItem()->text(col).toStdString();
        for (int r = 0; r < list->topLevelItemCount(); ++r) {
          const QModelIndex cell = list->model()->index(r, col);
          const QString text = cell.data().toString();
          EXPECT_GE(list->columnWidth(col), list->itemDelegateForIndex(cell)->sizeHint(option, cell).width())
              << text.toStdString();
        }
      }
    }
  }
  Engine.setDisk(nullptr);
}

TEST_F(OptionsFormTest, OkSavesAppliesAndTellsTheMainWindowCancelDoesNeither) {
  // The switch starts off, so only an OK can turn it on; the timers run their clicks inside each
  // modal loop.
  Engine.setOption(Opt::ignoreAllErrors, false);
  TOptionsForm form;
  form.SetRecoveryEngine(&Engine);
  int changed = 0, help = 0;
  form.OnOptionsChanged = [&] { ++changed; };
  form.OnHelpClick = [&] { ++help; };
  QTimer::singleShot(0, &form, [&] {
    form.CheckBoxIgnoreAll->setChecked(true);
    form.BitBtnHelp->click();
    form.BitBtnCancel->click();
  });
  // Cancel leaves the store, the engine and OnOptionsChanged untouched, while Help calls
  // OnHelpClick.
  EXPECT_EQ(form.ShowModal(), QDialog::Rejected);
  EXPECT_EQ(Get("ignoreAllErrors"), "<absent>");
  EXPECT_FALSE(Engine.hasOption(Opt::ignoreAllErrors));
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(help, 1);
  QTimer::singleShot(0, &form, [&] {
    EXPECT_FALSE(form.CheckBoxIgnoreAll->isChecked());  // the showing reloaded the stored value
    form.CheckBoxIgnoreAll->setChecked(true);
    form.BitBtnOk->click();
  });
  // OK writes the store, applies it to the engine and calls OnOptionsChanged once.
  EXPECT_EQ(form.ShowModal(), QDialog::Accepted);
  EXPECT_EQ(Get("ignoreAllErrors"), "true");
  EXPECT_TRUE(Engine.hasOption(Opt::ignoreAllErrors));
  EXPECT_EQ(changed, 1);
}

}  // namespace optionsform_test
