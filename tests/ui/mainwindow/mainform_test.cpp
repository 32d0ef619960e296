// ctest-labels: ui-shell
// The main window's life cycle and timers on the fake platform: window size, status panels, cache
// pairs, the device debounce, the bad-block popup sequence, log lines from other threads, a disk whose
// cache cannot open, and the scenario settings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <atomic>
#include <thread>

#include "core/lang.h"
#include "core/mainthreadqueue.h"
#include "core/printf.h"
#include "core/utils.h"
#include "core/version.h"
#include "engine/recovery.h"
#include "engine/recoverydiags.h"
#include "engine/recoverystatistic.h"
#include "engine/volumes.h"
#include "engine/recoverythreads.h"
#include "storage/diskmanager.h"
#include "storage/imagedisk.h"
#include "storage/platform/windevicedet.h"
#include "tests/support/tempdir.h"
#include "tests/ui/mainwindow/mainformfixture.h"
#include "ui/dialogs/badblksfrm.h"
#include "ui/views/chooser.h"

namespace {
std::string Text(QLabel* l) { return l->text().toStdString(); }

struct TSizeCase {
  int screenW, screenH, w, h;
};
class WindowSizeTest : public MainFormTest, public ::testing::WithParamInterface<TSizeCase> {};

TEST_P(WindowSizeTest, FitsTheScreen) {
  const TSizeCase c = GetParam();
  Platform.Fake.Screen = QRect(0, 0, c.screenW, c.screenH);
  Start();
  // Never narrower than the status texts need, where the screen has room for them.
  EXPECT_EQ(Form->width(), std::max(c.w, Form->minimumWidth()));
  EXPECT_LE(Form->width(), c.screenW);
  EXPECT_EQ(Form->height(), c.h);
}
INSTANTIATE_TEST_SUITE_P(Screens, WindowSizeTest,
                         // An 800 x 600 screen holds the window with its title bar and frame.
                         ::testing::Values(TSizeCase{1280, 1024, 1024, 768}, TSizeCase{800, 600, 800, 560},
                                           TSizeCase{1920, 1080, 1024, 768}, TSizeCase{1024, 768, 824, 618}));

// A 1024 x 600 screen (a small laptop's): on every page of the wizard the window fits it, frame and all:
// it opens inside the screen and no page makes it wider or higher than the screen.
TEST_F(MainFormTest, EveryPageFitsASmallScreen) {
  Platform.Fake.Screen = QRect(0, 0, 1024, 600);
  Start();
  Form->FormActivate();
  Form->show();
  QApplication::processEvents();
  // The window system's title bar and frame, which the window's own size does not hold.
  constexpr int kFrame = 40;
  EXPECT_LE(Form->width(), 1024);
  EXPECT_LE(Form->height() + kFrame, 600);
  for (int page = 0; page <= static_cast<int>(TWizPage::DiskTools); ++page) {
    SCOPED_TRACE(WizPageName(static_cast<TWizPage>(page)));
    Form->setWizardContentPage(Form->ContentPageOf(static_cast<TWizPage>(page)));
    Form->updateWizardNavControls();
    QApplication::processEvents();
    const QSize least = Form->minimumSize().expandedTo(Form->minimumSizeHint());
    EXPECT_LE(least.width(), 1024);
    EXPECT_LE(least.height() + kFrame, 600);
  }
  Form->hide();
}

TEST_F(MainFormTest, StatusTimerShowsSystemFactsAndNoDiskPanelWithoutADisk) {
  Start();
  Platform.Fake.Advance(5000);
  EXPECT_EQ(Text(Form->StatusPanels[0]), "");
  EXPECT_EQ(Text(Form->StatusPanels[1]), TrFmt("other_freemem", FormatXOfY(3ll << 30, 8ll << 30)));
  EXPECT_EQ(Text(Form->StatusPanels[2]), TrFmt("other_freeswap", FormatXOfY(5ll << 30, 10ll << 30)));
  // Every figure says what it counts.
  const std::string counts = Text(Form->StatusPanels[4]);
  const std::string format = Tr("other_statuscounts");
  const std::string lead = format.substr(0, format.find("{0}"));
  std::string errors = format.substr(format.find("{0}") + 3);
  errors.replace(errors.find("{1}"), 3, ShownCount(0));
  EXPECT_EQ(counts.rfind(lead, 0), 0u) << counts;
  EXPECT_TRUE(counts.size() > errors.size() && counts.compare(counts.size() - errors.size(), errors.size(), errors) == 0)
      << counts;
  EXPECT_NE(Text(Form->StatusPanels[1]), "other_freemem");
  // The version is the project's when the settings name none.
  const std::string version = Sprintf("r%d.%d.%d.%d-", KV_VERSION_MAJOR, KV_VERSION_MINOR, KV_VERSION_BUILD, KV_VERSION_REVISION);
  EXPECT_EQ(Text(Form->StatusPanels[3]).rfind(TrFmt("other_statusversion", version), 0), 0u) << Text(Form->StatusPanels[3]);
}

// The window made as small as it goes, with the largest figures in every panel: the status panels stand
// side by side inside the bar, none over another, each wide enough for its whole text. On a screen too
// narrow for them (large fonts), they still stand side by side, and a text cut short ends in an ellipsis
// with the whole text in the panel's tip.
TEST_F(MainFormTest, StatusTextsFitSideBySideAtTheSmallestSize) {
  int needed = 0;
  for (const bool roomy : {true, false}) {
    SCOPED_TRACE(roomy ? "a screen with room" : "a screen without room");
    // The window is never narrower than 800: with fonts so small that the panels fit in that, no screen
    // lacks room for them.
    if (!roomy && needed <= 800) break;
    Platform.Fake.TotalMem = Platform.Fake.FreeMem = Platform.Fake.TotalSwap = Platform.Fake.FreeSwap = 1000ull << 30;
    Platform.Fake.Screen = roomy ? QRect(0, 0, 8000, 2000) : QRect(0, 0, 800, 600);
    Start();
    Platform.Fake.Advance(5000);
    Form->show();
    Form->resize(Form->minimumSize());
    QApplication::processEvents();
    ASSERT_EQ(Form->width(), Form->minimumWidth());
    if (roomy) needed = Form->width();
    if (!roomy) EXPECT_LE(Form->width(), Platform.Fake.Screen.width()) << "the window is wider than the screen";
    Form->StatusPanels[0]->setText(QString::fromStdString(TrFmt("other_diskerrors", ShownCount(1234567))));
    Form->statusBar()->grab();
    int cut = 0;
    for (size_t i = 0; i < Form->StatusPanels.size(); ++i) {
      QLabel* panel = Form->StatusPanels[i];
      SCOPED_TRACE(panel->text().toStdString());
      const bool whole = panel->contentsRect().width() >= panel->fontMetrics().horizontalAdvance(panel->text());
      if (roomy) EXPECT_TRUE(whole) << "the text is cut";
      EXPECT_EQ(panel->toolTip(), whole ? QString() : panel->text()) << "a cut text's tip does not hold it whole";
      cut += whole ? 0 : 1;
      EXPECT_GE(panel->x(), 0);
      EXPECT_LE(panel->geometry().right(), Form->statusBar()->width());
      if (i > 0) EXPECT_GT(panel->x(), Form->StatusPanels[i - 1]->geometry().right()) << "the panel lies over the one before";
    }
    if (!roomy) EXPECT_GT(cut, 0) << "the narrow screen had room after all: nothing tested";
    Form->hide();
    TearDown();
  }
}

TEST_F(MainFormTest, SwapPanelWithoutSwapSaysNoneOfNone) {
  Platform.Fake.TotalSwap = 0;
  Platform.Fake.FreeSwap = 0;
  Start();
  Platform.Fake.Advance(5000);
  EXPECT_EQ(Text(Form->StatusPanels[2]), TrFmt("other_freeswap", TrFmt("other_x_of_y", FormatSizeShown(0), FormatSizeShown(0))));
}

TEST_F(MainFormTest, CachePairsApplyOnlyWhenBothArePositive) {
  TRecovery defaults;
  Start({{"cache", "Fixed_cachesize", "1048576"},
         {"cache", "Fixed_readaheadsize", "65536"},
         {"cache", "Removable_cachesize", "2097152"},
         {"cache", "Removable_readaheadsize", "0"},
         {"cache", "Unknown_readaheadsize", "4096"}});
  const auto& sizes = Form->fRecovery->FCacheSizes;
  EXPECT_EQ(sizes[3].cacheSize, 1048576);
  EXPECT_EQ(sizes[3].readAheadSize, 65536);
  for (int kind : {0, 1, 2}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(sizes[kind].cacheSize, defaults.FCacheSizes[kind].cacheSize);
    EXPECT_EQ(sizes[kind].readAheadSize, defaults.FCacheSizes[kind].readAheadSize);
  }
}

// A device event holds Back and Continue three seconds after the last event of its burst, never adding
// time per event, and refreshes the list two seconds after the first event of each burst. At the end the
// page decides: Continue stays off with no disk chosen, Back is there; during the hold both say why.
TEST_F(MainFormTest, DeviceEventsHoldNavigationAFewSecondsAfterTheLastAndRefreshOncePerBurst) {
  struct TCase {
    const char* What;
    std::vector<int64_t> Events;  // when each event comes, from the first
    int64_t RestoredAt;
    int Refreshes;
  };
  const TCase cases[] = {
      {"one event", {0}, 3000, 1},
      {"two a second apart", {0, 1000}, 4000, 1},
      {"a third after the first refresh", {0, 1000, 2500}, 5500, 2},
      {"ten 700 ms apart", {0, 700, 1400, 2100, 2800, 3500, 4200, 4900, 5600, 6300}, 9300, 4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    Start();
    Form->FormActivate();  // the window stands: device events reach it
    Form->setWizardContentPage(Form->TabSheetWizardSelectVolume);
    Form->updateWizardNavControls();
    ASSERT_FALSE(Form->ActionContinue->isEnabled()) << "no disk is chosen";
    ASSERT_TRUE(Form->ActionGoBack->isEnabled());
    const int64_t t0 = Platform.Fake.Now;
    int64_t restored = -1;
    size_t next = 0;
    while (Platform.Fake.Now - t0 < 30000 && restored < 0) {
      if (next < c.Events.size() && Platform.Fake.Now - t0 == c.Events[next]) {
        Form->DevicePlugInOutEvent();
        ++next;
        EXPECT_FALSE(Form->ActionGoBack->isEnabled());
        EXPECT_LE(Form->fUSBUpdateTicks, TForm1::kDeviceHoldTicks) << "the hold grows with every event";
        EXPECT_EQ(Form->BitBtnWizardBack->toolTip().toStdString(), Tr("wiz_devicehold"));
        EXPECT_EQ(Form->statusBar()->currentMessage().toStdString(), Tr("wiz_devicehold"));
      }
      Platform.Fake.Advance(100);
      if (Form->ActionGoBack->isEnabled()) restored = Platform.Fake.Now - t0;
    }
    EXPECT_EQ(restored, c.RestoredAt);
    EXPECT_EQ(Form->Refreshes, c.Refreshes);
    EXPECT_EQ(Form->DeviceRefreshes, c.Refreshes) << "a device's refresh is made as the user's";
    EXPECT_FALSE(Form->ActionContinue->isEnabled()) << "Continue with no disk chosen";
    EXPECT_EQ(Form->fUSBUpdateTicks, 0);
    EXPECT_TRUE(Form->BitBtnWizardBack->toolTip().isEmpty());
    EXPECT_TRUE(Form->statusBar()->currentMessage().isEmpty());
    TearDown();
  }
}

// A refresh that finds the disks the list shows ends the hold at once: nothing is left to wait for. A
// second event before that refresh still counts from itself.
TEST_F(MainFormTest, AHoldEndsWithARefreshThatFindsTheSameDisks) {
  for (const bool second : {false, true}) {
    SCOPED_TRACE(second ? "two events" : "one event");
    Start();
    Form->FormActivate();
    Form->SameDevices = true;
    Form->setWizardContentPage(Form->TabSheetWizardSelectVolume);
    Form->updateWizardNavControls();
    Form->DevicePlugInOutEvent();
    if (second) {
      Platform.Fake.Advance(1500);
      Form->DevicePlugInOutEvent();
      Platform.Fake.Advance(400);
    } else {
      Platform.Fake.Advance(1900);
    }
    EXPECT_FALSE(Form->ActionGoBack->isEnabled()) << "the hold ended before the list was looked at";
    Platform.Fake.Advance(100);
    EXPECT_EQ(Form->Refreshes, 1);
    EXPECT_TRUE(Form->ActionGoBack->isEnabled()) << "the hold outlived a refresh that found nothing new";
    EXPECT_EQ(Form->fUSBUpdateTicks, 0);
    TearDown();
  }
}

// The Welcome page shows no disk and is never held; the list is still made anew for the pages after it.
TEST_F(MainFormTest, DeviceEventOnTheWelcomePageHoldsNothing) {
  Start();
  Form->FormActivate();
  ASSERT_EQ(Form->PageControlWizardContent->currentWidget(), Form->TabSheetWizardWelcome);
  ASSERT_TRUE(Form->ActionContinue->isEnabled());
  for (int i = 0; i < 5; ++i) {
    Form->DevicePlugInOutEvent();
    EXPECT_TRUE(Form->ActionContinue->isEnabled());
    EXPECT_EQ(Form->fUSBUpdateTicks, 0);
    Platform.Fake.Advance(600);
  }
  Platform.Fake.Advance(10000);
  EXPECT_TRUE(Form->ActionContinue->isEnabled());
  EXPECT_GE(Form->Refreshes, 1);
}

TEST_F(MainFormTest, DeviceEventOutsideTheDiskPagesDoesNothing) {
  Start();
  Form->FormActivate();  // the window stands: device events reach it
  Form->setWizardContentPage(Form->TabSheetWizardScenario);
  Form->ActionContinue->setEnabled(true);
  Form->DevicePlugInOutEvent();
  Platform.Fake.Advance(10000);
  EXPECT_TRUE(Form->ActionContinue->isEnabled());
  EXPECT_EQ(Form->Refreshes, 0);
}

// The machine's own disks coming and going (loop devices and mounts of tests running beside this one)
// must not reach a test's window: on the test's clock their block of Continue would never end. Events
// the test hands in still work.
TEST_F(MainFormTest, ATestsWindowHearsOnlyTheDeviceEventsHandedIn) {
  Start();
  Form->FormActivate();  // the window stands: device events reach it
  ASSERT_TRUE(Form->fDeviceChange);
  EXPECT_LT(Form->fDeviceChange->SocketHandle(), 0) << "the window listens to the machine's block devices";
  Form->setWizardContentPage(Form->TabSheetWizardSelectVolume);
  Form->ActionContinue->setEnabled(true);
  std::string event;
  for (const char* field : {"add@/devices/virtual/block/sdb", "ACTION=add", "SUBSYSTEM=block", "DEVNAME=sdb", "DEVTYPE=disk"})
    event.append(field).push_back('\0');
  ASSERT_TRUE(Form->fDeviceChange->HandleDatagram(reinterpret_cast<const uint8_t*>(event.data()), event.size(), 0));
  Form->fDeviceChange->FirePending();
  EXPECT_FALSE(Form->ActionGoBack->isEnabled());
  Platform.Fake.Advance(6000);
  EXPECT_TRUE(Form->ActionGoBack->isEnabled());
  EXPECT_EQ(Form->Refreshes, 1);
}

// Going on to the next page inside the delay drops the refresh: the new list would free the chosen disk.
TEST_F(MainFormTest, DeviceRefreshIsDroppedWhenTheUserLeftTheDiskPages) {
  Start();
  Form->FormActivate();  // the window stands: device events reach it
  Form->setWizardContentPage(Form->TabSheetWizardSelectVolume);
  Form->DevicePlugInOutEvent();
  Platform.Fake.Advance(1000);
  Form->setWizardContentPage(Form->TabSheetWizardScenario);
  Platform.Fake.Advance(10000);
  EXPECT_EQ(Form->Refreshes, 0);
}

// A disk whose read errors are set by the test.
class TErrorImageDisk : public TImageDisk {
public:
  using TImageDisk::TImageDisk;
  int64_t GetReadErrorCount() override { return Errors; }
  int64_t Errors = 0;
};

TEST_F(MainFormTest, BadBlockPopupShowsOnceUntilTheErrorsWereZeroAgain) {
  Start();
  const std::string img = FatImage("popup.img", 1024, {}, {});
  ASSERT_FALSE(img.empty());
  TErrorImageDisk disk(img);
  BadBlksFrm = new TBadBlksFrm(nullptr);
  Form->fBadBlksPopupEnabled = true;
  ASSERT_TRUE(Form->selectSourceDisk(&disk));
  int shows = 0;
  auto tick = [&](int64_t errors) {
    disk.Errors = errors;
    const bool before = BadBlksFrm->isVisible();
    Platform.Fake.Advance(5000);
    if (!before && BadBlksFrm->isVisible()) ++shows;
    EXPECT_EQ(Text(Form->StatusPanels[0]), TrFmt("other_diskerrors", ShownCount(errors)));
    EXPECT_NE(Text(Form->StatusPanels[0]).find(std::to_string(errors)), std::string::npos);
  };
  tick(0);
  EXPECT_EQ(shows, 0);
  tick(3);
  EXPECT_EQ(shows, 1);
  tick(7);
  EXPECT_EQ(shows, 1) << "shown once while errors grow";
  BadBlksFrm->close();
  tick(9);
  EXPECT_EQ(shows, 1) << "closed, but the errors never went back to zero";
  tick(0);
  tick(2);
  EXPECT_EQ(shows, 2);
  BadBlksFrm->close();
  Form->fBadBlksPopupEnabled = false;
  tick(0);
  tick(4);
  EXPECT_EQ(shows, 2) << "switched off";
  ASSERT_TRUE(Form->selectSourceDisk(nullptr));
  delete BadBlksFrm;
  BadBlksFrm = nullptr;
}

// The pop-up stays on top of every window: while a message is open (the scan's finished message, say)
// it is out of the way, also when the status timer ticks then, and it is back once the message is closed.
TEST_F(MainFormTest, BadBlockPopupStaysAwayWhileAMessageIsOpen) {
  Start();
  const std::string img = FatImage("popup-message.img", 1024, {}, {});
  ASSERT_FALSE(img.empty());
  TErrorImageDisk disk(img);
  BadBlksFrm = new TBadBlksFrm(nullptr);
  Form->fBadBlksPopupEnabled = true;
  ASSERT_TRUE(Form->selectSourceDisk(&disk));
  disk.Errors = 5;
  Platform.Fake.Advance(5000);
  ASSERT_TRUE(BadBlksFrm->isVisible());
  int asked = 0;
  Fake.OnAsked = [&](const TFakeDialogs::TAsked&) {
    ++asked;
    EXPECT_FALSE(BadBlksFrm->isVisible()) << "the pop-up covers the message";
    Platform.Fake.Advance(5000);
    EXPECT_FALSE(BadBlksFrm->isVisible()) << "the status timer brought the pop-up back over the message";
  };
  MessageDlg("gui_Information", "finished", TMsgDlgType::Information, {mrOk}, Form.get());
  Fake.OnAsked = nullptr;
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(BadBlksFrm->isVisible()) << "the pop-up is not back after the message";

  // Shown for the first time while a message is open: it waits for the message's end.
  BadBlksFrm->close();
  disk.Errors = 0;
  Platform.Fake.Advance(5000);
  disk.Errors = 2;
  Fake.OnAsked = [&](const TFakeDialogs::TAsked&) {
    Platform.Fake.Advance(5000);
    EXPECT_FALSE(BadBlksFrm->isVisible()) << "the pop-up opened over the message";
  };
  MessageDlg("gui_Information", "finished", TMsgDlgType::Information, {mrOk}, Form.get());
  Fake.OnAsked = nullptr;
  Platform.Fake.Advance(5000);
  EXPECT_TRUE(BadBlksFrm->isVisible());
  BadBlksFrm->close();
  ASSERT_TRUE(Form->selectSourceDisk(nullptr));
  delete BadBlksFrm;
  BadBlksFrm = nullptr;
}

// Log lines from any thread are handed to the window thread: the surface scan's log keeps at most
// 1001 lines, and the progress window's log receives lines of a thread that is no worker.
TEST_F(MainFormTest, LinesFromOtherThreadsArePostedAndTheScanLogStaysBounded) {
  const TLogLevel oldLevel = Logger->Level.load();
  Logger->Level = TLogLevel::INFO;  // the window's sink takes the logger's level
  Start();
  Form->fDiags->FRunning = true;  // a diagnostic scan on the window thread, as far as the log goes
  ProgressForm->show();             // its log takes lines while it is shown
  std::atomic<bool> done{false};
  std::thread other([&] {
    for (int i = 0; i < 10000; ++i) Logger->LogFmt(TLogLevel::INFO, "third thread line %d", i);
    done = true;
  });
  // The window thread logs too and drains the queue; the bound only catches a deadlock.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int window = 0;
  while ((!done.load() || MainThreadQueue().Pending() > 0) && std::chrono::steady_clock::now() < end) {
    Logger->LogFmt(TLogLevel::INFO, "window line %d", window++);
    MainThreadQueue().Drain();
    ASSERT_LE(Form->MemoLog->blockCount(), 1001);
  }
  other.join();
  MainThreadQueue().Drain();
  ASSERT_TRUE(done.load()) << "hang";
  Form->fDiags->FRunning = false;
  Logger->Level = oldLevel;
  EXPECT_LE(Form->MemoLog->blockCount(), 1001);
  EXPECT_NE(Form->MemoLog->toPlainText().toStdString().find("third thread line 9999"), std::string::npos);
  bool inProgressLog = false;
  for (int i = 0; i < ProgressForm->ListBoxLog->count(); ++i)
    if (ProgressForm->ListBoxLog->item(i)->text().contains("third thread line 9999")) inProgressLog = true;
  EXPECT_TRUE(inProgressLog);
}

// An image that cannot be read (it is gone) cannot be opened behind the engine's cache.

TEST_F(MainFormTest, DiskThatCannotOpenGivesOneErrorBoxAndNoSelection) {
  Start();
  TImageDisk disk(Folder->Dir.Path + "/gone.img");
  EXPECT_FALSE(Form->selectSourceDisk(&disk));
  ASSERT_EQ(Fake.Asked.size(), 1u);
  EXPECT_EQ(Fake.Asked[0].CaptionKey, "gui_Error");
  EXPECT_EQ(Form->fRecovery->FDisk, nullptr);
  EXPECT_EQ(Form->fSelectedDisk, nullptr);
  EXPECT_EQ(Form->fRecovery->getActiveThread(), nullptr) << "no scan";
}

struct TScenarioCase {
  const char* own;          // [scenario_scanDeletedFiles] win_media_harddrive, "" for none
  const char* fallback;     // [scenario_default] win_media_harddrive
  TFileSystemSet expected;  // without a selected disk
  bool quick;
};
class ScenarioListTest : public MainFormTest, public ::testing::WithParamInterface<TScenarioCase> {};

TEST_P(ScenarioListTest, ListsAreSplitAtCommasWithLeadingBlanksSkipped) {
  const TScenarioCase c = GetParam();
  TChanges changes = {{"scenario_default", "win_media_harddrive", c.fallback},
                      {"scenario_default", "win_add_raw_on_whole_disk", "true"}};
  if (*c.own) changes.push_back({"scenario_scanDeletedFiles", "win_media_harddrive", c.own});
  Start(changes);
  bool quick = false;
  EXPECT_EQ(Form->getScenarioFSTypes(0, TScanType::scanDeletedFiles, quick), c.expected);
  EXPECT_EQ(quick, c.quick);
}
constexpr TFileSystemSet kFat = FsBit(TFileSystemType::FAT), kNtfs = FsBit(TFileSystemType::NTFS);
INSTANTIATE_TEST_SUITE_P(
    Lists, ScenarioListTest,
    ::testing::Values(TScenarioCase{"ntfs, fat, quickscan", "", kNtfs | kFat, true},
                      TScenarioCase{"NTFS ,Fat", "", kFat, false},  // "NTFS " matches nothing
                      TScenarioCase{"", "exfat,  QuickScan", FsBit(TFileSystemType::ExFAT), true},
                      TScenarioCase{"hfs,unknown,,raw", "ntfs", FsBit(TFileSystemType::HFS) | FsBit(TFileSystemType::Raw), false},
                      TScenarioCase{"ext2/3,none", "", FsBit(TFileSystemType::EXT2) | FsBit(TFileSystemType::None), false}));

// The probe mount adds the kind found; the switches come from the scenario's own section only, and
// the probe gives back every open it made.
TEST_F(MainFormTest, ProbeMountAndTheScenarioSwitches) {
  struct TCase {
    const char* section;
    const char* noOther;
    const char* noRaw;
    const char* addRaw;
    TFileSystemSet expected;
  };
  const TFileSystemSet raw = FsBit(TFileSystemType::Raw);
  for (const TCase& c : {TCase{"scenario_scanDeletedFiles", "true", "false", "false", kFat},
                         TCase{"scenario_scanDeletedFiles", "false", "true", "true", kNtfs | kFat},
                         TCase{"scenario_scanDeletedFiles", "false", "false", "true", kNtfs | kFat | raw},
                         TCase{"scenario_default", "true", "true", "true", kNtfs | kFat}}) {
    SCOPED_TRACE(std::string(c.section) + c.noOther + c.noRaw + c.addRaw);
    Start({{"scenario_scanDeletedFiles", "win_media_harddrive", "ntfs"},
           {c.section, "win_no_other_fs_on_mount_success", c.noOther},
           {c.section, "win_no_raw_on_mount_success", c.noRaw},
           {c.section, "win_add_raw_on_whole_disk", c.addRaw}});
    const std::string img = FatImage("probe.img", 2048, {"a.txt"}, {});
    ASSERT_FALSE(img.empty());
    TImageDisk disk(img);
    Form->fSelectedDisk = &disk;
    const int32_t opens = disk.LockCount();
    bool quick = true;
    EXPECT_EQ(Form->getScenarioFSTypes(0, TScanType::scanDeletedFiles, quick), c.expected);
    EXPECT_EQ(disk.LockCount(), opens);
    Form->fSelectedDisk = nullptr;
    TearDown();
  }
}

TEST_F(MainFormTest, CheckBoxesShowTheSetAndExt2FallsBackWhenSwitchedOff) {
  Start({{"ext2", "enable", "0"}});
  const TFileSystemSet ext2 = FsBit(TFileSystemType::EXT2);
  Form->SetCheckBoxesToFSSet(ext2, true);
  EXPECT_TRUE(Form->CheckBoxScenarioRAW->isChecked());
  EXPECT_TRUE(Form->CheckBoxScenarioFAT->isChecked());
  EXPECT_FALSE(Form->CheckBoxScenarioEXT2->isChecked());
  EXPECT_TRUE(Form->CheckBoxScenarioQuickScan->isChecked());
  Form->SetCheckBoxesToFSSet(ext2 | kNtfs, false);
  EXPECT_FALSE(Form->CheckBoxScenarioRAW->isChecked());
  EXPECT_FALSE(Form->CheckBoxScenarioFAT->isChecked());
  EXPECT_TRUE(Form->CheckBoxScenarioNTFS->isChecked());
  Form->ApplyScenarioOptionsToRecovery();
  EXPECT_EQ(Form->fRecovery->FEnabledFileSystems, kNtfs);
  EXPECT_FALSE(Form->fRecovery->hasOption(TRecoveryOption::quickScan));
  Fake.Asked.clear();
  Form->CheckBoxScenarioEXT2->setChecked(true);
  EXPECT_FALSE(Form->CheckBoxScenarioEXT2->isChecked());
  ASSERT_EQ(Fake.Asked.size(), 1u);
  EXPECT_EQ(Fake.Asked[0].Text, Tr("other_featurenotavailable"));
}

TEST_F(MainFormTest, MediaKindsOfferTheirDiskKinds) {
  Start();
  for (const char* key : MediaKeys) {
    TChooserItem* item = Form->ChooseMediaType->AddItem();
    item->Caption = key;
  }
  // Unknown, Removable, CD/DVD, Fixed.
  const bool expected[5][4] = {{true, true, false, true},
                               {true, true, false, false},
                               {true, false, true, false},
                               {true, true, false, true},
                               {true, true, false, true}};
  for (int media = 0; media < 5; ++media) {
    Form->ChooseMediaType->SetSelected(Form->ChooseMediaType->GetItem(media));
    for (int kind = 0; kind < 4; ++kind) EXPECT_EQ(Form->isDiskKindAllowedForMedia(kind), expected[media][kind]) << media << kind;
  }
}
}  // namespace

namespace {
// The overwrite question: each button maps to the engine's answer; a box closed another way cancels.
TEST_F(MainFormTest, OverwriteAnswersMapToTheEnginesCodes) {
  Start();
  const std::pair<int, int32_t> cases[] = {{mrYes, 1}, {mrNo, 2}, {mrCancel, 3}, {mrYesToAll, 4},
                                           {mrNoToAll, 5}, {mrNone, 3}, {mrOk, 3}};
  for (const auto& [button, code] : cases) {
    Fake.Asked.clear();
    Fake.Answers = {button};
    EXPECT_EQ(Form->RecoveryConfirmOverwrite("/save/a.txt"), code) << button;
    ASSERT_EQ(Fake.Asked.size(), 1u);
    EXPECT_EQ(Fake.Asked[0].CaptionKey, "other_fileexists");
    EXPECT_EQ(Fake.Asked[0].Buttons, (std::vector<int>{mrYes, mrNo, mrYesToAll, mrNoToAll, mrCancel}));
    EXPECT_NE(Fake.Asked[0].Text.find("/save/a.txt"), std::string::npos);
  }
}

// Disk full: the figures the engine measured; Ignore skips the file, Cancel stops, Yes asks for a folder
// (the path chosen is the folder itself, made where it is missing); a folder chosen without room is asked
// about again with its own figures, until one has room or the user cancels.
TEST_F(MainFormTest, DiskFullAsksForFoldersUntilOneHasRoom) {
  Start();
  const int64_t needed = 300ll << 20, free = 100ll << 20;
  auto question = [&](int64_t freeBytes, const std::string& folder) {
    return TrFmt("other_DiskFull", FormatSize(needed), FormatSize(freeBytes), folder);
  };
  Platform.Fake.FreeBytes = 200ll << 20;
  // Ignore leaves the file in hand unsaved: retrying it would ask the same question for ever.
  Fake.Answers = {mrIgnore};
  EXPECT_EQ(Form->RecoveryDiskFull(needed, free, "/save"), DiskFullSkip);
  EXPECT_EQ(Fake.Asked.back().Text, question(free, "/save"));
  Fake.Answers = {mrCancel};
  EXPECT_EQ(Form->RecoveryDiskFull(needed, free, "/save"), 1);
  // Yes, a folder still too small: asked again about that folder; Yes, and the chooser cancelled: the
  // save is cancelled.
  const TTempDir temp;
  const std::string small = temp.Path + "/small", big = temp.Path + "/big/rest";
  Fake.Answers = {mrYes, mrYes};
  Fake.FileNames = {small, ""};
  const size_t asked = Fake.Asked.size();
  EXPECT_EQ(Form->RecoveryDiskFull(needed, free, "/save"), 1);
  ASSERT_EQ(Fake.Asked.size(), asked + 2);
  EXPECT_EQ(Fake.Asked.back().Text, question(200ll << 20, small));
  EXPECT_EQ(Fake.FileTitles.size(), 2u);
  // Yes, and a folder with room: go on there, the folder made.
  Platform.Fake.FreeBytes = 1ll << 40;
  Fake.Answers = {mrYes};
  Fake.FileNames = {big};
  EXPECT_EQ(Form->RecoveryDiskFull(needed, free, "/save"), 0);
  EXPECT_EQ(Form->fRecovery->FSavePath, big);
  EXPECT_EQ(Platform.Fake.DiskFreeAsked.back(), big);
  EXPECT_TRUE(std::filesystem::is_directory(big));
}

// A second deleted-files scan asks first where the first found something; No keeps the results and starts
// nothing.
TEST_F(MainFormTest, RescanQuestionNoKeepsTheResults) {
  Start();
  Form->selectScenario(TScanType::scanDeletedFiles);
  Form->fScanDone = true;
  // Something found: a folder with a file, as a scan leaves them (the walk asks nothing where nothing was).
  auto* root = new TDummyVolumeItem("Deleted", nullptr, true);
  root->addChild(new TDummyVolumeItem("found.txt", nullptr, false));
  Form->fRecovery->setRootItem(root);
  Form->fRecovery->FStatistic->TotalFilesFound = 1;
  Form->fScanDone = true;
  Fake.Answers = {mrNo};
  Form->processScenario();
  ASSERT_EQ(Fake.Asked.size(), 1u);
  EXPECT_EQ(Fake.Asked[0].Text, Tr("wiz_rescan"));
  EXPECT_TRUE(Form->fScanDone);
  EXPECT_EQ(Form->PageControlWizardNavigation->currentWidget(), Form->TabSheetWizardNavigation);
  EXPECT_EQ(Form->fRecovery->getActiveThread(), nullptr);
  // Another scenario clears the flag without asking.
  Fake.Asked.clear();
  Form->selectScenario(TScanType::scanDiskTools);
  Form->processScenario();
  EXPECT_TRUE(Fake.Asked.empty());
  EXPECT_FALSE(Form->fScanDone);
}
}  // namespace
