#include "carving/formats/pdfend.h"

#include <algorithm>
#include <string>

namespace {

// How far before "%%EOF" its "startxref" may stand; the bytes of a trailer or a section's dictionary read.
constexpr int64_t kStartXrefReach = 1024;
constexpr int64_t kDictionaryReach = 4096;
// Blanks between a revision's "%%EOF" line and the next revision's first object.
constexpr int64_t kGapReach = 64;
// Each revision appends bytes of its own, so the chain is bounded by the bytes walked; a chain longer than
// this is told, not followed.
constexpr int kMaxRevisions = 1 << 20;
constexpr std::string_view kEof = "%%EOF";

bool Blank(char c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

std::string ReadText(TComfortDataStream& s, int64_t at, int64_t n) {
  std::string out;
  if (at < 0 || n <= 0 || s.Seek(at, 0) != at) return out;
  out.resize(static_cast<size_t>(n));
  int64_t done = 0;
  while (done < n) {
    const int32_t got = s.Read(static_cast<uint32_t>(std::min<int64_t>(n - done, 65536)), out.data() + done);
    if (got <= 0) break;
    done += got;
  }
  out.resize(static_cast<size_t>(done));
  return out;
}

// The number after the blanks at pos of t; -1 where none stands there.
int64_t NumberAt(const std::string& t, size_t pos) {
  while (pos < t.size() && Blank(t[pos])) ++pos;
  int64_t v = 0;
  size_t digits = 0;
  for (; pos < t.size() && Digit(t[pos]) && digits < 18; ++pos, ++digits) v = v * 10 + (t[pos] - '0');
  return digits > 0 ? v : -1;
}

// The offset the last "startxref" before the "%%EOF" line that ends at end gives; -1 where none does.
int64_t StartXref(TComfortDataStream& s, int64_t start, int64_t end) {
  const int64_t from = std::max(start, end - kStartXrefReach);
  const std::string t = ReadText(s, from, end - from);
  const size_t eof = t.rfind(kEof);
  if (eof == std::string::npos) return -1;
  const size_t key = t.rfind("startxref", eof);
  return key == std::string::npos ? -1 : NumberAt(t, key + 9);
}

constexpr int64_t kNoSection = -2;

// The section /Prev of the cross-reference section at start + x names (a table's trailer, a stream's
// dictionary); -1 where it names none, kNoSection where no section stands there.
int64_t PrevOf(TComfortDataStream& s, int64_t start, int64_t x, int64_t reach) {
  const int64_t at = start + x;
  const std::string head = ReadText(s, at, 4);
  std::string dictionary;
  if (head == "xref") {
    if (s.Seek(at, 0) != at || !s.SearchPattern("trailer", reach - x)) return kNoSection;
    dictionary = ReadText(s, s.Position(), kDictionaryReach);
    dictionary = dictionary.substr(0, dictionary.find("startxref"));
  } else if (!head.empty() && Digit(head[0])) {
    dictionary = ReadText(s, at, kDictionaryReach);
    dictionary = dictionary.substr(0, dictionary.find("stream"));
    if (dictionary.find("obj") == std::string::npos || dictionary.find("/XRef") == std::string::npos)
      return kNoSection;
  } else {
    return kNoSection;
  }
  const size_t key = dictionary.find("/Prev");
  return key == std::string::npos ? -1 : NumberAt(dictionary, key + 5);
}

// At k of text: "N G obj" (an object) or "xref" and a blank (a cross-reference table).
bool RevisionBegins(const std::string& text, size_t k) {
  if (text.compare(k, 4, "xref") == 0) return k + 4 < text.size() && Blank(text[k + 4]);
  for (int number = 0; number < 2; ++number) {
    const size_t digits = k;
    while (k < text.size() && Digit(text[k])) ++k;
    if (k == digits || k >= text.size() || !Blank(text[k])) return false;
    while (k < text.size() && Blank(text[k])) ++k;
  }
  return text.compare(k, 3, "obj") == 0;
}

}  // namespace

int64_t PdfEofLineEnd(TComfortDataStream& stream, int64_t at) {
  int64_t end = at + static_cast<int64_t>(kEof.size());
  const std::string eol = ReadText(stream, end, 2);
  if (!eol.empty() && eol[0] == '\r') ++end;
  if (!eol.empty() && (eol[0] == '\n' || (eol.size() == 2 && eol[0] == '\r' && eol[1] == '\n'))) ++end;
  return end;
}

TPdfRevisions PdfRevisions(TComfortDataStream& stream, int64_t start, int64_t end, int64_t reach) {
  TPdfRevisions out{end, false};
  int64_t x = StartXref(stream, start, end);
  if (x < 0) return out;
  int64_t prev = PrevOf(stream, start, x, reach);
  for (int i = 0;; ++i) {
    // Blanks, then the next revision's first object or its cross-reference table.
    const std::string gap = ReadText(stream, out.End, kGapReach);
    size_t k = 0;
    while (k < gap.size() && Blank(gap[k])) ++k;
    if (!RevisionBegins(gap, k)) break;
    out.LaterBroken = true;
    if (i >= kMaxRevisions) break;
    const int64_t from = out.End + static_cast<int64_t>(k);
    if (from - start >= reach || stream.Seek(from, 0) != from || !stream.SearchPattern(kEof, reach - (from - start)))
      break;
    const int64_t next = PdfEofLineEnd(stream, stream.Position());
    const int64_t nextX = StartXref(stream, start, next);
    // A revision's section lies in the bytes it appends: its trailer is searched for there alone, and the
    // whole chain reads each byte a bounded number of times.
    if (nextX < from - start || nextX >= next - start) break;
    const int64_t nextPrev = PrevOf(stream, start, nextX, next - start);
    // An update names the section before it; a linearized file's first section names the one after it.
    if (nextPrev == kNoSection || (nextPrev != x && prev != nextX)) break;
    out = {next, false};
    x = nextX;
    prev = nextPrev;
  }
  return out;
}
