// ctest-labels: ui-diskviewer
// The hex grid: cell texts, the scroll mapping over huge streams, a window that is empty or too low to
// hold a row, the rows against xxd, and the text rendering of selections.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <sstream>

#include "tests/support/tempdir.h"
#include "tests/ui/support/uitest.h"
#include "tests/ui/views/viewers_support.h"
#include "ui/views/hexeditor.h"
#include "ui/views/hexgridtext.h"

namespace hexgrid_test {
using namespace hexgrid;

TEST(HexGridText, CellTexts) {
  struct {
    int32_t col;
    int64_t rowStart;
    int32_t byte;
    std::string text;
  } cases[] = {
      {0, 0x1A2B0, 0, "       1A2B0h"},
      {0, 0x7FFFFFFFFFF0, 0, "7FFFFFFFFFF0h"},
      {1, 107184, 0, "         107184d"},
      {2, 0, 0x0F, "0F"},
      {17, 0, 0xAB, "AB"},
      {5, 0, -1, "##"},
      {18, 0, 7, " "},
      {19, 0, 'A', "A"},
      {34, 0, 0xE9, "\xE9"},  // one Latin-1 byte, never a UTF-8 sequence
      {25, 0, -1, "#"},
      {5, 0, kUnreadableByte, "??"},
      {25, 0, kUnreadableByte, "?"},
  };
  // The column is streamed on failure, so a broken case is named by the column it tests.
  for (const auto& c : cases) EXPECT_EQ(DataCellText(c.col, c.rowStart, c.byte), c.text) << c.col;
  EXPECT_EQ(TitleCellText(0), "");
  EXPECT_EQ(TitleCellText(1), "");
  // Title cells number the bytes 0 to 15 over both the hex and the character columns; the two
  // offset columns stay blank.
  EXPECT_EQ(TitleCellText(2), "0");
  EXPECT_EQ(TitleCellText(17), "15");
  EXPECT_EQ(TitleCellText(18), " ");
  EXPECT_EQ(TitleCellText(34), "15");
  // The hex and character cells of one byte lie 17 columns apart, and TwinColumn maps either way.
  EXPECT_EQ(TwinColumn(2), 19);
  EXPECT_EQ(TwinColumn(34), 17);
}

// The thumb runs 0 to 65535 over the room left after one window. The start is that share of size
// minus window, rounded down to a 16-byte row. For example, 4100 at the top thumb gives 3844,
// which rounds down to 3840.
TEST(HexGridText, ScrollMapping) {
  constexpr int64_t kHuge = int64_t(1) << 50;  // beyond 2^47 the 64-bit product would overflow
  struct {
    int32_t thumb;
    int64_t size;
    int32_t window;
    int64_t start;
  } cases[] = {
      {0, 4096, 256, 0},
      {65535, 4096, 256, 3840},
      {65535, 4100, 256, 3844 / 16 * 16},
      {32768, 4096, 256, 1920},  // 3840 * 32768 / 65535 = 1920.01 -> 1920
      {65535, kHuge, 512, (kHuge - 512) / 16 * 16},
      {32767, kHuge, 512, static_cast<int64_t>(std::nearbyint(double(kHuge - 512) * 32767 / 65535)) / 16 * 16},
      {65535, 100, 512, 0},
      {65535, 0, 512, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowStartForThumb(c.thumb, c.size, c.window), c.start) << c.thumb;
  EXPECT_EQ(ThumbForWindowStart(0, 0), 0);
  EXPECT_EQ(ThumbForWindowStart(kHuge / 2, kHuge), 32768);  // 32767.5 goes to the even neighbour
  EXPECT_EQ(ThumbForWindowStart(kHuge, kHuge), 65535);
  // A 358400-byte stream in 512-byte windows holds 700 windows, and the jump expected is 7, a
  // hundredth of that. A zero size or zero window still gives 1.
  EXPECT_EQ(BigJump(0, 512), 1);
  EXPECT_EQ(BigJump(4096, 0), 1);
  EXPECT_EQ(BigJump(int64_t(512) * 100 * 7, 512), 7);
  // The first row holds the titles, so five rows hold four data rows of 16 bytes. One row or fewer
  // holds no data.
  EXPECT_EQ(WindowSizeForRows(1), 0);
  EXPECT_EQ(WindowSizeForRows(0), 0);
  EXPECT_EQ(WindowSizeForRows(-3), 0);
  EXPECT_EQ(WindowSizeForRows(5), 64);
  // Unlike the thumb mapping, clamping keeps an unaligned start: 4100 - 256 = 3844 stays 3844.
  EXPECT_EQ(ClampWindowStart(-16, 4096, 256), 0);
  EXPECT_EQ(ClampWindowStart(5000, 4100, 256), 3844);
  // The load position is held to 0 through size - 1, and an empty stream gives 0.
  EXPECT_EQ(LoadPosition(-5, 100), 0);
  EXPECT_EQ(LoadPosition(100, 100), 99);
  EXPECT_EQ(LoadPosition(0, 0), 0);
}

TEST(HexGridText, BlockLinesEvery32ndRowOf512ByteBlocks) {
  int lines = 0;
  // Rows of 16 bytes against 512-byte blocks: a block starts every 32nd row, so 128 rows cross 4
  // block lines.
  for (int64_t row = 0; row < 32 * 4; ++row) lines += IsBlockRow(row * 16, 512);
  EXPECT_EQ(lines, 4);
  EXPECT_TRUE(IsBlockRow(1024, 512));
  EXPECT_FALSE(IsBlockRow(1024 + 16, 512));
  // A block size of -1 draws no block lines at all.
  EXPECT_FALSE(IsBlockRow(0, -1));
  // After Ctrl+End on an odd size the rows do not start on 16-byte bounds.
  EXPECT_FALSE(IsBlockRow(4100 - 256, 512));
}

TEST(HexGridText, SelectionBoundsAreReadOneWay) {
  // An end of -1 marks a single clicked byte. A start of -1 empties the selection whatever the
  // end. Reversed bounds are swapped, and the count includes both ends, so 300 - 100 + 1 = 201.
  const TSelection clicked = TSelection::From(1000, -1);
  EXPECT_EQ(clicked.Lo(), 1000);
  EXPECT_EQ(clicked.Hi(), 1000);
  EXPECT_EQ(clicked.Count(), 1);
  const TSelection none = TSelection::From(-1, 500);
  EXPECT_TRUE(none.Empty());
  EXPECT_EQ(none.Count(), 0);
  const TSelection reversed = TSelection::From(300, 100);
  EXPECT_EQ(reversed.Lo(), 100);
  EXPECT_EQ(reversed.Hi(), 300);
  EXPECT_EQ(reversed.Count(), 201);
}

// Pinned pixel widths make the rendered character counts fixed. Column 0 is 86, column 1 is 107,
// the hex columns are 18 and the rest are 12.
TTextLayout Layout(int32_t rows) {
  TTextLayout l;
  l.RowCount = rows;
  for (int32_t c = 0; c < kColumns; ++c) l.Widths[c] = c == 0 ? 86 : c == 1 ? 107 : c < 18 ? 18 : 12;
  return l;
}
// The reader never fails and always reports every requested byte as read.
TReader PatternReader() {
  return [](int64_t p, uint8_t* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i) b[i] = PatternByte(p + i);
    return n;
  };
}
// Characters of a UTF-8 line (a Latin-1 byte above 127 takes two bytes).
size_t Chars(const std::string& s) {
  size_t n = 0;
  // Only bytes of the form 10xxxxxx continue a UTF-8 character, so each other byte starts one.
  for (char c : s) n += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  return n;
}
// Splits on CRLF only, so a trailing CRLF adds no empty last line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t e = text.find("\r\n", at);
    if (e == std::string::npos) e = text.size();
    out.push_back(text.substr(at, e - at));
    // When no CRLF remains, e is the text size, and this step moves past the end to stop the loop.
    at = e + 2;
  }
  return out;
}

TEST(HexGridText, SelectionRendering) {
  const int64_t size = 4096;
  struct {
    int64_t start, end;
    int32_t rows;
    size_t dataRows;
    int64_t firstRow;
  } cases[] = {
      {100, 116, 10, 2, 100},   // 17 bytes: two rows
      {1000, -1, 10, 1, 1000},  // a clicked byte renders its row
      {50, 50, 10, 1, 50},
      {300, 100, 4, 13, 100},   // reversed bounds, three rows per window: 201 bytes in 13 rows
      {0, 4095, 1, 256, 0},     // a grid without data rows still renders, one row per window
  };
  for (const auto& c : cases) {
    const std::string text = SelectionText(Layout(c.rows), size, PatternReader(), TSelection::From(c.start, c.end),
                                           false, 0);
    std::vector<std::string> data;
    // Data rows are recognised by the 'h' that closes the 12-place offset column. The '=' rule is
    // kept out.
    for (const auto& l : Lines(text))
      if (l.size() > 13 && l[12] == 'h' && l[0] != '=') data.push_back(l);
    ASSERT_EQ(data.size(), c.dataRows) << c.start;
    // The first row starts at the selection's low byte itself, not at a 16-byte boundary: 100,
    // 1000 and 50.
    EXPECT_EQ(std::stoll(data[0].substr(0, 12), nullptr, 16), c.firstRow);
    // 86/5 + 107/5 + 16 * 18/5 + 17 * 12/5 characters per line.
    EXPECT_EQ(Chars(data[0]), 17u + 21 + 16 * 3 + 17 * 2) << c.start;
  }
  const std::string seventeen = SelectionText(Layout(10), size, PatternReader(), TSelection::From(100, 116), false, 0);
  const auto lines = Lines(seventeen);
  ASSERT_EQ(lines.size(), 5u);  // blank, title, '=' line, two rows
  EXPECT_EQ(lines[0], "");
  // The rule spans one full data row: 17 + 21 + 48 + 34 = 120 characters.
  EXPECT_EQ(lines[2], std::string(17 + 21 + 16 * 3 + 17 * 2, '='));
}

TEST(HexGridText, SelectionRenderingRefuses) {
  // This reader throws on any call. The first three refusals therefore prove that SelectionText
  // gives up before it reads anything.
  const TReader never = [](int64_t, uint8_t*, int32_t) -> int32_t { throw std::runtime_error("read"); };
  EXPECT_EQ(SelectionText(Layout(10), 4096, never, TSelection::From(-1, -1), false, 0), "");
  // The selection ends at 4096, one byte past a 4096-byte stream.
  EXPECT_EQ(SelectionText(Layout(10), 4096, never, TSelection::From(0, 4096), false, 0), "");
  // The selection 0 to kMaxTextSelection holds kMaxTextSelection + 1 bytes, and that size is
  // refused.
  EXPECT_EQ(SelectionText(Layout(10), int64_t(1) << 40, never, TSelection::From(0, kMaxTextSelection), false, 0), "");
  // Bytes that could not be read read "??", never as the bytes of a filler; beyond the data the cells read "##".
  const std::string t = SelectionText(Layout(10), 4096, never, TSelection::From(0, 3), false, 0);
  EXPECT_NE(t.find("?? ?? ?? ?? ??"), std::string::npos);
  EXPECT_EQ(t.find("23 23"), std::string::npos);
  // Four bytes remain from 4096 in a 4100-byte stream, so the other cells of that 16-byte row are
  // filler.
  const std::string tail = SelectionText(Layout(10), 4100, PatternReader(), TSelection::From(4096, 4099), false, 0);
  EXPECT_NE(tail.find("## ## ##"), std::string::npos);
}

// A read over an unreadable block fails whole: it is made again block by block, so only that block's bytes
// are unknown, in the grid's text as in its dumps.
TEST(HexGridText, OnlyTheBlocksThatCannotBeReadAreUnknown) {
  // The read fails whenever the range touches bytes 512 to 1023, the second 512-byte block.
  const TReader failsInSecondBlock = [](int64_t p, uint8_t* b, int32_t n) -> int32_t {
    if (p < 1024 && p + n > 512) throw std::runtime_error("read error");
    for (int32_t i = 0; i < n; ++i) b[i] = PatternByte(p + i);
    return n;
  };
  struct TCase {
    const char* What;
    int64_t Pos;
    int32_t Count;
    int64_t FirstUnknown, EndUnknown;
  } cases[] = {
      {"window across the start of the bad block", 496, 64, 512, 560},
      {"window across its end", 1008, 32, 1008, 1024},
      {"window inside it", 600, 16, 600, 616},
      {"window over all of it", 256, 1024, 512, 1024},
      {"window before it", 0, 512, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Prefilling with 7 shows that ReadShownBytes writes a 0 or 1 flag for every byte it covers.
    std::vector<uint8_t> bytes(static_cast<size_t>(c.Count)), readable(static_cast<size_t>(c.Count), 7);
    ReadShownBytes(failsInSecondBlock, c.Pos, c.Count, 512, bytes.data(), readable.data());
    for (int32_t i = 0; i < c.Count; ++i) {
      const int64_t p = c.Pos + i;
      const bool unknown = p >= c.FirstUnknown && p < c.EndUnknown;
      ASSERT_EQ(readable[static_cast<size_t>(i)], unknown ? 0 : 1) << p;
      if (!unknown) {
        ASSERT_EQ(bytes[static_cast<size_t>(i)], PatternByte(p)) << p;
      }
    }
  }
  // The dump of rows 496..527 shows the readable row with its bytes and the unreadable one as "??".
  const std::vector<std::string> lines =
      Lines(SelectionText(Layout(10), 4096, failsInSecondBlock, TSelection::From(496, 527), false, 0));
  // The five lines are the blank line, the title, the rule, the row at 496 and the row at 512. The
  // row at 512 lies wholly in the failing block.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3].find("??"), std::string::npos) << lines[3];
  EXPECT_NE(lines[3].find(DataCellText(2, 496, PatternByte(496))), std::string::npos) << lines[3];
  EXPECT_NE(lines[4].find("?? ?? ??"), std::string::npos) << lines[4];
}

class HexGridWidget : public UiTest {};

struct TGridCase {
  int64_t size;
  int height;
};
// Runs one of six actions: setting the stream again, a resize up and back, Ctrl+End, two
// page-downs, a wheel turn each way, or driving the scroll bar to its end.
void RunAction(THexEditor& g, TRecordingStream& s, int action) {
  switch (action) {
    case 0:
      g.SetStream(&s);
      break;
    case 1:
      g.resize(g.width(), g.height() + 5);
      g.resize(g.width(), g.height() - 5);
      break;
    case 2:
      QTest::keyClick(&g, Qt::Key_End, Qt::ControlModifier);
      break;
    case 3:
      QTest::keyClick(&g, Qt::Key_PageDown);
      QTest::keyClick(&g, Qt::Key_PageDown, Qt::ControlModifier);
      break;
    case 4: {
      for (int dy : {-120, 120}) {
        QWheelEvent w(QPointF(50, 10), QPointF(50, 10), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(g.viewport(), &w);
      }
      break;
    }
    case 5:
      g.verticalScrollBar()->setSliderPosition(65535);
      g.verticalScrollBar()->triggerAction(QAbstractSlider::SliderMove);
      g.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
      g.verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
      break;
  }
}

// Empty streams and grids too low for a data row: every action is a no-op, never a read at -1.
TEST_F(HexGridWidget, EmptyStreamsAndLowGridsNeverReadBeforeTheStart) {
  // An empty stream in a tall grid, then a 4096-byte stream in two grids kept very low.
  const TGridCase grids[] = {{0, 300}, {4096, 30}, {4096, 10}};
  for (const auto& gc : grids) {
    for (int action = 0; action < 6; ++action) {
      // A fresh grid for each action, so any read before the start is traced to that one action
      // alone.
      THexEditor g;
      g.SetFonts(PinnedFont());
      g.resize(600, gc.height);
      g.show();
      TRecordingStream s(gc.size);
      g.SetStream(&s);
      RunAction(g, s, action);
      g.grab();  // paints every cell
      // The recording stream keeps the lowest read and seek positions it saw, and whether a
      // negative count was asked for.
      EXPECT_GE(s.MinReadPos, 0) << gc.size << "/" << gc.height << "/" << action;
      EXPECT_GE(s.MinSeekPos, 0) << gc.size << "/" << gc.height << "/" << action;
      EXPECT_FALSE(s.NegativeCount);
      // Only empty streams and windows below one row are held to a jump of one page.
      EXPECT_EQ(g.BigJumpPages(), gc.size == 0 || g.WindowSize() < 16 ? 1 : g.BigJumpPages());
      if (gc.size == 0) {
        // An empty stream leaves only the title row and a disabled scroll bar, and it is never
        // read.
        EXPECT_EQ(g.RowCount(), 1);
        EXPECT_FALSE(g.verticalScrollBar()->isEnabled());
        EXPECT_EQ(s.Reads, 0);
      }
      if (g.WindowSize() < 16) {
        EXPECT_EQ(s.Reads, 0) << gc.height;
      }
    }
  }
}

TEST_F(HexGridWidget, ScrollsKeepTheWindowInsideTheStream) {
  THexEditor g;
  g.SetFonts(PinnedFont());
  g.resize(900, 10 * 20);
  // The stream size is not a multiple of 16.
  TRecordingStream s(100000 + 5);  // not a multiple of 16
  g.SetStream(&s);
  ASSERT_GE(g.WindowSize(), 16);
  QTest::keyClick(&g, Qt::Key_End, Qt::ControlModifier);
  // Ctrl+End ends the window on the last byte, so the start, 100005 minus the window size, is not
  // row-aligned.
  EXPECT_EQ(g.WindowStart(), 100005 - g.WindowSize());
  // The thumb follows the window through the inverse mapping.
  EXPECT_EQ(g.verticalScrollBar()->value(), ThumbForWindowStart(g.WindowStart(), 100005));
  QTest::keyClick(&g, Qt::Key_PageDown);
  EXPECT_EQ(g.WindowStart(), 100005 - g.WindowSize());
  QTest::keyClick(&g, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(g.WindowStart(), 0);
  QTest::keyClick(&g, Qt::Key_PageUp);
  EXPECT_EQ(g.WindowStart(), 0);
  // One page down from the top moves by exactly one window.
  QTest::keyClick(&g, Qt::Key_PageDown);
  EXPECT_EQ(g.WindowStart(), g.WindowSize());
  // Down on the last data row scrolls one row.
  g.ScrollToStart();
  for (int i = 0; i < g.RowCount() - 1; ++i) QTest::keyClick(&g, Qt::Key_Down);
  // A single scrolled row moves the window by 16 bytes.
  EXPECT_EQ(g.WindowStart(), 16);
}

// Rows of the grid against xxd's one-byte groups of sixteen.
TEST_F(HexGridWidget, RowsEqualXxd) {
  TTempDir dir;
  const std::string image = dir / "pattern.img";
  // The image and the recording stream hold the same pattern, so the grid's cells can be compared
  // with xxd's output of the file.
  WritePatternImage(image, 65536 + 37);
  TRecordingStream s(PatternBytes(65536 + 37));
  THexEditor g;
  g.SetFonts(PinnedFont());
  g.resize(900, 12 * 20);
  g.SetStream(&s);
  // The last start, 65568, leaves only 5 bytes, so that row ends in filler cells.
  for (int64_t start : {int64_t(0), int64_t(4096), int64_t(65536 - 16), int64_t(65536 + 32)}) {
    g.ScrollToStart();
    g.GotoPos(start);
    ASSERT_EQ(g.WindowStart(), start);
    // xxd is asked for at most 64 bytes, four rows, and the comparison stops once the grid runs
    // out of rows.
    std::istringstream xxd(CommandOutput("xxd -g1 -c16 -s " + std::to_string(start) + " -l 64 " + image));
    std::string line;
    int row = 1;
    while (std::getline(xxd, line) && row < g.RowCount()) {
      // xxd prints the offset in its first 8 hex digits; the grid prints the same value
      // right-aligned in 12.
      const int64_t ofs = std::stoll(line.substr(0, 8), nullptr, 16);
      EXPECT_EQ(g.CellText(row, 0), Sprintf("%12Xh", ofs));
      std::string hex;
      for (int c = 2; c < 18; ++c) {
        const std::string t = g.CellText(row, c);
        // Filler marks the end of the stream, where xxd's shorter last row ends.
        if (t == "##") break;
        hex += (hex.empty() ? "" : " ") + t;
      }
      // xxd's sixteen bytes take 47 characters after the offset field. Trailing spaces on a short
      // row are trimmed, and the text is uppercased to match the grid.
      std::string x = line.substr(10, 47);
      while (!x.empty() && x.back() == ' ') x.pop_back();
      for (auto& ch : x) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_EQ(hex, x) << "row " << row << " at " << start;
      ++row;
    }
    EXPECT_GT(row, 1);
  }
}

TEST_F(HexGridWidget, ClickStoresTheCursorAndRaisesNoSelectionEvent) {
  THexEditor g;
  g.SetFonts(PinnedFont());
  g.resize(900, 12 * 20);
  TRecordingStream s(4096);
  g.SetStream(&s);
  int cursorEvents = 0, selEvents = 0;
  int64_t cursorAt = -1;
  g.OnCursorMove = [&](THexEditor*, int64_t p) {
    ++cursorEvents;
    cursorAt = p;
  };
  g.OnSelectionChange = [&](THexEditor*, int64_t, int64_t) { ++selEvents; };
  // Row 1 is the first data row, so row 3, hex column 7 holds byte 2 * 16 + 5 = 37.
  QTest::mouseClick(g.viewport(), Qt::LeftButton, {}, g.CellRect(3, 2 + 5).center());
  EXPECT_EQ(cursorAt, 2 * 16 + 5);
  EXPECT_EQ(g.SelStart(), 37);
  EXPECT_EQ(g.SelEnd(), -1);
  EXPECT_EQ(selEvents, 0);
  // Character column 23 is byte 4 of the row at 16, which is 20.
  QTest::mouseClick(g.viewport(), Qt::LeftButton, {}, g.CellRect(2, 19 + 4).center());
  EXPECT_EQ(g.SelStart(), 20);
  EXPECT_EQ(cursorEvents, 2);
  // Tab goes to the twin cell of the same byte.
  QTest::keyClick(&g, Qt::Key_Tab);
  // Tab moves from character column 23 to its twin, hex column 6.
  EXPECT_EQ(g.CurrentCol(), 2 + 4);
  EXPECT_EQ(g.CursorPos(), 20);
  // Setting the value held raises nothing; a new one raises once.
  g.SetSelStart(20);
  EXPECT_EQ(selEvents, 0);
  g.SetSelStart(64);
  EXPECT_EQ(selEvents, 1);
  EXPECT_EQ(g.CursorPos(), 64);
  // In select-active mode a chosen cell sets the end through the setter.
  g.SetSelectActive(true);
  // Row 6 starts at 5 * 16 = 80, and its first hex cell becomes the selection end.
  QTest::mouseClick(g.viewport(), Qt::LeftButton, {}, g.CellRect(6, 2).center());
  EXPECT_EQ(g.SelEnd(), 80);
  EXPECT_EQ(selEvents, 2);
}

TEST_F(HexGridWidget, WholeWindowTextUsesThePinnedFontWidths) {
  THexEditor g;
  g.SetFonts(PinnedFont());
  g.resize(900, 6 * 20);
  TRecordingStream s(4096);
  g.SetStream(&s);
  const auto lines = Lines(g.SelectionText(true));
  int32_t width = 0;
  // Each character takes 5 pixels, so the rule is as long as the column widths summed in
  // characters.
  for (int32_t w : g.ColumnWidths()) width += w / 5;
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], std::string(static_cast<size_t>(width), '='));
  // Blank line, title and rule, then one line per data row. That is every row except the title
  // row.
  EXPECT_EQ(lines.size(), 3u + static_cast<size_t>(g.RowCount() - 1));
}

}  // namespace hexgrid_test
