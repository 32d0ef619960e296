// Other bytes inside a file's data: blank clusters, another photo's coded data, lines of text, another file's
// start, and noise where uncompressed pictures and sound are smooth. A file read as one run from its first
// cluster meets them where its own clusters were not one run, where it was cut short, or where a newer
// file took its clusters; none of them stands in coded data by chance.

#include <algorithm>
#include <bitset>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/byteorder.h"
#include "engine/contentwindow.h"

namespace contentkind {
namespace {

// Another file's start is looked for at every sector a disk may give a file.
constexpr int64_t kStartStep = 512;
constexpr size_t kStartBytes = 16;
// Samples before blank space that tell whether it began abruptly.
constexpr int kQuietSamples = 64;
// Mean distance of neighbouring samples, in parts of their range, from which a block is noise: random
// bytes and coded data lie at a third, pictures and sound far below a tenth, loud and bright music below a
// fifth.
constexpr double kNoise = 0.25;
constexpr int kNoiseDistinct = 160;

bool Blank(const uint8_t* p, size_t n) {
  if (n == 0 || (p[0] != 0x00 && p[0] != 0xFF)) return false;
  return std::all_of(p, p + n, [v = p[0]](uint8_t b) { return b == v; });
}

int Distinct(const uint8_t* p, size_t n) {
  std::bitset<256> seen;
  for (size_t i = 0; i < n; ++i) seen.set(p[i]);
  return static_cast<int>(seen.count());
}

// A JPEG's scan data: every 0xFF is stuffed (followed by 0x00) or a restart marker, and the bytes take
// most values. In other coded data an 0xFF is followed by any byte.
bool JpegScanData(const uint8_t* p, size_t n) {
  int stuffed = 0;
  for (const uint8_t* q = p; q + 1 < p + n;) {
    const void* hit = std::memchr(q, 0xFF, size_t(p + n - 1 - q));
    if (!hit) break;
    const uint8_t* ff = static_cast<const uint8_t*>(hit);
    const uint8_t next = ff[1];
    if (next != 0x00 && (next < 0xD0 || next > 0xD7)) return false;
    ++stuffed;
    q = ff + 1;
  }
  return stuffed >= 5 && Distinct(p, n) >= 128;
}

// Lines of text: printable characters and blanks only, a blank in every 64 bytes or so. Strict: plain ASCII
// with line ends, as an uncompressed picture's mid-grey samples never are.
bool Text(const uint8_t* p, size_t n, bool strict) {
  size_t blanks = 0, lines = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = p[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++blanks;
      lines += c == '\n';
      continue;
    }
    if (c >= 0x20 && c < 0x7F) continue;
    if (strict || c < 0xC2 || c > 0xF4) return false;
    const size_t extra = c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    // A character cut by the block's end is taken as whole.
    for (size_t k = 1; k <= extra && i + k < n; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += extra;
  }
  const bool varied = std::any_of(p, p + n, [v = p[0]](uint8_t b) { return b != v; });
  return varied && blanks >= n / 64 && (!strict || lines >= n / 512);
}

bool Printable(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

// The first bytes of a file of a common kind, each long or particular enough not to stand in other data by
// chance.
bool AnotherFileStarts(const uint8_t* p, bool ownJpeg) {
  const auto is = [p](const char* s, size_t n, size_t at = 0) { return std::memcmp(p + at, s, n) == 0; };
  if (!ownJpeg && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF &&
      ((p[3] >= 0xE0 && p[3] <= 0xEF) || p[3] == 0xDB || p[3] == 0xC0 || p[3] == 0xC4 || p[3] == 0xFE))
    return true;
  if (is("\x89PNG\r\n\x1A\n", 8) || is("%PDF-", 5) || is("PK\x03\x04", 4) || is("8BPS\x00\x01", 6) ||
      is("OggS\x00", 5))
    return true;
  if (is("ftyp", 4, 4) && BE32(p) >= 16 && BE32(p) <= 512 && Printable(p + 8, 4)) return true;
  if (is("RIFF", 4) && (is("WAVE", 4, 8) || is("AVI ", 4, 8) || is("WEBP", 4, 8))) return true;
  if (is("GIF8", 4) && (p[4] == '7' || p[4] == '9') && p[5] == 'a') return true;
  if ((is("II*\x00", 4) && LE32(p + 4) >= 8 && LE32(p + 4) < (1u << 30)) ||
      (is("MM\x00*", 4) && BE32(p + 4) >= 8 && BE32(p + 4) < (1u << 30)))
    return true;
  return is("ID3", 3) && p[3] >= 2 && p[3] <= 4 && p[4] == 0;
}

// The samples of a stretch, read from a buffer that holds the bytes from BufferAt on.
class TSamples {
public:
  TSamples(const TDataShape& shape, int64_t from, const std::vector<uint8_t>& buffer, int64_t bufferAt)
      : S(shape), From(from), B(buffer), At(bufferAt) {}

  int range() const { return S.SampleBytes == 1 ? 255 : 65535; }
  // The sample at a (its first byte), in unsigned steps.
  int value(int64_t a) const {
    const uint8_t* p = B.data() + (a - At);
    if (S.SampleBytes == 1) return p[0];
    const int v = S.LittleEndian ? LE16(p) : BE16(p);
    return S.Sound ? v ^ 0x8000 : v;
  }
  // How far the sample lies from rest (silence, black), in parts of the range.
  double loudness(int64_t a) const {
    if (!S.Sound) return double(value(a)) / range();
    return std::abs(value(a) - (range() + 1) / 2) / double((range() + 1) / 2);
  }
  // The first sample at or after a.
  int64_t align(int64_t a) const {
    const int64_t off = (a - From) % S.SampleBytes;
    return off == 0 ? a : a + S.SampleBytes - off;
  }
  bool held(int64_t a) const { return a >= From && a >= At && a + S.SampleBytes <= At + int64_t(B.size()); }

  // Each sample of [from, to) against the one beside it and the one below it.
  bool noise(int64_t from, int64_t to) const {
    double across = 0, down = 0;
    int64_t nAcross = 0, nDown = 0;
    for (int64_t a = align(from); a + S.SampleBytes <= to; a += S.SampleBytes) {
      if (!held(a)) continue;
      const int v = value(a);
      if (held(a - S.Next)) {
        across += std::abs(v - value(a - S.Next));
        ++nAcross;
      }
      if (S.Row > 0 && held(a - S.Row)) {
        down += std::abs(v - value(a - S.Row));
        ++nDown;
      }
    }
    const double r = range();
    if (nAcross == 0 || across / nAcross < kNoise * r) return false;
    if (S.Row > 0 && (nDown == 0 || down / nDown < kNoise * r)) return false;
    return Distinct(B.data() + (from - At), size_t(to - from)) >= kNoiseDistinct;
  }
  // The samples just before a are loud: blank space there did not fade in.
  bool loudBefore(int64_t a) const { return loud(align(a) - S.SampleBytes, -S.SampleBytes); }
  // The samples from a on are loud.
  bool loudFrom(int64_t a) const { return loud(align(a), S.SampleBytes); }

private:
  bool loud(int64_t a, int64_t step) const {
    double sum = 0;
    int n = 0;
    for (; n < kQuietSamples && held(a); a += step, ++n) sum += loudness(a);
    return n > 0 && sum / n >= (S.Sound ? 0.02 : 0.1);
  }

public:

private:
  const TDataShape& S;
  int64_t From;
  const std::vector<uint8_t>& B;
  int64_t At;
};

// Where the run of one byte value that reaches to `at` began, looked for as far as 1 MiB back (it ran on
// for longer: the place it is known to have covered). Read apart from the window, which stays where it is.
int64_t BlankStart(TWindow& w, int64_t from, int64_t at, uint8_t value) {
  constexpr int64_t kReach = 1 << 20;
  uint8_t b[4096];
  for (const int64_t limit = std::max(from, at - kReach); at > limit;) {
    const int64_t n = std::min<int64_t>(sizeof b, at - limit);
    if (!w.direct(at - n, b, size_t(n))) return at;
    int64_t i = n;
    while (i > 0 && b[i - 1] == value) --i;
    if (i > 0) return at - n + i;
    at -= n;
  }
  return at;
}

// Blank space from start on did not fade in: PCM of 8 bits rests at 128, so zeros never stand for silence
// in it; silence after what is not quiet; blank pixels where they begin within a row, after pixels that
// are not dark, and the row before is not dark there either (a black area's edge follows the picture).
bool BeginsAbruptly(TWindow& w, int64_t from, int64_t start, const TDataShape& shape, std::vector<uint8_t>& around) {
  if (shape.Sound && shape.SampleBytes == 1) return true;
  if (shape.Row > 0 && (start - from) % shape.Row == 0) return false;
  const int64_t lo = std::max(from, start - shape.Row - kQuietSamples * shape.SampleBytes);
  around.resize(size_t(start - lo));
  if (!w.direct(lo, around.data(), around.size())) return false;
  const TSamples s(shape, from, around, lo);
  return s.loudBefore(start) && (shape.Row == 0 || s.loudFrom(start - shape.Row));
}

}  // namespace

int64_t FirstForeignBytes(TWindow& w, int64_t from, int64_t to, const TDataShape& shape) {
  from = std::max<int64_t>(from, 0);
  to = std::min(to, w.size());
  if (to - from < kStartStep) return -1;
  const bool samples = !shape.Coded && (shape.SampleBytes == 1 || shape.SampleBytes == 2) && shape.Next > 0 &&
                       shape.Next % shape.SampleBytes == 0 && shape.Row >= 0;
  // Bytes before each block: its first samples' neighbours.
  const int64_t back = samples ? std::max(shape.Next, shape.Row) : 0;
  std::vector<uint8_t> buffer, around;
  // Noise is judged against the data's own first block: data that are noise there (a recording of noise)
  // are not judged by it.
  bool noiseJudged = samples, reference = true;
  // The blank run the last block was part of, judged as the file's own.
  int64_t runEnd = -1;
  for (int64_t block = from / kForeignBlock * kForeignBlock; block < to; block += kForeignBlock) {
    const int64_t lo = std::max(block, from), hi = std::min(block + kForeignBlock, to);
    const int64_t at = std::max(from, lo - back);
    buffer.resize(size_t(hi - at));
    if (!w.bytes(at, buffer.data(), buffer.size())) return -1;
    const uint8_t* p = buffer.data() + (lo - at);
    // Another file's start, sector by sector.
    for (int64_t s = (lo + kStartStep - 1) / kStartStep * kStartStep; s + int64_t(kStartBytes) <= hi; s += kStartStep)
      if (AnotherFileStarts(buffer.data() + (s - at), shape.OwnJpeg)) return s;
    if (hi - lo < kForeignBlock) continue;
    const size_t n = size_t(kForeignBlock);
    if (Blank(p, n) && (shape.Coded || samples)) {
      if (runEnd == lo) {
        runEnd = hi;
        continue;
      }
      const int64_t start = BlankStart(w, from, lo, p[0]);
      if (shape.Coded) return start;
      if (p[0] == 0x00 && start > from && BeginsAbruptly(w, from, start, shape, around)) return start;
      if (w.failed()) return -1;
      runEnd = hi;
      continue;
    }
    if (!shape.OwnJpeg && JpegScanData(p, n)) return lo;
    if (shape.Coded && Text(p, n, false)) return lo;
    if (!shape.Coded && Text(p, n, true)) return lo;
    if (noiseJudged) {
      const bool noise = TSamples(shape, from, buffer, at).noise(lo, hi);
      if (noise && !reference) return lo;
      noiseJudged = !noise;
      reference = false;
    }
  }
  return -1;
}

}  // namespace contentkind
