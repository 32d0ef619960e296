// ctest-labels: ui-walk;ui-remote
// The desktop shared for remote recovery does not outlive the program, however the program ends: the
// program runs as app/main.cpp runs it, in a process of its own that this test starts; remote recovery is
// opened from the Extras menu and connected, with a server program that starts a program of its own and,
// on TERM, ends it and leaves a mark. Then the session ends by Disconnect, by File > Exit, by the main
// window's close box, by SIGTERM, by SIGHUP (the terminal closed) or by SIGKILL. After each neither the
// server nor what it started runs, and the server had its TERM to clean up.
#include <signal.h>
#include <unistd.h>

#include "core/unicodeprocess.h"
#include "tests/support/processwatch.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/dialogs/remoterecform.h"

namespace walk {
namespace {

constexpr const char* kRowVariable = "KV_STARTED_PROGRAMS_ROW";
constexpr const char* kFolderVariable = "KV_STARTED_PROGRAMS_FOLDER";

// The program's side of a row: the program started, remote recovery connected, and the row's way out.
class StartedProgramsWalk : public WalkTest {};

TEST_F(StartedProgramsWalk, DISABLED_TheProgramOfARow) {
  const char* rowText = std::getenv(kRowVariable);
  const char* folderText = std::getenv(kFolderVariable);
  if (!rowText || !folderText) GTEST_SKIP() << "run by the rows of StartedProgramsEnd";
  const std::string row = rowText, folder = folderText;
  RunProgram([&] {
    Config->SetValue("remoterecServer", "win_connect", folder + "/group.sh");
    Config->SetValue("remoterecServer", "win_connectwaitsec", "0");
    Config->SetValue("remoterecServer", "killProcName_Win", "kv-no-such-program");
    Config->SetValue("RemoteRecView", "defaultViewerIP", "192.0.2.10");
    bool connected = false;
    TWindowWatch remote([](QWidget* w) { return dynamic_cast<TremoteRecFrm*>(w) != nullptr; },
                        [&](QWidget* w) {
                          auto* form = static_cast<TremoteRecFrm*>(w);
                          QTest::mouseClick(form->Panel3, Qt::LeftButton);
                          form->EditServerIP->clear();
                          QTest::keyClicks(form->EditServerIP, "192.0.2.20");
                          ButtonClick(form->ButtonConnect, "Connect");
                          connected = form->FServerState == 2;
                          // The server stands (its trap set) before the session ends.
                          connected = connected && WaitFor([&] { return std::filesystem::exists(folder + "/leader.pid"); });
                          if (connected && row == "Disconnect") ButtonClick(form->ButtonConnect, "Disconnect");
                          ButtonClick(form->ButtonClose, "remote recovery Close");
                        });
    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionRemoteRecovery"));
    ASSERT_TRUE(WaitFor([&] { return remote.Fired && !QApplication::activeModalWidget(); }));
    ASSERT_TRUE(connected) << "the server did not start";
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
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  setenv(kRowVariable, row.c_str(), 1);
  setenv(kFolderVariable, folder.Path.c_str(), 1);
  TProcessUNC program;
  program.Arguments = {self, "--gtest_filter=StartedProgramsWalk.DISABLED_TheProgramOfARow",
                       "--gtest_also_run_disabled_tests"};
  program.Execute();
  unsetenv(kRowVariable);
  unsetenv(kFolderVariable);
  struct TEnd {
    TProcessUNC& P;
    ~TEnd() {
      if (P.Running()) P.Terminate(1);
      P.WaitOnExit();
    }
  } end{program};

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
  } else if (row == "Term") {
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
                         ::testing::Values("Disconnect", "Exit", "CloseBox", "Term", "Hangup", "Kill"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace walk
