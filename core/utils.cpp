/*
 * Stand-alone helpers with no state of their own; FormatXOfY only reads the global Language to
 * look up a translation. UTF16ToStr pulls units through a bounded reader and encodes each code
 * point with AppendCodePoint, and WideStrToStr goes through it. ListFiles starts the recursive
 * ListFilesAt at depth 0, and both SetBitRun forms end in the pointer one. A block from
 * GetMemPageAligned comes from posix_memalign and goes back through FreeMemPageAligned, which
 * calls free.
 */
#include "core/utils.h"

#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "core/lang.h"
#include "core/printf.h"
#include "core/unicodestream.h"

namespace {

// Folders nested deeper than this are not listed; real trees never come near it.
constexpr int kMaxListDepth = 4096;

// UTF-8 in one to four bytes, the lead byte's high bits telling the length: 0xE9 gives 0xC3 0xA9.
void AppendCodePoint(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr uint32_t kReplacementChar = 0xFFFD;

// The first search collects the entries matching mask; the second walks every subfolder under "*"
// whatever the mask, so "*.txt" still reaches folders without that ending. subfoldersFirst puts
// this folder's entries after everything below it.
void ListFilesAt(std::vector<std::string>& list, const std::string& folder, const std::string& mask,
                 bool subfoldersFirst, bool includeFolders, int depth) {
  if (depth > kMaxListDepth) return;
  // The delimiter is added only when missing; an empty folder becomes the delimiter alone.
  std::string dir = folder.empty() || folder.back() != PathDelim ? folder + PathDelim : folder;
  std::vector<std::string> here;
  TSearchRecUNC rec;
  if (FindFirstUNC(dir + mask, faAnyFile, rec) == 0) {
    do {
      bool isFolder = (rec.Attr & faDirectory) != 0;
      // Folders need includeFolders and a first character other than a dot, which keeps out the
      // folder itself, its parent and every dot-named folder.
      if (!isFolder || (includeFolders && rec.Name[0] != '.')) here.push_back(dir + rec.Name);
    } while (FindNextUNC(rec) == 0);
  }
  FindCloseUNC(rec);
  if (!subfoldersFirst) list.insert(list.end(), here.begin(), here.end());
  // The search reports links as links, so a linked folder is never entered and a link loop cannot recurse.
  if (FindFirstUNC(dir + "*", faAnyFile, rec) == 0) {
    do {
      if ((rec.Attr & faDirectory) && rec.Name[0] != '.')
        ListFilesAt(list, dir + rec.Name, mask, subfoldersFirst, includeFolders, depth + 1);
    } while (FindNextUNC(rec) == 0);
  }
  FindCloseUNC(rec);
  if (subfoldersFirst) list.insert(list.end(), here.begin(), here.end());
}

}  // namespace

// ---- Texts and buffers ----

std::string MakePrintable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Read unsigned, so 0xE9 gives "#233" and a tab gives "#9".
  for (unsigned char c : text) {
    if (c < 32 || c > 126) {
      out.push_back('#');
      out += std::to_string(c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string HexDump(const void* buffer, int32_t length) {
  if (!buffer || length <= 0) return std::string();
  const auto* p = static_cast<const uint8_t*>(buffer);
  std::string out = Sprintf("Len: %d Bytes\r\n", length);
  std::string hex, chars;
  auto endLine = [&] {
    out += hex + ": " + chars + "\r\n";
    hex.clear();
    chars.clear();
  };
  for (int32_t i = 0; i < length; ++i) {
    if (i % 16 == 0) hex = Sprintf("%04X : ", i);
    hex += Sprintf("%02X ", p[i]);
    chars.push_back(p[i] >= 32 && p[i] <= 127 ? static_cast<char>(p[i]) : '.');
    if (i % 16 == 7) {
      hex.push_back(' ');
      chars.push_back(' ');
    }
    if (i % 16 == 15) endLine();
  }
  // A short last line is padded to line up with full ones: 3 spaces per missing byte, plus the
  // middle space it lacks when under 8 bytes; 20 bytes leave 4, padded by 36 and 1.
  int32_t rest = length % 16;
  if (rest != 0) {
    hex.append(static_cast<size_t>(3 * (16 - rest)), ' ');
    if (rest < 8) hex.push_back(' ');
    endLine();
  }
  return out;
}

void XorBuffer(uint8_t* destination, const uint8_t* key, uint32_t length) {
  if (!destination || !key) return;
  // The key is read for the full length, not repeated.
  for (uint32_t i = 0; i < length; ++i) destination[i] ^= key[i];
}

const uint8_t* MemSearch(const void* buffer, const void* pattern, int32_t bufferLength, int32_t patternLength) {
  if (!buffer || !pattern || bufferLength <= 0 || patternLength <= 0 || patternLength > bufferLength) return nullptr;
  const auto* b = static_cast<const uint8_t*>(buffer);
  const auto* pat = static_cast<const uint8_t*>(pattern);
  const int32_t lastStart = bufferLength - patternLength;
  for (int32_t p = 0; p <= lastStart;) {
    // memchr jumps to the next first-byte hit among the starts still possible and memcmp checks
    // the rest; a one-byte pattern compares 0 bytes, so the first hit wins.
    const void* hit = std::memchr(b + p, pat[0], static_cast<size_t>(lastStart - p + 1));
    if (!hit) return nullptr;
    p = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - b);
    if (std::memcmp(b + p + 1, pat + 1, static_cast<size_t>(patternLength - 1)) == 0) return b + p;
    ++p;
  }
  return nullptr;
}

std::string UTF16ToStr(const void* source, int32_t maxUnits, int32_t maxBytes, bool bigEndian) {
  std::string out;
  if (!source) return out;
  const auto* p = static_cast<const uint8_t*>(source);
  int32_t units = 0, bytes = 0;
  // A unit is read only when both of its bytes lie within maxBytes: an odd limit from disk never over-reads.
  auto next = [&](uint16_t& unit) {
    if (units >= maxUnits || static_cast<int64_t>(bytes) + 2 > maxBytes) return false;
    uint8_t lo = p[bytes], hi = p[bytes + 1];
    unit = bigEndian ? static_cast<uint16_t>((lo << 8) | hi) : static_cast<uint16_t>((hi << 8) | lo);
    bytes += 2;
    ++units;
    return true;
  };
  uint16_t unit = 0;
  // A unit that follows a high surrogate without being its partner waits here and is handled on
  // the next turn on its own, without a second read.
  bool havePending = false;
  uint16_t pending = 0;
  for (;;) {
    if (havePending) {
      unit = pending;
      havePending = false;
    } else if (!next(unit)) {
      break;
    }
    if (unit == 0) break;
    // 0xD83D then 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; a high surrogate at the
    // limits or before anything else gives U+FFFD.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      uint16_t low = 0;
      if (next(low)) {
        if (low >= 0xDC00 && low <= 0xDFFF) {
          AppendCodePoint(out, 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
          continue;
        }
        pending = low;  // not a partner: it is read again on its own
        havePending = true;
      }
      AppendCodePoint(out, kReplacementChar);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      AppendCodePoint(out, kReplacementChar);
    } else {
      AppendCodePoint(out, unit);
    }
  }
  return out;
}

std::string WideStrToStr(const std::u16string& text, bool bigEndian) {
  // Capped so the byte limit, twice the units, still fits an int32; a zero unit inside the string
  // still ends the result.
  auto len = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX / 2));
  return UTF16ToStr(text.data(), len, 2 * len, bigEndian);
}

std::string FormatSize(uint64_t bytes) {
  static const char* const kUnits[] = {"B", "K", "M", "G", "T"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  // Stops under 1024 or at T, so larger values stay in T. Rounding is only in the print: 1048575
  // bytes stay in K at 1023.999 and show as "1024.00K".
  while (value >= 1024.0 && unit < 4) {
    value /= 1024.0;
    ++unit;
  }
  return Sprintf("%.2f%s", value, kUnits[unit]);
}

std::string FormatSizeShown(uint64_t bytes) {
  // A count of bytes has no fraction: "300 B", never "300,00B".
  if (bytes < 1024) return TrFmtOr("other_size_bytes", "%s B", ShownCount(static_cast<int64_t>(bytes)));
  return ShownDecimals(FormatSize(bytes));
}

std::string FormatXOfY(int64_t x, int64_t y) {
  // y of at least 1 keeps the percentage from dividing by zero; x of at least 0 keeps its uint64
  // cast from wrapping.
  if (y < 1) y = 1;
  if (x < 0) x = 0;
  const std::string key = "other_x_of_y";
  std::string sx = FormatSize(static_cast<uint64_t>(x)), sy = FormatSize(static_cast<uint64_t>(y));
  // No language, or a translation equal to the key, falls back to English: 512 of 2048 gives
  // "512.00B of 2.00K (25.00 %)".
  std::string text = Language ? TrFmt(key, sx, sy) : key;
  if (text == key) text = Sprintf("%s of %s", sx, sy);
  return text + Sprintf(" (%.2f %%)", static_cast<double>(x) / static_cast<double>(y) * 100.0);
}

std::string FormatXOfYShown(int64_t x, int64_t y) { return ShownDecimals(FormatXOfY(x, y)); }

std::string ExtractToken(std::string& text, char delimiter) {
  // Without the delimiter the whole text is the token and text is emptied; "a,b,c" with ',' gives
  // "a" and leaves "b,c".
  size_t p = text.find(delimiter);
  std::string token = text.substr(0, p);
  text = p == std::string::npos ? std::string() : text.substr(p + 1);
  return token;
}

int32_t IndexOfStr(const std::vector<std::string>& texts, const std::string& value, int32_t defaultIndex) {
  for (size_t i = 0; i < texts.size(); ++i)
    if (texts[i] == value) return static_cast<int32_t>(i);
  return defaultIndex;
}

std::string ReplaceControlChars(const std::string& text, char replacement) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 32) c = replacement;
  return out;
}

bool IsFilledWith(const void* buffer, uint32_t length, uint8_t value) {
  if (!buffer || length == 0) return false;
  const auto* p = static_cast<const uint8_t*>(buffer);
  return std::all_of(p, p + length, [value](uint8_t b) { return b == value; });
}

// value - 1 clears the lowest set bit, so the AND is 0 only for a single bit: 8 & 7 = 0, 12 & 11 =
// 8. Zero is excluded first.
bool IsPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// ---- Files ----

void ListFiles(std::vector<std::string>& list, const std::string& folder, const std::string& mask,
               bool subfoldersFirst, bool includeFolders) {
  ListFilesAt(list, folder, mask, subfoldersFirst, includeFolders, 0);
}

uint64_t SetBitRun(const std::vector<uint64_t>& set, const std::vector<uint64_t>* clear, uint64_t from,
                   uint64_t count) {
  return SetBitRun(set.data(), set.size(), clear ? clear->data() : nullptr, clear ? clear->size() : 0, from, count);
}

uint64_t SetBitRun(const uint64_t* set, size_t setWords, const uint64_t* clear, size_t clearWords, uint64_t from,
                   uint64_t count) {
  uint64_t n = 0;
  // Word by word: a long run costs one step per 64 bits.
  while (n < count) {
    const uint64_t at = from + n;
    const uint64_t index = at / 64;
    if (index >= setWords) break;
    uint64_t word = set[index];
    // A set bit counts only where clear is 0; past clear's words the word stays as it is.
    if (clear) word &= index < clearWords ? ~clear[index] : ~uint64_t(0);
    const uint64_t ones = static_cast<uint64_t>(std::countr_one(word >> (at % 64)));
    const uint64_t left = 64 - at % 64;
    n += std::min(ones, left);
    // A run ending inside the word stops; one reaching bit 63 goes on. From 60, with bits 60 to 63
    // of word 0 and 0 to 2 of word 1 set, the steps add 4 and 3, giving 7.
    if (ones < left) break;
  }
  // A full word can carry n past count.
  return std::min(n, count);
}

void LoadTextFileToStream(const std::string& fileName, TStream& stream) {
  try {
    TFileStreamUNC file(fileName, fmOpenRead);
    uint8_t bom[3] = {};
    int32_t got = file.Read(bom, 3);
    // Anything but the exact three-byte mark, a file under three bytes included, is rewound and
    // copied whole.
    if (!(got == 3 && bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF)) file.SetPosition(0);
    std::vector<uint8_t> buffer(64 * 1024);
    for (;;) {
      int32_t n = file.Read(buffer.data(), static_cast<int32_t>(buffer.size()));
      if (n <= 0) break;
      stream.WriteBuffer(buffer.data(), n);
    }
    stream.SetPosition(0);
  } catch (...) {
    // A missing or unreadable file leaves the stream with what it got.
  }
}

// ---- Memory ----

void* GetMemPageAligned(uint64_t size, bool cleared) {
  if (size == 0) return nullptr;
  long page = sysconf(_SC_PAGESIZE);
  void* p = nullptr;
  // Failure gives nullptr; the block must go back through free, as FreeMemPageAligned does.
  if (posix_memalign(&p, static_cast<size_t>(page > 0 ? page : 4096), static_cast<size_t>(size)) != 0) return nullptr;
#ifdef MADV_POPULATE_WRITE
  // A large buffer's pages made present in one call instead of a fault each, which costs microseconds
  // under some hypervisors. Where the kernel does not know the call, the faults come as before.
  if (size >= (64 << 10)) madvise(p, static_cast<size_t>(size), MADV_POPULATE_WRITE);
#endif
  if (cleared) std::memset(p, 0, static_cast<size_t>(size));
  return p;
}

bool FreeMemPageAligned(void* p) {
  if (!p) return false;
  std::free(p);
  return true;
}

void GetMemoryStatus(uint64_t& totalPhysical, uint64_t& availablePhysical, uint64_t& totalPageFile,
                     uint64_t& availablePageFile) {
  totalPhysical = availablePhysical = totalPageFile = availablePageFile = 0;
  struct sysinfo si {};
  if (sysinfo(&si) != 0) return;
  const uint64_t unit = si.mem_unit ? si.mem_unit : 1;
  totalPhysical = si.totalram * unit;
  availablePhysical = si.freeram * unit;
  // MemAvailable counts the caches the kernel would give back, which free RAM alone does not.
  std::ifstream meminfo("/proc/meminfo");
  // Each line reads as key, kB and the rest of the line; without the file or a MemAvailable line,
  // the free RAM from sysinfo stays.
  for (std::string key; meminfo >> key;) {
    uint64_t kb = 0;
    meminfo >> kb;
    if (key == "MemAvailable:") {
      availablePhysical = kb * 1024;
      break;
    }
    meminfo.ignore(256, '\n');
  }
  totalPageFile = totalPhysical + si.totalswap * unit;
  availablePageFile = availablePhysical + si.freeswap * unit;
}

void GetSwapStatus(uint64_t& totalSwap, uint64_t& availableSwap) {
  totalSwap = availableSwap = 0;
  struct sysinfo si {};
  if (sysinfo(&si) != 0) return;
  const uint64_t unit = si.mem_unit ? si.mem_unit : 1;
  totalSwap = si.totalswap * unit;
  availableSwap = std::min<uint64_t>(si.freeswap, si.totalswap) * unit;
}

// ---- RAID probing ----

int32_t Factorial(int32_t n) {
  // Wraps like the 32-bit original for n > 12 instead of overflowing a signed value.
  uint32_t r = 1;
  // n below 2 gives 1; 13 wraps to 6227020800 mod 2^32 = 1932053504.
  for (int32_t i = 2; i <= n; ++i) r *= static_cast<uint32_t>(i);
  return static_cast<int32_t>(r);
}

void MoveToFront(std::vector<int32_t>& values, int32_t count) {
  if (values.empty()) return;
  if (count == 0) count = static_cast<int32_t>(values.size());
  if (count < 0) return;
  int32_t v = values[0];
  // In 64 bits so INT32_MAX + 1 cannot overflow. {2, 0, 3, 1} with count 0 has count 4 and w 3,
  // becoming {3, 0, 2, 1}; without w nothing moves.
  int32_t w = static_cast<int32_t>((static_cast<int64_t>(v) + 1) % count);
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] == w) {
      values[i] = v;
      values[0] = w;
      return;
    }
  }
}

// ---- Matching ----

int32_t FuzzyCompare(const std::string& pattern, const std::string& text) {
  const std::string p = pattern.substr(0, 255), t = text.substr(0, 255);
  // A one-byte pattern needs that exact byte: 0 or FuzzyNoMatch, with no edits counted.
  if (t.empty()) return FuzzyNoMatch;
  if (p.size() == 1) return t.find(p[0]) != std::string::npos ? 0 : FuzzyNoMatch;
  // A match may begin anywhere in the text, so the first row is all zeros.
  std::vector<int32_t> prev(t.size() + 1, 0), row(t.size() + 1, 0);
  for (size_t i = 1; i <= p.size(); ++i) {
    row[0] = static_cast<int32_t>(i);
    for (size_t j = 1; j <= t.size(); ++j) {
      int32_t cost = p[i - 1] == t[j - 1] ? 0 : 1;
      row[j] = std::min({prev[j] + 1, row[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, row);
  }
  // The cheapest end position anywhere: "abd" in "xabcx" gives 1. Column 0 holds the pattern
  // length, so the answer never exceeds it and an empty pattern gives 0.
  return *std::min_element(prev.begin(), prev.end());
}

uint32_t MakeScsiStatus(uint8_t hostStatus, uint8_t scsiStatus, uint8_t senseKey, uint8_t asc, uint8_t ascq) {
  // Bits 25 to 30 take host status, 20 to 24 SCSI status bits 1 to 5, 16 to 19 the sense key, 8 to
  // 15 asc, 0 to 7 ascq; bit 31 stays 0. Status 0x02, key 0x05, asc 0x24 and ascq 0 give 0x152400.
  return (static_cast<uint32_t>(hostStatus & 0x3F) << 25) | (static_cast<uint32_t>(scsiStatus & 0x3E) << 19) |
         (static_cast<uint32_t>(senseKey & 0x0F) << 16) | (static_cast<uint32_t>(asc) << 8) | ascq;
}
