/*
 * Checks the helpers in utils, printf and models: printf-style formatting, text and buffer
 * routines, file listing and loading, page-aligned memory, the matching helpers and the tree-model
 * dump. Most tests run one helper through a case table. ListTree builds a small folder tree with a
 * hidden folder and a link back to its root, so listing order and loop handling can be checked.
 * ModelTest drives TFakeTreeModel, which maps tree-node handles onto plain TNode pointers, and
 * reads the dump back from the captured log.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/lang.h"
#include "core/models.h"
#include "core/printf.h"
#include "core/unicodestream.h"
#include "core/utils.h"
#include "tests/support/capture_sink.h"
#include "tests/support/tempdir.h"

namespace utils_test {

// ---- printf-style texts ----

// Each argument keeps its width and sign on the way to the formatter: the texts are those of C's printf.
TEST(Sprintf, ArgumentsOfEveryKindFormatAsPrintfDoes) {
  char c[64];
  // snprintf returns the length it wrote, so Same compares against exactly the bytes printf
  // produced; every case fits in the 64-byte buffer.
  const auto Same = [&](const std::string& got, int n) { EXPECT_EQ(got, std::string(c, static_cast<size_t>(n))); };
  Same(Sprintf("%d %i", -5, static_cast<short>(-7)), std::snprintf(c, sizeof c, "%d %i", -5, -7));
  Same(Sprintf("%u %x", 4000000000u, static_cast<uint8_t>(0xAB)), std::snprintf(c, sizeof c, "%u %x", 4000000000u, 0xABu));
  // The width comes from the argument's type: a 64-bit value prints whole under a plain %d, where
  // printf needs %lld.
  Same(Sprintf("%d", INT64_C(-9000000000)), std::snprintf(c, sizeof c, "%lld", -9000000000LL));
  Same(Sprintf("%u|%X", UINT64_MAX, UINT64_C(0xDEADBEEF01)),
       std::snprintf(c, sizeof c, "%llu|%llX", static_cast<unsigned long long>(UINT64_MAX), 0xDEADBEEF01ULL));
  Same(Sprintf("%5.2f|%e|%g", 3.14159, 1e-7, 2.5f), std::snprintf(c, sizeof c, "%5.2f|%e|%g", 3.14159, 1e-7, 2.5));
  Same(Sprintf("%c%c|%-4s|%s", 'x', 65, "ab", std::string("cd")), std::snprintf(c, sizeof c, "%c%c|%-4s|%s", 'x', 65, "ab", "cd"));
  Same(Sprintf("%08.3f %+d %%", -1.5, 3), std::snprintf(c, sizeof c, "%08.3f %+d %%", -1.5, 3));
  // A string_view prints only its four viewed bytes, not the rest of the text behind it.
  EXPECT_EQ(Sprintf("%s|%s", std::string_view("view-of-more", 4), std::string("with\0nul", 4)), "view|with");
  EXPECT_EQ(Sprintf("%d", true), "1");
  EXPECT_EQ(Sprintf("no arguments %%"), "no arguments %");
  enum class TColour : uint16_t { Red = 3 };
  // An enum class prints as its underlying number.
  EXPECT_EQ(Sprintf("%d", TColour::Red), "3");
  EXPECT_EQ(Sprintf("%p|%s", static_cast<const void*>(nullptr), static_cast<const char*>(nullptr)), "(nil)|(null)");
}

// A format that asks for more arguments than it has throws the error the log and the translations catch.
TEST(Sprintf, MissingArgumentsThrow) {
  EXPECT_THROW(Sprintf("%d %d", 1), TFormatError);
  EXPECT_THROW(Sprintf("%s"), TFormatError);
}

// ---- texts and buffers ----

TEST(Utils, MakePrintable) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string("A\0B", 3), "A#0B"}, {"\x7F", "#127"}, {"\t~ ", "#9~ "}, {"", ""}, {"\xFF", "#255"}};
  // Space, tilde and letters stay as they are. NUL, tab, 0x7F and 0xFF each become # followed by
  // their decimal value.
  for (const auto& [in, out] : cases) EXPECT_EQ(MakePrintable(in), out);
}

TEST(Utils, HexDumpOfAShortBuffer) {
  const uint8_t bytes[] = {0x41, 0x00, 0x7F};
  // Three bytes leave 13 of the 16 hex columns empty, which is 39 spaces, plus 1 for the gap after
  // the eighth column, so the ": " column stays fixed. 0x00 shows as a dot, while 0x7F is kept as
  // it is.
  std::string expected = "Len: 3 Bytes\r\n0000 : 41 00 7F " + std::string(39 + 1, ' ') + ": A.\x7F\r\n";
  EXPECT_EQ(HexDump(bytes, 3), expected);
  EXPECT_EQ(HexDump(bytes, 0), "");
  EXPECT_EQ(HexDump(nullptr, 3), "");
}

TEST(Utils, HexDumpLinesKeepTheirColumns) {
  uint8_t bytes[20];
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<uint8_t>(0x30 + i);
  std::string expected =
      "Len: 20 Bytes\r\n"
      "0000 : 30 31 32 33 34 35 36 37  38 39 3A 3B 3C 3D 3E 3F : 01234567 89:;<=>?\r\n"
      "0010 : 40 41 42 43 " + std::string(12 * 3 + 1, ' ') + ": @ABC\r\n";
  EXPECT_EQ(HexDump(bytes, 20), expected);
  // Every line's separator stands in the same column.
  std::string nine = HexDump(bytes, 9);
  // Nine bytes already pass the gap, so only the 7 empty columns pad, 21 spaces. The text column
  // also splits after eight bytes.
  EXPECT_EQ(nine, "Len: 9 Bytes\r\n0000 : 30 31 32 33 34 35 36 37  38 " + std::string(7 * 3, ' ') + ": 01234567 8\r\n");
  std::vector<uint8_t> big(0x10010, 0x20);
  std::string dump = HexDump(big.data(), static_cast<int32_t>(big.size()));
  EXPECT_NE(dump.find("\r\n10000 : 20 "), std::string::npos);  // offsets grow past four digits
}

TEST(Utils, XorBuffer) {
  uint8_t data[] = {0x00, 0xFF, 0x55, 0x12};
  const uint8_t key[] = {0xFF, 0xFF, 0x55, 0x00};
  // Only the first 3 bytes are XORed; the fourth keeps 0x12.
  XorBuffer(data, key, 3);
  EXPECT_EQ(std::vector<uint8_t>(data, data + 4), (std::vector<uint8_t>{0xFF, 0x00, 0x00, 0x12}));
}

TEST(Utils, MemSearch) {
  const std::string buf = "aaab-aab-ab";
  struct Case {
    std::string pattern;
    int32_t length;
    int expected;  // offset, or -1 for none
  } cases[] = {
      {"ab", 11, 2}, {"aab-ab", 11, 5}, {"ab", 10, 2}, {"-ab", 11, 8}, {"abc", 11, -1}, {"b-ab", 10, -1},
      {std::string(12, 'a'), 11, -1}, {"a", 0, -1},
  };
  // The third argument is how much of buf to search. "b-ab" sits at bytes 7 to 10, so with a
  // length of 10 it runs past the limit and is not found, while "ab" at 2 still is.
  for (const auto& c : cases) {
    const uint8_t* hit = MemSearch(buf.data(), c.pattern.data(), c.length, static_cast<int32_t>(c.pattern.size()));
    int got = hit ? static_cast<int>(hit - reinterpret_cast<const uint8_t*>(buf.data())) : -1;
    EXPECT_EQ(got, c.expected) << c.pattern << " in " << c.length;
  }
  // A null buffer or an empty pattern gives null.
  EXPECT_EQ(MemSearch(nullptr, "a", 4, 1), nullptr);
  EXPECT_EQ(MemSearch(buf.data(), "a", 4, 0), nullptr);
}

TEST(Utils, UTF16ToStr) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t maxUnits, maxBytes;
    bool bigEndian;
    std::string expected;
  } cases[] = {
      {{0x00, 0x41, 0x00, 0x42, 0x00, 0x00, 0x00, 0x43}, 10, 8, true, "AB"},
      {{0x41, 0x00, 0x42, 0x00}, 10, 4, false, "AB"},
      {{0x41, 0x00, 0x42, 0x00}, 1, 4, false, "A"},
      {{0xE4, 0x00, 0x87, 0x65}, 2, 4, false, "\xC3\xA4\xE6\x96\x87"},
      {{0x3D, 0xD8, 0x00, 0xDE}, 2, 4, false, "\xF0\x9F\x98\x80"},       // a surrogate pair
      {{0x3D, 0xD8, 0x41, 0x00}, 2, 4, false, "\xEF\xBF\xBD" "A"},       // high without its low half
      {{0x00, 0xDE, 0x41, 0x00}, 2, 4, false, "\xEF\xBF\xBD" "A"},       // a low half alone
      {{0x3D, 0xD8, 0x00, 0xDE}, 1, 4, false, "\xEF\xBF\xBD"},           // the limit cuts the pair
      {{0x41, 0x00, 0x42, 0x00}, 10, 3, false, "A"},                     // odd byte limit: whole units only
      {{0x41, 0x00}, 10, 1, false, ""},
  };
  // A 0x0000 unit ends the text, so the C after it is dropped. maxUnits and maxBytes both cut the
  // input, and a lone or cut surrogate becomes U+FFFD, EF BF BD in UTF-8.
  for (const auto& c : cases)
    EXPECT_EQ(UTF16ToStr(c.bytes.data(), c.maxUnits, c.maxBytes, c.bigEndian), c.expected)
        << testing::PrintToString(c.bytes) << " " << c.maxBytes;
}

TEST(Utils, UTF16ToStrNeverReadsPastAnOddByteLimit) {
  // Exactly three bytes on the heap: reading a second unit would touch the fourth.
  std::unique_ptr<uint8_t[]> heap(new uint8_t[3]{0x41, 0x00, 0x42});
  EXPECT_EQ(UTF16ToStr(heap.get(), 10, 3, false), "A");
  EXPECT_EQ(UTF16ToStr(heap.get(), 10, 3, true), "\xE4\x84\x80");  // U+4100
}

TEST(Utils, WideStrToStr) {
  EXPECT_EQ(WideStrToStr(u"Grüße", false), "Grüße");
  EXPECT_EQ(WideStrToStr(u"", false), "");
}

TEST(Utils, FormatSize) {
  const std::pair<uint64_t, std::string> cases[] = {
      {0, "0.00B"},          {1023, "1023.00B"},         {1024, "1.00K"},  {1536, "1.50K"},
      {1ULL << 40, "1.00T"}, {1ULL << 50, "1024.00T"}, {UINT64_MAX, "16777216.00T"}};
  // Units step by 1024 up to T and no further, so 2^50 shows as 1024.00T and UINT64_MAX, about
  // 2^64 / 2^40, shows as 16777216.00T.
  for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatSize(bytes), text) << bytes;
}

TEST(Utils, FormatXOfYWithoutTranslation) {
  ASSERT_EQ(Language, nullptr);
  // With no Language loaded the text stays untranslated. A total of 0 counts as 1, giving 500 %,
  // and a negative part counts as 0.
  EXPECT_EQ(FormatXOfY(1536, 3072), "1.50K of 3.00K (50.00 %)");
  EXPECT_EQ(FormatXOfY(5, 0), "5.00B of 1.00B (500.00 %)");
  EXPECT_EQ(FormatXOfY(-5, 10), "0.00B of 10.00B (0.00 %)");
}

TEST(Utils, SmallTextRoutines) {
  std::string text = "a;b;c";
  // The token is the text before the first delimiter, and it is removed together with that
  // delimiter; with no delimiter, the whole text is taken.
  EXPECT_EQ(ExtractToken(text, ';'), "a");
  EXPECT_EQ(text, "b;c");
  text = "abc";
  EXPECT_EQ(ExtractToken(text, ';'), "abc");
  EXPECT_EQ(text, "");
  text = ";x";
  EXPECT_EQ(ExtractToken(text, ';'), "");
  EXPECT_EQ(text, "x");

  const std::vector<std::string> list = {"Fixed", "fixed", "CD_DVD", "fixed"};
  // Matching is case-sensitive and the first hit wins; an empty list returns the third argument.
  EXPECT_EQ(IndexOfStr(list, "fixed", -1), 1);
  EXPECT_EQ(IndexOfStr(list, "FIXED", -1), -1);
  EXPECT_EQ(IndexOfStr({}, "x", 7), 7);

  // Tab, NUL and 0x1F are replaced, while 0x7F is kept.
  EXPECT_EQ(ReplaceControlChars(std::string("a\tb\0c\x1F\x7F", 7), ' '), std::string("a b c \x7F", 7));
}

TEST(Utils, IsFilledWithAndIsPowerOfTwo) {
  const uint8_t zeros[4] = {0, 0, 0, 0}, mixed[4] = {0, 0, 1, 0};
  EXPECT_TRUE(IsFilledWith(zeros, 4, 0));
  EXPECT_FALSE(IsFilledWith(zeros, 4, 1));
  EXPECT_FALSE(IsFilledWith(mixed, 4, 0));
  EXPECT_TRUE(IsFilledWith(mixed, 2, 0));
  // A zero length reports false, not an empty match.
  EXPECT_FALSE(IsFilledWith(zeros, 0, 0));
  const std::pair<uint64_t, bool> powers[] = {{0, false}, {1, true}, {6, false}, {4096, true}, {1ULL << 63, true},
                                               {UINT64_MAX, false}};
  for (const auto& [v, want] : powers) EXPECT_EQ(IsPowerOfTwo(v), want) << v;
}

// ---- files ----

class ListTree : public ::testing::Test {
protected:
  void SetUp() override {
    ForceDirectoriesUNC(Dir / "b/c");
    ForceDirectoriesUNC(Dir / ".git");
    Dir.WriteFile("top.txt", "1");
    Dir.WriteFile("top.log", "1");
    Dir.WriteFile(".hidden.txt", "1");
    Dir.WriteFile("b/mid.txt", "1");
    Dir.WriteFile("b/c/deep.txt", "1");
    Dir.WriteFile(".git/skipped.txt", "1");
    // A link back up: followed, it would recurse until the stack runs out.
    EXPECT_EQ(symlink(Dir.Path.c_str(), (Dir / "b/loop").c_str()), 0);
  }
  std::vector<std::string> Strip(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (auto& p : paths) out.push_back(p.substr(Dir.Path.size() + 1));
    return out;
  }
  TTempDir Dir;
};

TEST_F(ListTree, ListsFilesInFolderOrderAndEndsOnLinkLoops) {
  std::vector<std::string> list;
  ListFiles(list, Dir.Path, "*.txt", false, false);
  std::vector<std::string> got = Strip(list);
  // Parent entries come before those of the subfolders; order within one folder is the folder's own.
  ASSERT_EQ(got.size(), 4u);
  std::vector<std::string> top(got.begin(), got.begin() + 2);
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{".hidden.txt", "top.txt"}));
  EXPECT_EQ(got[2], "b/mid.txt");
  EXPECT_EQ(got[3], "b/c/deep.txt");

  list.clear();
  // With a trailing slash on the root, Strip's cut at Dir.Path.size() + 1 still gives clean names,
  // so only one separator is used. With the fourth argument true, the deepest folder's files come
  // first.
  ListFiles(list, Dir.Path + "/", "*.txt", true, false);
  got = Strip(list);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "b/c/deep.txt");
  EXPECT_EQ(got[1], "b/mid.txt");
}

TEST_F(ListTree, FoldersAreListedWhenAskedButNeverHiddenOnes) {
  std::vector<std::string> list;
  ListFiles(list, Dir.Path, "*", false, true);
  std::vector<std::string> got = Strip(list);
  std::sort(got.begin(), got.end());
  // Hidden folders are left out, while hidden files and the link itself appear, so b/loop is
  // listed but not entered.
  EXPECT_EQ(got, (std::vector<std::string>{".hidden.txt", "b", "b/c", "b/c/deep.txt", "b/loop", "b/mid.txt",
                                           "top.log", "top.txt"}));
}

TEST(UtilsFiles, LoadTextFileToStreamSkipsTheByteOrderMark) {
  TTempDir dir;
  const std::pair<std::string, std::string> cases[] = {
      {"\xEF\xBB\xBF[main]\r\nkey=1", "[main]\r\nkey=1"},
      {"[main]", "[main]"},
      {"\xEF\xBB", "\xEF\xBB"},
      {"\xEF\xBB\xBF", ""},
  };
  // Only a complete UTF-8 byte order mark is dropped: two of its three bytes stay. The stream is
  // rewound to 0 after loading.
  for (const auto& [bytes, text] : cases) {
    std::string name = dir.WriteFile("f.lif", bytes);
    TMemoryStream m;
    LoadTextFileToStream(name, m);
    EXPECT_EQ(m.DataString(), text);
    EXPECT_EQ(m.Position(), 0);
  }
  TMemoryStream m;
  m.WriteString("kept");
  LoadTextFileToStream(dir / "missing.lif", m);
  // A file that fails to open leaves the stream as it was.
  EXPECT_EQ(m.DataString(), "kept");
}

// ---- memory ----

TEST(UtilsMemory, PageAlignedMemoryIsZeroed) {
  const long page = sysconf(_SC_PAGESIZE);
  // The size is not a page multiple, yet the block must start on an edge of the real page size and
  // every byte must read zero.
  auto* p = static_cast<uint8_t*>(GetMemPageAligned(3 * 4096 + 5));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % static_cast<uintptr_t>(page), 0u);
  EXPECT_TRUE(IsFilledWith(p, 3 * 4096 + 5, 0));
  EXPECT_TRUE(FreeMemPageAligned(p));
  EXPECT_FALSE(FreeMemPageAligned(nullptr));
  EXPECT_EQ(GetMemPageAligned(0), nullptr);
}

TEST(UtilsMemory, MemoryStatusIsConsistent) {
  uint64_t total = 0, avail = 0, totalPage = 0, availPage = 0;
  GetMemoryStatus(total, avail, totalPage, availPage);
  EXPECT_GT(total, 0u);
  EXPECT_GT(avail, 0u);
  EXPECT_LE(avail, total);
  EXPECT_GE(totalPage, total);
  EXPECT_LE(availPage, totalPage);
}

// ---- RAID probing, matching, SCSI ----

TEST(Utils, Factorial) {
  const std::pair<int32_t, int32_t> cases[] = {{0, 1}, {1, 1}, {5, 120}, {12, 479001600}};
  for (const auto& [n, f] : cases) EXPECT_EQ(Factorial(n), f) << n;
  Factorial(13);  // out of range: wraps, no undefined overflow
}

TEST(Utils, MoveToFront) {
  struct Case {
    std::vector<int32_t> in;
    int32_t count;
    std::vector<int32_t> out;
  } cases[] = {
      {{2, 0, 1}, 3, {0, 2, 1}},
      {{2, 0, 1}, 0, {0, 2, 1}},  // 0 counts the whole array
      {{0, 2, 1}, 3, {1, 2, 0}},
      {{1, 0, 3, 2}, 4, {2, 0, 3, 1}},
      {{5, 7}, 2, {5, 7}},  // (5 + 1) mod 2 = 0 is nowhere
      {{}, 0, {}},
  };
  for (auto c : cases) {
    // The first element v has its successor, (v + 1) mod count, swapped to the front. For {2, 0,
    // 1}, the code looks for 0, finds it at index 1 and swaps, giving {0, 2, 1}.
    MoveToFront(c.in, c.count);
    EXPECT_EQ(c.in, c.out);
  }
}

TEST(Utils, FuzzyCompare) {
  struct Case {
    std::string pattern, text;
    int32_t expected;
  } cases[] = {
      {"ab", "xxabxx", 0}, {"abc", "xxabxx", 1}, {"a", "bab", 0},   {"a", "bbb", FuzzyNoMatch},
      {"ab", "", FuzzyNoMatch}, {"", "abc", 0}, {"AB", "xxabxx", 2}, {"kitten", "sitting", 2},
      {"photo", "my_phtoo_2012", 1},
  };
  // The answer counts edits of the pattern against the closest stretch of text, so kitten matches
  // "sittin" with 2 changes. Matching is case-sensitive, so "AB" costs 2. An empty pattern costs
  // 0, while empty text or "a" in "bbb" gives FuzzyNoMatch.
  for (const auto& c : cases) EXPECT_EQ(FuzzyCompare(c.pattern, c.text), c.expected) << c.pattern << "/" << c.text;
  // Only the first 255 bytes count.
  EXPECT_EQ(FuzzyCompare("zz", std::string(255, 'a') + "zz"), 2);
}

TEST(Utils, MakeScsiStatus) {
  EXPECT_EQ(MakeScsiStatus(0, 2, 5, 0x24, 0), 0x00152400u);
  EXPECT_EQ(MakeScsiStatus(0xFF, 0xFF, 0xFF, 0xFF, 0xFF), (0x3Fu << 25) | (0x3Eu << 19) | (0x0Fu << 16) | 0xFFFFu);
}

// ---- models ----

struct TNode {
  std::string Text;
  std::vector<TNode*> Children;
};

class TFakeTreeModel : public TTreeModelInterface {
public:
  explicit TFakeTreeModel(TNode* root) : TTreeModelInterface("TFakeTreeModel"), Root(root) {}
  // TTreeNode handles are TNode pointers passed through, so every method casts back; image indexes
  // are always 0.
  TTreeNode getRoot() override { return Root; }
  bool isLeaf(TTreeNode n) override { return static_cast<TNode*>(n)->Children.empty(); }
  std::string getText(TTreeNode n) override { return static_cast<TNode*>(n)->Text; }
  int32_t getChildCount(TTreeNode n) override { return static_cast<int32_t>(static_cast<TNode*>(n)->Children.size()); }
  TTreeNode getChild(TTreeNode n, int32_t i) override { return static_cast<TNode*>(n)->Children[static_cast<size_t>(i)]; }
  int32_t getImageIndex(TTreeNode, bool) override { return 0; }
  TNode* Root;
};

class ModelTest : public LoggedTest {
protected:
  std::vector<std::string> Dump(TNode* root, int32_t depth) {
    TFakeTreeModel model(root);
    Capture->Clear();
    model.dumpTree(depth, TLogLevel::REPORT);
    std::vector<std::string> out;
    // Keeps the model's own lines and skips the Created and Destroyed lines around the dump.
    // substr(17) drops "TFakeTreeModel > ", which is 17 characters long.
    for (auto& l : Capture->Snapshot())
      if (l.rfind("TFakeTreeModel > ", 0) == 0 && l.find("Created") == std::string::npos &&
          l.find("Destroyed") == std::string::npos)
        out.push_back(l.substr(17));
    return out;
  }
};

TEST_F(ModelTest, DumpTreeWritesNodesToTheDepth) {
  TNode grand{"grand 100%", {}}, first{"first", {&grand}}, second{"second", {}}, root{"root", {&first, &second}};
  // Depth 1 shows the root and its children. Each level indents two more spaces and adds one index
  // to the bracketed path.
  EXPECT_EQ(Dump(&root, 1), (std::vector<std::string>{"-----------tree model dump-----------", "+-[0]- root",
                                                       "  +-[0.0]- first", "  +-[0.1]- second",
                                                       "-------------------------------------"}));
  std::vector<std::string> deep = Dump(&root, 99);
  ASSERT_EQ(deep.size(), 6u);
  EXPECT_EQ(deep[3], "    +-[0.0.0]- grand 100%");  // names are never formats
  EXPECT_EQ(Dump(&root, 0), (std::vector<std::string>{"-----------tree model dump-----------", "+-[0]- root",
                                                       "-------------------------------------"}));
  // A null root logs nothing, not even the frame lines.
  EXPECT_TRUE(Dump(nullptr, 5).empty());
}

TEST(Models, AppendSchemaKeepsOrder) {
  TSchemaType dest = {{"a", 0}, {"b", 1}, {"c", 3}};
  AppendSchema({}, dest);
  EXPECT_EQ(dest.size(), 3u);
  AppendSchema({{"d", 2}, {"e", 6}}, dest);
  // New entries go after the old ones in the order given, not sorted by their numbers.
  EXPECT_EQ(dest, (TSchemaType{{"a", 0}, {"b", 1}, {"c", 3}, {"d", 2}, {"e", 6}}));
}

TEST(Models, StorageHooksStoreAndFindNothing) {
  int row = 0;
  DBStoreField(&row, "Name", std::string("x"));
  // The hooks keep nothing: a stored field loads back as monostate, appending gives 0 and no
  // record is found.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(DBLoadField(&row, "Name")));
  EXPECT_EQ(DBAppendRecord(&row), 0);
  EXPECT_FALSE(DBLocateRecord(&row, 0));
}

}  // namespace utils_test
