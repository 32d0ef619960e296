// ctest-labels: ui-diskviewer
// The disk viewer's search: reading hex search texts, the find against an overlapping-match oracle in
// Python (chunk edges, block offsets, ignore case), each search ending at its match with the next one
// starting after it, stopping and continuing.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <sstream>

#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"
#include "tests/ui/support/uitest.h"
#include "tests/ui/views/viewers_support.h"
#include "ui/views/formofs.h"
#include "ui/views/formsearch.h"
#include "ui/views/hexeditor.h"
#include "ui/views/hexfind.h"
#include "ui/views/offsetlistmodel.h"
#include "ui/views/spinedit64.h"

namespace disksearch_test {
using namespace hexgrid;

TEST(HexSearchText, ParseTable) {
  struct {
    std::string text, bytes;
    std::vector<std::string> wrong;
  } cases[] = {
      {"4D5A", "\x4D\x5A", {}},
      {"4 D5A", "\x4D\x5A", {}},
      {"4D 5A", "\x4D\x5A", {}},
      {"4 D 5 A", "\x4D\x5A", {}},
      {"4d5a", "\x4D\x5A", {}},
      {"4D5", "\x4D", {}},         // a digit left alone is dropped
      {"4D:5A", "\x4D", {}},       // a colon ends the bytes
      {"4G D5A", "\x4D\x5A", {"G"}},  // a wrong letter is reported and skipped
      {"00 zz 01", std::string("\x00\x01", 2), {"Z", "Z"}},
      {"4\xC3\xA9" "D", "\x4D", {"\xC3\xA9"}},  // a multi-byte character is one wrong character
      {"", "", {}},
  };
  for (const auto& c : cases) {
    const THexParse p = ParseHexSearch(c.text);
    EXPECT_EQ(p.Bytes, c.bytes) << c.text;
    EXPECT_EQ(p.WrongChars, c.wrong) << c.text;
  }
  EXPECT_EQ(FoldCase(std::string("aZ\xE9z")), "AZ\xE9Z");  // bytes above 127 stay as they are
  EXPECT_EQ(RemoveControlChars("a\tb\x01 c"), "ab c");
}

struct TFindCase {
  std::string name, pattern;
  bool ignoreCase = false;
  int32_t blockOfs = -1;
};

// Every start of the pattern in the data, overlapping, as Python finds it.
std::vector<int64_t> Oracle(const std::string& file, const TFindCase& c, int32_t blockSize) {
  std::string hex;
  for (char ch : c.pattern) hex += Sprintf("%02x", static_cast<uint8_t>(ch));
  const std::string script =
      "import sys\n"
      "d=open(sys.argv[1],'rb').read(); p=bytes.fromhex(sys.argv[2]); ic=sys.argv[3]=='1';"
      "bo=int(sys.argv[4]); bs=int(sys.argv[5])\n"
      "if ic: d=d.upper(); p=p.upper()\n"
      "i=d.find(p)\n"
      "while i>=0:\n"
      "  if bo<0 or i%bs==bo: print(i)\n"
      "  i=d.find(p,i+1)\n";
  const std::string out = CommandOutput(Python3() + " -c \"" + script + "\" " + file + " " + hex + " " +
                                        (c.ignoreCase ? "1" : "0") + " " + std::to_string(c.blockOfs) + " " +
                                        std::to_string(blockSize));
  std::vector<int64_t> r;
  std::istringstream in(out);
  int64_t v;
  while (in >> v) r.push_back(v);
  return r;
}

// Data with matches planted across the 512 KiB chunk edges, in mixed case and in runs.
std::string SearchData() {
  std::string d(3 * THexFinder::kBufferSize + 1000, '\0');
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<char>(PatternByte(static_cast<int64_t>(i)) & 0x3F);
  auto plant = [&](int64_t at, const std::string& s) { d.replace(static_cast<size_t>(at), s.size(), s); };
  const int64_t edge = THexFinder::kBufferSize;
  plant(edge - 1, "MZ");
  plant(2 * edge - 3, "magic-word");
  plant(1000, "MaGiC-WoRd");
  plant(5000, "aaaaa");
  plant(512 * 40, "MZ");
  plant(512 * 41 + 7, "MZ");
  plant(3 * edge - 1, "MZ");
  plant(static_cast<int64_t>(d.size()) - 2, "MZ");
  return d;
}

TEST(HexFind, MatchesEqualThePythonOracle) {
  TTempDir dir;
  const std::string data = SearchData();
  const std::string file = dir.WriteFile("data.bin", data);
  const TFindCase cases[] = {
      {"chunk edges", "MZ"},
      {"one byte", "Z"},
      {"overlapping run", "aa"},
      {"ignore case", "magic-word", true},
      {"case kept", "magic-word", false},
      {"block offset 0", "MZ", false, 0},
      {"block offset 7", "MZ", false, 7},
      {"absent", "no such bytes here"},
  };
  for (const auto& c : cases) {
    THexFinder f;
    f.CaseSensitive = !c.ignoreCase;
    f.SearchBlockOfs = c.blockOfs;
    f.BlockSize = 512;
    f.StopSearch = false;
    std::vector<int64_t> found;
    f.OnFound = [&](int64_t q, int32_t len) {
      EXPECT_EQ(len, static_cast<int32_t>(c.pattern.size()));
      found.push_back(q);
      return true;
    };
    int progress = 0;
    f.OnSearchProgress = [&](int64_t, int32_t percent) {
      EXPECT_LE(percent, 100);
      ++progress;
    };
    f.Find(c.ignoreCase ? FoldCase(c.pattern) : c.pattern, static_cast<int64_t>(data.size()),
           [&](int64_t p, uint8_t* b, int32_t n) {
             const auto k = static_cast<int32_t>(std::min<int64_t>(n, static_cast<int64_t>(data.size()) - p));
             std::memcpy(b, data.data() + p, static_cast<size_t>(k));
             return k;
           });
    EXPECT_TRUE(f.SearchDone) << c.name;
    EXPECT_EQ(found, Oracle(file, c, 512)) << c.name;
    EXPECT_GE(progress, 3) << c.name;
  }
}

TEST(HexFind, AnUnreadableChunkIsSkippedNotTheEnd) {
  std::string data(3 * THexFinder::kBufferSize, 'x');
  data.replace(10, 2, "MZ");
  data.replace(THexFinder::kBufferSize + 150, 2, "MZ");  // inside the unreadable bytes
  data.replace(3 * THexFinder::kBufferSize - 100, 2, "MZ");
  THexFinder f;
  f.StopSearch = false;
  std::vector<int64_t> found;
  f.OnFound = [&](int64_t q, int32_t) {
    found.push_back(q);
    return true;
  };
  f.Find("MZ", static_cast<int64_t>(data.size()), [&](int64_t p, uint8_t* b, int32_t n) {
    const int64_t bad = THexFinder::kBufferSize + 100;
    if (p <= bad && p + n > bad) return 0;
    std::memcpy(b, data.data() + p, static_cast<size_t>(n));
    return n;
  });
  EXPECT_TRUE(f.SearchDone);
  EXPECT_EQ(found, (std::vector<int64_t>{10, 3 * THexFinder::kBufferSize - 100}));
}

class SearchWindowTest : public UiTest {
protected:
  void Connect(TStream* stream) {
    Grid.SetStream(stream);
    Search.SetHexEditor(&Grid);
    Search.SetOfsForm(&Ofs);
    Ofs.SetHexEditor(&Grid);
    Ofs.SetSearchForm(&Search);
  }
  std::vector<int64_t> Listed() const {
    std::vector<int64_t> r;
    for (int i = 0; i < Ofs.EntryCount(); ++i) r.push_back(Ofs.Offsets->At(i).Offset);
    return r;
  }
  // Search, and again until the end of the data; every click but the last finds one match.
  void SearchToTheEnd() {
    int clicks = 0;
    do Search.ButtonSearchClick();
    while (Search.SearchState() != 2 && ++clicks < 1000);
    ASSERT_EQ(Search.SearchState(), 2);
  }
  THexEditor Grid;
  TFormSearch Search;
  TFormOfs Ofs;
};

// A blank disk and 00 00: each search ends at its match, which the grid selects and the list gets, and
// the next search starts right after it.
TEST_F(SearchWindowTest, EachSearchEndsAtItsMatchAndTheNextStartsAfterIt) {
  TRecordingStream zeros(8 * 1024 * 1024);
  zeros.Zeros = true;
  Connect(&zeros);
  Search.RadioButtonHex->setChecked(true);
  Search.EditSearch->setText("00 00");
  for (int64_t match = 0; match < 3; ++match) {
    Search.ButtonSearchClick();
    EXPECT_EQ(Search.SearchState(), 0);
    EXPECT_EQ(Grid.SelStart(), match);
    EXPECT_EQ(Grid.SelEnd(), match + 1);
    EXPECT_EQ(Search.GetSearchOfs(), match + 1);
    EXPECT_EQ(Search.SpinEditSearchPos->GetValue(), match + 1) << "Start at byte shows where the next search starts";
  }
  EXPECT_EQ(Listed(), (std::vector<int64_t>{0, 1, 2}));
  EXPECT_TRUE(Fake.Asked.empty());
}

// A click on the button while the find runs stops it; the next clicks continue with no match lost or
// listed twice. The stop lands after the first chunk, before the match across its end.
TEST_F(SearchWindowTest, StopAndContinue) {
  TTempDir dir;
  const std::string data = SearchData();
  const std::string file = dir.WriteFile("data.bin", data);
  TRecordingStream stream(data);
  Connect(&stream);
  Search.CheckBoxIgnoreCase->setChecked(false);
  Search.EditSearch->setText("MZ");
  const int64_t start = 512 * 41 + 8;
  Search.SetSearchOfs(start);
  bool stopped = false;
  Search.ButtonSearch->setEnabled(true);
  QTimer::singleShot(0, &Search, [&] {
    stopped = true;
    Search.ButtonSearchClick();
  });
  Search.ButtonSearchClick();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(Search.SearchState(), 0);
  EXPECT_TRUE(Listed().empty());
  EXPECT_GT(Search.GetSearchOfs(), start);
  SearchToTheEnd();
  std::vector<int64_t> expected;
  for (int64_t at : Oracle(file, {"", "MZ"}, 512))
    if (at >= start) expected.push_back(at);
  EXPECT_EQ(Listed(), expected);
  EXPECT_EQ(Ofs.LabelOffsets->text().toStdString(), Tr("diskviewer_lblOffsets") + " " + std::to_string(Listed().size()));
  // At the end a new search needs a new start.
  Search.SetSearchOfs(0);
  EXPECT_EQ(Search.GetSearchOfs(), 0);
}

// Escape during a search stops the search and leaves the window open; the next Escape closes it.
TEST_F(SearchWindowTest, EscapeStopsARunningSearchThenCloses) {
  const std::string data = SearchData();
  TRecordingStream stream(data);
  Connect(&stream);
  Search.show();
  Search.EditSearch->setText("no such bytes here");
  bool pressed = false;
  QTimer::singleShot(0, &Search, [&] {
    pressed = true;
    QTest::keyClick(Search.EditSearch, Qt::Key_Escape);
  });
  Search.ButtonSearchClick();
  ASSERT_TRUE(pressed);
  EXPECT_EQ(Search.SearchState(), 0) << "the search was not stopped";
  EXPECT_TRUE(Search.isVisible());
  QTest::keyClick(Search.EditSearch, Qt::Key_Escape);
  EXPECT_FALSE(Search.isVisible());
}

TEST_F(SearchWindowTest, TextModesCaseAndBlockOffset) {
  TTempDir dir;
  const std::string data = SearchData();
  const std::string file = dir.WriteFile("data.bin", data);
  TRecordingStream stream(data);
  Connect(&stream);
  Grid.SetBlockSize(512);
  // Text with ignore case finds every spelling.
  Search.EditSearch->setText("magic-word");
  EXPECT_EQ(Search.SearchBytes(), "MAGIC-WORD");
  SearchToTheEnd();
  EXPECT_EQ(Listed(), Oracle(file, {"", "magic-word", true}, 512));
  // Hex always keeps case, and switches ignore case off.
  Ofs.ButtonDeleteListClick();
  Search.SetSearchOfs(0);
  Search.RadioButtonHex->setChecked(true);
  EXPECT_FALSE(Search.CheckBoxIgnoreCase->isChecked());
  EXPECT_FALSE(Search.CheckBoxIgnoreCase->isEnabled());
  Search.EditSearch->setText("6D 61 67");  // "mag"
  SearchToTheEnd();
  EXPECT_EQ(Listed(), Oracle(file, {"", "mag"}, 512));
  // Block offsets are held inside the block.
  Search.CheckBoxSearchAtBlkOfs->setChecked(true);
  Search.SpinEditBlkOfs->setValue(600);
  EXPECT_EQ(Search.SpinEditBlkOfs->value(), 511);
  Search.SpinEditBlkOfs->setValue(0);
  Ofs.ButtonDeleteListClick();
  Search.SetSearchOfs(0);
  Search.EditSearch->setText("4D5A");
  SearchToTheEnd();
  EXPECT_EQ(Listed(), Oracle(file, {"", "MZ", false, 0}, 512));
  EXPECT_FALSE(Listed().empty());
  // Wrong characters are reported in one message per reading of the text, and only when one is new.
  Fake.Asked.clear();
  Search.EditSearch->setText("4DX5A");
  EXPECT_EQ(Fake.Asked.size(), 1u);
  EXPECT_EQ(Search.SearchBytes(), "MZ");
  Search.EditSearch->setText("4DX5AX");
  EXPECT_EQ(Fake.Asked.size(), 1u);
  EXPECT_EQ(Search.LabelSearchStr->text(), "MZ");
  Search.EditSearch->setText("4DX5AXYY");
  ASSERT_EQ(Fake.Asked.size(), 2u);
  EXPECT_EQ(Fake.Asked[1].Text, TrFmt("diskviewer_msgwrongchar", "\"X\", \"Y\""));
  Search.RadioButtonString->setChecked(true);
  Search.EditSearch->setText("0123456789abcdefXYZ");
  EXPECT_EQ(Search.LabelSearchStr->text(), "0123456789abcde...");
}

}  // namespace disksearch_test
