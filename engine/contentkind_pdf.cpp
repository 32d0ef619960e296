// PDF: the end is the last "%%EOF" whose "startxref" leads to a cross-reference section of this file;
// every section of its chain (tables and streams, through /Prev and /XRefStm) points at the objects it
// names, each stream runs exactly its /Length to "endstream", compressed streams inflate to their
// checksum and pictures walk as JPEGs. Another file's bytes in the middle stand where an object or a
// stream's data should be.

#include <zlib.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "engine/contentwindow.h"

namespace contentkind {
namespace {

// How far before "%%EOF" its "startxref" may stand, and how far a header may stand from the start.
constexpr int64_t kStartXrefReach = 1024;
constexpr int64_t kHeaderReach = 1024;
// Sections of one /Prev chain (each read once: the chain is bounded by the file's bytes as well), and the
// nesting of the sections a trailer's /XRefStm names.
constexpr int64_t kMaxSections = 1 << 20;
constexpr int kMaxSectionNesting = 32;
constexpr int64_t kMaxObjects = 4 << 20;
// Ends of other files met after this one's, each tried before this one's own.
constexpr int64_t kMaxEnds = 64;
constexpr size_t kMaxMarks = 4096;
// Bytes of one dictionary, and nesting, a walk follows.
constexpr int64_t kMaxDictBytes = 1 << 20;
constexpr int kMaxDictDepth = 32;
// Inflated bytes all the streams of one file may give; beyond, the check gives no verdict.
constexpr int64_t kMaxInflated = 1LL << 30;
constexpr int64_t kMaxXrefStream = 64 << 20;

bool IsSpace(int c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
bool IsDelimiter(int c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}
bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// A value of a dictionary, as far as the check needs it.
struct TPdfValue {
  enum Kind { Other, Integer, Reference, Name, Array, Dictionary } Type = Other;
  int64_t Number = 0;      // an integer, or a reference's object number
  std::string Text;        // a name
  std::vector<TPdfValue> Items;               // an array's values
  std::map<std::string, TPdfValue> Entries;   // a dictionary's entries
};

enum class TVerdict { Ok, Broken, NotOurs, NoVerdict };

class TPdfWalk {
public:
  // The bytes its parsers may look at: objects pointing into one another's middle must not make the walk
  // go over the same bytes without end.
  TPdfWalk(TWindow& w) : W(w), FBudget(32 * w.size() + (64 << 20)) {}

  TContentFit run(TContentWalk& walk);

private:
  int at(int64_t p) {
    if (++FSteps > FBudget) {
      FOverBudget = true;
      return -1;
    }
    return W.at(p);
  }
  bool matches(int64_t p, const char* s) {
    const size_t n = std::strlen(s);
    if ((FSteps += static_cast<int64_t>(n)) > FBudget) {
      FOverBudget = true;
      return false;
    }
    uint8_t buf[16];
    return n <= sizeof buf && W.bytes(p, buf, n) && std::memcmp(buf, s, n) == 0;
  }
  int64_t skipSpace(int64_t p) {
    for (int64_t guard = 0; guard < kMaxDictBytes; ++guard) {
      const int c = at(p);
      if (IsSpace(c)) {
        ++p;
      } else if (c == '%') {
        while (at(p) >= 0 && at(p) != 10 && at(p) != 13) ++p;
      } else {
        return p;
      }
    }
    return p;
  }
  // A non-negative integer at p; -1 when none stands there.
  int64_t integer(int64_t& p) {
    int64_t v = 0;
    int digits = 0;
    for (int c = at(p); IsDigit(c) && digits < 18; c = at(++p), ++digits) v = v * 10 + (c - '0');
    return digits > 0 && !IsDigit(at(p)) ? v : -1;
  }
  bool parseValue(int64_t& p, TPdfValue& out, int depth);
  bool parseDict(int64_t& p, TPdfValue& out, int depth);
  // "num gen obj" at p with the object number expected (-1: any); p is then after "obj".
  bool objectHeader(int64_t& p, int64_t number);
  // The section at offset and the chain of sections before it that its trailer's /Prev leads to, walked
  // one after the other (a file updated thousands of times has as many).
  TVerdict section(int64_t offset, int depth);
  // One section; prev receives the offset its /Prev names (-1: none).
  TVerdict tableSection(int64_t p, int depth, int64_t& prev);
  TVerdict streamSection(int64_t offset, int depth, int64_t& prev);
  TVerdict trailerLinks(const TPdfValue& dict, int depth, int64_t& prev);
  // The objects a cross-reference section lists in use (number, offset), each walked, then its trailer's links.
  TVerdict sectionObjects(const std::vector<std::pair<int64_t, int64_t>>& used, const TPdfValue& trailer, int depth,
                          int64_t& prev);
  TVerdict object(int64_t number, int64_t offset);
  // The stream after a dictionary that ends at p: its data run /Length to "endstream"; dataStart and
  // length tell where.
  TVerdict stream(int64_t p, const TPdfValue& dict, int64_t& dataStart, int64_t& length);
  TVerdict inflateCheck(int64_t from, int64_t length, std::string* keep);
  int64_t resolveLength(const TPdfValue& v);

  TWindow& W;
  std::map<int64_t, int64_t> FOffsets;  // object number -> offset, from every section walked
  std::set<int64_t> FSections;
  int64_t FInflated = 0;
  int64_t FBrokenAt = -1;
  int64_t FBudget;
  int64_t FSteps = 0;
  bool FOverBudget = false;
  void brokeAt(int64_t p) {
    if (FBrokenAt < 0 || p < FBrokenAt) FBrokenAt = p;
  }
};

bool TPdfWalk::parseValue(int64_t& p, TPdfValue& out, int depth) {
  if (depth > kMaxDictDepth) return false;
  p = skipSpace(p);
  const int c = at(p);
  if (c < 0) return false;
  if (c == '<' && at(p + 1) == '<') return parseDict(p, out, depth + 1);
  if (c == '<') {  // a hex string
    while (at(p) >= 0 && at(p) != '>') ++p;
    if (at(p) != '>') return false;
    ++p;
    return true;
  }
  if (c == '(') {  // a string, with nested parentheses and escapes
    int nest = 0;
    const int64_t from = p;
    for (; p - from < kMaxDictBytes; ++p) {
      const int d = at(p);
      if (d < 0) return false;
      if (d == '\\') {
        ++p;
      } else if (d == '(') {
        ++nest;
      } else if (d == ')' && --nest == 0) {
        ++p;
        return true;
      }
    }
    return false;
  }
  if (c == '[') {
    out.Type = TPdfValue::Array;
    ++p;
    for (int64_t guard = 0; guard < kMaxDictBytes; ++guard) {
      p = skipSpace(p);
      if (at(p) == ']') {
        ++p;
        return true;
      }
      TPdfValue item;
      if (!parseValue(p, item, depth + 1)) return false;
      out.Items.push_back(std::move(item));
    }
    return false;
  }
  if (c == '/') {
    out.Type = TPdfValue::Name;
    ++p;
    while (at(p) >= 0 && !IsSpace(at(p)) && !IsDelimiter(at(p)) && out.Text.size() < 256)
      out.Text += static_cast<char>(at(p++));
    return true;
  }
  if (IsDigit(c)) {
    int64_t q = p;
    const int64_t n = integer(q);
    if (n < 0) {  // a real or a longer number
      while (IsDigit(at(p)) || at(p) == '.') ++p;
      return true;
    }
    // "n g R" is a reference.
    int64_t r = skipSpace(q);
    const int64_t g = integer(r);
    if (g >= 0) {
      r = skipSpace(r);
      if (at(r) == 'R' && (IsSpace(at(r + 1)) || IsDelimiter(at(r + 1)) || at(r + 1) < 0)) {
        out.Type = TPdfValue::Reference;
        out.Number = n;
        p = r + 1;
        return true;
      }
    }
    out.Type = TPdfValue::Integer;
    out.Number = n;
    if (at(q) == '.') {
      out.Type = TPdfValue::Other;
      while (IsDigit(at(q)) || at(q) == '.') ++q;
    }
    p = q;
    return true;
  }
  if (c == '+' || c == '-' || c == '.') {
    ++p;
    while (IsDigit(at(p)) || at(p) == '.') ++p;
    return true;
  }
  // true, false, null and other keywords
  const int64_t from = p;
  while (at(p) >= 0 && !IsSpace(at(p)) && !IsDelimiter(at(p)) && p - from < 64) ++p;
  return p > from;
}

bool TPdfWalk::parseDict(int64_t& p, TPdfValue& out, int depth) {
  if (depth > kMaxDictDepth || at(p) != '<' || at(p + 1) != '<') return false;
  out.Type = TPdfValue::Dictionary;
  const int64_t from = p;
  p += 2;
  while (p - from < kMaxDictBytes) {
    p = skipSpace(p);
    if (at(p) == '>' && at(p + 1) == '>') {
      p += 2;
      return true;
    }
    TPdfValue key;
    if (at(p) != '/' || !parseValue(p, key, depth)) return false;
    TPdfValue value;
    if (!parseValue(p, value, depth)) return false;
    out.Entries[key.Text] = std::move(value);
  }
  return false;
}

bool TPdfWalk::objectHeader(int64_t& p, int64_t number) {
  const int64_t n = integer(p);
  if (n < 0 || (number >= 0 && n != number) || !IsSpace(at(p))) return false;
  p = skipSpace(p);
  if (integer(p) < 0 || !IsSpace(at(p))) return false;
  p = skipSpace(p);
  if (!matches(p, "obj")) return false;
  p += 3;
  return true;
}

int64_t TPdfWalk::resolveLength(const TPdfValue& v) {
  if (v.Type == TPdfValue::Integer) return v.Number;
  if (v.Type != TPdfValue::Reference) return -1;
  const auto it = FOffsets.find(v.Number);
  if (it == FOffsets.end()) return -1;
  int64_t p = it->second;
  if (!objectHeader(p, v.Number)) return -1;
  p = skipSpace(p);
  return integer(p);
}

TVerdict TPdfWalk::inflateCheck(int64_t from, int64_t length, std::string* keep) {
  bool overflow = false;
  const auto fed = [&](size_t n) {
    if ((FSteps += static_cast<int64_t>(n)) <= FBudget) return true;
    FOverBudget = overflow = true;
    return false;
  };
  const auto made = [&](const uint8_t* out, size_t n) {
    FInflated += static_cast<int64_t>(n);
    if (keep) {
      if (keep->size() + n > static_cast<size_t>(kMaxXrefStream)) overflow = true;
      else keep->append(reinterpret_cast<const char*>(out), n);
    }
    if (FInflated > kMaxInflated) overflow = true;
    return !overflow;
  };
  const TInflation z = Inflate(W, from, length, MAX_WBITS, fed, made);
  if (!z.Started || overflow) return TVerdict::NoVerdict;
  if (z.Result == Z_STREAM_END) {
    // A writer may count the line end before "endstream" in the length.
    return length - z.Fed <= 2 ? TVerdict::Ok : TVerdict::Broken;
  }
  if (!z.Walked && W.failed()) return TVerdict::NoVerdict;
  return TVerdict::Broken;
}

TVerdict TPdfWalk::stream(int64_t p, const TPdfValue& dict, int64_t& dataStart, int64_t& length) {
  p = skipSpace(p);
  if (!matches(p, "stream")) return TVerdict::Ok;  // no stream: a plain object
  p += 6;
  if (at(p) == 13) ++p;
  if (at(p) == 10) ++p;
  dataStart = p;
  const auto lengthIt = dict.Entries.find("Length");
  length = lengthIt == dict.Entries.end() ? -1 : resolveLength(lengthIt->second);
  if (length < 0 || length > W.size() - dataStart) return TVerdict::Broken;
  int64_t q = skipSpace(dataStart + length);
  if (!matches(q, "endstream")) return TVerdict::Broken;
  // The data: a compressed stream inflates to its checksum, a picture walks as a JPEG.
  std::string filter;
  const auto filterIt = dict.Entries.find("Filter");
  if (filterIt != dict.Entries.end()) {
    if (filterIt->second.Type == TPdfValue::Name) filter = filterIt->second.Text;
    else if (filterIt->second.Type == TPdfValue::Array && filterIt->second.Items.size() == 1 &&
             filterIt->second.Items[0].Type == TPdfValue::Name)
      filter = filterIt->second.Items[0].Text;
  }
  if (filter == "FlateDecode") return inflateCheck(dataStart, length, nullptr);
  if (filter == "DCTDecode" && length > 0) {
    TContentWalk pictureWalk;
    bool failed = false;
    const TContentFit fit = CheckInnerJpeg(W, dataStart, length, pictureWalk, failed);
    if (failed) return TVerdict::NoVerdict;
    if (fit == TContentFit::DoesNotFit) return TVerdict::Broken;
  }
  return TVerdict::Ok;
}

TVerdict TPdfWalk::object(int64_t number, int64_t offset) {
  int64_t p = offset;
  if (offset <= 0 || offset >= W.size() || !objectHeader(p, number)) return TVerdict::Broken;
  p = skipSpace(p);
  if (at(p) != '<' || at(p + 1) != '<') return TVerdict::Ok;  // not a dictionary: nothing more to walk
  TPdfValue dict;
  if (!parseDict(p, dict, 0)) return TVerdict::Broken;
  int64_t dataStart = 0, length = 0;
  return stream(p, dict, dataStart, length);
}

TVerdict TPdfWalk::sectionObjects(const std::vector<std::pair<int64_t, int64_t>>& used, const TPdfValue& trailer,
                                  int depth, int64_t& prev) {
  for (const auto& [number, offset] : used) FOffsets.emplace(number, offset);
  for (const auto& [number, offset] : used) {
    const TVerdict v = object(number, offset);
    if (v == TVerdict::Broken) brokeAt(offset);
    if (v != TVerdict::Ok) return v;
  }
  return trailerLinks(trailer, depth, prev);
}

TVerdict TPdfWalk::trailerLinks(const TPdfValue& dict, int depth, int64_t& prev) {
  prev = -1;
  for (const char* key : {"XRefStm", "Prev"}) {
    const auto it = dict.Entries.find(key);
    if (it == dict.Entries.end()) continue;
    if (it->second.Type != TPdfValue::Integer) return TVerdict::Broken;
    if (std::strcmp(key, "Prev") == 0) {
      prev = it->second.Number;
      continue;
    }
    const TVerdict v = section(it->second.Number, depth + 1);
    // A link this file's own trailer makes must land on a section of it.
    if (v != TVerdict::Ok) return v == TVerdict::NotOurs ? TVerdict::Broken : v;
  }
  return TVerdict::Ok;
}

TVerdict TPdfWalk::tableSection(int64_t p, int depth, int64_t& prev) {
  p += 4;  // "xref"
  std::vector<std::pair<int64_t, int64_t>> used;  // object number, offset
  for (int64_t guard = 0; guard < kMaxObjects; ++guard) {
    p = skipSpace(p);
    if (matches(p, "trailer")) break;
    const int64_t first = integer(p);
    p = skipSpace(p);
    const int64_t count = integer(p);
    if (first < 0 || count < 0 || count > kMaxObjects) return TVerdict::Broken;
    for (int64_t i = 0; i < count; ++i) {
      p = skipSpace(p);
      const int64_t offset = integer(p);
      p = skipSpace(p);
      const int64_t gen = integer(p);
      p = skipSpace(p);
      const int type = at(p++);
      if (offset < 0 || gen < 0 || (type != 'n' && type != 'f')) return TVerdict::Broken;
      if (type == 'n' && offset > 0) used.emplace_back(first + i, offset);
    }
    if (static_cast<int64_t>(used.size()) > kMaxObjects) return TVerdict::NoVerdict;
  }
  if (!matches(p, "trailer")) return TVerdict::Broken;
  p += 7;
  p = skipSpace(p);
  TPdfValue trailer;
  if (!parseDict(p, trailer, 0)) return TVerdict::Broken;
  return sectionObjects(used, trailer, depth, prev);
}

TVerdict TPdfWalk::streamSection(int64_t offset, int depth, int64_t& prev) {
  int64_t p = offset;
  if (!objectHeader(p, -1)) return TVerdict::NotOurs;
  p = skipSpace(p);
  TPdfValue dict;
  if (!parseDict(p, dict, 0)) return TVerdict::NotOurs;
  const auto type = dict.Entries.find("Type");
  if (type == dict.Entries.end() || type->second.Text != "XRef") return TVerdict::NotOurs;
  // Its fields: the widths /W, the subsections /Index (default: 0 to /Size).
  const auto wIt = dict.Entries.find("W");
  const auto sizeIt = dict.Entries.find("Size");
  if (wIt == dict.Entries.end() || wIt->second.Items.size() != 3 || sizeIt == dict.Entries.end())
    return TVerdict::Broken;
  int widths[3];
  for (int i = 0; i < 3; ++i) {
    if (wIt->second.Items[size_t(i)].Type != TPdfValue::Integer || wIt->second.Items[size_t(i)].Number > 8)
      return TVerdict::Broken;
    widths[i] = static_cast<int>(wIt->second.Items[size_t(i)].Number);
  }
  std::vector<std::pair<int64_t, int64_t>> ranges;
  const auto indexIt = dict.Entries.find("Index");
  if (indexIt != dict.Entries.end()) {
    const auto& items = indexIt->second.Items;
    for (size_t i = 0; i + 1 < items.size(); i += 2) ranges.emplace_back(items[i].Number, items[i + 1].Number);
  } else {
    ranges.emplace_back(0, sizeIt->second.Number);
  }
  int64_t dataStart = 0, length = 0;
  const TVerdict streamed = stream(p, dict, dataStart, length);
  if (streamed != TVerdict::Ok) return streamed;
  std::string data;
  const auto filter = dict.Entries.find("Filter");
  if (filter != dict.Entries.end()) {
    if (filter->second.Text != "FlateDecode") return TVerdict::NoVerdict;
    const TVerdict v = inflateCheck(dataStart, length, &data);
    if (v != TVerdict::Ok) return v;
  } else {
    if (length > kMaxXrefStream) return TVerdict::NoVerdict;
    data.resize(static_cast<size_t>(length));
    if (!W.bytes(dataStart, reinterpret_cast<uint8_t*>(data.data()), data.size())) return TVerdict::NoVerdict;
  }
  const size_t row = size_t(widths[0]) + size_t(widths[1]) + size_t(widths[2]);
  if (row == 0) return TVerdict::Broken;
  // The PNG predictors a writer puts in front of each row.
  const auto parms = dict.Entries.find("DecodeParms");
  if (parms != dict.Entries.end()) {
    const auto predictor = parms->second.Entries.find("Predictor");
    if (predictor != parms->second.Entries.end() && predictor->second.Number >= 10) {
      const auto columns = parms->second.Entries.find("Columns");
      if (columns != parms->second.Entries.end() && columns->second.Number != static_cast<int64_t>(row))
        return TVerdict::NoVerdict;
      std::string rows;
      std::string prev(row, '\0');
      for (size_t at = 0; at + row + 1 <= data.size(); at += row + 1) {
        const int kind = static_cast<uint8_t>(data[at]);
        std::string cur = data.substr(at + 1, row);
        for (size_t i = 0; i < row; ++i) {
          const uint8_t left = i > 0 ? static_cast<uint8_t>(cur[i - 1]) : 0;
          const uint8_t up = static_cast<uint8_t>(prev[i]);
          const uint8_t upLeft = i > 0 ? static_cast<uint8_t>(prev[i - 1]) : 0;
          uint8_t add = 0;
          if (kind == 1) add = left;
          else if (kind == 2) add = up;
          else if (kind == 3) add = static_cast<uint8_t>((left + up) / 2);
          else if (kind == 4) {
            const int pa = std::abs(up - upLeft), pb = std::abs(left - upLeft), pc = std::abs(left + up - 2 * upLeft);
            add = pa <= pb && pa <= pc ? left : (pb <= pc ? up : upLeft);
          } else if (kind != 0) {
            return TVerdict::Broken;
          }
          cur[i] = static_cast<char>(static_cast<uint8_t>(cur[i]) + add);
        }
        rows += cur;
        prev = cur;
      }
      data = std::move(rows);
    }
  }
  std::vector<std::pair<int64_t, int64_t>> used;
  size_t at = 0;
  for (const auto& [first, count] : ranges) {
    if (first < 0 || count < 0 || count > kMaxObjects) return TVerdict::Broken;
    for (int64_t i = 0; i < count; ++i, at += row) {
      if (at + row > data.size()) return TVerdict::Broken;
      const auto field = [&](int k, size_t from) {
        uint64_t v = 0;
        for (int b = 0; b < widths[k]; ++b) v = v << 8 | static_cast<uint8_t>(data[from + size_t(b)]);
        return v;
      };
      const uint64_t type = widths[0] == 0 ? 1 : field(0, at);
      const uint64_t second = field(1, at + size_t(widths[0]));
      if (type == 1 && second > 0) used.emplace_back(first + i, static_cast<int64_t>(second));
    }
    if (static_cast<int64_t>(used.size()) > kMaxObjects) return TVerdict::NoVerdict;
  }
  return sectionObjects(used, dict, depth, prev);
}

TVerdict TPdfWalk::section(int64_t offset, int depth) {
  if (depth > kMaxSectionNesting) return TVerdict::Broken;
  for (int64_t n = 0;; ++n) {
    // A link this file's own trailer makes must land on a section of it.
    if (offset <= 0 || offset >= W.size()) return n == 0 ? TVerdict::NotOurs : TVerdict::Broken;
    if (n >= kMaxSections) return TVerdict::NoVerdict;
    if (!FSections.insert(offset).second) return TVerdict::Broken;
    int64_t prev = -1;
    TVerdict v = matches(offset, "xref") ? tableSection(offset, depth, prev) : streamSection(offset, depth, prev);
    if (v == TVerdict::NotOurs && n > 0) v = TVerdict::Broken;
    if (v != TVerdict::Ok || prev < 0) return v;
    offset = prev;
  }
}

TContentFit TPdfWalk::run(TContentWalk& walk) {
  uint8_t head[5];
  if (!W.bytes(0, head, std::min<size_t>(5, static_cast<size_t>(W.size())))) return TContentFit::Unknown;
  if (W.size() < 5 || std::memcmp(head, "%PDF-", 5) != 0) {
    // A header a little way in is allowed by readers; its offsets then count from elsewhere.
    for (int64_t p = 1; p < std::min(W.size() - 5, kHeaderReach); ++p)
      if (matches(p, "%PDF-")) return TContentFit::Unknown;
    return TContentFit::DoesNotFit;
  }
  // The last "%%EOF" whose "startxref" leads to a section of this file ends it: another file's end
  // further on leads nowhere in this one.
  std::vector<int64_t> marks;
  for (int64_t p = W.findByte(0, '%'); p >= 0; p = W.findByte(p + 1, '%'))
    if (matches(p, "%%EOF")) {
      marks.push_back(p);
      if (marks.size() > kMaxMarks) marks.erase(marks.begin(), marks.begin() + kMaxMarks / 2);
    }
  int64_t end = -1;
  TVerdict endVerdict = TVerdict::NotOurs;
  int64_t tried = 0;
  for (auto it = marks.rbegin(); it != marks.rend() && tried < kMaxEnds; ++it) {
    const int64_t p = *it;
    // The number after the last "startxref" before it.
    int64_t number = -1;
    for (int64_t q = p - 9; q >= std::max<int64_t>(0, p - kStartXrefReach); --q) {
      if (at(q) != 's' || !matches(q, "startxref")) continue;
      int64_t r = skipSpace(q + 9);
      number = integer(r);
      break;
    }
    if (number < 0) continue;
    ++tried;
    FOffsets.clear();
    FSections.clear();
    FBrokenAt = -1;
    const TVerdict v = section(number, 0);
    if (v == TVerdict::NotOurs) continue;
    int64_t e = p + 5;
    if (at(e) == 13) ++e;
    if (at(e) == 10) ++e;
    end = e;
    endVerdict = v;
    walk.SoundLength = v == TVerdict::Broken ? std::max<int64_t>(0, FBrokenAt) : e;
    break;
  }
  if (W.failed() || FOverBudget) return TContentFit::Unknown;
  if (end < 0) {
    walk.SoundLength = 0;
    return TContentFit::DoesNotFit;
  }
  walk.End = end;
  if (endVerdict == TVerdict::Broken) return TContentFit::DoesNotFit;
  if (!TailFits(W, end)) {
    walk.SoundLength = end;
    return TContentFit::DoesNotFit;
  }
  return endVerdict == TVerdict::Ok ? TContentFit::Fits : TContentFit::Unknown;
}

}  // namespace

TContentFit CheckPdf(TWindow& w, TContentWalk& walk) {
  TPdfWalk pdf(w);
  return pdf.run(walk);
}

}  // namespace contentkind
