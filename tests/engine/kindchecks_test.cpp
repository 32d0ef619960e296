// The checks of compound documents and texts, as a read of one run over a deleted file's clusters gives their
// bytes: whole files fit, a read that runs into other bytes where the tables or a text's bytes lie does not,
// and what no structure shows (a stream's own bytes) is not judged.
// ctest-labels: kinds
#include <gtest/gtest.h>

#include <random>

#include "engine/contentkind.h"
#include "tests/engine/contentkind_files.h"

namespace kindchecks_test {
using namespace contentkindfiles;

Bytes Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n, '\0');
  for (char& c : b) c = char(rng());
  return b;
}

// The file's first bytes, then other bytes from where its own clusters end (a cluster of 2 KiB).
Bytes RunsInto(const Bytes& file, size_t keep, const Bytes& other) {
  return file.substr(0, keep) + other.substr(0, file.size() - keep);
}

Bytes Compound(const TTempDir& dir, const std::string& layout, int size) {
  int rc = -1;
  RunCapture({Python3(), SourceDir() + "/tests/support/compoundfile.py", dir / (layout + ".doc"), "3",
              std::to_string(size), layout},
             &rc);
  return rc == 0 ? TTempDir::ReadFile(dir / (layout + ".doc")) : Bytes();
}

TContentFit Walk(const std::string& name, const Bytes& bytes, TContentWalk& walk) {
  TKindFit start = TKindFit::Unknown;
  return CheckContentKind(name, int64_t(bytes.size()), [&](int64_t ofs, void* b, int32_t n) -> int32_t {
    if (ofs < 0 || n <= 0 || ofs + n > int64_t(bytes.size())) return 0;
    std::memcpy(b, bytes.data() + ofs, size_t(n));
    return n;
  }, start, walk);
}

TEST(KindChecks, CompoundDocumentsFitWhereTheirTablesAndDirectoryHoldUp) {
  TTempDir dir;
  const Bytes tail = Compound(dir, "tail", 60000), head = Compound(dir, "head", 60000);
  ASSERT_GT(tail.size(), 60000u) << "the writer did not run";
  ASSERT_EQ(head.size(), tail.size());
  const Bytes other = Noise(tail.size(), 9);
  // The sectors of the tail layout's tables, read from the file's end: the table, the directory, the mini
  // table and the mini stream.
  const size_t table = tail.size() - 512, directory = table - 512, miniTable = directory - 512;
  const auto replaced = [](Bytes b, size_t at, const Bytes& with) { return b.replace(at, with.size(), with); };
  struct TRow {
    const char* What;
    Bytes File;
    TContentFit Fit;
  } rows[] = {
      {"whole, tables at its end", tail, TContentFit::Fits},
      {"whole, tables first", head, TContentFit::Fits},
      {"its read runs into other bytes before its tables", RunsInto(tail, 30720, other), TContentFit::DoesNotFit},
      {"another file's bytes where its sector table lies", replaced(tail, table, other.substr(0, 512)), TContentFit::DoesNotFit},
      {"another file's bytes where its directory lies", replaced(tail, directory, other.substr(0, 512)),
       TContentFit::DoesNotFit},
      {"another file's bytes where its mini table lies", replaced(tail, miniTable, Bytes(512, '\x11')),
       TContentFit::DoesNotFit},
      {"cut a sector short", tail.substr(0, tail.size() - 512), TContentFit::DoesNotFit},
      {"another file's bytes after its last sector", tail + other.substr(0, 4096), TContentFit::DoesNotFit},
      {"blank space after its last sector", tail + Bytes(1536, '\0'), TContentFit::Fits},
      {"zeros where its sector table lies", replaced(tail, table, Bytes(512, '\0')), TContentFit::DoesNotFit},
      // What no structure shows: another file's bytes inside a stream its tables place.
      {"other bytes inside its stream, tables first", RunsInto(head, 30720, other), TContentFit::Fits},
      {"RTF under an Office name", "{\\rtf1\\ansi " + Bytes(5000, 'w') + "}", TContentFit::Unknown},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    TContentWalk walk;
    EXPECT_EQ(Name(Walk("REPORT.DOC", row.File, walk)), Name(row.Fit));
    if (row.Fit == TContentFit::Fits) EXPECT_EQ(walk.End, int64_t(tail.size()));
    // Where it breaks, the bytes before stay its own as far as the walk can tell: never past what it read.
    if (row.Fit == TContentFit::DoesNotFit) EXPECT_LE(walk.SoundLength, int64_t(row.File.size()));
  }
  // The same bytes under a spreadsheet's or a presentation's name.
  TContentWalk walk;
  EXPECT_EQ(Walk("budget.xls", RunsInto(tail, 30720, other), walk), TContentFit::DoesNotFit);
  EXPECT_EQ(Walk("talk.PPT", tail, walk), TContentFit::Fits);
}

// A document of 8 MB: its table takes more sectors than the header's 109 slots name, so a list sector names the
// rest, and the check reads the table through it.
TEST(KindChecks, ACompoundDocumentWhoseTableGoesOnInAListSector) {
  TTempDir dir;
  const Bytes tail = Compound(dir, "tail", 8000000), head = Compound(dir, "head", 8000000);
  ASSERT_GT(tail.size(), 8000000u) << "the writer did not run";
  const Bytes other = Noise(512, 5);
  const auto replaced = [](Bytes b, size_t at, const Bytes& with) { return b.replace(at, with.size(), with); };
  // Where the list sector lies: the tail layout's last sector; in the head layout right after the 124 table sectors.
  const size_t tailList = tail.size() - 512, headList = (124 + 1) * 512;
  ASSERT_EQ(tail[0x48], '\x01') << "the writer wrote no list sector";
  ASSERT_EQ(head[0x48], '\x01');
  Bytes listPastEnd = tail;
  listPastEnd.replace(0x44, 4, "\xFF\xFF\xFF\x7F", 4);
  struct TRow {
    const char* What;
    Bytes File;
    TContentFit Fit;
  } rows[] = {
      {"whole, tables at its end", tail, TContentFit::Fits},
      {"whole, tables first", head, TContentFit::Fits},
      {"another file's bytes where its list sector lies, at its end", replaced(tail, tailList, other),
       TContentFit::DoesNotFit},
      {"another file's bytes where its list sector lies, first", replaced(head, headList, other),
       TContentFit::DoesNotFit},
      {"its list sector named past its end", listPastEnd, TContentFit::DoesNotFit},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    TContentWalk walk;
    EXPECT_EQ(Name(Walk("LARGE.DOC", row.File, walk)), Name(row.Fit));
    if (row.Fit == TContentFit::Fits) EXPECT_EQ(walk.End, int64_t(tail.size()));
  }
}

TEST(KindChecks, ATextIsTextThroughItsWholeRead) {
  Bytes lines;
  for (int i = 0; lines.size() < 20000; ++i) lines += "track point " + std::to_string(i) + " north east\r\n";
  const Bytes other = Noise(lines.size(), 4);
  struct TRow {
    const char* What;
    Bytes File;
    TContentFit Fit;
    int64_t BrokeBefore;  // where the walk must say it broke, at the latest
  } rows[] = {
      {"whole", lines, TContentFit::Fits, -1},
      {"room a writer kept at its end", lines + Bytes(3000, '\0'), TContentFit::Fits, -1},
      {"its read runs into other bytes after its first clusters", RunsInto(lines, 8192, other), TContentFit::DoesNotFit,
       8192 + 64},
      {"zeros, then other bytes", lines.substr(0, 10240) + Bytes(2048, '\0') + other.substr(0, 2048),
       TContentFit::DoesNotFit, 10240 + 1},
      {"another file's start in its first cluster", Bytes("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01", 12) + lines,
       TContentFit::DoesNotFit, 5},
      {"two-byte units, not judged", Bytes("\xFF\xFE", 2) + other.substr(0, 6000), TContentFit::Unknown, -1},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    TContentWalk walk;
    EXPECT_EQ(Name(Walk("TRACK001.LOG", row.File, walk)), Name(row.Fit));
    if (row.BrokeBefore >= 0) EXPECT_LT(walk.SoundLength, row.BrokeBefore);
  }
}

}  // namespace kindchecks_test
