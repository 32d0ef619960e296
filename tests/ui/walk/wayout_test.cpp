// ctest-labels: ui-walk
// A way out of every place: the main window closed while a scan runs stops the scan and ends the
// program; a cancel given in the progress window is never lost, whatever closes the window after it;
// the diagnostics page leads back, also after its scan, and shows that scan finished; the remote
// recovery window ends on Esc and tells a viewer program that is missing; a device plugged in while the
// RAID window is open leaves its disks alone until it has closed.
#include <QComboBox>
#include <QProgressBar>
#include <algorithm>
#include <cstdlib>

#include "core/config.h"
#include "core/gui/pictures.h"
#include "engine/recovery.h"
#include "engine/recoverydiags.h"
#include "storage/diskmanager.h"
#include "storage/platform/windevicedet.h"
#include "tests/support/fakedevices.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/dialogs/raidform.h"
#include "ui/dialogs/remoterecform.h"
#include "ui/views/diskmap.h"

// The window system's side: what the title bar's close box and Alt+F4 send to a window.
class QWindowSystemInterface {
public:
  struct SynchronousDelivery;
  template <typename Delivery>
  static bool handleCloseEvent(QWindow* window);
};

namespace {
using namespace walk;

class WayOutWalk : public WalkTest {
protected:
  // The close request of the window system (the close box, Alt+F4): unlike QWidget::close it is
  // subject to what the window's modal state lets through.
  static void WindowSystemClose(QWidget* window) {
    ASSERT_TRUE(window && window->windowHandle());
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(window->windowHandle());
  }
  // Fires once the running scan has reported to the window: the progress window is up and the
  // engine asks the window whether to go on.
  static std::function<bool(QWidget*)> ScanReporting(WayOutWalk* walk) {
    return [walk](QWidget* w) { return w == ProgressForm && walk->LogCount("TForm1.Progress ") > 0; };
  }
  // From the volume page with the large image picked: the scan for lost files with RAW, which runs
  // long enough to be stopped.
  bool LongScan() { return Scan(TScanType::scanLostFiles, [this] { Tick(W().CheckBoxScenarioRAW); }); }
  // The scans that the engine stopped on the window's answer.
  int Stopped() { return LogCount("fireProgressEvent: cancel"); }
};

// The main window's close box during a scan: the scan is stopped, the window goes, the program ends,
// and the next start runs (no instance of it is left holding the lock).
TEST_F(WayOutWalk, ClosingTheMainWindowDuringAScanStopsItAndEndsTheProgram) {
  const std::string sparse = MakeSparseImage(Images, int64_t(2) << 30);
  ASSERT_FALSE(sparse.empty());
  bool stillRunning = true;
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(LoadImage(sparse));
    ASSERT_TRUE(PickDisk(sparse));
    bool menuOpened = true;
    TWindowWatch close(ScanReporting(this), [&](QWidget*) {
      // While the scan runs the main window takes no input: its menus stay shut.
      QMenu* file = W().findChild<QMenu*>("MenuItemFile");
      QTest::mouseClick(W().menuBar(), Qt::LeftButton, {}, W().menuBar()->actionGeometry(file->menuAction()).center());
      QApplication::processEvents();
      menuOpened = file->isVisible();
      WindowSystemClose(&W());
    });
    LongScan();
    EXPECT_TRUE(close.Fired);
    EXPECT_FALSE(menuOpened) << "the main window's menu opened while the scan ran";
    EXPECT_EQ(Stopped(), 1) << "the scan ran on after the main window was closed";
    EXPECT_TRUE(WaitFor([this] { return !W().isVisible(); }, 20000)) << "the main window stays after its close";
    stillRunning = W().fRecovery && W().fRecovery->getActiveThread();
  });
  EXPECT_FALSE(stillRunning) << "the worker outlived the window";
  EXPECT_EQ(Exit, 0);

  Fake.Asked.clear();
  bool shown = false;
  RunProgram([&] { shown = W().isVisible(); });
  EXPECT_TRUE(shown) << "the next start shows no window";
  for (const auto& asked : Fake.Asked) EXPECT_NE(asked.Text, Tr("other_appalreadyrunning"));
}

// The progress window's Cancel followed by Esc or its close box before the next report, and either of
// them alone: the window stays until the scan has stopped, and the scan stops.
TEST_F(WayOutWalk, ACancelInTheProgressWindowIsNeverLost) {
  const std::string sparse = MakeSparseImage(Images, int64_t(2) << 30);
  ASSERT_FALSE(sparse.empty());
  struct TCase {
    const char* What;
    bool CancelFirst;
    std::function<void()> Then;
  };
  const std::vector<TCase> cases = {
      {"Cancel, then Esc", true, [] { QTest::keyClick(ProgressForm, Qt::Key_Escape); }},
      {"Cancel, then the close box", true, [] { WindowSystemClose(ProgressForm); }},
      {"the close box alone", false, [] { WindowSystemClose(ProgressForm); }},
      {"Esc alone", false, [] { QTest::keyClick(ProgressForm, Qt::Key_Escape); }},
  };
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(LoadImage(sparse));
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.What);
      ASSERT_TRUE(PickDisk(sparse));
      bool shownAfter = false;
      const int stoppedBefore = Stopped();
      TWindowWatch act(ScanReporting(this), [&](QWidget*) {
        if (c.CancelFirst) QTest::mouseClick(ProgressForm->BitBtnCancel, Qt::LeftButton);
        c.Then();
        QApplication::processEvents();
        shownAfter = ProgressForm->isVisible();
      });
      Fake.Answers.push_back(mrYes);  // the rescan question, from the second scan on
      ASSERT_TRUE(LongScan());
      ASSERT_TRUE(act.Fired);
      EXPECT_TRUE(shownAfter) << "the window went while the scan still ran";
      EXPECT_EQ(Stopped(), stoppedBefore + 1) << "the scan ran to its end";
      EXPECT_FALSE(ProgressForm->isVisible());
      // Back to the volume page for the next case.
      for (int i = 0; i < 3 && ContentPage() != W().TabSheetWizardSelectVolume; ++i) ASSERT_TRUE(Back());
      ASSERT_EQ(ContentPage(), W().TabSheetWizardSelectVolume);
      Fake.Answers.clear();
    }
  });
  EXPECT_EQ(Exit, 0);
}

// The diagnostics page (the window maximised): Back is there before and after the surface scan and leads
// to the check page; the finished scan shows 100 % and every read cell fills the map's bar from top to
// bottom, so no band of it reads as blocks of unknown state.
TEST_F(WayOutWalk, DiagnosticsPageLeadsBackAndShowsItsFinishedScan) {
  const TMadeImage card = MakeFat32Image(Images, "walk-card.img");
  if (!card) GTEST_SKIP() << card.Why;
  bool offered = true;
  RunProgram([&] {
    W().showMaximized();
    Settle();
    ASSERT_TRUE(OpenImage(card.Path));
    if (!ToDiagnosticsPage(offered)) {
      ASSERT_FALSE(offered) << "the diagnostics page was not reached";
      return;
    }
    EXPECT_TRUE(CanGoBack()) << "no Back on the diagnostics page before the scan";
    ASSERT_TRUE(ButtonClick(W().ButtonStartStopScan, "start scan"));
    ASSERT_TRUE(WaitFor([&] { return W().fDiags->FFinished && !W().fDiags->FRunning; }));
    Settle(100);
    EXPECT_EQ(W().ProgressBar1->value(), 100) << "the finished scan's bar";
    EXPECT_TRUE(CanGoBack()) << "no Back on the diagnostics page after the scan";

    Tgraphmap& map = *W().fGraphMap;
    const QImage picture = map.grab().toImage();
    const int32_t h = map.height();
    const int32_t top = std::max(h / 2 + map.FBarOffset - map.FBarHeight / 2, 0);
    const int32_t bottom = std::min(h - 1, h / 2 + map.FBarHeight / 2 + map.FBarOffset - 1);
    const int32_t cells = map.Cells().CellCount();
    ASSERT_GT(cells, 2);
    int32_t unknownRows = 0;
    // The bar's own frame lies on its edges: the rows and the columns inside it are looked at.
    for (int32_t i = 1; i + 1 < cells; ++i) {
      const TgraphmapItem* cell = map.getCell(i);
      ASSERT_NE(cell, nullptr) << "cell " << i << " was not read";
      const int32_t x = map.Cells().FMargin + i * map.Cells().FCellWidth;
      for (int32_t y = top + 1; y < bottom; ++y)
        if (picture.pixelColor(x, y) != ToQColor(cell->CellColour())) ++unknownRows;
    }
    EXPECT_EQ(unknownRows, 0) << "pixels of read cells drawn in another colour than their state's";

    ASSERT_TRUE(Back());
    EXPECT_EQ(ContentPage(), W().TabSheetWizardCheck);
  });
  if (!offered) GTEST_SKIP() << "the settings do not offer the diagnostics scenario";
  EXPECT_EQ(Exit, 0);
}

// Remote recovery: Esc ends the window as its close does, so the command opens it again; "Start viewer"
// with no viewer program installed says which program is missing.
TEST_F(WayOutWalk, RemoteRecoveryEndsOnEscAndTellsAMissingViewer) {
  const std::string emptyPath = Images / "no-programs";
  std::filesystem::create_directories(emptyPath);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  RunProgram([&] {
    // The address is the settings' (no look-up on the network).
    Config->SetValue("RemoteRecView", "defaultViewerIP", "192.0.2.10");
    // Bounds only a hang: a window whose wait outlives it is shown and closed, which ends its wait.
    bool hung = false;
    QPointer<QWidget> remote;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [&] {
      hung = true;
      if (!remote) return;
      remote->show();
      remote->close();
    });
    TWindowWatch esc([](QWidget* w) { return dynamic_cast<TremoteRecFrm*>(w) != nullptr; },
                     [&](QWidget* w) {
                       remote = w;
                       QTest::keyClick(w, Qt::Key_Escape);
                       bound.start(60000);
                     });
    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionRemoteRecovery"));
    bound.stop();
    ASSERT_TRUE(esc.Fired);
    EXPECT_FALSE(hung) << "Esc hid the window but its wait went on";

    const std::string missing = Config->GetValue("RemoteRecView", "win_run", "");
    ASSERT_FALSE(missing.empty());
    const std::string program = missing.substr(0, missing.find(' '));
    int logsBefore = LogCount("TremoteRecFrm.Execute: already running");
    Fake.Asked.clear();
    TWindowWatch viewer([](QWidget* w) { return dynamic_cast<TremoteRecFrm*>(w) != nullptr; },
                        [&](QWidget* w) {
                          auto* remote = static_cast<TremoteRecFrm*>(w);
                          QTest::mouseClick(remote->Panel2, Qt::LeftButton);
                          setenv("PATH", emptyPath.c_str(), 1);
                          ButtonClick(remote->ButtonStartViewer, "Start viewer");
                          setenv("PATH", oldPath.c_str(), 1);
                          ButtonClick(remote->ButtonClose, "remote recovery Close");
                        });
    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionRemoteRecovery"));
    ASSERT_TRUE(WaitFor([&] { return viewer.Fired; }, 20000)) << "the window does not open a second time";
    EXPECT_EQ(LogCount("TremoteRecFrm.Execute: already running"), logsBefore);
    ASSERT_EQ(Fake.Asked.size(), 1u) << "the missing viewer is not told";
    EXPECT_EQ(Fake.Asked[0].Kind, TMsgDlgType::Error);
    EXPECT_NE(Fake.Asked[0].Text.find(program), std::string::npos) << Fake.Asked[0].Text;
  });
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(Exit, 0);
}

// A device plugged in while the RAID window is open with two loaded images chosen as members: the disk
// list is made again only once the window has closed (run under the sanitizers, a list remade while it
// is open frees the members that its OK then reads); the new device is listed afterwards.
TEST_F(WayOutWalk, ADevicePluggedInWhileTheRaidWindowIsOpenWaitsForIt) {
  TFakeDevices devices;  // the machine's own disks: none until one is plugged in
  const auto [first, second] = MakeRaidMemberImages(Images);
  if (!first || !second) GTEST_SKIP() << first.Why << second.Why;
  RunProgram([&] {
    ASSERT_TRUE(ToRaidVolumePageWith(first.Path, second.Path));
    const int refreshesBefore = LogCount("TForm1.refreshdiskTreeSelVol");
    bool chosen = false, refreshed = false;
    TWindowWatch raidWindow([](QWidget* w) { return dynamic_cast<TRAIDForm*>(w) != nullptr; },
                            [&](QWidget* w) {
                              auto* raid = static_cast<TRAIDForm*>(w);
                              // The members, chosen with the keyboard in their lists.
                              chosen = ChooseFileInList(raid->FDiskCombos[0], first.Path) && ChooseFileInList(raid->FDiskCombos[1], second.Path);
                              // A USB disk is plugged in: the kernel's event reaches the window. The walk's
                              // window hears no block devices of the machine but the ones handed in here.
                              EXPECT_LT(W().fDeviceChange->SocketHandle(), 0);
                              devices.DiskWithPartitions("sdb", 8, 16, 1);
                              // The new list drops the loaded images: the user is asked first, and agrees.
                              Fake.Answers.push_back(mrYes);
                              std::string event;
                              for (const char* field : {"add@/devices/virtual/block/sdb", "ACTION=add", "SUBSYSTEM=block",
                                                        "DEVNAME=sdb", "DEVTYPE=disk"})
                                event.append(field).push_back('\0');
                              if (W().fDeviceChange->HandleDatagram(reinterpret_cast<const uint8_t*>(event.data()), event.size(), 0))
                                W().fDeviceChange->FirePending();
                              refreshed = WaitFor([&] { return LogCount("TForm1.refreshdiskTreeSelVol") > refreshesBefore; }, 60000);
                              ButtonClick(raid->ButtonOK, "RAID OK");
                            });
    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionReconstructRAID"));
    ASSERT_TRUE(WaitFor([&] { return raidWindow.Fired; }, 20000));
    EXPECT_TRUE(chosen) << "the loaded images are not offered as members";
    EXPECT_TRUE(refreshed) << "the device change did not reach the disk list";
    const auto asked = std::find_if(Fake.Asked.begin(), Fake.Asked.end(), [](const TFakeDialogs::TAsked& a) {
      return a.Text.find("walk-member-a.img") != std::string::npos && a.Text.find("walk-member-b.img") != std::string::npos;
    });
    EXPECT_NE(asked, Fake.Asked.end()) << "the images were dropped without a word";
    // Once the window has closed the list is made again and shows the new disk.
    EXPECT_TRUE(WaitFor([&] { return RowWithText(W().SelectVolumeTreeListView, "sdb").isValid(); }, 60000))
        << "the plugged-in disk is not listed after the RAID window closed";
  });
  EXPECT_EQ(Exit, 0);
}

}  // namespace
