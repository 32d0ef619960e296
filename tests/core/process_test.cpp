// External programs: argument vectors without a shell, exit codes, descriptors, zombies and stopping.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "core/environment.h"
#include "core/unicodeprocess.h"
#include "tests/support/capture_sink.h"
#include "tests/support/processwatch.h"
#include "tests/support/tempdir.h"

namespace process_test {

namespace fs = std::filesystem;

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

// Our child processes, with their state letter from /proc/<pid>/stat.
std::vector<std::pair<pid_t, char>> Children() {
  std::vector<std::pair<pid_t, char>> r;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = TTempDir::ReadFile(e.path().string() + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    std::istringstream rest(stat.substr(close + 2));
    rest >> state >> ppid;
    if (ppid == getpid()) r.emplace_back(static_cast<pid_t>(std::stol(name)), state);
  }
  return r;
}

class ProcessTest : public LoggedTest {
protected:
  void SetUp() override {
    LoggedTest::SetUp();
    // A helper run of this program is killed before its TearDown: it works in the folder of the test
    // that started it, which removes it.
    if (std::getenv("KV_PROCESS_TEST_DIR")) return;
    char tmpl[] = "/tmp/kvprocXXXXXX";
    Dir = mkdtemp(tmpl);
  }
  void TearDown() override {
    SetDesktopOpener(nullptr);
    SetExePathOverride("");
    if (!Dir.empty()) fs::remove_all(Dir);
    LoggedTest::TearDown();
  }
  std::string Dir;
};

// After every test nothing of ours may be left as a zombie.
class NoZombies : public ::testing::Environment {
public:
  void TearDown() override {
    for (int i = 0; i < 50; ++i) {
      bool zombie = false;
      for (auto& [pid, state] : Children()) zombie |= state == 'Z';
      if (!zombie) return;
      usleep(100 * 1000);
    }
    ADD_FAILURE() << "zombie children remain";
  }
};
const auto* const ZombieCheck = ::testing::AddGlobalTestEnvironment(new NoZombies);

TEST_F(ProcessTest, ExitCodeAndStillActive) {
  EXPECT_EQ(ExecuteCommandLine(std::vector<std::string>{"sh", "-c", "exit 3"}, false), 3);
  EXPECT_EQ(ExecuteCommandLine("sh -c \"exit 7\"", false), 7);

  auto before = Children();
  EXPECT_EQ(ExecuteCommandLine(std::vector<std::string>{"sleep", "30"}, true), STILL_ACTIVE);
  // The freed launcher left the sleeper running; stop it so that the background reaper collects it.
  std::set<pid_t> old;
  for (auto& [pid, s] : before) old.insert(pid);
  int killed = 0;
  for (auto& [pid, s] : Children())
    if (!old.count(pid) && TTempDir::ReadFile("/proc/" + std::to_string(pid) + "/comm") == "sleep\n") {
      kill(pid, SIGKILL);
      ++killed;
    }
  EXPECT_EQ(killed, 1);
}

TEST_F(ProcessTest, SignalsAndTerminateCodes) {
  TProcessUNC p;
  p.Arguments = {"sleep", "30"};
  p.Execute();
  EXPECT_TRUE(p.Running());
  EXPECT_EQ(p.ExitStatus(), STILL_ACTIVE);
  EXPECT_TRUE(p.Terminate(42));
  ASSERT_TRUE(p.WaitOnExit());
  EXPECT_EQ(p.ExitStatus(), 42);  // the requested code, not 128 + 9
  EXPECT_FALSE(p.Terminate(1));

  TProcessUNC q;
  q.Arguments = {"sh", "-c", "kill -TERM $$"};
  q.Execute();
  ASSERT_TRUE(q.WaitOnExit());
  EXPECT_EQ(q.ExitStatus(), 128 + SIGTERM);
}

TEST_F(ProcessTest, OptionsRules) {
  TProcessUNC p;
  p.SetOptions(ProcessOption(TProcessOption::poRunSuspended) | ProcessOption(TProcessOption::poWaitOnExit));
  EXPECT_EQ(p.Options(), ProcessOption(TProcessOption::poRunSuspended));
  p.SetOptions(ProcessOption(TProcessOption::poNewConsole) | ProcessOption(TProcessOption::poNoConsole));
  EXPECT_EQ(p.Options(), ProcessOption(TProcessOption::poNewConsole));
}

TEST_F(ProcessTest, StartFailures) {
  TProcessUNC empty;
  try {
    empty.Execute();
    FAIL() << "no exception";
  } catch (const EProcess& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot execute empty command-line"), std::string::npos);
  }
  TProcessUNC missing;
  missing.CommandLine = "/nonexistent/prog arg";
  try {
    missing.Execute();
    FAIL() << "no exception";
  } catch (const EProcess& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to execute /nonexistent/prog arg : 2"), std::string::npos) << e.what();
  }
  std::unique_ptr<TProcessUNC> held;
  EXPECT_EQ(StartProcess("/nonexistent/prog", false, held), -1);
  EXPECT_TRUE(Capture->Contains("StartProcess: "));
}

TEST_F(ProcessTest, ChildSeesOnlyStandardDescriptors) {
  // A descriptor opened without close-on-exec, as a careless caller might leave one.
  int leaky = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  std::unique_ptr<TProcessUNC> p;
  ASSERT_EQ(StartProcess(std::vector<std::string>{"sleep", "30"}, true, p), STILL_ACTIVE);
  // The program's loader opens its libraries for a moment after exec; an inherited descriptor stays for
  // good, so look again for a while before judging (bounded; only a hang is caught here).
  const std::string proc = "/proc/" + std::to_string(p->ProcessID());
  std::set<std::string> fds;
  for (int i = 0; i < 200; ++i) {
    fds.clear();
    for (const auto& e : fs::directory_iterator(proc + "/fd")) fds.insert(e.path().filename());
    if (fds.size() <= 3) break;
    usleep(10000);
  }
  close(leaky);
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
  EXPECT_TRUE(p->Terminate(0));
  EXPECT_TRUE(p->WaitOnExit());
}

TEST_F(ProcessTest, PipesCarryData) {
  TProcessUNC p;
  p.Arguments = {"tr", "a-z", "A-Z"};
  p.SetOptions(ProcessOption(TProcessOption::poUsePipes));
  p.Execute();
  ASSERT_GE(p.Input, 0);
  ASSERT_GE(p.Output, 0);
  ASSERT_EQ(write(p.Input, "abc", 3), 3);
  p.CloseInput();
  char buf[16] = {};
  ssize_t n = read(p.Output, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "ABC");
  EXPECT_TRUE(p.WaitOnExit());
  EXPECT_EQ(p.ExitStatus(), 0);
}

TEST_F(ProcessTest, SplitCommandLineTable) {
  struct Case {
    const char* Line;
    std::vector<std::string> Args;
  } cases[] = {
      {"", {}},
      {"  a  b ", {"a", "b"}},
      {"prog \"/home/my user/x\" y", {"prog", "/home/my user/x", "y"}},
      {"a \"\" b", {"a", "", "b"}},
      {"say \"he said \"\"hi\"\"\"", {"say", "he said \"hi\""}},
      {"x;y $(z) `w`", {"x;y", "$(z)", "`w`"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.Line), c.Args) << c.Line;
}

TEST_F(ProcessTest, MacrosExpandPerArgument) {
  std::string home = Dir + "/my home";
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  InitGlobalOSVars(false);
  EXPECT_EQ(SplitAndExpandCommandLine("viewer %homedir%/a.txt"),
            (std::vector<std::string>{"viewer", home + "/a.txt"}));
}

TEST_F(ProcessTest, MediaPlayerGetsThePathAsOneArgument) {
  fs::create_directories(Dir + "/bin/tools");
  SetExePathOverride(Dir + "/bin/korvesta");
  std::string out = Dir + "/args.txt";
  WriteFile(Dir + "/bin/tools/mplayer", "#!/bin/sh\nprintf '%s\\n' \"$#\" > '" + out + "'\nprintf '%s' \"$1\" >> '" + out + "'\n",
            0755);
  std::string media = Dir + "/clip one;$(touch x).avi";
  WriteFile(media, "data", 0644);
  ASSERT_EQ(chdir(Dir.c_str()), 0);
  EXPECT_TRUE(PlayMediaFile(media, false));
  EXPECT_EQ(TTempDir::ReadFile(out), "1\n" + media);
  EXPECT_FALSE(fs::exists(Dir + "/x"));
  EXPECT_FALSE(fs::exists(Dir + "/bin/x"));
  ASSERT_EQ(chdir("/"), 0);
}

TEST_F(ProcessTest, OpenerNeverRunsRecoveredExecutables) {
  std::vector<std::string> opened;
  SetDesktopOpener([&](const std::string& target, bool) {
    opened.push_back(target);
    return true;
  });
  std::string marker = Dir + "/marker";
  std::string desktop = Dir + "/preview/a.desktop";
  std::string script = Dir + "/preview/run";
  std::string elf = Dir + "/preview/prog.bin";
  std::string text = Dir + "/preview/notes.txt";
  std::string disguised = Dir + "/preview/README";  // a launcher by content only
  fs::create_directories(Dir + "/preview");
  WriteFile(disguised, "\n[Desktop Entry]\nType=Application\nExec=touch " + marker + "\n", 0644);
  WriteFile(desktop, "[Desktop Entry]\nType=Application\nExec=touch " + marker + "\n", 0644);
  WriteFile(script, "#!/bin/sh\ntouch " + marker + "\n", 0755);
  WriteFile(elf, std::string("\x7f" "ELF\x02\x01\x01", 7), 0644);
  WriteFile(text, "hello", 0644);
  for (const auto& f : {desktop, script, elf, disguised}) EXPECT_TRUE(OpenFolderInExplorer(f, true));
  EXPECT_TRUE(OpenFolderInExplorer(text, true));
  EXPECT_TRUE(Launchwebbrowser("file://" + script, true));
  EXPECT_EQ(opened, (std::vector<std::string>{Dir + "/preview", Dir + "/preview", Dir + "/preview",
                                              Dir + "/preview", text, Dir + "/preview"}));
  EXPECT_FALSE(fs::exists(marker));

  // A preview copy written by us loses every exec bit.
  EXPECT_TRUE(StripExecBits(script));
  struct stat st {};
  ASSERT_EQ(stat(script.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);
}

TEST_F(ProcessTest, WebBrowserAddresses) {
  std::vector<std::string> opened;
  SetDesktopOpener([&](const std::string& target, bool) {
    opened.push_back(target);
    return true;
  });
  EXPECT_FALSE(Launchwebbrowser("", true));
  EXPECT_TRUE(Capture->Contains("Launchwebbrowser: URL is empty!"));
  EXPECT_TRUE(Launchwebbrowser("http://example.org\\a\\b", true));
  EXPECT_EQ(opened.back(), "http://example.org/a/b");
  EXPECT_TRUE(Capture->Contains("executing via shell: http://example.org/a/b"));
}

TEST_F(ProcessTest, FindAndCloseProcesses) {
  uint32_t pid = 0;
  std::string name;
  EXPECT_FALSE(IsSimiliarProcessRunning("", pid, name));
  EXPECT_FALSE(IsSimiliarProcessRunning("no-such-program-kv", pid, name));
  EXPECT_TRUE(Capture->Contains("IsSimiliarProcessRunning: no-such-program-kv not found"));

  // A program that ignores SIGTERM is killed after the time-out.
  TProcessUNC stubborn;
  stubborn.Arguments = {"sh", "-c", "trap '' TERM; exec sleep 30"};
  stubborn.Execute();
  usleep(200 * 1000);  // let the shell install its trap before it execs
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(CloseProcessByPID(static_cast<uint32_t>(stubborn.ProcessID()), 5000));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(4500));
  ASSERT_TRUE(stubborn.WaitOnExit());
  EXPECT_EQ(kill(stubborn.ProcessID(), 0), -1);
  EXPECT_EQ(errno, ESRCH);

  // A program that honours SIGTERM ends well within the time-out.
  TProcessUNC polite;
  polite.Arguments = {"sleep", "30"};
  polite.Execute();
  EXPECT_TRUE(IsSimiliarProcessRunning("SLEE", pid, name));
  EXPECT_EQ(name, "sleep");
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(TerminateProcessByPID(static_cast<uint32_t>(polite.ProcessID())));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_TRUE(polite.WaitOnExit());
  EXPECT_FALSE(CloseProcessByPID(0, 100));
}

TEST_F(ProcessTest, SelectFileFallsBackToTheFolder) {
  std::vector<std::string> opened;
  SetDesktopOpener([&](const std::string& target, bool) {
    opened.push_back(target);
    return true;
  });
  // No file manager answers on a private, empty session bus address.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + Dir + "/nobus").c_str(), 1);
  EXPECT_TRUE(ExplorerSelectFile(Dir + "/out/"));
  EXPECT_TRUE(ExplorerSelectFile(Dir + "/out/file name.txt"));
  WriteFile(Dir + "/run.sh", "echo hi\n", 0644);
  EXPECT_TRUE(ShowImageFullscreen(Dir + "/run.sh", true));  // no viewer installed: the safe opener
  EXPECT_EQ(opened, (std::vector<std::string>{Dir + "/out/", Dir + "/out", Dir}));
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(ProcessTest, DesktopProgramsRunAsTheInvokingUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  setenv("SUDO_UID", "65534", 1);
  TProcessUNC p;
  p.Arguments = {"id", "-u"};
  p.AsDesktopUser = true;
  p.SetOptions(ProcessOption(TProcessOption::poUsePipes));
  p.Execute();
  char buf[32] = {};
  ssize_t n = read(p.Output, buf, sizeof buf - 1);
  EXPECT_TRUE(p.WaitOnExit());
  unsetenv("SUDO_UID");
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "65534\n");

  // Other programs keep our rights.
  TProcessUNC q;
  q.Arguments = {"id", "-u"};
  q.SetOptions(ProcessOption(TProcessOption::poUsePipes));
  q.Execute();
  n = read(q.Output, buf, sizeof buf - 1);
  EXPECT_TRUE(q.WaitOnExit());
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "0\n");
}

TEST_F(ProcessTest, ApplicationNameRunsTheCommandLine) {
  TProcessUNC p;
  p.ApplicationName = "/bin/sh";
  p.CommandLine = "myname -c \"echo $0; exit 5\"";
  p.SetOptions(ProcessOption(TProcessOption::poUsePipes) | ProcessOption(TProcessOption::poWaitOnExit));
  p.Execute();
  char buf[64] = {};
  ssize_t n = read(p.Output, buf, sizeof buf - 1);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "myname\n");
  EXPECT_EQ(p.ExitStatus(), 5);

  TProcessUNC alone;
  alone.ApplicationName = "/bin/true";
  alone.SetOptions(ProcessOption(TProcessOption::poWaitOnExit));
  alone.Execute();
  EXPECT_EQ(alone.ExitStatus(), 0);
}

TEST_F(ProcessTest, WindowSettingsAddTheirOptions) {
  struct Case {
    void (TProcessUNC::*Set)(uint32_t);
    uint32_t Value;
    TStartupOptions Expected;
  } cases[] = {{&TProcessUNC::SetWindowWidth, 640, StartupOption(TStartupOption::suoUseSize)},
               {&TProcessUNC::SetWindowHeight, 480, StartupOption(TStartupOption::suoUseSize)},
               {&TProcessUNC::SetWindowLeft, 5, StartupOption(TStartupOption::suoUsePosition)},
               {&TProcessUNC::SetWindowTop, 5, StartupOption(TStartupOption::suoUsePosition)},
               {&TProcessUNC::SetWindowColumns, 80, StartupOption(TStartupOption::suoUseCountChars)},
               {&TProcessUNC::SetWindowRows, 25, StartupOption(TStartupOption::suoUseCountChars)},
               {&TProcessUNC::SetWindowWidth, 0, 0}};
  for (const auto& c : cases) {
    TProcessUNC p;
    (p.*c.Set)(c.Value);
    EXPECT_EQ(p.StartupOptions, c.Expected) << c.Value;
  }
}

TEST_F(ProcessTest, ActiveStartsAndStops) {
  TProcessUNC p;
  p.Arguments = {"sleep", "30"};
  EXPECT_FALSE(p.Active());
  p.SetActive(true);
  EXPECT_TRUE(p.Active());
  pid_t first = p.ProcessID();
  p.SetActive(true);  // already running: nothing new
  EXPECT_EQ(p.ProcessID(), first);
  p.SetActive(false);
  EXPECT_FALSE(p.Active());
  EXPECT_EQ(p.ExitStatus(), 0);
}

// Ending a program ends what it started too: TERM to its whole group first, so that it can clean up, and
// KILL to what is left when it does not end. Ended by Terminate, by the program's way out
// (EndStartedPrograms) and after its launcher was let go.
TEST_F(ProcessTest, EndingAProgramEndsItsGroupTermFirst) {
  struct TRow {
    const char* What;
    bool IgnoresTerm;
    // Ends the program; the launcher may be let go.
    std::function<void(std::unique_ptr<TProcessUNC>&)> End;
  };
  const TRow rows[] = {
      {"Terminate", false, [](std::unique_ptr<TProcessUNC>& p) { EXPECT_TRUE(p->Terminate(0)); }},
      {"Terminate, TERM ignored", true, [](std::unique_ptr<TProcessUNC>& p) { EXPECT_TRUE(p->Terminate(0)); }},
      {"the way out", false, [](std::unique_ptr<TProcessUNC>&) { EndStartedPrograms(); }},
      {"the way out, launcher let go", false, [](std::unique_ptr<TProcessUNC>& p) {
         p.reset();
         EndStartedPrograms();
       }},
      {"the way out, TERM ignored", true, [](std::unique_ptr<TProcessUNC>&) { EndStartedPrograms(200); }},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    for (const char* f : {"cleaned", "child.pid", "leader.pid"}) fs::remove(Dir + "/" + f);
    auto p = std::make_unique<TProcessUNC>();
    p->Arguments = {WriteGroupScript(Dir, row.IgnoresTerm)};
    p->SetOptions(ProcessOption(TProcessOption::poNoConsole));
    p->Execute();
    ASSERT_TRUE(FileAppearsWithin(Dir + "/leader.pid"));
    const pid_t leader = PidInFile(Dir + "/leader.pid"), child = PidInFile(Dir + "/child.pid");
    ASSERT_EQ(leader, p->ProcessID());
    ASSERT_TRUE(ProcessRuns(child));
    row.End(p);
    if (p) EXPECT_TRUE(p->WaitOnExitFor(30000)) << "the program was not ended";
    EXPECT_TRUE(ProcessEndsWithin(leader));
    EXPECT_TRUE(ProcessEndsWithin(child)) << "what the program started outlived it";
    EXPECT_EQ(fs::exists(Dir + "/cleaned"), !row.IgnoresTerm) << "the program had no TERM before its KILL";
    for (pid_t pid : {leader, child})
      if (ProcessRuns(pid)) kill(pid, SIGKILL);
    if (p) p->WaitOnExit();
  }
}

// The helper of the next test: starts the program and waits to be killed.
TEST_F(ProcessTest, DISABLED_StartsTheGroupScriptAndWaits) {
  const char* dir = std::getenv("KV_PROCESS_TEST_DIR");
  if (!dir) GTEST_SKIP();
  std::unique_ptr<TProcessUNC> p;
  ASSERT_EQ(StartProcess(std::vector<std::string>{WriteGroupScript(dir)}, true, p), STILL_ACTIVE);
  pause();
}

// A program started ends when ours is killed (or crashes) and can do nothing more: the kernel sends it
// TERM. A program of the desktop that an opener hands a file to is not ours to end.
TEST_F(ProcessTest, AProgramHasItsTermWhenOursIsKilled) {
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  setenv("KV_PROCESS_TEST_DIR", Dir.c_str(), 1);
  TProcessUNC helper;
  helper.Arguments = {self, "--gtest_filter=ProcessTest.DISABLED_StartsTheGroupScriptAndWaits",
                      "--gtest_also_run_disabled_tests"};
  helper.Execute();
  unsetenv("KV_PROCESS_TEST_DIR");
  ASSERT_TRUE(FileAppearsWithin(Dir + "/leader.pid"));
  const pid_t leader = PidInFile(Dir + "/leader.pid"), child = PidInFile(Dir + "/child.pid");
  ASSERT_TRUE(ProcessRuns(leader));
  ASSERT_EQ(kill(helper.ProcessID(), SIGKILL), 0);
  ASSERT_TRUE(helper.WaitOnExit());
  EXPECT_TRUE(ProcessEndsWithin(leader)) << "the program outlived ours";
  EXPECT_TRUE(ProcessEndsWithin(child)) << "what it started outlived ours";
  EXPECT_TRUE(FileAppearsWithin(Dir + "/cleaned", 30000)) << "the program had no TERM";
  for (pid_t pid : {leader, child})
    if (ProcessRuns(pid)) kill(pid, SIGKILL);
}

// The helper of the next test: starts a program that leaves what it started running when it ends, and
// waits to be killed. A crash writes no core file into the test's folder.
TEST_F(ProcessTest, DISABLED_StartsACarelessProgramAndWaits) {
  const char* dir = std::getenv("KV_PROCESS_TEST_DIR");
  if (!dir) GTEST_SKIP();
  const struct rlimit noCore {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  std::unique_ptr<TProcessUNC> p;
  ASSERT_EQ(StartProcess(std::vector<std::string>{WriteCarelessGroupScript(dir)}, true, p), STILL_ACTIVE);
  for (;;) pause();
}

// However ours ends (killed, crashed, ended by a signal it does not handle), nothing of what it started
// lives on: not the program, and not what the program started in turn, which the kernel's parent-death
// signal never reaches.
class ProgramGroupEnds : public ProcessTest, public ::testing::WithParamInterface<int> {};

TEST_P(ProgramGroupEnds, WhateverEndsOursNothingItStartedLivesOn) {
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  TProcessUNC helper;
  helper.Arguments = {self, "--gtest_filter=ProcessTest.DISABLED_StartsACarelessProgramAndWaits",
                      "--gtest_also_run_disabled_tests"};
  // A crash ends ours as it would end it without the sanitizers.
  helper.Environment = {"KV_PROCESS_TEST_DIR=" + Dir, "ASAN_OPTIONS=handle_abort=0:handle_segv=0:detect_leaks=0",
                        "PATH=/usr/bin:/bin"};
  helper.Execute();
  ASSERT_TRUE(FileAppearsWithin(Dir + "/leader.pid"));
  const pid_t leader = PidInFile(Dir + "/leader.pid"), first = PidInFile(Dir + "/first.pid"),
              second = PidInFile(Dir + "/second.pid");
  for (pid_t pid : {leader, first, second}) ASSERT_TRUE(ProcessRuns(pid)) << pid;
  ASSERT_EQ(kill(helper.ProcessID(), GetParam()), 0);
  ASSERT_TRUE(helper.WaitOnExitFor(60000)) << "ours did not end";
  EXPECT_TRUE(ProcessEndsWithin(leader)) << "the program outlived ours";
  EXPECT_TRUE(ProcessEndsWithin(first)) << "what it started outlived ours";
  EXPECT_TRUE(ProcessEndsWithin(second)) << "what it started outlived ours";
  for (pid_t pid : {leader, first, second})
    if (ProcessRuns(pid)) kill(pid, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramGroupEnds, ::testing::Values(SIGKILL, SIGSEGV, SIGABRT, SIGTERM, SIGHUP, SIGINT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace process_test
