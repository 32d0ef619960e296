/*
 * Tests the logger. An object derived from TBaseObject logs its own creation, destruction,
 * messages and exceptions, each prefixed with the name of its most derived class. The global
 * Logger counts the messages handed to it and writes those within its level to each sink whose own
 * level admits them. Inside an operation it writes a repeated message a bounded number of times.
 * Most checks read Capture, the capture sink from the support header, through Snapshot, Levels and
 * Contains. Further cases cover console line layout, stack frame text, the global exception hook,
 * concurrent logging and sink removal.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "core/common.h"
#include "tests/support/capture_sink.h"
#include "tests/support/regex.h"
#include "tests/support/watchdog.h"

namespace logger_test {

// The class name passed to TBaseObject is the one written in log lines. TDerived passes its own,
// so lines name the most derived class.
class TBaseThing : public TBaseObject {
public:
  explicit TBaseThing(const char* className = "TBaseThing") : TBaseObject(className) {}
};

class TDerived : public TBaseThing {
public:
  TDerived() : TBaseThing("TDerived") {}
};

using LoggerTest = LoggedTest;

TEST_F(LoggerTest, WithoutSinksCountsEveryMessageAndWritesNone) {
  // The fixture's logger is replaced by one with no sinks. Both messages are counted, although
  // nothing is written.
  delete Logger;
  Logger = new TLogger();
  Logger->Level = TLogLevel::DEBUG2;
  Logger->Log(TLogLevel::INFO, "a");
  Logger->Log(TLogLevel::DEBUG2, "b");
  EXPECT_EQ(Logger->MessageCount.load(), 2u);
}

TEST_F(LoggerTest, MessagesAboveTheLevelAreCountedButNotWritten) {
  Logger->Level = TLogLevel::INFO;
  Logger->Log(TLogLevel::DEBUG, "hidden");
  // Above the level LogFmt is not formatted, so the bad %d produces no warning line.
  Logger->LogFmt(TLogLevel::DEBUG, "never formatted %d");  // a bad format above the level costs nothing
  Logger->Log(TLogLevel::INFO, "shown");
  EXPECT_EQ(Capture->Snapshot(), (std::vector<std::string>{"shown"}));
  EXPECT_EQ(Logger->MessageCount.load(), 2u);
}

TEST_F(LoggerTest, CreationAndDestructionNameTheMostDerivedClass) {
  { TDerived d; }
  auto lines = Capture->Snapshot();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(RegexMatch(lines[0], TRegex("TDerived > Created \\([0-9A-F]{16}\\)"))) << lines[0];
  EXPECT_TRUE(RegexMatch(lines[1], TRegex("TDerived > Destroyed \\([0-9A-F]{16}\\)"))) << lines[1];
  // The last 17 characters are the 16 hex digits and ")". Equal tails show that both lines name
  // the same object.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 17), lines[1].substr(lines[1].size() - 17));
}

// An object's Log treats its text as a format: %% becomes %, and a %d with no argument gives a
// WARNING naming the prefixed text. A %s argument is inserted as is, not formatted again.
TEST_F(LoggerTest, ObjectLogFormatsItsText) {
  TDerived d;
  Capture->Clear();
  d.Log(TLogLevel::INFO, "100%% done");
  d.Log(TLogLevel::INFO, "100%d done");
  d.LogFmt(TLogLevel::INFO, "%s", "name with %d inside");
  auto lines = Capture->Snapshot();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "TDerived > 100% done");
  EXPECT_EQ(lines[1], "Badly formatted log message -- \"TDerived > 100%d done\"!");
  EXPECT_EQ(Capture->Levels[1], TLogLevel::WARNING);
  EXPECT_EQ(lines[2], "TDerived > name with %d inside");
}

TEST_F(LoggerTest, LoggerLogPassesTextVerbatimAndFormatsWithWidths) {
  Logger->Log(TLogLevel::INFO, "50%d verbatim");
  // 1.005 is stored as a double just below 1.005, so %.2f gives 1.00.
  Logger->LogFmt(TLogLevel::INFO, "[%-8s] %d %x %.2f", "ab", int64_t{-5}, 255u, 1.005);
  Logger->LogFmt(TLogLevel::INFO, "%s", std::string("x"));
  EXPECT_EQ(Capture->Snapshot(), (std::vector<std::string>{"50%d verbatim", "[ab      ] -5 ff 1.00", "x"}));
}

TEST_F(LoggerTest, SinkLevelsFilterIndependently) {
  // The REPORT sink receives only the report line, while Capture at its own level gets both.
  auto report = std::make_unique<TCaptureSink>(TLogLevel::REPORT);
  TCaptureSink* r = report.get();
  Logger->AddSink(std::move(report));
  Logger->Log(TLogLevel::REPORT, "report line");
  Logger->Log(TLogLevel::INFO, "info line");
  EXPECT_EQ(r->Snapshot(), (std::vector<std::string>{"report line"}));
  EXPECT_EQ(Capture->Snapshot().size(), 2u);
}

TEST_F(LoggerTest, AddSinkRaisesTheLoggerLevel) {
  InstallLogger(TLogLevel::ERROR);
  // The logger's level rises to the most verbose sink's level, so that sink's messages are not
  // dropped before they reach it.
  Logger->AddSink(std::make_unique<TCaptureSink>(TLogLevel::DEBUG));
  EXPECT_EQ(Logger->Level.load(), TLogLevel::DEBUG);
}

TEST_F(LoggerTest, SetLogLevelLogsUnderTheOldLevelAndSetsEverySink) {
  Logger->SetLogLevel(TLogLevel::WARNING);
  EXPECT_TRUE(Capture->Contains("setting loglevel=WARNING"));
  EXPECT_EQ(Capture->Level.load(), TLogLevel::WARNING);
  Capture->Clear();
  // This call logs under the old WARNING level, so its INFO line is dropped, but the sink levels
  // still change.
  Logger->SetLogLevel(TLogLevel::DEBUG2);  // logged at INFO while the level is still WARNING
  EXPECT_TRUE(Capture->Snapshot().empty());
  EXPECT_EQ(Capture->Level.load(), TLogLevel::DEBUG2);
}

TEST_F(LoggerTest, FindSinkByClassNameIsCaseSensitive) {
  // Both sinks have no callback: logging through them writes nothing and must not fail. The lookup
  // returns the first one added.
  Logger->AddSink(std::make_unique<TCallbackLogSink>(TLogLevel::INFO, nullptr));
  auto* second = new TCallbackLogSink(TLogLevel::INFO, nullptr);
  Logger->AddSink(std::unique_ptr<TLogSink>(second));
  TLogSink* found = Logger->FindSinkByClassName("TCallbackLogSink");
  ASSERT_NE(found, nullptr);
  EXPECT_NE(found, second);
  EXPECT_EQ(Logger->FindSinkByClassName("tcallbacklogsink"), nullptr);
  Logger->Log(TLogLevel::INFO, "an empty callback writes nothing");
}

TEST_F(LoggerTest, RaiseExceptionAndLogCaught) {
  TDerived d;
  Capture->Clear();
  try {
    // RaiseException logs a "raised" line, then throws with the message prefixed by the class
    // name.
    d.RaiseException(EFatalError("disk gone"));
    FAIL();
  } catch (const EFatalError& e) {
    EXPECT_EQ(e.Message, "TDerived > disk gone");
    d.LogCaught(e);
  }
  auto lines = Capture->Snapshot();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "TDerived > EFatalError raised!");
  EXPECT_EQ(lines[1], "TDerived > EFatalError(TDerived > disk gone) caught!");
}

TEST_F(LoggerTest, AllocMemRaisesOutOfMemory) {
  TDerived d;
  void* p = d.AllocMem(64);
  ASSERT_NE(p, nullptr);
  free(p);
  try {
    // A size of -1 cannot be allocated. The failure is logged and raised as EOutOfMemory with the
    // size in the message.
    d.AllocMem(-1);
    FAIL();
  } catch (const EOutOfMemory& e) {
    EXPECT_EQ(e.Message, "TDerived > Memory allocation failed (-1 bytes)!");
  }
  EXPECT_TRUE(Capture->Contains("TDerived > Allocating memory (64 bytes)"));
  EXPECT_TRUE(Capture->Contains("TDerived > Memory allocation failed (-1 bytes)!"));
}

TEST_F(LoggerTest, SinkThatLogsFromInsideDoesNotDeadlock) {
  int depth = 0;
  // The depth guard lets the sink log only once from inside its own call. The watchdog fails the
  // test if that nested Log blocks.
  Logger->AddSink(std::make_unique<TCallbackLogSink>(TLogLevel::INFO, [&depth](TLogLevel, const std::string& text) {
    if (text == "outer" && depth++ == 0) Logger->Log(TLogLevel::INFO, "inner");
  }));
  RunWithWatchdog("a sink that logs from inside its own call", std::chrono::seconds(10),
                  [] { Logger->Log(TLogLevel::INFO, "outer"); });
  EXPECT_EQ(Capture->Snapshot(), (std::vector<std::string>{"outer", "inner"}));
}

TEST_F(LoggerTest, ConcurrentLinesNeverMix) {
  InstallLogger(TLogLevel::INFO);
  const int threads = 4, perThread = 100000;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([t] {
      for (int i = 0; i < perThread; ++i) Logger->LogFmt(TLogLevel::INFO, "thread %d line %d end", t, i);
    });
  for (auto& th : pool) th.join();
  auto lines = Capture->Snapshot();
  ASSERT_EQ(lines.size(), static_cast<size_t>(threads * perThread));
  std::vector<int> next(threads, 0);
  // A single \d for the thread number is enough because t stays below 4.
  TRegex shape("thread (\\d) line (\\d+) end");
  for (auto& l : lines) {
    TRegexMatch m;
    ASSERT_TRUE(RegexMatch(l, shape, &m)) << l;
    int t = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), next[t]++);  // each thread's lines arrive whole and in order
  }
  EXPECT_EQ(Logger->MessageCount.load(), static_cast<uint64_t>(threads * perThread));
}

TEST(ConsoleSink, LineLayout) {
  std::string line = TConsoleLogSink::FormatLine(TLogLevel::WARNING, "text", false);
  // The layout is a time, 16 hex digits, the level padded to eight, " :  ", the text and CRLF. The
  // colour flag adds the bold red escape before ERROR.
  EXPECT_TRUE(RegexMatch(line, TRegex(".+  [0-9A-F]{16}  WARNING :  text\r\n"))) << line;
  std::string coloured = TConsoleLogSink::FormatLine(TLogLevel::ERROR, "text", true);
  EXPECT_NE(coloured.find("\x1b[1;31mERROR   :  "), std::string::npos);
}

TEST(StackFrame, AddressAlwaysWritten) {
  std::string frame = FormatStackFrame(reinterpret_cast<const void*>(&FormatStackFrame));
  EXPECT_TRUE(RegexSearch(frame, TRegex("^  \\$[0-9A-F]{16}"))) << frame;
}

TEST(GlobalHook, UncaughtExceptionIsLoggedThenProcessEnds) {
  // The threadsafe style re-runs the test in a child process. The stderr sink there carries the
  // hook's line to where EXPECT_DEATH matches it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Logger = new TLogger();
        Logger->AddSink(std::make_unique<TCallbackLogSink>(
            TLogLevel::INFO, [](TLogLevel, const std::string& t) { fprintf(stderr, "%s\n", t.c_str()); }));
        InstallGlobalExceptionHandler();
        std::thread([] { throw EFatalError("boom"); }).join();
      },
      "EXCEPTION \\(global\\): boom \\(EFatalError\\)");
}

// A window removes its callback sink before it frees what the callback reads: once RemoveSink returns,
// no thread may still be inside the callback, and no later line reaches it.
TEST_F(LoggerTest, RemovedSinkIsNeverCalledAgainWhileOthersLog) {
  std::atomic<bool> removed{false};
  std::atomic<int> lateCalls{0};
  std::atomic<int> calls{0};
  auto sink = std::make_unique<TCallbackLogSink>(TLogLevel::INFO, [&](TLogLevel, const std::string&) {
    ++calls;
    if (removed.load()) ++lateCalls;
  });
  TLogSink* raw = sink.get();
  Logger->AddSink(std::move(sink));
  std::atomic<bool> stop{false};
  std::vector<std::thread> loggers;
  for (int t = 0; t < 3; ++t)
    loggers.emplace_back([&] {
      while (!stop) Logger->Log(TLogLevel::INFO, "line");
    });
  while (calls.load() < 100) std::this_thread::yield();
  ASSERT_TRUE(Logger->RemoveSink(raw));
  // removed is set only after RemoveSink returns, so any call that sees it began after removal.
  removed = true;
  for (int i = 0; i < 1000; ++i) Logger->Log(TLogLevel::INFO, "after");
  stop = true;
  for (auto& t : loggers) t.join();
  EXPECT_EQ(lateCalls.load(), 0);
  // A second removal of the same pointer returns false.
  EXPECT_FALSE(Logger->RemoveSink(raw)) << "a sink no longer held is refused";
}

// While an operation runs, a message of one kind (a format, or a verbatim text) is written KindLimit times and
// then counted; the operation's end writes one line with the count. Report lines, and messages outside an
// operation, are all written; the next operation counts anew.
TEST_F(LoggerTest, AMessageOfOneKindIsWrittenABoundedNumberOfTimesPerOperation) {
  struct TRow {
    const char* What;
    TLogLevel Level;
    bool Formatted;
    bool InOperation;
    int Sent;
    int Written;   // lines of the kind written
    bool Summary;  // one line with the count at the operation's end
  };
  // KindLimit bounds each message kind within one operation. A row sending exactly the limit gets
  // no summary line.
  const int limit = static_cast<int>(TLogger::KindLimit);
  const TRow rows[] = {
      {"FormatPastTheLimit", TLogLevel::ERROR, true, true, 1000, limit, true},
      {"TextPastTheLimit", TLogLevel::WARNING, false, true, 1000, limit, true},
      {"FormatUpToTheLimit", TLogLevel::INFO, true, true, limit, limit, false},
      {"ReportLines", TLogLevel::REPORT, true, true, 1000, 1000, false},
      {"OutsideAnOperation", TLogLevel::ERROR, true, false, 1000, 1000, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    // Each row starts from a newly installed logger, so the count below starts from this row's
    // messages.
    InstallLogger(TLogLevel::INFO);
    if (row.InOperation) Logger->BeginOperation();
    for (int i = 0; i < row.Sent; ++i) {
      if (row.Formatted)
        Logger->LogFmt(row.Level, "cluster %d could not be read", i);
      else
        Logger->Log(row.Level, "the same text again");
      // Another kind between them is counted on its own.
      if (i % 10 == 0) Logger->LogFmt(TLogLevel::INFO, "another kind %d", i);
    }
    // EndOperation is called even when no operation began; the outside row then expects no
    // summary.
    Logger->EndOperation();
    int written = 0, others = 0, summaries = 0;
    for (const std::string& line : Capture->Snapshot()) {
      if (line.find("more messages like this one were counted, not written") != std::string::npos) {
        ++summaries;
        EXPECT_EQ(line, Sprintf("%d more messages like this one were counted, not written: \"%s\"", row.Sent - limit,
                                row.Formatted ? "cluster %d could not be read" : "the same text again"));
        continue;
      }
      written += line.find("could not be read") != std::string::npos || line == "the same text again";
      others += line.find("another kind") != std::string::npos;
    }
    EXPECT_EQ(written, row.Written);
    EXPECT_EQ(others, row.Sent / 10);
    EXPECT_EQ(summaries, row.Summary ? 1 : 0);
    // Every message handed over is counted, written or not.
    EXPECT_EQ(Logger->MessageCount.load(), static_cast<uint64_t>(row.Sent + row.Sent / 10 + summaries));
    // The next operation writes the kind anew.
    Capture->Clear();
    // A new operation starts the count for each kind afresh, so the kind that hit the limit above
    // is written again.
    Logger->BeginOperation();
    Logger->LogFmt(TLogLevel::ERROR, "cluster %d could not be read", 1);
    Logger->EndOperation();
    EXPECT_EQ(Capture->Snapshot(), (std::vector<std::string>{"cluster 1 could not be read"}));
  }
}
}  // namespace logger_test
