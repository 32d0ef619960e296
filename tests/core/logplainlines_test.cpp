// ctest-labels: ui-results
// A listing appended to the log file while other threads go on logging: every line stays whole and the
// listing stays one block.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/logfile.h"
#include "core/logging.h"
#include "tests/support/regex.h"
#include "tests/support/tempdir.h"

namespace logplainlines_test {

std::string ReadAll(const std::string& path) {
  return TTempDir::ReadFile(path);
}

// A worker thread logs 10000 numbered lines while this thread appends a 1000-line listing in one
// AppendPlainLinesToFiles call. The file is then read back to check that no line is torn, that the
// numbered lines come in order, and that the listing lines sit next to each other.
TEST(LogPlainLines, ListingStaysOneBlockWhileAnotherThreadLogs) {
  TTempDir dir;
  const std::string file = dir.Path + "/korvesta.log";
  TLogger logger;
  logger.SetLogLevel(TLogLevel::DEBUG);
  logger.AddSink(std::make_unique<TTextFileLogSink>(TLogLevel::DEBUG, file, false, false));

  constexpr int kLogged = 10000, kItems = 1000;
  std::atomic<int> done{0};
  std::thread writer([&] {
    for (int i = 0; i < kLogged; ++i) {
      logger.LogFmt(TLogLevel::INFO, "worker line %d", i);
      done.store(i + 1, std::memory_order_relaxed);
    }
  });
  while (done.load(std::memory_order_relaxed) < 100) std::this_thread::yield();
  // The wait above lets the worker log at least 100 lines before the listing goes out, so the
  // append overlaps live logging instead of running before it starts.
  std::string listing;
  // Item i names IMG_i and ends in CR LF; for example, item 7 is "item 7
  // /DCIM/100CANON/IMG_7.JPG".
  for (int i = 0; i < kItems; ++i) listing += "item " + std::to_string(i) + "  /DCIM/100CANON/IMG_" + std::to_string(i) + ".JPG\r\n";
  EXPECT_TRUE(logger.AppendPlainLinesToFiles(listing));
  writer.join();

  const std::string text = ReadAll(file);
  std::istringstream lines(text);
  // getline strips only the LF, so every well-formed line still ends in CR.
  const TRegex logged(R"(^\d\d:\d\d:\d\d  [0-9A-F]{16}  INFO    : worker line (\d+)\r$)");
  const TRegex item(R"(^item (\d+)  /DCIM/100CANON/IMG_(\d+)\.JPG\r$)");
  std::string line;
  // blockStart is the line number of the first item; item n must sit exactly n lines after it. A
  // single worker line inside the listing breaks that count.
  int nextLogged = 0, nextItem = 0, blockStart = -1, lineNo = 0, other = 0;
  TRegexMatch m;
  while (std::getline(lines, line)) {
    if (RegexMatch(line, logged, &m)) {
      EXPECT_EQ(std::stoi(m[1]), nextLogged++) << line;
    } else if (RegexMatch(line, item, &m)) {
      if (blockStart < 0) blockStart = lineNo;
      EXPECT_EQ(std::stoi(m[1]), nextItem) << line;
      EXPECT_EQ(lineNo - blockStart, nextItem) << "the listing is broken up at " << line;
      ++nextItem;
    } else if (line.find("worker line") != std::string::npos || line.find("item ") != std::string::npos) {
      ADD_FAILURE() << "a torn line: " << line;
    } else {
      ++other;  // the logger's own lines (level changes)
    }
    ++lineNo;
  }
  EXPECT_EQ(nextLogged, kLogged);
  EXPECT_EQ(nextItem, kItems);
  // Up to 4 lines from the logger itself, such as level changes, are allowed.
  EXPECT_LE(other, 4);
}

// WritePlainLines turns each CR, CR LF and LF into CR LF and ends the last line with one. A logger
// without a file sink answers false.
TEST(LogPlainLines, EveryLineEndBecomesCrLfAndNoFileMeansFalse) {
  TTempDir dir;
  const std::string file = dir.Path + "/plain.log";
  {
    TTextFileLogSink sink(TLogLevel::DEBUG, file, false, false);
    EXPECT_TRUE(sink.WritePlainLines("a\rb\r\nc\nd"));
    EXPECT_TRUE(sink.WritePlainLines("\n"));
  }
  // Traced: "a\rb\r\nc\nd" gives the lines a, b, c and d, and "\n" adds one empty line, each
  // ending in CR LF.
  EXPECT_EQ(ReadAll(file), "a\r\nb\r\nc\r\nd\r\n\r\n");
  TLogger logger;
  EXPECT_FALSE(logger.AppendPlainLinesToFiles("x\r\n"));
}

}  // namespace logplainlines_test
