// ctest-labels: ui-remote
// The main window's plain commands against fakes: programs from the settings start without waiting and
// with argument lists, the desktop opener records what would be opened, the simulation switches and
// their check marks move together, and the crash simulation reaches the event loop's hook.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "carving/rawanalyser.h"
#include "core/logfile.h"
#include "core/unicodeprocess.h"
#include "engine/recovery.h"
#include "storage/disks.h"
#include "tests/support/capture_sink.h"
#include "tests/support/tempdir.h"
#include "tests/ui/mainwindow/mainformfixture.h"
#include "tests/ui/support/fakeprograms.h"
#include "tests/ui/support/whenshown.h"
#include "ui/dialogs/aboutbox.h"
#include "ui/dialogs/optionsform.h"
#include "ui/dialogs/remoterecform.h"

namespace commands_test {

namespace fs = std::filesystem;

class CommandsTest : public MainFormTest {
protected:
  void SetUp() override {
    MainFormTest::SetUp();
    // The replacement opener fills Opened and Async side by side, so entry i of each belongs to
    // one call. Returning true lets the handlers go on as if the open had worked.
    SetDesktopOpener([this](const std::string& target, bool async) {
      Opened.push_back(target);
      Async.push_back(async);
      return true;
    });
    // At DEBUG every line the handlers log at that level or above reaches Count.
    auto sink = std::make_unique<TCaptureSink>(TLogLevel::DEBUG);
    // The raw pointer is taken before the move because the logger then owns the sink. TearDown
    // removes exactly this sink through it.
    Capture = sink.get();
    Logger->AddSink(std::move(sink));
    // The switches are shared atomics that the form reads at Start, so they are reset before any
    // earlier test can change what a check sees.
    SimCorruptDisk = false;
    SimReadErrors = false;
  }
  void TearDown() override {
    // Each fake program appends its pid before it sleeps. Killing every listed pid keeps the
    // minute-long sleeps from outliving the test.
    for (const std::string& pid : ReadLines(Programs.Path + "/pids")) kill(std::stoi(pid), SIGKILL);
    MainFormTest::TearDown();
    // The opener lambda captures this fixture. Clearing it keeps a later call from writing into
    // vectors that no longer exist.
    SetDesktopOpener(nullptr);
    Logger->RemoveSink(Capture);
    // OldLevel is set only by the debug test. Restoring the level here undoes that test's change
    // even when an assertion ends it early.
    if (OldLevel) Logger->SetLogLevel(*OldLevel);
    SimCorruptDisk = false;
    SimReadErrors = false;
  }
  // A fake program: writes its pid and its arguments, one a line, then sleeps a minute.
  std::string FakeProgram(const std::string& name) {
    const std::string path = Programs.Path + "/" + name;
    const std::string args = path + ".args";
    // The script records $$, and exec lets sleep keep that pid, so the pid listed is the one that
    // stays alive. The arguments go to a .tmp file that is then moved into place, so the .args
    // file appears only when complete and a WaitFor on its existence never reads half a list. Each
    // argument gets its own line, so "/dev/x y" stays one line.
    std::ofstream(path) << "#!/bin/sh\necho $$ >> '" << Programs.Path
                        << "/pids'\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << args << ".tmp'\nmv '"
                        << args << ".tmp' '" << args << "'\nexec sleep 60\n";
    // Mode 0755 lets the launcher run the script directly by its path.
    chmod(path.c_str(), 0755);
    return path;
  }
  QAction* Act(const char* name) {
    // The search covers only the form's direct children, and EXPECT_NE reports which name was
    // missing.
    auto* a = Form->findChild<QAction*>(name, Qt::FindDirectChildrenOnly);
    EXPECT_NE(a, nullptr) << name;
    return a;
  }
  int Count(const std::string& line) {
    int n = 0;
    // Only whole lines match. Count("TForm1.ActionHelpExecute") does not count
    // "TForm1.ActionHelpExecute: no manual found, nothing opened".
    for (const auto& l : Capture->Snapshot()) n += l == line;
    return n;
  }

  // This folder holds the fake programs, their .args files, the shared pids file and any files the
  // tests create.
  TTempDir Programs;
  TCaptureSink* Capture = nullptr;
  std::vector<std::string> Opened;
  std::vector<bool> Async;
  std::optional<TLogLevel> OldLevel;
};

// The console that stays open for a minute must not hold the window: the handler has returned while it
// still runs, and it got its words as separate arguments.
TEST_F(CommandsTest, DiskConsoleStartsWithoutWaitingAndWithAnArgumentList) {
  const std::string disks = FakeProgram("gnome-disks");
  // The setting holds a quoted argument with a space and an %exedir% placeholder. The expected
  // list shows the quotes are removed, "/dev/x y" stays one argument, and %exedir% becomes
  // Folder->Bin.
  Start({{"main", "win_osDiskAdminExecute", disks + " --block-device \"/dev/x y\" %exedir%"}});
  QElapsedTimer t;
  t.start();
  Act("ActionOSDiskAdmin")->trigger();
  // The fake sleeps 60 s. A handler that waited for it would take at least that long, so a time
  // under 30 s shows it returned first.
  EXPECT_LT(t.elapsed(), 30000);
  // The program writes its arguments on its own time after starting, so the test polls instead of
  // reading at once.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(disks + ".args"); }));
  EXPECT_EQ(ReadLines(disks + ".args"), (std::vector<std::string>{"--block-device", "/dev/x y", Folder->Bin}));
  const auto pids = ReadLines(Programs.Path + "/pids");
  // Exactly one program was launched, and it is still alive after the handler returned.
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(PidAlive(std::stoi(pids[0])));
  EXPECT_EQ(Count("TForm1.ActionOSDiskAdminExecute"), 1);
}

TEST_F(CommandsTest, ShippedDefaultsNameTheDiskConsoleAndHideTheCertificateConsole) {
  // Start without overrides leaves the shipped defaults in Config.
  Start();
  EXPECT_EQ(Config->GetValue("main", "win_osDiskAdminExecute", ""), "gnome-disks");
  // The fallback is true, so reading false proves the setting is present and off.
  EXPECT_FALSE(Config->GetBool("main", "ActionCertMgrVisible", true));
  EXPECT_EQ(Config->GetValue("main", "win_emailRecoveryExecute", ""), "");
  // Without a command nothing starts, and the result says so.
  Act("ActionCertMgr")->trigger();
  EXPECT_EQ(Count("TForm1.ActionCertMgrExecute: no command configured"), 1);
  Act("ActionEmailRec")->trigger();
  // With an empty setting the email command still runs its launch path: it logs empty strings, and
  // the launcher reports -1.
  EXPECT_EQ(Count("TForm1.ActionEmailRecExecute, cfgStr=, exec="), 1);
  EXPECT_EQ(Count("TForm1.ActionEmailRecExecute, execution result=-1"), 1);
  // No pids file means no fake program ran.
  EXPECT_FALSE(fs::exists(Programs.Path + "/pids"));
}

TEST_F(CommandsTest, EmailRecoveryRunsTheConfiguredCommandAsynchronously) {
  const std::string mail = FakeProgram("mailrec");
  // %homedir% becomes Folder->Home. The quoted "a;b" arrives as one literal argument, so the
  // semicolon separates nothing.
  Start({{"main", "win_emailRecoveryExecute", mail + " --home %homedir% \"a;b\""}});
  Act("ActionEmailRec")->trigger();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(mail + ".args"); }));
  EXPECT_EQ(ReadLines(mail + ".args"), (std::vector<std::string>{"--home", Folder->Home, "a;b"}));
  // %% in the format gives a literal %. The expected line therefore shows the raw setting with
  // %homedir% unexpanded beside the expanded exec string.
  EXPECT_EQ(Count(Sprintf("TForm1.ActionEmailRecExecute, cfgStr=%s --home %%homedir%% \"a;b\", exec=%s --home %s \"a;b\"",
                          mail, mail, Folder->Home)),
            1);
  // Still running: the launcher reports the running program's status.
  EXPECT_EQ(Count(Sprintf("TForm1.ActionEmailRecExecute, execution result=%d", STILL_ACTIVE)), 1);
}

TEST_F(CommandsTest, HelpOpensTheLocalManualOrNothing) {
  Start();
  Act("ActionHelp")->trigger();
  EXPECT_TRUE(Opened.empty());
  EXPECT_EQ(Count("TForm1.ActionHelpExecute: no manual found, nothing opened"), 1);

  // An index.html under Folder->Bin/help is what makes the manual count as present.
  fs::create_directories(Folder->Bin + "/help");
  const std::string manual = Folder->Bin + "/help/index.html";
  std::ofstream(manual) << "<html></html>";
  Act("ActionHelp")->trigger();
  EXPECT_EQ(Opened, (std::vector<std::string>{manual}));
  EXPECT_EQ(Async, (std::vector<bool>{true}));
  EXPECT_EQ(Count("help url=file://" + manual), 1);
}

TEST_F(CommandsTest, OpenLogFileOpensTheFlushedFileOnlyWhenItExists) {
  Start();
  // Without a file sink there is nothing to open.
  Act("ActionOpenLogFile")->trigger();
  EXPECT_TRUE(Opened.empty());

  const std::string log = Programs.Path + "/korvesta_log.txt";
  auto sink = std::make_unique<TTextFileLogSink>(TLogLevel::INFO, log, false, false);
  TLogSink* fileSink = sink.get();
  Logger->AddSink(std::move(sink));
  Act("ActionOpenLogFile")->trigger();
  EXPECT_EQ(Opened, (std::vector<std::string>{log}));
  EXPECT_EQ(Count("logfilename=" + log), 1);
  // The flush came first: the file already holds the command's own line.
  std::string text = TTempDir::ReadFile(log);
  EXPECT_NE(text.find("TForm1.ActionOpenLogFileExecute"), std::string::npos);

  fs::remove(log);
  // The dialogs asked so far are cleared so the size check below sees only this one.
  Fake.Asked.clear();
  Act("ActionOpenLogFile")->trigger();
  // A missing file opens nothing, so Opened still holds just the earlier entry.
  EXPECT_EQ(Opened.size(), 1u);
  EXPECT_EQ(Count("Could not find logfile " + log + ": " + std::strerror(ENOENT)), 1);
  // The user is told too, with the reason in their words.
  ASSERT_EQ(Fake.Asked.size(), 1u);
  EXPECT_EQ(Fake.Asked[0].Kind, TMsgDlgType::Error);
  EXPECT_NE(Fake.Asked[0].Text.find(log), std::string::npos) << Fake.Asked[0].Text;
  EXPECT_NE(Fake.Asked[0].Text.find(Tr("syserr_notfound")), std::string::npos) << Fake.Asked[0].Text;
  Logger->RemoveSink(fileSink);
}

TEST_F(CommandsTest, OpenSavePathDoesNothingBeforeASaveAndShowsTheLastFileAfterOne) {
  Start();
  // The handler itself: the item rules keep the command disabled until something was saved.
  Form->ActionOpenSavePathExecute();
  EXPECT_TRUE(Opened.empty());
  EXPECT_EQ(Count("TForm1.ActionOpenSavePathExecute"), 1);

  // No file manager answers on the bus: the folder of the last file is opened instead.
  const char* oldBus = getenv("DBUS_SESSION_BUS_ADDRESS");
  // The value is copied before setenv because a pointer from getenv may not stay valid after the
  // environment changes.
  const std::string savedBus = oldBus ? oldBus : "";
  // The bus address points at a socket that does not exist in the temp folder, so no file manager
  // can answer.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + Programs.Path + "/no-bus").c_str(), 1);
  fs::create_directories(Programs.Path + "/saved");
  std::ofstream(Programs.Path + "/saved/photo.jpg") << "x";
  // This field stands for the last saved file that the handler reads.
  Form->fRecovery->FSaveParams->FCurrentItemText = Programs.Path + "/saved/photo.jpg";
  Form->ActionOpenSavePathExecute();
  // The old address is put back, or unset if there was none, before the checks run.
  if (oldBus)
    setenv("DBUS_SESSION_BUS_ADDRESS", savedBus.c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // The folder of the file is opened, not the file itself.
  EXPECT_EQ(Opened, (std::vector<std::string>{Programs.Path + "/saved"}));
}

TEST_F(CommandsTest, SimulationSwitchesAndTheirChecksFlipTogether) {
  Start();
  struct TCase {
    const char* Action;
    std::atomic<bool>* Switch;
    QAction* Check;
    const char* Line;
  };
  const TCase cases[] = {
      {"ActionSimulateCorruptDisk", &SimCorruptDisk, Form->MenuItemSimCorruptDisk,
       "TForm1.ActionSimulateCorruptDiskExecute: SIM_CORRUPT_DISK=%d"},
      {"ActionSimulateReadErrors", &SimReadErrors, Form->MenuItemSimReadErrors,
       "TForm1.ActionSimulateReadErrorsExecute: SIM_READ_ERRORS=%d"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Action);
    // The other switch is recorded to prove that one case touches only its own switch.
    const bool otherBefore = (c.Switch == &SimCorruptDisk ? SimReadErrors : SimCorruptDisk).load();
    // The command, then the menu entry, then the command again: each run flips both.
    const int linesOn[] = {1, 1, 2}, linesOff[] = {0, 1, 1};
    for (int run = 0; run < 3; ++run) {
      if (run == 1)
        c.Check->trigger();
      else
        Act(c.Action)->trigger();
      // The switch is on after runs 0 and 2, and off after run 1.
      const bool on = run != 1;
      EXPECT_EQ(c.Switch->load(), on) << run;
      EXPECT_EQ(c.Check->isChecked(), on) << run;
      EXPECT_EQ(Count(Sprintf(c.Line, 1)), linesOn[run]) << run;
      EXPECT_EQ(Count(Sprintf(c.Line, 0)), linesOff[run]) << run;
    }
    // The other switch stays as it was.
    EXPECT_EQ((c.Switch == &SimCorruptDisk ? SimReadErrors : SimCorruptDisk).load(), otherBefore);
    *c.Switch = false;
  }
}

// Switches set on the command line (-SIMCORRUPTDISK) show their check from the start.
TEST_F(CommandsTest, ChecksStartFromTheSwitches) {
  // The switch is set before Start, so the form finds it on while building its menu.
  SimCorruptDisk = true;
  Start();
  EXPECT_TRUE(Form->MenuItemSimCorruptDisk->isChecked());
  EXPECT_FALSE(Form->MenuItemSimReadErrors->isChecked());
  Act("ActionSimulateCorruptDisk")->trigger();
  EXPECT_FALSE(SimCorruptDisk.load());
  EXPECT_FALSE(Form->MenuItemSimCorruptDisk->isChecked());
}

TEST_F(CommandsTest, DebugFullSetsTheLoggerAndEverySinkToDebug) {
  Start();
  // The level is saved into OldLevel so TearDown restores it even if a check fails.
  OldLevel = Logger->Level.load();
  // Lowering to INFO first shows that DEBUG afterwards comes from the command.
  Logger->SetLogLevel(TLogLevel::INFO);
  Act("ActionDebugFull")->trigger();
  EXPECT_EQ(Logger->Level.load(), TLogLevel::DEBUG);
  Logger->WithSinks([](std::vector<std::unique_ptr<TLogSink>>& sinks) {
    for (auto& s : sinks) EXPECT_EQ(s->Level.load(), TLogLevel::DEBUG) << s->ClassName();
  });
  EXPECT_EQ(Count("TForm1.ActionDebugFullExecute"), 1);
  // A count of zero here and one after the trigger ties the line to that trigger alone.
  EXPECT_EQ(Count("TForm1.ActionTestDeletedScanExecute"), 0);
  Act("ActionTestDeletedScan")->trigger();
  EXPECT_EQ(Count("TForm1.ActionTestDeletedScanExecute"), 1);
}

// The crash simulation throws from its handler; the event loop's hook logs it and the window goes on.
TEST_F(CommandsTest, SimulatedCrashIsLoggedByTheHookAndTheProgramGoesOn) {
  Start();
  // A logger of the test's own, so that the hook is on only here.
  TLogger* programLogger = Logger;
  // The global Logger is swapped for one whose only sink is the hooked capture. The program's
  // logger is put back at the end.
  Logger = new TLogger();
  auto sink = std::make_unique<TCaptureSink>(TLogLevel::DEBUG);
  TCaptureSink* hooked = sink.get();
  Logger->AddSink(std::move(sink));
  Logger->installExceptionHandler();

  Act("ActionDebugSimCrash")->trigger();  // returns: the throw happens in the posted call
  // The throw happens in a posted call, so the test waits for the hook's line instead of checking
  // at once.
  ASSERT_TRUE(WaitFor([&] { return hooked->Contains("EXCEPTION (app): Division by zero (EDivByZero)"); }));
  EXPECT_FALSE(hooked->Contains("ActionDebugSimCrashExecute"));
  // A later command still runs and logs after the exception, and the window stays enabled.
  Act("ActionTestDeletedScan")->trigger();
  EXPECT_TRUE(hooked->Contains("TForm1.ActionTestDeletedScanExecute"));
  EXPECT_TRUE(Form->isEnabled());

  // The test's logger is deleted before the program's logger is put back in the global.
  delete Logger;
  Logger = programLogger;
}

// A console that is not installed: the command logs it and the window goes on.
TEST_F(CommandsTest, AMissingConsoleIsLogged) {
  // This path names no file, so starting it fails.
  const std::string missing = Programs.Path + "/missing-console";
  Start({{"main", "win_osDiskAdminExecute", missing}});
  Act("ActionOSDiskAdmin")->trigger();
  const std::string line = "TForm1.ActionOSDiskAdminExecute: cannot start " + missing + ": ";
  bool logged = false;
  for (const auto& l : Capture->Snapshot())
    logged |= l.rfind(line, 0) == 0 && l.find("Failed to execute") != std::string::npos;
  EXPECT_TRUE(logged);
  EXPECT_FALSE(fs::exists(Programs.Path + "/pids"));
}

TEST_F(CommandsTest, OptionsDialogGetsTheEngineItsFileTypesAndTheWindowsCallbacks) {
  Start();
  // expertMode is set before the dialog opens. After OnOptionsChanged the form rereads it, and the
  // expert menu entry ends up checked.
  Config->SetValue("optionsform", "expertMode", "true");
  TOptionsForm* seen = nullptr;
  TRecovery* engine = nullptr;
  TMimeTypes* types = nullptr;
  // The callback runs while the dialog is shown. It records the pointers the dialog received and
  // fires its help and changed callbacks from inside.
  WhenShown<TOptionsForm>(Form.get(), [&](TOptionsForm* f) {
    seen = f;
    engine = f->FRecoveryEngine;
    types = f->FMimeTypes;
    f->OnHelpClick();
    f->OnOptionsChanged();
  });
  Act("ActionOptions")->trigger();
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(engine, Form->fRecovery.get());
  // If the analyser is not a TRawAnalyser, the dialog is expected to hold null for its file types.
  auto* raw = dynamic_cast<TRawAnalyser*>(Form->fRecovery->FRawAnalyser.get());
  EXPECT_EQ(types, raw ? &raw->MimeTypes : nullptr);
  EXPECT_EQ(Count("TForm1.ActionHelpExecute"), 1);
  // The changed settings were read again.
  EXPECT_TRUE(Form->MenuItemExpert->isChecked());
}

TEST_F(CommandsTest, AboutBoxShowsTheProgramFromTheSettings) {
  Start({{"version", "major", "3"}, {"version", "minor", "1"}, {"about", "year", "2026"}});
  std::map<std::string, std::string> texts;
  WhenShown<TAboutBox>(Form.get(), [&](TAboutBox* box) {
    texts["title"] = box->windowTitle().toStdString();
    texts["product"] = box->LabelProduct->text().toStdString();
    texts["version"] = box->LabelVersion->text().toStdString();
    texts["copyright"] = box->LabelCopyright->text().toStdString();
    texts["ok"] = box->ButtonOK->text().toStdString();
    // The box must be modal.
    EXPECT_TRUE(box->isModal());
  });
  Act("ActionAbout")->trigger();
  EXPECT_EQ(texts["title"], "About Korvesta");
  EXPECT_EQ(texts["product"], "Korvesta Data Recovery");
  // The version is built from major and minor, two zero parts and the platform in parentheses.
  EXPECT_EQ(texts["version"], "Version 3.1.0.0 (Linux-x86_64)");
  EXPECT_EQ(texts["copyright"], "Copyright 2026 Pelmorin Intl.");
  EXPECT_EQ(texts["ok"], "OK");
}

TEST_F(CommandsTest, RemoteRecoveryShowsTheOneKeptWindow) {
  Start({{"RemoteRecView", "defaultViewerIP", "192.0.2.1"}});
  TremoteRecFrm* first = nullptr;
  WhenShown<TremoteRecFrm>(Form.get(), [&](TremoteRecFrm* f) { first = f; });
  Act("ActionRemoteRecovery")->trigger();
  ASSERT_NE(first, nullptr);
  // The window shown is the one the form keeps in fRemoteRecFrm.
  EXPECT_EQ(first, Form->fRemoteRecFrm);
  TremoteRecFrm* second = nullptr;
  WhenShown<TremoteRecFrm>(Form.get(), [&](TremoteRecFrm* f) { second = f; });
  Act("ActionRemoteRecovery")->trigger();
  // A second trigger shows the same object again rather than making a new one.
  EXPECT_EQ(second, first);
  EXPECT_EQ(Count("TForm1.ActionRemoteRecoveryExecute"), 2);
}

TEST_F(CommandsTest, MenusHoldTheCommandsAndDebugIsHidden) {
  Start();
  std::vector<std::string> titles;
  for (QAction* a : Form->menuBar()->actions()) titles.push_back(a->text().toStdString());
  // Seven top-level entries include the hidden debug menu, which sits at index 5 and is erased
  // before the titles are compared.
  ASSERT_EQ(titles.size(), 7u);
  titles.erase(titles.begin() + 5);
  EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "Search", "Extras", "Expert", "Help"}));
  QAction* debug = Form->menuBar()->actions()[5];
  // The entry at index 5 is the same object as the direct child named MenuItemDebug.
  EXPECT_EQ(debug, Act("MenuItemDebug"));
  EXPECT_FALSE(debug->isVisible());
  ASSERT_NE(debug->menu(), nullptr);
  EXPECT_TRUE(debug->menu()->actions().contains(Form->MenuItemSimCorruptDisk));
  EXPECT_TRUE(debug->menu()->actions().contains(Act("ActionDebugSimCrash")));
}

TEST_F(CommandsTest, ExitClosesTheMainWindow) {
  Start();
  // The form is shown first, so a false isVisible proves Exit hid it.
  Form->show();
  Act("ActionExit")->trigger();
  EXPECT_FALSE(Form->isVisible());
  EXPECT_EQ(Count("TForm1.ActionExitExecute"), 1);
  // Exit goes through the form's close handler exactly once.
  EXPECT_EQ(Count("TForm1.FormClose"), 1);
}

}  // namespace commands_test
