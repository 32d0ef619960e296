// ctest-labels: ui-walk
// A way out of every place: the main window closed while a scan or a save runs or stands paused asks
// first, then stops it and ends the program, a save telling what it saved; a cancel given in the progress window is never lost,
// whatever closes the window after it; a file dialog that an operation opens takes keys with its
// completer open; the diagnostics page leads back, also after its scan, and shows that scan finished;
// the remote recovery window ends on Esc and tells a viewer program that is missing; a device plugged in
// while the RAID window is open leaves its disks alone until it has closed.
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QLockFile>
#include <QProgressBar>
#include <algorithm>
#include <signal.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <fstream>

#include "core/config.h"
#include "core/unicodestream.h"
#include "core/gui/pictures.h"
#include "engine/recovery.h"
#include "engine/recoverydiags.h"
#include "engine/recoverythreads.h"
#include "storage/diskmanager.h"
#include "storage/raiddisk.h"
#include "storage/platform/windevicedet.h"
#include "tests/support/fakedevices.h"
#include "tests/ui/support/fakeprograms.h"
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

namespace wayout_test {
using namespace walk;

class WayOutWalk : public WalkTest {
protected:
  // The close request of the window system (the close box, Alt+F4): unlike QWidget::close it is
  // subject to what the window's modal state lets through.
  static void WindowSystemClose(QWidget* window) {
    ASSERT_TRUE(window && window->windowHandle());
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(window->windowHandle());
  }
  // Fires once the progress window is up and the operation stands at the held disk's gate.
  static std::function<bool(QWidget*)> OperationHeld(const THeldImage& disk) {
    std::shared_ptr<TReadGate> gate = disk.Gate;
    return [gate](QWidget* w) { return w == ProgressForm && gate->Holding(); };
  }
  // From the volume page with the image picked: the scan for lost files with RAW, which reads the whole
  // disk.
  bool LongScan() { return Scan(TScanType::scanLostFiles, [this] { Tick(W().CheckBoxScenarioRAW); }); }
  // The scans that the engine stopped on the window's answer.
  int Stopped() { return LogCount("fireProgressEvent: cancel"); }
  TRecoveryThread* Worker() { return W().fRecovery ? W().fRecovery->getActiveThread() : nullptr; }
  // Pause in the progress window; answers once the worker waits in the pause.
  bool PauseAndWait(TReadGate* gate) {
    if (!ButtonClick(ProgressForm->BitBtnPause, "Pause")) return false;
    gate->LetGo();
    return WaitFor([this] { return Worker() && Worker()->isPaused(); });
  }
};

// FAT32 with one file of 8 MiB, more than the disk cache holds: its save must read the disk.
TMadeImage MakeBigFileImage(const TTempDir& dir) {
  TMadeImage image;
  for (const char* tool : {"mkfs.fat", "mcopy"})
    if (!HaveTool(tool)) image.Why = std::string("tool missing: ") + tool;
  if (!image) return image;
  image.Path = dir / "walk-bigfile.img";
  if (!Run({"mkfs.fat", "-F", "32", "-s", "1", "-C", image.Path, "40000"})) {
    image.Why = "mkfs.fat failed";
    return image;
  }
  const std::string bytes = Pattern(8 << 20, 5);
  if (!Run({"mcopy", "-i", image.Path, dir.WriteFile("src-big", bytes), "::/Big movie.bin"})) image.Why = "mcopy failed";
  image.Files["Big movie.bin"] = Sha256Hex(bytes);
  return image;
}

// The main window's close box during a scan and during a save, running or paused: the user is asked
// first, Return keeping the operation running to its end; on Yes the operation is stopped, a save tells
// what it saved, nothing else is asked, the window goes, the program ends and its lock is free for the
// next start.
TEST_F(WayOutWalk, ClosingTheMainWindowDuringAnOperationStopsItAndEndsTheProgram) {
  const std::string sparse = MakeSparseImage(Images, int64_t(2) << 30);
  ASSERT_FALSE(sparse.empty());
  const TMadeImage big = MakeBigFileImage(Images);
  struct TCase {
    const char* What;
    bool Save;
    bool Paused;
    bool Keep = false;  // Return at the question
  };
  for (const TCase& c : {TCase{"a running scan", false, false}, TCase{"a paused scan", false, true},
                         TCase{"a paused save", true, true}, TCase{"a running save kept", true, false, true}}) {
    SCOPED_TRACE(c.What);
    if (c.Save && !big) {
      ADD_FAILURE() << big.Why;
      continue;
    }
    TSteppingProgressClock clock;
    bool stillRunning = true, menuOpened = true, hung = false;
    size_t askedAtClose = SIZE_MAX;
    std::string lockPath;
    const int stoppedBefore = Stopped();
    RunProgram([&] {
      lockPath = InstanceLockPath(Images.Path, Config->GetValue("main", "mutexname", "ZDVAPP"));
      ASSERT_TRUE(ToVolumePage());
      const std::string image = c.Save ? big.Path : sparse;
      THeldImage disk = LoadHeldImage(image);
      ASSERT_TRUE(PickDisk(image));
      if (c.Save) {
        // The volume as it is, then its one file saved.
        ASSERT_TRUE(Continue());
        ASSERT_TRUE(Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanBrowse)));
        ASSERT_TRUE(Continue());
        ASSERT_TRUE(OpenFolderListing("Big movie.bin"));
      }
      // Bounds only a hang: a worker left in its pause would keep the program from ending.
      QTimer bound;
      bound.setSingleShot(true);
      QObject::connect(&bound, &QTimer::timeout, [&] {
        hung = true;
        if (Worker()) Worker()->resume();
      });
      TWindowWatch close(OperationHeld(disk), [&](QWidget*) {
        if (c.Paused) ASSERT_TRUE(PauseAndWait(disk.Gate.get())) << "the worker did not pause";
        // While the operation runs the main window takes no input: its menus stay shut.
        QMenu* file = W().findChild<QMenu*>("MenuItemFile");
        QTest::mouseClick(W().menuBar(), Qt::LeftButton, {}, W().menuBar()->actionGeometry(file->menuAction()).center());
        QApplication::processEvents();
        menuOpened = file->isVisible();
        askedAtClose = Fake.Asked.size();
        Fake.Answers = {c.Keep ? TFakeDialogs::PressEnter : mrYes};
        WindowSystemClose(&W());
        disk->LetGo();
        bound.start(60000);
      });
      disk->Hold();
      if (c.Save)
        SaveAllShown(Images / "saved");
      else
        LongScan();
      bound.stop();
      EXPECT_TRUE(close.Fired);
      EXPECT_FALSE(hung) << "the operation never heard the stop: the program ran on";
      EXPECT_FALSE(menuOpened) << "the main window's menu opened while the operation ran";
      ASSERT_GT(Fake.Asked.size(), askedAtClose) << "closed without a question";
      const TFakeDialogs::TAsked question = Fake.Asked[askedAtClose];
      EXPECT_EQ(question.Text, Tr("other_closewhilerunning"));
      EXPECT_EQ(question.Default, mrNo) << "Return would stop the operation";
      if (c.Keep) {
        // Kept: the save ran to its end, the file is whole and the window stays.
        ASSERT_TRUE(WaitFor([this] { return (!Worker() || Worker()->isDone()) && !QApplication::activeModalWidget(); }));
        EXPECT_TRUE(W().isVisible());
        EXPECT_EQ(Stopped(), stoppedBefore);
        const auto saved = FilesBelow(Images / "saved");
        const std::string whole = SavedAs(saved, "Big movie.bin");
        ASSERT_FALSE(whole.empty());
        EXPECT_EQ(saved.at(whole), big.Files.at("Big movie.bin"));
        ASSERT_EQ(Fake.Asked.size(), askedAtClose + 2);
        std::string folder = Images / "saved";
        if (const std::string sub = std::filesystem::path(whole).parent_path().string(); !sub.empty()) folder += "/" + sub;
        EXPECT_EQ(Fake.Asked.back().Text, TrFmt("other_savethread_finishedmsg_one", folder));
        stillRunning = false;
        return;
      }
      if (!c.Save) EXPECT_EQ(Stopped(), stoppedBefore + 1) << "the scan ran on after the main window was closed";
      EXPECT_TRUE(WaitFor([this] { return !W().isVisible(); })) << "the main window stays after its close";
      stillRunning = Worker() != nullptr;
    });
    EXPECT_FALSE(stillRunning) << "the worker outlived the window";
    EXPECT_EQ(Exit, 0);
    if (c.Keep) {
      std::filesystem::remove_all(Images / "saved");
      Fake.Asked.clear();
      continue;
    }
    ASSERT_NE(askedAtClose, SIZE_MAX);
    // After the question only a save's finished message: what it saved before the stop.
    size_t told = askedAtClose + 1;
    if (c.Save) {
      ASSERT_GT(Fake.Asked.size(), told) << "the stopped save did not tell what it saved";
      EXPECT_EQ(Fake.Asked[told].Kind, TMsgDlgType::Warning);
      EXPECT_EQ(Fake.Asked[told].Text.rfind(Tr("other_savethread_cancelledmsg"), 0), 0u) << Fake.Asked[told].Text;
      ++told;
    }
    for (size_t i = told; i < Fake.Asked.size(); ++i)
      ADD_FAILURE() << "asked after the main window closed: " << Fake.Asked[i].Text;
    QLockFile lock(QString::fromStdString(lockPath));
    EXPECT_TRUE(lock.tryLock(0)) << "the ended program left its lock held";
    Fake.Asked.clear();
  }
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
  TSteppingProgressClock clock;
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    THeldImage disk = LoadHeldImage(sparse);
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.What);
      ASSERT_TRUE(PickDisk(sparse));
      bool shownAfter = false;
      const int stoppedBefore = Stopped();
      TWindowWatch act(OperationHeld(disk), [&](QWidget*) {
        if (c.CancelFirst) QTest::mouseClick(ProgressForm->BitBtnCancel, Qt::LeftButton);
        c.Then();
        QApplication::processEvents();
        shownAfter = ProgressForm->isVisible();
        disk->LetGo();
      });
      Fake.Answers.push_back(mrYes);  // the rescan question, from the second scan on
      disk->Hold();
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

// ext3 (mke2fs -d) with a sparse file of 1 TiB: more than the save folder's volume holds.
TMadeImage MakeHugeFileImage(const TTempDir& dir) {
  TMadeImage image;
  if (!HaveTool("mke2fs")) image.Why = "tool missing: mke2fs";
  if (!image) return image;
  const std::string src = dir / "huge-src";
  std::filesystem::create_directories(src);
  {
    std::ofstream(src + "/huge.bin", std::ios::binary) << "the first bytes of a huge file";
  }
  if (truncate((src + "/huge.bin").c_str(), int64_t(1) << 40) != 0) {
    image.Why = "the source folder takes no sparse file of 1 TiB";
    return image;
  }
  image.Path = dir / "walk-huge.img";
  if (!Run({"mke2fs", "-q", "-F", "-t", "ext3", "-b", "4096", "-d", src, image.Path, "8M"})) image.Why = "mke2fs failed";
  std::filesystem::remove(src + "/huge.bin");
  return image;
}

// A save onto a volume too small for it asks for another folder while the save stands: the file dialog
// then takes keys, also once the completer's list of its name field has popped up (a pop-up of no parent
// window), and Esc closes the list and then the dialog.
TEST_F(WayOutWalk, AFileDialogOpenedDuringASaveTakesKeysWithItsCompleterOpen) {
  const TMadeImage huge = MakeHugeFileImage(Images);
  if (!huge) GTEST_SKIP() << huge.Why;
  int64_t total = 0, free = 0;
  DiskFreeUNC(Images.Path, total, free);
  if (free >= int64_t(1) << 40) GTEST_SKIP() << "the test's volume holds 1 TiB";
  // The destination dialog that the save opens while it stands is the window library's own.
  TRealSaveDialog dialogs(Fake, [] { return ProgressForm && ProgressForm->InModalShow(); });
  SetDialogService(&dialogs);
  struct TRestore {
    TFakeDialogs* Fake;
    ~TRestore() { SetDialogService(Fake); }
  } restore{&Fake};
  std::string typed, afterEsc;
  bool popped = false, popupClosed = false, dialogClosed = false;
  RunProgram([&] {
    Config->SetValue("save", "checkDiskFullOnSave", "1");
    Config->SetValue("ext2", "enable", "1");
    ASSERT_TRUE(OpenImage(huge.Path));
    ASSERT_TRUE(Continue());
    ASSERT_TRUE(Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanBrowse)));
    ASSERT_TRUE(Continue());
    ASSERT_TRUE(OpenFolderListing("huge.bin"));
    TWindowWatch destination([](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr; }, [&](QWidget* w) {
      auto* dialog = static_cast<QFileDialog*>(w);
      QLineEdit* edit = FileNameField(dialog);
      ASSERT_NE(edit, nullptr);
      edit->selectAll();
      QWindow* keys = dialog->windowHandle();
      QTest::keyClick(keys, '/');
      QAbstractItemView* list = edit->completer() ? edit->completer()->popup() : nullptr;
      popped = list && WaitFor([list] { return list->isVisible(); });
      // Typed on while the list is open: the keys reach the field through the list.
      QTest::keyClick(keys, 'q');
      QTest::keyClick(keys, 'z');
      Settle();
      typed = edit->text().toStdString();
      QTest::keyClick(keys, Qt::Key_Escape);
      Settle();
      popupClosed = !list || !list->isVisible();
      afterEsc = edit->text().toStdString();
      QTest::keyClick(keys, Qt::Key_Escape);
      dialogClosed = WaitFor([dialog] { return !dialog->isVisible(); });
      // Bounds only a frozen window: the dialog is ended so the walk can tell what failed.
      if (list) list->hide();
      if (!dialogClosed) dialog->reject();
    });
    Fake.Answers = {mrYes};  // the disk-full question: another folder
    ASSERT_TRUE(SaveAllShown(Images / "saved"));
    ASSERT_TRUE(destination.Fired) << "no destination dialog during the save";
  });
  EXPECT_EQ(Exit, 0);
  EXPECT_EQ(dialogs.RealShown, 1);
  bool askedFull = false;
  // Asked before anything is written: too little room, not a full destination.
  const std::string full = Tr("other_DiskFull_before").substr(0, Tr("other_DiskFull_before").find('{'));
  for (const auto& a : Fake.Asked) askedFull |= a.Text.rfind(full, 0) == 0;
  EXPECT_TRUE(askedFull) << "no disk-full question";
  EXPECT_TRUE(popped) << "the completer's list did not pop up";
  EXPECT_EQ(typed, "/qz") << "keys typed while the completer's list was open were lost";
  EXPECT_TRUE(popupClosed) << "Esc did not close the completer's list";
  EXPECT_EQ(afterEsc, "/qz");
  EXPECT_TRUE(dialogClosed) << "Esc did not close the dialog";
}

// The diagnostics page (the window maximised): Back is there before and after the surface scan and leads
// to the check page; the finished scan shows 100 % and every read cell fills the middle strip of the map's
// bar in its state's colour (the bar's spans stay visible above and below it).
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
    const int32_t top = std::max(h / 2 + map.FBarOffset - map.Cells().FCellHeight / 2, 0);
    const int32_t bottom = std::min(h - 1, top + map.Cells().FCellHeight - 1);
    const int32_t cells = map.Cells().CellCount();
    ASSERT_GT(cells, 2);
    int32_t unknownRows = 0;
    // The bar's own frame lies on its ends: the columns inside it are looked at.
    for (int32_t i = 1; i + 1 < cells; ++i) {
      const TgraphmapItem* cell = map.getCell(i);
      ASSERT_NE(cell, nullptr) << "cell " << i << " was not read";
      const int32_t x = map.Cells().FMargin + i * map.Cells().FCellWidth;
      for (int32_t y = top; y <= bottom; ++y)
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
    ASSERT_TRUE(WaitFor([&] { return viewer.Fired; })) << "the window does not open a second time";
    EXPECT_EQ(LogCount("TremoteRecFrm.Execute: already running"), logsBefore);
    ASSERT_EQ(Fake.Asked.size(), 1u) << "the missing viewer is not told";
    EXPECT_EQ(Fake.Asked[0].Kind, TMsgDlgType::Error);
    EXPECT_NE(Fake.Asked[0].Text.find(program), std::string::npos) << Fake.Asked[0].Text;
  });
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(Exit, 0);
}

// Remote recovery as the user on the machine takes it: the server role chosen, the technician's address
// typed, Connect, Close. The desktop stays shared while the technician works in the program, and the
// sharing program (a stand-in of the default server found on the PATH) ends when the program does.
TEST_F(WayOutWalk, TheSharedDesktopEndsWithTheProgram) {
  const std::string bin = Images / "bin";
  std::filesystem::create_directories(bin);
  const std::string pidFile = Images / "server.pid";
  const std::string server = bin + "/x11vnc";
  // It says its connection stands as the server does, once the technician's viewer took it.
  std::ofstream(server) << "#!/bin/sh\necho $$ > '" << pidFile << ".tmp'\nmv '" << pidFile << ".tmp' '" << pidFile
                        << "'\necho \"15/12/2026 10:00:00 reverse_connect: 127.0.0.1 OK\" >&2\nexec sleep 300\n";
  chmod(server.c_str(), 0755);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  pid_t pid = 0;
  RunProgram([&] {
    // The default server program, and no look-up of the address on the network.
    ASSERT_EQ(Config->GetValue("remoterecServer", "win_connect", ""), "x11vnc");
    Config->SetValue("RemoteRecView", "defaultViewerIP", "192.0.2.10");
    Config->SetValue("remoterecServer", "win_connectwaitsec", "0");
    std::string status;
    TWindowWatch connect([](QWidget* w) { return dynamic_cast<TremoteRecFrm*>(w) != nullptr; },
                         [&](QWidget* w) {
                           auto* remote = static_cast<TremoteRecFrm*>(w);
                           QTest::mouseClick(remote->Panel3, Qt::LeftButton);
                           remote->EditServerIP->clear();
                           QTest::keyClicks(remote->EditServerIP, "127.0.0.1");
                           ButtonClick(remote->ButtonConnect, "Connect");
                           WaitFor([&] { return remote->LabelConnectStatus->text().toStdString() == Tr("remote_connected"); }, 60000);
                           status = remote->LabelConnectStatus->text().toStdString();
                           ButtonClick(remote->ButtonClose, "remote recovery Close");
                         });
    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionRemoteRecovery"));
    ASSERT_TRUE(WaitFor([&] { return connect.Fired && !QApplication::activeModalWidget(); }));
    EXPECT_EQ(status, Tr("remote_connected"));
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(pidFile); })) << "the server was not started";
    pid = static_cast<pid_t>(std::stoi(TTempDir::ReadFile(pidFile)));
    // The technician works in the program's window: closing the remote window ends nothing.
    EXPECT_TRUE(PidAlive(pid)) << "the server ended with the remote recovery window";
  });
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(Exit, 0);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(WaitFor([&] { return !PidAlive(pid); })) << "the desktop is still shared after the program ended";
  if (PidAlive(pid)) kill(pid, SIGKILL);
}

// Walk after walk in one run, each showing Qt's file dialog (as Load image does): Qt kept the settings
// folder of the first home it saw, so every later dialog made that walk's removed home again, left behind
// in the temp folder. The dialog's settings go to the home of the walk that shows it.
TEST_F(WayOutWalk, QtsDialogSettingsFollowTheWalksOwnHome) {
  auto dialogComesAndGoes = [this] {
    QFileDialog dialog(nullptr, "Load image", QString::fromStdString(Images.Path));
    dialog.show();
    Settle(50);
    dialog.reject();
  };
  dialogComesAndGoes();
  const std::string first = Home->Path;
  End();
  Begin();
  dialogComesAndGoes();
  EXPECT_FALSE(std::filesystem::exists(first)) << "the walk before's home was made again";
  EXPECT_TRUE(std::filesystem::exists(Home->Path + "/.config/QtProject.conf")) << "the dialog's settings went elsewhere";
}

// A device plugged in while the RAID window is open with two loaded images chosen as members: the disk
// list is made again only once the window has closed (run under the sanitizers, a list remade while it
// is open frees the members that its OK then reads); the new device is listed afterwards. Nobody asked
// for that list: it keeps the loaded images and the set made of them, and asks nothing.
TEST_F(WayOutWalk, ADevicePluggedInWhileTheRaidWindowIsOpenWaitsForIt) {
  TFakeDevices devices;  // the machine's own disks: none until one is plugged in
  const auto [first, second] = MakeRaidMemberImages(Images);
  if (!first || !second) GTEST_SKIP() << first.Why << second.Why;
  RunProgram([&] {
    ASSERT_TRUE(ToRaidVolumePageWith(first.Path, second.Path));
    const int refreshesBefore = LogCount("TForm1.ActionRefreshDiskTree");
    bool chosen = false, refreshed = false, listedInWindow = true;
    TWindowWatch raidWindow([](QWidget* w) { return dynamic_cast<TRAIDForm*>(w) != nullptr; },
                            [&](QWidget* w) {
                              auto* raid = static_cast<TRAIDForm*>(w);
                              // The members, chosen with the keyboard in their lists.
                              chosen = ChooseFileInList(raid->FDiskCombos[0], first.Path) && ChooseFileInList(raid->FDiskCombos[1], second.Path);
                              // A USB disk is plugged in: the kernel's event reaches the window. The walk's
                              // window hears no block devices of the machine but the ones handed in here.
                              EXPECT_LT(W().fDeviceChange->SocketHandle(), 0);
                              devices.DiskWithPartitions("sdb", 8, 16, 1);
                              Fake.Asked.clear();
                              std::string event;
                              for (const char* field : {"add@/devices/virtual/block/sdb", "ACTION=add", "SUBSYSTEM=block",
                                                        "DEVNAME=sdb", "DEVTYPE=disk"})
                                event.append(field).push_back('\0');
                              if (W().fDeviceChange->HandleDatagram(reinterpret_cast<const uint8_t*>(event.data()), event.size(), 0))
                                W().fDeviceChange->FirePending();
                              refreshed = WaitFor([&] { return LogCount("TForm1.ActionRefreshDiskTree") > refreshesBefore; }, 60000);
                              listedInWindow = RowWithText(W().SelectVolumeTreeListView, "sdb").isValid();
                              ButtonClick(raid->ButtonOK, "RAID OK");
                            });
    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionReconstructRAID"));
    ASSERT_TRUE(WaitFor([&] { return raidWindow.Fired; }));
    EXPECT_TRUE(chosen) << "the loaded images are not offered as members";
    EXPECT_TRUE(refreshed) << "the device change did not reach the disk list";
    EXPECT_FALSE(listedInWindow) << "the list was made again while the RAID window was open";
    // Once the window has closed the list is made again and shows the new disk.
    EXPECT_TRUE(WaitFor([&] { return RowWithText(W().SelectVolumeTreeListView, "sdb").isValid(); }, 60000))
        << "the plugged-in disk is not listed after the RAID window closed";
    EXPECT_TRUE(Fake.Asked.empty()) << "asked by itself: " << (Fake.Asked.empty() ? "" : Fake.Asked[0].Text);
    // The images and the set made in the window are still listed, the set over the same two images.
    for (const TMadeImage* image : {&first, &second})
      EXPECT_TRUE(RowWithText(W().SelectVolumeTreeListView, QString::fromStdString(std::filesystem::path(image->Path).filename().string())).isValid())
          << image->Path << " was dropped";
    TRAIDDisk* set = nullptr;
    for (int32_t i = 0; i < DiskManager->getDiskCount(); ++i)
      if (auto* r = dynamic_cast<TRAIDDisk*>(DiskManager->GetDisk(i))) set = r;
    ASSERT_NE(set, nullptr) << "the RAID set made in the window was dropped";
    EXPECT_TRUE(RowWithText(W().SelectVolumeTreeListView, QString::fromStdString(set->GetName())).isValid());
    for (uint8_t slot = 0; slot < 2; ++slot) {
      TDisk* member = set->getDisk(slot, false);
      ASSERT_NE(member, nullptr);
      EXPECT_NE(member->GetName().find(std::filesystem::path(slot == 0 ? first.Path : second.Path).filename().string()), std::string::npos)
          << member->GetName();
    }
  });
  EXPECT_EQ(Exit, 0);
}

}  // namespace wayout_test
