// The bad-block list: merging, clipping of read requests, and its list file.
// ctest-labels: storage-s1
#include <gtest/gtest.h>

#include <vector>

#include "storage/badblocks.h"
#include "tests/support/capture_sink.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

namespace badblocks_test {

using Ranges = std::vector<std::pair<int64_t, int64_t>>;

// Flattens the list into (fromBlock, toBlock) pairs in stored order, so a test can compare whole
// contents with one EXPECT_EQ. An empty list gives an empty vector.
Ranges Entries(const TBadBlockMan& list) {
  Ranges out;
  for (int32_t i = 0; i < list.Count(); ++i) out.emplace_back(list.GetEntry(i)->fromBlock, list.GetEntry(i)->toBlock);
  return out;
}

// One table row: the ranges added in order, the entries expected afterwards, and what Modified()
// should then report.
struct AddCase {
  const char* name;
  Ranges added;
  Ranges expected;
  bool modified;
};
// gtest's printing hook, so a failing row is shown by its name rather than as a byte dump of the
// struct.
void PrintTo(const AddCase& c, std::ostream* os) { *os << c.name; }

class BadBlockAddTest : public LoggedTest, public ::testing::WithParamInterface<AddCase> {};

// Each row starts from an empty list. A range touching an entry's end or start extends that entry,
// so {5,9} after {10,25} gives {5,25}. A range inside an entry changes nothing and leaves
// Modified() false. An enclosing range is appended as a second entry.
TEST_P(BadBlockAddTest, MergesIntoOneNeighbourOnly) {
  TBadBlockMan list(nullptr);
  for (auto [from, to] : GetParam().added) list.AddRange(from, to);
  EXPECT_EQ(Entries(list), GetParam().expected);
  EXPECT_EQ(list.Modified(), GetParam().modified);
}

// The limits row checks that the adjacency test never adds 1 past INT64_MAX: {0,0} stays a
// separate entry. The lambda names each instance after its row.
INSTANTIATE_TEST_SUITE_P(Table, BadBlockAddTest,
                         ::testing::Values(AddCase{"adjoining_after", {{10, 20}, {21, 25}}, {{10, 25}}, true},
                                           AddCase{"adjoining_before", {{10, 20}, {21, 25}, {5, 9}}, {{5, 25}}, true},
                                           AddCase{"inside_changes_nothing", {{10, 20}, {12, 15}}, {{10, 20}}, false},
                                           AddCase{"enclosing_is_appended", {{10, 20}, {5, 30}}, {{10, 20}, {5, 30}}, true},
                                           AddCase{"inverted_is_ignored", {{30, 20}}, {}, false},
                                           AddCase{"limits_do_not_overflow",
                                                   {{INT64_MAX - 1, INT64_MAX}, {0, 0}},
                                                   {{INT64_MAX - 1, INT64_MAX}, {0, 0}},
                                                   true}),
                         [](const auto& info) { return std::string(info.param.name); });

using BadBlockTest = LoggedTest;

// With 100..199 bad, the request 50..150 returns true and has its end cut to 99, just before the
// range. A request starting on a bad block returns false and leaves its end alone. Requests wholly
// outside the range return true unchanged.
TEST_F(BadBlockTest, ClipStopsBeforeARangeAndZeroFillsToTheRequestEnd) {
  TBadBlockMan list(nullptr);
  list.AddRange(100, 199);
  int64_t from = 50, to = 150;
  EXPECT_TRUE(list.ClipRange(from, to, 50, 150));
  EXPECT_EQ(to, 99);
  from = 100;
  to = 150;
  EXPECT_FALSE(list.ClipRange(from, to, 50, 150));
  EXPECT_EQ(to, 150);
  for (auto [f, t] : Ranges{{200, 300}, {0, 99}}) {
    int64_t a = f, b = t;
    EXPECT_TRUE(list.ClipRange(a, b, f, t));
    EXPECT_EQ(b, t);
  }
}

// The entries are added out of order (100..199 before 10..20), yet IsBad finds both, so lookups do
// not depend on sorting. RemoveRange with an entry's exact bounds drops only that entry.
TEST_F(BadBlockTest, UnsortedListIsBoundedByItsTrueExtremes) {
  TBadBlockMan list(nullptr);
  list.AddRange(100, 199);
  list.AddRange(10, 20);
  EXPECT_TRUE(list.IsBad(150));
  EXPECT_TRUE(list.IsBad(15));
  EXPECT_FALSE(list.IsBad(50));
  int64_t from = 140, to = 160;
  EXPECT_FALSE(list.ClipRange(from, to, 140, 160));

  list.RemoveRange(100, 199);
  EXPECT_FALSE(list.IsBad(150));
  EXPECT_TRUE(list.IsBad(20));
  list.Clear();
  EXPECT_FALSE(list.IsBad(20));
}

// Sort orders the entries by fromBlock, and Sorted() reports this afterwards.
TEST_F(BadBlockTest, SortOrdersByFirstBlock) {
  TBadBlockMan list(nullptr);
  for (auto [f, t] : Ranges{{300, 310}, {10, 20}, {100, 110}}) list.AddRange(f, t);
  list.Sort();
  EXPECT_EQ(Entries(list), (Ranges{{10, 20}, {100, 110}, {300, 310}}));
  EXPECT_TRUE(list.Sorted());
}

// The saved file keeps insertion order (300;310 before 10;20), CRLF line ends and both header
// lines. The file written through SaveToFile and the text from ToText must both match the fixture
// exactly.
TEST_F(BadBlockTest, SavedFileMatchesTheFormatByteForByte) {
  TTempDir dir;
  TBadBlockMan list(nullptr);
  list.AddRange(300, 310);
  list.AddRange(10, 20);
  const std::string saved = dir / "bad.txt";
  list.SaveToFile(saved);
  const std::string fixture = dir.WriteFile("fixture.txt",
                                            "Pelmorin Intl. - KORVESTA v5.0 - bad block list\r\n"
                                            "fromBlock;toBlock;\r\n"
                                            "300;310;\r\n"
                                            "10;20;\r\n");
  // Starts at -1 so the check fails if RunCapture never sets the exit code. cmp exits with 0 only
  // when the two files are byte-identical.
  int code = -1;
  RunCapture({"cmp", saved, fixture}, &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(list.ToText(), TTempDir::ReadFile(fixture));

  TBadBlockMan loaded(nullptr);
  loaded.LoadFromFile(saved);
  EXPECT_EQ(Entries(loaded), (Ranges{{300, 310}, {10, 20}}));
  EXPECT_TRUE(loaded.IsBad(15));
}

// An empty list gives "" from ToText, yet its saved file still carries the two header lines.
// Loading replaces the earlier entry 1..2 instead of appending to it.
TEST_F(BadBlockTest, EmptyListSavesTheHeaderAndLoadsEmpty) {
  TTempDir dir;
  TBadBlockMan list(nullptr);
  EXPECT_EQ(list.ToText(), "");
  list.SaveToFile(dir / "empty.txt");
  EXPECT_EQ(TTempDir::ReadFile(dir / "empty.txt"),
            "Pelmorin Intl. - KORVESTA v5.0 - bad block list\r\nfromBlock;toBlock;\r\n");
  TBadBlockMan loaded(nullptr);
  loaded.AddRange(1, 2);
  loaded.LoadFromFile(dir / "empty.txt");
  EXPECT_EQ(loaded.Count(), 0);
}

// The blank line is skipped without a warning. "abc" and the inverted "30;5;" each log one
// warning, which makes 2 in all. The valid lines around them are still loaded.
TEST_F(BadBlockTest, LoadingSkipsBlankAndInvalidLines) {
  TTempDir dir;
  const std::string file = dir.WriteFile("hand.txt",
                                         "Pelmorin Intl. - KORVESTA v5.0 - bad block list\r\n"
                                         "fromBlock;toBlock;\r\n"
                                         "10;20;\r\n"
                                         "\r\n"
                                         "abc\r\n"
                                         "30;5;\r\n"
                                         "40;50;\r\n");
  TBadBlockMan list(nullptr);
  list.LoadFromFile(file);
  EXPECT_EQ(Entries(list), (Ranges{{10, 20}, {40, 50}}));
  // Counts the WARNING-level lines the fixture's capture sink recorded during this test.
  int warnings = 0;
  for (size_t i = 0; i < Capture->Lines.size(); ++i)
    if (Capture->Levels[i] == TLogLevel::WARNING) ++warnings;
  EXPECT_EQ(warnings, 2);
}

// The trailing semicolon is optional ("7;7"). Rejected inputs: negatives, a value too large for
// int64, spaces, leading or trailing junk, and from greater than to.
TEST_F(BadBlockTest, LineParserAcceptsOnlyTwoOrderedNonNegativeNumbers) {
  int64_t f = 0, t = 0;
  EXPECT_TRUE(TBadBlockMan::ParseLine("10;20;", f, t));
  EXPECT_EQ(f, 10);
  EXPECT_EQ(t, 20);
  EXPECT_TRUE(TBadBlockMan::ParseLine("7;7", f, t));
  for (const char* bad : {"", ";", "-1;5;", "5;-1;", "1;99999999999999999999;", "1 ;2;", "x1;2;", "5;4;", "1;2x"})
    EXPECT_FALSE(TBadBlockMan::ParseLine(bad, f, t)) << bad;
}

// A file that cannot be opened leaves the existing entry in place and is logged. Saving into a
// missing folder is logged the same way.
TEST_F(BadBlockTest, MissingFileIsReportedAndLeavesTheList) {
  TBadBlockMan list(nullptr);
  list.AddRange(1, 2);
  list.LoadFromFile("/nonexistent/folder/bad.txt");
  EXPECT_EQ(list.Count(), 1);
  EXPECT_TRUE(Capture->Contains("Could not open file /nonexistent/folder/bad.txt"));
  list.SaveToFile("/nonexistent/folder/bad.txt");
  EXPECT_TRUE(Capture->Contains("Could not create file /nonexistent/folder/bad.txt"));
}

}  // namespace badblocks_test
