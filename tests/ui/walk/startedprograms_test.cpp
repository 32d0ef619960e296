// ctest-labels: ui-walk;ui-remote
// The desktop shared for remote recovery does not outlive the program, however the program ends: the
// program runs as app/main.cpp runs it, in a process of its own that this test starts; remote recovery is
// opened from the Extras menu and connected, with a server program that starts a program of its own and,
// on TERM, ends it and leaves a mark. Then the session ends by Disconnect, by File > Exit, by the main
// window's close box, by SIGTERM (also while the remote recovery dialog is open), by SIGHUP (the terminal closed) or by SIGKILL. After each neither the
// server nor what it started runs, and the server had its TERM to clean up.
// Then the same with stand-ins of the server, of the viewer and of the sound player that start two
// programs of their own and leave them running when they end: after a crash (SIGSEGV, SIGABRT), SIGKILL,
// SIGTERM, SIGHUP and SIGINT nothing that the stand-in started lives on.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "core/unicodeprocess.h"
#include "tests/support/processwatch.h"
#include "tests/ui/walk/walkdriver.h"
#include "engine/soundplayer.h"
#include "ui/dialogs/remoterecform.h"
#include "ui/mainwindow/soundoutput.h"

namespace walk {
namespace startedprograms_test {


constexpr const char* kRowVariable = "KV_STARTED_PROGRAMS_ROW";
constexpr const char* kFolderVariable = "KV_STARTED_PROGRAMS_FOLDER";

// A server stand-in: says that its connection stands, as x11vnc says it, then becomes the program.
std::string WriteServer(const std::string& path, const std::string& program) {
  std::ofstream(path, std::ios::binary) << "#!/bin/sh\necho \"12/01/2026 10:00:00 reverse_connect: $2/192.0.2.20 OK\" >&2\nexec '"
                                        << program << "'\n";
  chmod(path.c_str(), 0755);
  return path;
}

// Opens remote recovery from the Extras menu, connects as the user, and waits until the window says that
// the desktop is shared; false when it never does.
template <class Walk>
bool ConnectAsTheUser(Walk& walk, const std::function<void(TremoteRecFrm&)>& afterConnected = nullptr) {
  bool connected = false;
  TWindowWatch remote([](QWidget* w) { return dynamic_cast<TremoteRecFrm*>(w) != nullptr; },
                      [&](QWidget* w) {
                        auto* form = static_cast<TremoteRecFrm*>(w);
                        QTest::mouseClick(form->Panel3, Qt::LeftButton);
                        form->EditServerIP->clear();
                        QTest::keyClicks(form->EditServerIP, "192.0.2.20");
                        walk.ButtonClick(form->ButtonConnect, "Connect");
                        connected = WaitFor([&] { return form->FServerState == 2; }, 60000);
                        if (connected && afterConnected) afterConnected(*form);
                        // A signal that came meanwhile closed it.
                        if (form->isVisible()) walk.ButtonClick(form->ButtonClose, "remote recovery Close");
                      });
  if (!walk.MenuClick("MenuItemExtras", "ActionRemoteRecovery")) return false;
  if (!WaitFor([&] { return remote.Fired && !QApplication::activeModalWidget(); }, 120000)) return false;
  return connected;
}

// The program side of a row, run in a process of its own: this test program's disabled test of that name,
// with the row's variables; a run the row did not end is ended with it. Its temporary folders lie in one
// of the row's: a run killed by the row never removes its own.
class TProgramRun {
public:
  TProgramRun(const std::string& test, std::vector<std::string> variables) {
    variables.push_back("TMPDIR=" + Tmp.Path);
    char self[4096] = {};
    EXPECT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    Process.Arguments = {self, "--gtest_filter=StartedProgramsWalk." + test, "--gtest_also_run_disabled_tests"};
    // The row's variables replace the ones of the same name.
    auto named = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
    for (char** e = environ; e && *e; ++e)
      if (std::none_of(variables.begin(), variables.end(), [&](const std::string& v) { return named(v) == named(*e); }))
        Process.Environment.emplace_back(*e);
    Process.Environment.insert(Process.Environment.end(), variables.begin(), variables.end());
    Process.Execute();
  }
  ~TProgramRun() {
    if (Process.Running()) Process.Terminate(1);
    Process.WaitOnExit();
  }
  TTempDir Tmp;
  TProcessUNC Process;
};

// The program's side of a row: the program started, remote recovery connected, and the row's way out.
class StartedProgramsWalk : public WalkTest {};

TEST_F(StartedProgramsWalk, DISABLED_TheProgramOfARow) {
  const char* rowText = std::getenv(kRowVariable);
  const char* folderText = std::getenv(kFolderVariable);
  if (!rowText || !folderText) GTEST_SKIP() << "run by the rows of StartedProgramsEnd";
  const std::string row = rowText, folder = folderText;
  RunProgram([&] {
    Config->SetValue("remoterecServer", "win_connect", WriteServer(folder + "/server.sh", folder + "/group.sh"));
    Config->SetValue("remoterecServer", "win_connectwaitsec", "0");
    Config->SetValue("remoterecServer", "killProcName_Win", "kv-no-such-program");
    Config->SetValue("RemoteRecView", "defaultViewerIP", "192.0.2.10");
    bool stands = false;
    const bool connected = ConnectAsTheUser(*this, [&](TremoteRecFrm& form) {
      // The server stands (its trap set) before the session ends.
      stands = WaitFor([&] { return std::filesystem::exists(folder + "/leader.pid"); });
      if (stands && row == "Disconnect") ButtonClick(form.ButtonConnect, "Disconnect");
      if (stands && row == "TermWhileOpen") {
        // The signal comes while the dialog waits in its own loop.
        std::ofstream(folder + "/ready") << "ready";
        WaitFor([&] { return !form.isVisible(); }, 600000);
      }
    });
    ASSERT_TRUE(connected && stands) << "the server did not start";
    std::ofstream(folder + "/ready") << "ready";
    if (row == "Disconnect") {
      // The program runs on while the test looks.
      WaitFor([&] { return std::filesystem::exists(folder + "/go"); }, 180000);
    } else if (row == "CloseBox") {
      W().close();
    } else if (row != "Exit") {
      // A signal from the test ends the program.
      WaitFor([] { return !Form1 || !Form1->isVisible(); }, 600000);
    }
  });
  EXPECT_EQ(Exit, 0);
}

// The test's side: the program started in a process of its own, the server's processes watched from here.
class StartedProgramsEnd : public ::testing::TestWithParam<const char*> {};

TEST_P(StartedProgramsEnd, NeitherTheServerNorWhatItStartedOutlivesTheSession) {
  const std::string row = GetParam();
  TTempDir folder;
  WriteGroupScript(folder.Path);
  TProgramRun run("DISABLED_TheProgramOfARow",
                  {std::string(kRowVariable) + "=" + row, std::string(kFolderVariable) + "=" + folder.Path});
  TProcessUNC& program = run.Process;

  ASSERT_TRUE(FileAppearsWithin(folder / "ready")) << "the program never connected";
  ASSERT_TRUE(FileAppearsWithin(folder / "leader.pid") && FileAppearsWithin(folder / "child.pid"));
  const pid_t serverPid = PidInFile(folder / "leader.pid");
  const pid_t childPid = PidInFile(folder / "child.pid");
  ASSERT_GT(serverPid, 0);
  ASSERT_GT(childPid, 0);
  if (row == "Disconnect") {
    // Disconnect ends the session while the program runs on.
    EXPECT_TRUE(ProcessEndsWithin(serverPid)) << "the server outlived Disconnect";
    EXPECT_TRUE(ProcessEndsWithin(childPid)) << "what the server started outlived Disconnect";
    std::ofstream(folder / "go") << "go";
  } else if (row == "Term" || row == "TermWhileOpen") {
    ASSERT_EQ(kill(program.ProcessID(), SIGTERM), 0);
  } else if (row == "Hangup") {
    ASSERT_EQ(kill(program.ProcessID(), SIGHUP), 0);
  } else if (row == "Kill") {
    ASSERT_EQ(kill(program.ProcessID(), SIGKILL), 0);
  }
  ASSERT_TRUE(program.WaitOnExitFor(180000)) << "the program did not end";
  EXPECT_EQ(program.ExitStatus(), row == "Kill" ? 128 + SIGKILL : 0);
  EXPECT_TRUE(ProcessEndsWithin(serverPid)) << "the server outlived the program";
  EXPECT_TRUE(ProcessEndsWithin(childPid)) << "what the server started outlived the program";
  EXPECT_TRUE(FileAppearsWithin(folder / "cleaned", 30000)) << "the server never had its TERM to clean up";
  // A test that failed leaves nothing running either.
  for (pid_t pid : {serverPid, childPid})
    if (ProcessRuns(pid)) kill(pid, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, StartedProgramsEnd,
                         ::testing::Values("Disconnect", "Exit", "CloseBox", "Term", "TermWhileOpen", "Hangup", "Kill"),
                         [](const auto& info) { return std::string(info.param); });

// ---- Programs that leave what they started running ----

constexpr const char* kCarelessVariable = "KV_CARELESS_PROGRAMS_FOLDER";
constexpr const char* kKindVariable = "KV_CARELESS_PROGRAMS_KIND";

// The program's side: a stand-in that starts two programs of its own started the way a person starts it
// (the user's shared desktop, the technician's viewer, or the completion sound at the end of a scan);
// then it waits for the test's signal.
TEST_F(StartedProgramsWalk, DISABLED_TheProgramWithACarelessStandIn) {
  const char* folderText = std::getenv(kCarelessVariable);
  const char* kindText = std::getenv(kKindVariable);
  if (!folderText || !kindText) GTEST_SKIP() << "run by the rows of CarelessProgramsEnd";
  const std::string folder = folderText, kind = kindText;
  // A crash writes no core file.
  const struct rlimit noCore {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  const std::string careless = WriteCarelessGroupScript(folder);
  std::filesystem::create_directories(folder + "/bin");
  std::filesystem::create_symlink(careless, folder + "/bin/aplay");
  TProcessSoundOutput sound(folder + "/bin");
  ISoundOutput* before = SetSoundOutput(&sound);
  const std::string zeros = folder + "/zeros.img";
  std::ofstream(zeros, std::ios::binary) << std::string(1 << 20, '\0');
  RunProgram([&] {
    Config->SetValue("remoterecServer", "win_connect", WriteServer(folder + "/server.sh", careless));
    Config->SetValue("remoterecServer", "killProcName_Win", "kv-no-such-program");
    Config->SetValue("remoteRecView", "killProcName_Win", "kv-no-such-program");
    Config->SetValue("RemoteRecView", "defaultViewerIP", "192.0.2.10");
    Config->SetValue("RemoteRecView", "win_run", careless + " -listen %d");
    if (kind == "server") {
      ASSERT_TRUE(ConnectAsTheUser(*this)) << "the server did not start";
    } else if (kind == "viewer") {
      bool started = false;
      TWindowWatch remote([](QWidget* w) { return dynamic_cast<TremoteRecFrm*>(w) != nullptr; },
                          [&](QWidget* w) {
                            auto* form = static_cast<TremoteRecFrm*>(w);
                            QTest::mouseClick(form->Panel2, Qt::LeftButton);
                            ButtonClick(form->ButtonStartViewer, "Start viewer");
                            started = form->FViewerState == 1;
                            ButtonClick(form->ButtonClose, "remote recovery Close");
                          });
      ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionRemoteRecovery"));
      ASSERT_TRUE(WaitFor([&] { return remote.Fired && !QApplication::activeModalWidget(); }, 120000));
      ASSERT_TRUE(started) << "the viewer did not start";
    } else {
      Config->SetValue("sounds", "enableCompleteSound", "1");
      ASSERT_TRUE(ScanImage(zeros, TScanType::scanLostFiles));
    }
    std::ofstream(folder + "/ready") << "ready";
    // A signal from the test ends the program; the bound only ends a program the test never signals.
    WaitFor([] { return !Form1 || !Form1->isVisible(); }, 600000);
  });
  SetSoundOutput(before);
}

struct TCarelessRow {
  const char* Kind;
  int Signal;
};

class CarelessProgramsEnd : public ::testing::TestWithParam<TCarelessRow> {};

TEST_P(CarelessProgramsEnd, NothingTheProgramStartedLivesOn) {
  TTempDir folder;
  // A crash ends the program as it would end it without the sanitizers.
  TProgramRun run("DISABLED_TheProgramWithACarelessStandIn",
                  {std::string(kCarelessVariable) + "=" + folder.Path, std::string(kKindVariable) + "=" + GetParam().Kind,
                   "ASAN_OPTIONS=handle_abort=0:handle_segv=0:detect_leaks=0"});
  TProcessUNC& program = run.Process;
  ASSERT_TRUE(FileAppearsWithin(folder / "ready")) << "the program never started its stand-in";
  std::vector<pid_t> started;
  for (const char* file : {"leader.pid", "first.pid", "second.pid"}) {
    const std::string path = folder.Path + "/" + file;
    ASSERT_TRUE(FileAppearsWithin(path)) << path;
    started.push_back(PidInFile(path));
  }
  for (pid_t pid : started) ASSERT_TRUE(ProcessRuns(pid)) << pid;
  ASSERT_EQ(kill(program.ProcessID(), GetParam().Signal), 0);
  ASSERT_TRUE(program.WaitOnExitFor(180000)) << "the program did not end";
  for (pid_t pid : started) EXPECT_TRUE(ProcessEndsWithin(pid)) << "process " << pid << " outlived the program";
  for (pid_t pid : started)
    if (ProcessRuns(pid)) kill(pid, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CarelessProgramsEnd,
    ::testing::Values(TCarelessRow{"server", SIGKILL}, TCarelessRow{"server", SIGSEGV}, TCarelessRow{"server", SIGABRT},
                      TCarelessRow{"server", SIGTERM}, TCarelessRow{"server", SIGHUP}, TCarelessRow{"server", SIGINT},
                      TCarelessRow{"viewer", SIGKILL}, TCarelessRow{"viewer", SIGSEGV}, TCarelessRow{"sound", SIGKILL},
                      TCarelessRow{"sound", SIGABRT}),
    [](const auto& info) { return std::string(info.param.Kind) + "_" + sigabbrev_np(info.param.Signal); });

}  // namespace startedprograms_test
}  // namespace walk
