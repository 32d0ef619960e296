// The log file is written nowhere before a disk to recover from is known, never onto a disk read in the
// run (its lines are kept in memory, bounded, and readable by this process), and its folder is made only
// when the log goes there.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/logfile.h"
#include "core/ownfiles.h"
#include "tests/support/tempdir.h"

namespace logplace_test {

namespace fs = std::filesystem;

TSourceTest DiskHolding(const std::string& folder) {
  return [folder](const std::string& path) { return path.rfind(folder + "/", 0) == 0; };
}

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class LogPlaceTest : public ::testing::Test {
protected:
  void SetUp() override {
    ResetRecoverySources();
    ResetLogFilePlace();
    Logger = new TLogger();
    Logger->SetLogLevel(TLogLevel::INFO);
  }
  void TearDown() override {
    delete Logger;
    Logger = nullptr;
    ResetRecoverySources();
    ResetLogFilePlace();
  }
  // The program's log as the start makes it: held until the single-instance lock and a place allow it.
  TTextFileLogSink& HeldSink(const std::string& file) {
    auto sink = std::make_unique<TTextFileLogSink>(TLogLevel::DEBUG, file, false, false, "TTextFileLogSink", true);
    TTextFileLogSink& raw = *sink;
    Logger->AddSink(std::move(sink));
    return raw;
  }
  std::string Held(TTextFileLogSink& sink) { return TTempDir::ReadFile(sink.ReadablePath()); }
  TTempDir Dir;
};

// Each row: what happens in the run, and what the log file and the lines in memory hold afterwards.
TEST_F(LogPlaceTest, TheLogGoesOnlyWhereNoDiskReadInTheRunLies) {
  struct TRow {
    const char* What;
    std::function<void()> Run;  // between the lines "first" and "second"
    bool LockTaken;
    bool AtEnd;
    const char* InFile;  // "" when the file must not exist
    bool HeldAfter;
  };
  const std::string file = Dir.Path + "/home/korvesta_log.txt";
  fs::create_directories(Dir.Path + "/home");
  const std::vector<TRow> rows = {
      {"no disk chosen yet", [] {}, true, false, "", true},
      {"no disk chosen until the end", [] {}, true, true, "first second", false},
      {"a disk elsewhere chosen", [&] { SetRecoverySource(DiskHolding(Dir.Path + "/card")); }, true, false, "first second", false},
      {"the disk holding the log chosen", [&] { SetRecoverySource(DiskHolding(Dir.Path + "/home")); }, true, true, "", true},
      {"that disk, then another one",
       [&] {
         SetRecoverySource(DiskHolding(Dir.Path + "/home"));
         SetRecoverySource(DiskHolding(Dir.Path + "/card"));
       },
       true, true, "", true},
      {"another disk, then the one holding the log",
       [&] {
         SetRecoverySource(DiskHolding(Dir.Path + "/card"));
         SetRecoverySource(DiskHolding(Dir.Path + "/home"));
       },
       true, true, "first", true},
      {"a place known but the lock not taken", [&] { SetRecoverySource(DiskHolding(Dir.Path + "/card")); }, false, true, "", true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    fs::remove(file);
    ResetRecoverySources();
    ResetLogFilePlace();
    TTextFileLogSink& sink = HeldSink(file);
    if (row.LockTaken) OpenHeldLogFile();
    Logger->Log(TLogLevel::INFO, "first");
    row.Run();
    Logger->Log(TLogLevel::INFO, "second");
    if (row.AtEnd) PlaceLogFiles(true);
    const std::string inFile = fs::exists(file) ? TTempDir::ReadFile(file) : std::string();
    EXPECT_EQ(fs::exists(file), row.InFile[0] != '\0');
    if (row.InFile == std::string("first second")) {
      EXPECT_TRUE(Holds(inFile, "INFO    : first") && Holds(inFile, "INFO    : second")) << inFile;
    } else if (row.InFile == std::string("first")) {
      EXPECT_TRUE(Holds(inFile, "INFO    : first")) << inFile;
      EXPECT_FALSE(Holds(inFile, "INFO    : second")) << "a line went onto the disk being read";
    }
    EXPECT_EQ(sink.IsHeld(), row.HeldAfter);
    // Lines kept in memory can be read by this process, by path, as the file is.
    if (row.HeldAfter) {
      EXPECT_TRUE(Holds(Held(sink), "INFO    : second")) << Held(sink);
    }
    Logger->RemoveSink(&sink);
  }
}

// A log that went back to memory goes on in the same file once it may again: what the file held stays.
TEST_F(LogPlaceTest, AFileLeftForMemoryIsAppendedToWhenItMayBeWrittenAgain) {
  const std::string file = Dir.Path + "/home/korvesta_log.txt";
  fs::create_directories(Dir.Path + "/home");
  TTextFileLogSink& sink = HeldSink(file);
  OpenHeldLogFile();
  SetRecoverySource(DiskHolding(Dir.Path + "/card"));
  Logger->Log(TLogLevel::INFO, "written");
  sink.Hold();
  Logger->Log(TLogLevel::INFO, "kept in memory");
  EXPECT_FALSE(Holds(TTempDir::ReadFile(file), "kept in memory"));
  sink.OpenHeld();
  const std::string text = TTempDir::ReadFile(file);
  EXPECT_TRUE(Holds(text, "written") && Holds(text, "kept in memory")) << text;
  EXPECT_LT(text.find("written"), text.find("kept in memory"));
}

// Lines kept in memory are bounded: the start-up lines and the newest stay, the oldest of the rest go,
// and the log says where.
TEST_F(LogPlaceTest, LinesKeptInMemoryAreBounded) {
  TTextFileLogSink& sink = HeldSink(Dir.Path + "/never.txt");
  Logger->Log(TLogLevel::INFO, "the very first line");
  const std::string filler(1000, 'x');
  const int64_t lines = TTextFileLogSink::kHeldLimit / 1000 * 2;
  for (int64_t i = 0; i < lines; ++i) Logger->LogFmt(TLogLevel::INFO, "line %d %s", i, filler);
  Logger->Log(TLogLevel::INFO, "the very last line");
  struct stat st {};
  ASSERT_EQ(stat(sink.ReadablePath().c_str(), &st), 0);
  EXPECT_LE(st.st_size, TTextFileLogSink::kHeldLimit + 64 * 1024);
  const std::string held = Held(sink);
  EXPECT_TRUE(Holds(held, "the very first line"));
  EXPECT_TRUE(Holds(held, "the very last line"));
  EXPECT_TRUE(Holds(held, "bytes of log lines left out here"));
  EXPECT_FALSE(Holds(held, "line 20000 x")) << "an old line stayed";
  EXPECT_FALSE(fs::exists(Dir.Path + "/never.txt"));
}

// The start makes no folder: the log folder is made when the log is first written there.
TEST_F(LogPlaceTest, TheLogFolderIsMadeOnlyWhenTheLogGoesThere) {
  delete Logger;
  Logger = nullptr;
  const std::string home = Dir.Path + "/home";
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  SetExePathOverride(Dir.Path + "/bin/korvesta");
  ResetDataWritePathTemplates();
  InitGlobalOSVars(false);
  const char* argv[] = {"korvesta"};
  SetCmdLineArgs(1, argv);
  InitLogging(false, true);
  Logger->Log(TLogLevel::INFO, "at the start");
  OpenHeldLogFile();
  EXPECT_TRUE(fs::is_empty(home)) << "the start wrote into the home folder";
  SetRecoverySource(DiskHolding(Dir.Path + "/card"));
  const std::string log = home + "/.local/state/korvesta/korvesta_log.txt";
  EXPECT_TRUE(Holds(TTempDir::ReadFile(log), "at the start"));
  SetCmdLineArgs(0, nullptr);
  SetExePathOverride("");
}

// A held log that will not open is known at the start without a byte written: the window tells it then.
TEST_F(LogPlaceTest, AHeldLogThatCannotBeWrittenIsKnownWithoutWriting) {
  fs::create_directories(Dir.Path + "/taken");
  std::ofstream(Dir.Path + "/plain") << "x";
  struct TRow {
    std::string File;
    bool MakeFolder;
    std::string Why;
  };
  const std::vector<TRow> rows = {
      {Dir.Path + "/log.txt", false, ""},
      {Dir.Path + "/new/deeper/log.txt", true, ""},
      {Dir.Path + "/new/deeper/log.txt", false, std::strerror(ENOENT)},
      {Dir.Path + "/taken", false, std::strerror(EISDIR)},
      {Dir.Path + "/plain/log.txt", true, std::strerror(ENOTDIR)},
  };
  for (const TRow& row : rows) {
    TTextFileLogSink& sink = HeldSink(row.File);
    sink.MakeFolder = row.MakeFolder;
    EXPECT_EQ(sink.WriteBlocker(), row.Why) << row.File;
    EXPECT_TRUE(sink.IsHeld()) << row.File;
  }
  EXPECT_FALSE(fs::exists(Dir.Path + "/log.txt"));
  EXPECT_FALSE(fs::exists(Dir.Path + "/new"));
}

}  // namespace logplace_test
