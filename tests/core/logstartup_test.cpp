// The log file sink, the logging switches of the command line, the start-up header and a start-up
// smoke run of the program itself.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/environment.h"
#include "core/lang.h"
#include "core/logfile.h"
#include "core/ownfiles.h"
#include "core/unicodeprocess.h"
#include "core/utils.h"
#include "tests/support/capture_sink.h"
#include "tests/support/regex.h"
#include "tests/support/tempdir.h"
#include "tests/support/watchdog.h"

namespace logstartup_test {

namespace fs = std::filesystem;

// Splits on CR LF alone, and any text after the last CR LF is dropped. For example, "a\r\nb" gives
// {"a"}, so a line without its ending never counts.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> r;
  size_t pos = 0, end;
  while ((end = text.find("\r\n", pos)) != std::string::npos) {
    r.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return r;
}

bool AnyLineContains(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// Each test gets a temporary HOME and an executable path inside it, so the default log is expected
// at DefaultLog below it. TearDown deletes the global Logger and clears the command line,
// executable override, recovery sources and log place, so the next test starts fresh.
class LogStartupTest : public ::testing::Test {
protected:
  void SetUp() override {
    // HOME and the executable path are set first; the path templates are reset and the OS
    // variables read only afterwards, so the default log is expected below this temporary HOME.
    setenv("HOME", Dir.Path.c_str(), 1);
    SetExePathOverride(Dir.Path + "/bin/korvesta");
    ResetDataWritePathTemplates();
    InitGlobalOSVars(false);
    DefaultLog = Dir.Path + "/.local/state/korvesta/korvesta_log.txt";
  }
  void TearDown() override {
    delete Logger;
    Logger = nullptr;
    SetCmdLineArgs(0, nullptr);
    SetExePathOverride("");
    ResetRecoverySources();
    ResetLogFilePlace();
  }
  // Sets the command line and runs InitLogging, which makes the global Logger that each test then
  // reads and deletes.
  void Start(std::vector<const char*> argv) {
    SetCmdLineArgs(static_cast<int>(argv.size()), argv.data());
    InitLogging(false);
  }
  TTempDir Dir;
  std::string DefaultLog;
};

// The old content proves the file is emptied at start. The first three lines must be the level
// line, the "logger started" line and the args line, in that order.
TEST_F(LogStartupTest, DefaultFileBeginsWithTheLevelLine) {
  fs::create_directories(fs::path(DefaultLog).parent_path());
  std::ofstream(DefaultLog) << "old content\r\n";
  Start({"./bin/Korvesta.exe"});
  // The default level is INFO, so this DEBUG line must not reach the file.
  Logger->Log(TLogLevel::DEBUG, "hidden debug");
  Logger->Log(TLogLevel::INFO, "visible info");
  // The logger is deleted before the file is read, so every line has reached it.
  delete Logger;
  Logger = nullptr;
  auto lines = Lines(TTempDir::ReadFile(DefaultLog));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_NE(lines[0].find("INFO    : setting loglevel=INFO"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("-----------------------logger started--------------------------"), std::string::npos);
  EXPECT_NE(lines[2].find("INFO    : args: "), std::string::npos);
  EXPECT_FALSE(AnyLineContains(lines, "old content"));  // emptied at each start
  EXPECT_FALSE(AnyLineContains(lines, "hidden debug"));
  EXPECT_TRUE(AnyLineContains(lines, "visible info"));
}

TEST_F(LogStartupTest, LineLayoutAndHeader) {
  Start({"korvesta"});
  LogStartupHeader();
  delete Logger;
  Logger = nullptr;
  std::string text = TTempDir::ReadFile(DefaultLog);
  EXPECT_EQ(text.substr(0, 3) == "\xEF\xBB\xBF", false);  // no byte-order mark
  auto lines = Lines(text);
  TRegex report("^[0-9:]+  [0-9A-F]{16}  REPORT  : .*");
  int reports = 0;
  // Each matching line adds 1, and the header must bring at least 15 REPORT lines.
  for (const auto& l : lines) reports += RegexMatch(l, report);
  EXPECT_GE(reports, 15);
  for (const char* part : {"This program was compiled at ", "Target OS         : Linux", "Executable        : ",
                           "OS version        : ", "Free physical mem : ", "Free disk space:", "Vol /      : ",
                           "ProcessID         : ", "Logfile encoding: UTF8",
                           "TestString GERMAN: \"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\""})
    EXPECT_TRUE(AnyLineContains(lines, part)) << part;
  // Every line ends in CR LF, with nothing after the last one.
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

// The swap line tells the swap alone, as the kernel counts it: a machine without swap has none of none,
// not its memory a second time.
TEST_F(LogStartupTest, SwapLineTellsTheSwapAlone) {
  // UINT64_MAX stands for "SwapTotal not found", since a real total can be 0.
  uint64_t swapKiB = UINT64_MAX;
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  // Each pass reads a key and a number and skips the rest of the line. For example, "SwapTotal:
  // 2097148 kB" sets swapKiB to 2097148.
  for (uint64_t kib = 0; meminfo >> key >> kib; meminfo.ignore(256, '\n'))
    if (key == "SwapTotal:") swapKiB = kib;
  ASSERT_NE(swapKiB, UINT64_MAX) << "no SwapTotal in /proc/meminfo";
  Start({"korvesta"});
  LogStartupHeader();
  delete Logger;
  Logger = nullptr;
  std::string line;
  for (const auto& l : Lines(TTempDir::ReadFile(DefaultLog)))
    if (l.find("Free swap mem     : ") != std::string::npos) line = l;
  ASSERT_FALSE(line.empty());
  // 20 is the length of "Free swap mem     : ", so shown is everything after that label.
  const std::string shown = line.substr(line.find("Free swap mem     : ") + 20);
  // Without swap the line must read "0 of 0". Otherwise the total, in bytes, must follow " of "
  // and be followed by " (".
  if (swapKiB == 0)
    EXPECT_EQ(shown, FormatSize(0) + " of " + FormatSize(0));
  else
    EXPECT_NE(shown.find(" of " + FormatSize(swapKiB * 1024) + " ("), std::string::npos) << shown;
}

// Level names are matched without regard to case, and the last -log wins. An unknown name or a
// missing value leaves INFO.
TEST_F(LogStartupTest, LogLevelSwitches) {
  struct Case {
    std::vector<const char*> Args;
    TLogLevel Level;
  } cases[] = {{{"korvesta", "-log", "DeBuG2"}, TLogLevel::DEBUG2},
               {{"korvesta", "-log", "warning", "-log", "debug"}, TLogLevel::DEBUG},
               {{"korvesta", "-log", "bogus"}, TLogLevel::INFO},
               {{"korvesta", "-log"}, TLogLevel::INFO},
               {{"korvesta", "-log", "none"}, TLogLevel::NONE}};
  for (const auto& c : cases) {
    Start(c.Args);
    // The argument count identifies the failing case.
    EXPECT_EQ(Logger->Level.load(), c.Level) << c.Args.size();
    delete Logger;
    Logger = nullptr;
  }
}

TEST_F(LogStartupTest, FileSwitches) {
  std::string own = Dir.Path + "/My Log.TXT";
  Start({"korvesta", "-logfile", own.c_str()});
  EXPECT_TRUE(fs::exists(own));
  auto* sink = dynamic_cast<TTextFileLogSink*>(Logger->FindSinkByClassName("TTextFileLogSink"));
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(sink->FileName, own);
  delete Logger;
  Logger = nullptr;
  // With -logfile given, the default file is never created.
  EXPECT_FALSE(fs::exists(DefaultLog));

  Start({"korvesta", "-nologfile"});
  EXPECT_EQ(Logger->FindSinkByClassName("TTextFileLogSink"), nullptr);
  // With -nologfile there is no file sink, yet each message still raises MessageCount by one.
  uint64_t before = Logger->MessageCount.load();
  Logger->Log(TLogLevel::INFO, "counted, not written");
  EXPECT_EQ(Logger->MessageCount.load(), before + 1);
  delete Logger;
  Logger = nullptr;
  EXPECT_FALSE(fs::exists(DefaultLog));

  // The switch is case-sensitive: "-LOGFILE" is no switch, the default file is used.
  Start({"korvesta", "-LOGFILE", own.c_str(), "-logfile"});
  // The stray "-logfile" at the end has no name after it, and the default file is still made.
  EXPECT_TRUE(fs::exists(DefaultLog));
}

// With -constantflush, the warning must be the file's very first line.
TEST_F(LogStartupTest, ConstantFlushWarnsFirst) {
  std::string file = Dir.Path + "/flush.txt";
  Start({"korvesta", "-constantflush", "-logfile", file.c_str()});
  auto lines = Lines(TTempDir::ReadFile(file));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("WARNING : constant flush is active! consider to turn it off if speed is an issue!"),
            std::string::npos)
      << lines[0];
}

// A file sink whose folder does not exist is still added but disabled, and the other sinks keep
// receiving lines.
TEST_F(LogStartupTest, UnopenableFileIsSilent) {
  Logger = new TLogger();
  auto capture = std::make_unique<TCaptureSink>(TLogLevel::DEBUG2);
  TCaptureSink* c = capture.get();
  Logger->AddSink(std::move(capture));
  AddTextFileLogSink(Dir.Path + "/no/such/folder/log.txt", false, true);
  auto* sink = dynamic_cast<TTextFileLogSink*>(Logger->FindSinkByClassName("TTextFileLogSink"));
  ASSERT_NE(sink, nullptr);
  EXPECT_FALSE(sink->Enabled);
  Logger->SetLogLevel(TLogLevel::INFO);
  Logger->Log(TLogLevel::INFO, "still delivered");
  EXPECT_TRUE(c->Contains("still delivered"));
}

// Append stays true for an existing file, so the old line survives and the new one follows it. For
// a file that does not exist yet, Append reads false.
TEST_F(LogStartupTest, AppendKeepsOldLines) {
  std::string file = Dir.Path + "/append.txt";
  std::ofstream(file) << "first\r\n";
  {
    TTextFileLogSink sink(TLogLevel::DEBUG, file, true, false);
    EXPECT_TRUE(sink.Append);
    sink.WriteMessage(TLogLevel::REPORT, "second");
  }
  auto lines = Lines(TTempDir::ReadFile(file));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "first");
  EXPECT_TRUE(RegexMatch(lines[1], TRegex("^[0-9:]+  [0-9A-F]{16}  REPORT  : second$"))) << lines[1];
  TTextFileLogSink fresh(TLogLevel::DEBUG, Dir.Path + "/new.txt", true, false);
  EXPECT_FALSE(fresh.Append);
}

// A start that another running instance refuses must leave that instance's log as it is: the file is
// held, untouched, until the start has its lock; taken, the file starts afresh with every line held
// meanwhile once it has a place (here: the end of the run, no disk read); refused, the held lines are
// dropped and the file keeps what it had.
TEST_F(LogStartupTest, HeldFileIsLeftAsItIsUntilTheLockDecides) {
  // Both outcomes are run, and the file is refilled with the running instance's text before each
  // round.
  const std::string file = Dir.Path + "/held.txt";
  const std::string running = "the running instance's scan report\r\n";
  for (bool lockTaken : {true, false}) {
    SCOPED_TRACE(lockTaken ? "lock taken" : "lock refused");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << running;
    const char* argv[] = {"korvesta", "-logfile", file.c_str()};
    SetCmdLineArgs(3, argv);
    // With the second argument true, the file stays as it was until the lock decides, as the check
    // below expects.
    InitLogging(false, true);
    LogStartupHeader();
    Logger->Log(TLogLevel::INFO, "before the lock");
    EXPECT_EQ(TTempDir::ReadFile(file), running) << "the held file was touched";
    if (lockTaken)
      OpenHeldLogFile();
    else
      DropHeldLogFile();
    Logger->Log(TLogLevel::INFO, "after the lock");
    // Even after the lock is taken, nothing is written while no disk has been chosen.
    // PlaceLogFiles(true) then gives the held lines their place at the end of the run.
    EXPECT_EQ(TTempDir::ReadFile(file), running) << "written before a disk was chosen";
    PlaceLogFiles(true);
    delete Logger;
    Logger = nullptr;
    const std::string text = TTempDir::ReadFile(file);
    if (!lockTaken) {
      // Refused: the file holds exactly the running instance's text and nothing else.
      EXPECT_EQ(text, running);
      continue;
    }
    const auto lines = Lines(text);
    ASSERT_GE(lines.size(), 4u);
    // Taken: the file starts afresh with the level line, and every line held meanwhile, from the
    // header to "after the lock", appears in it.
    EXPECT_NE(lines[0].find("INFO    : setting loglevel=INFO"), std::string::npos) << lines[0];
    EXPECT_FALSE(AnyLineContains(lines, "the running instance's"));
    for (const char* part : {"logger started", "This program was compiled at ", "before the lock", "after the lock"})
      EXPECT_TRUE(AnyLineContains(lines, part)) << part;
  }
}

// The program's own start holds its log file for the program body's single-instance lock, and then until
// a disk to recover from is chosen that does not hold it.
TEST_F(LogStartupTest, CoreInitHoldsTheLogFile) {
  const std::string file = Dir.Path + "/core.txt";
  std::ofstream(file, std::ios::binary) << "kept\r\n";
  const char* argv[] = {"korvesta", "-logfile", file.c_str()};
  ResetRecoverySources();
  ResetLogFilePlace();
  CoreInit(3, argv);
  EXPECT_EQ(TTempDir::ReadFile(file), "kept\r\n");
  OpenHeldLogFile();
  EXPECT_EQ(TTempDir::ReadFile(file), "kept\r\n") << "written before a disk was chosen";
  // A disk under /card does not hold the temporary file. Choosing it lets the held file be
  // written: the old "kept" line is gone and the start-up header appears.
  SetRecoverySource([](const std::string& path) { return path.rfind("/card/", 0) == 0; });
  const auto lines = Lines(TTempDir::ReadFile(file));
  EXPECT_FALSE(AnyLineContains(lines, "kept"));
  EXPECT_TRUE(AnyLineContains(lines, "-----------------------logger started--------------------------"));
  EXPECT_TRUE(AnyLineContains(lines, "Logfile encoding: UTF8"));
  CoreDone();
  ResetRecoverySources();
  ResetLogFilePlace();
}

TEST_F(LogStartupTest, CrashLosesNoLine) {
  std::string file = Dir.Path + "/crash.txt";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child never leaves this branch, because SIGKILL ends it.
  if (child == 0) {
    const char* argv[] = {"korvesta", "-logfile", file.c_str()};
    SetCmdLineArgs(3, argv);
    InitLogging(false);
    for (int i = 0; i < 100; ++i) Logger->LogFmt(TLogLevel::INFO, "line %d", i);
    kill(getpid(), SIGKILL);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  auto lines = Lines(TTempDir::ReadFile(file));
  EXPECT_TRUE(AnyLineContains(lines, "line 99"));
}

// IsAdmin must agree with effective uid 0 and log its result. The OS version string must begin
// with three dotted numbers and a space.
TEST_F(LogStartupTest, SystemQueries) {
  Logger = new TLogger();
  auto capture = std::make_unique<TCaptureSink>(TLogLevel::INFO);
  TCaptureSink* c = capture.get();
  Logger->AddSink(std::move(capture));
  EXPECT_EQ(IsAdmin(), geteuid() == 0);
  EXPECT_TRUE(c->Contains(geteuid() == 0 ? "IsAdmin result=1" : "IsAdmin result=0"));
  EXPECT_TRUE(RegexSearch(GetOSVersionString(), TRegex("^[0-9]+\\.[0-9]+\\.[0-9]+ ")));
}

// ---- the program itself ----

class StartupSmokeTest : public ::testing::Test {
protected:
  void SetUp() override {
    const char* bin = getenv("KV_BINARY_DIR");
    // KV_BINARY_DIR names the build folder; if it is unset, Program stays empty and the assert
    // below fails.
    Program = bin ? std::string(bin) + "/app/korvesta" : "";
    // The test program is built with the program (a dependency of its target).
    ASSERT_TRUE(!Program.empty() && fs::exists(Program)) << "korvesta is not built: " << Program;
    Home = Dir.Path + "/home";
    fs::create_directories(Home);
  }
  // Runs the program with a fresh HOME; answers its exit code.
  int Run(const std::string& program, std::vector<std::string> args, const std::string& lang = "C.UTF-8") {
    TProcessUNC p;
    p.Arguments = {program};
    p.Arguments.insert(p.Arguments.end(), args.begin(), args.end());
    fs::create_directories(Temp);
    p.Environment = {"HOME=" + Home, "QT_QPA_PLATFORM=offscreen", "LANG=" + lang, "TMPDIR=" + Temp,
                     "XDG_RUNTIME_DIR=" + Dir.Path, "ASAN_OPTIONS=detect_leaks=1", "PATH=/usr/bin:/bin",
                     // the program closes its main window once shown, so each run ends by itself
                     "KV_TEST_CLOSE_AFTER_START=1"};
    // stderr is merged into the output pipe, so a single read loop drains everything the program
    // prints.
    p.SetOptions(ProcessOption(TProcessOption::poUsePipes) | ProcessOption(TProcessOption::poStderrToOutPut));
    p.Execute();
    p.CloseInput();
    char buf[4096];
    // Reading until end of file, and discarding it, keeps the child from blocking on a full pipe.
    while (read(p.Output, buf, sizeof buf) > 0) {
    }
    // After 60000 ms the program is terminated with code 99 and waited for, so a hung run cannot
    // stop the suite.
    if (!p.WaitOnExitFor(60000)) {
      p.Terminate(99);
      p.WaitOnExit();
    }
    return p.ExitStatus();
  }
  std::string Log() const { return Home + "/.local/state/korvesta/korvesta_log.txt"; }
  TTempDir Dir;
  std::string Program, Home, Temp = Dir.Path + "/tmp";
};

// A run that reads no disk writes nothing into the temporary folder, and into the home folder only at its
// end: the language chosen at its first start and its log.
TEST_F(StartupSmokeTest, ARunThatReadsNoDiskWritesOnlyItsLogAtTheEnd) {
  // After a plain run, HOME holds exactly two files, the settings file and the log, and the
  // temporary folder stays empty.
  EXPECT_EQ(Run(Program, {}), 0);
  std::set<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(Home))
    if (e.is_regular_file()) written.insert(fs::relative(e.path(), Home).string());
  EXPECT_EQ(written, (std::set<std::string>{".config/korvesta/korvesta.ini", ".local/state/korvesta/korvesta_log.txt"}));
  EXPECT_TRUE(fs::is_empty(Temp)) << "written into the temporary folder";
  EXPECT_NE(TTempDir::ReadFile(Log()).find("---------------------application closed-------------------"), std::string::npos)
      << "the log was not written to its end";
}

TEST_F(StartupSmokeTest, LogFileAndHeader) {
  // Even with -log debug2 the first line is the INFO level line. DEBUG2 lines such as "Created ("
  // still reach the file.
  EXPECT_EQ(Run(Program, {"-log", "debug2", "-console"}), 0);
  auto lines = Lines(TTempDir::ReadFile(Log()));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("setting loglevel=INFO"), std::string::npos);
  int header = 0;
  for (const auto& l : lines) header += RegexSearch(l, TRegex("  [0-9A-F]{16}  REPORT  : "));
  EXPECT_GE(header, 15);
  EXPECT_TRUE(AnyLineContains(lines, "Created ("));  // DEBUG2 reaches the file
  EXPECT_FALSE(AnyLineContains(lines, "CRC validation failed"));

  // The log is removed first, so the -nologfile run shows that no file is made.
  fs::remove(Log());
  EXPECT_EQ(Run(Program, {"-nologfile"}), 0);
  EXPECT_FALSE(fs::exists(Log()));
  std::string own = Dir.Path + "/X";
  EXPECT_EQ(Run(Program, {"-logfile", own}), 0);
  EXPECT_TRUE(fs::exists(own));
  EXPECT_FALSE(fs::exists(Log()));
}

TEST_F(StartupSmokeTest, SystemLocaleChoosesLanguageFile) {
  EXPECT_EQ(Run(Program, {}, "de_DE.UTF-8"), 0);
  auto lines = Lines(TTempDir::ReadFile(Log()));
  EXPECT_TRUE(AnyLineContains(lines, "TLanguage.setLocale: locale file found: de"));
  EXPECT_TRUE(AnyLineContains(lines, "TLanguage.setLocale: success"));
  EXPECT_TRUE(AnyLineContains(lines, "locale=de"));
}

TEST_F(StartupSmokeTest, DamagedDefaultsEndTheProgram) {
  // A copy of the program with its data files, whose default settings get one changed byte.
  std::string appDir = Dir.Path + "/app";
  fs::create_directories(appDir);
  fs::copy(fs::path(Program).parent_path() / "lang", appDir + "/lang", fs::copy_options::recursive);
  fs::copy_file(Program, appDir + "/korvesta");
  std::string ini = TTempDir::ReadFile(fs::path(Program).parent_path().string() + "/korvesta.ini");
  ASSERT_GT(ini.size(), 40u);
  // Flips the lowest bit of byte 30; the size check above ensures that byte exists. The changed
  // defaults must fail their CRC check.
  ini[30] = static_cast<char>(ini[30] ^ 0x01);
  std::ofstream(appDir + "/korvesta.ini", std::ios::binary) << ini;

  // A failed check ends the run with exit code 1 and two log lines. With -NOCRCVALIDATION, the
  // same copy runs to exit code 0.
  EXPECT_EQ(Run(appDir + "/korvesta", {}), 1);
  auto lines = Lines(TTempDir::ReadFile(Log()));
  EXPECT_TRUE(AnyLineContains(lines, "Default configuration CRC validation failed: " + appDir + "/korvesta.ini"));
  EXPECT_TRUE(AnyLineContains(lines, "CRC error in CFG => exiting"));

  EXPECT_EQ(Run(appDir + "/korvesta", {"-NOCRCVALIDATION"}), 0);
  EXPECT_FALSE(AnyLineContains(Lines(TTempDir::ReadFile(Log())), "CRC error in CFG"));
}

// The first throttled call with interval 0 only starts the watch, and the second one logs. An
// interval of 3600 keeps tick 3 back, and a DEBUG call below INFO is dropped.
TEST_F(LogStartupTest, ThrottledMessages) {
  Logger = new TLogger();
  auto capture = std::make_unique<TCaptureSink>(TLogLevel::DEBUG2);
  TCaptureSink* c = capture.get();
  Logger->AddSink(std::move(capture));
  Logger->Level = TLogLevel::DEBUG2;  // the watch's own creation line is logged too, outside the lock
  // The body runs under RunWithWatchdog with a 10-second limit.
  RunWithWatchdog("throttled logging", std::chrono::seconds(10), [c] {
    Logger->LogFmtThrottled(TLogLevel::INFO, 0, "tick %d", 1);
    EXPECT_FALSE(c->Contains("tick 1"));  // the first call only starts the watch
    EXPECT_TRUE(c->Contains("TStopWatch > Created"));
    Logger->LogFmtThrottled(TLogLevel::INFO, 0, "tick %d", 2);
    EXPECT_TRUE(c->Contains("tick 2"));
    Logger->LogFmtThrottled(TLogLevel::INFO, 3600, "tick %d", 3);
    EXPECT_FALSE(c->Contains("tick 3"));
    Logger->SetLogLevel(TLogLevel::INFO);
    Logger->LogFmtThrottled(TLogLevel::DEBUG, 0, "tick %d", 4);
    EXPECT_FALSE(c->Contains("tick 4"));
  });
}

TEST_F(LogStartupTest, HexDumpAndFlush) {
  std::string file = Dir.Path + "/dump.txt";
  Start({"korvesta", "-log", "debug", "-logfile", file.c_str()});
  const char data[3] = {'A', 0, 0x7f};
  // At DEBUG the dump writes its title line and then the bytes 'A', 0 and 0x7f as "41 00 7F".
  Logger->LogHexDump("three bytes", data, 3);
  // The sinks are flushed before the file is read, so the dump is in it.
  Logger->FlushFileSinks();
  std::string text = TTempDir::ReadFile(file);
  EXPECT_NE(text.find("DEBUG   : three bytes\r\n"), std::string::npos);
  EXPECT_NE(text.find("41 00 7F"), std::string::npos);
  delete Logger;
  Logger = nullptr;

  Start({"korvesta", "-logfile", file.c_str()});
  // At the default INFO level the dump, title included, is not written.
  Logger->LogHexDump("hidden", data, 3);  // INFO: no dump
  Logger->FlushFileSinks();
  EXPECT_EQ(TTempDir::ReadFile(file).find("hidden"), std::string::npos);
}

}  // namespace logstartup_test
