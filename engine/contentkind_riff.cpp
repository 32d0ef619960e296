// RIFF (AVI and WAV) and BMP. An AVI's chunks chain exactly through its lists, the chunks of its movie
// list are stream chunks, and its index names each chunk at its place with its size: another file's
// bytes where a chunk starts break that. A WAV's samples and a bitmap's pixels have no structure to
// hold against: their checks tell only a size or a chain that does not fit.

#include <cstring>

#include "core/byteorder.h"
#include "engine/contentwindow.h"

namespace contentkind {
namespace {

constexpr int64_t kMaxChunks = 16 << 20;
constexpr int kMaxDepth = 8;
constexpr int64_t kMaxIndexEntries = 16 << 20;
// A larger file is walked by its chunk heads and its index through a small window, its motion JPEG
// frames not decoded: reading them would read the whole file.
constexpr int64_t kFrameCheckLimit = 256 << 20;
constexpr int32_t kHeadWindow = 4 << 10;

bool IdChar(uint8_t c) { return c >= 0x20 && c <= 0x7E; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// A chunk of a movie list: a stream's data ("00dc", "01wb", ...), an index of the OpenDML form, padding
// or a list of them.
bool MovieChunk(const uint8_t* id) {
  if (IsDigit(id[0]) && IsDigit(id[1])) {
    const char a = static_cast<char>(id[2]), b = static_cast<char>(id[3]);
    return (a == 'd' && (b == 'c' || b == 'b')) || (a == 'w' && b == 'b') || (a == 'p' && b == 'c') ||
           (a == 't' && b == 'x');
  }
  return std::memcmp(id, "JUNK", 4) == 0 || std::memcmp(id, "LIST", 4) == 0 ||
         (id[0] == 'i' && id[1] == 'x' && IdChar(id[2]) && IdChar(id[3]));
}

class TRiffWalk {
public:
  TRiffWalk(TWindow& w, bool little, bool frames) : W(w), FLittle(little), FFrames(frames) {}

  // The chunks of [from, to); movie: the list is a movie list.
  bool chunks(int64_t from, int64_t to, int depth, bool movie) {
    for (int64_t pos = from; pos < to;) {
      uint8_t h[12];
      if (++FChunks > kMaxChunks || depth > kMaxDepth) return noVerdict();
      if (to - pos < 8 || !W.bytes(pos, h, 8)) return brokeAt(pos);
      for (int i = 0; i < 4; ++i)
        if (!IdChar(h[i])) return brokeAt(pos);
      if (movie && !MovieChunk(h)) return brokeAt(pos);
      const int64_t size = u32(h + 4);
      const int64_t next = pos + 8 + size + (size & 1);
      // The last chunk may leave out its pad byte.
      if (pos + 8 + size > to) return brokeAt(pos);
      if (FFrames && movie && h[2] == 'd' && !frame(pos + 8, size)) return false;
      if (std::memcmp(h, "LIST", 4) == 0) {
        if (size < 4 || !W.bytes(pos + 8, h + 8, 4)) return brokeAt(pos);
        const bool movieList = std::memcmp(h + 8, "movi", 4) == 0;
        // The index counts from the first movie list: an AVIX part's list comes later.
        if (movieList && depth <= 1 && FMovie < 0) FMovie = pos + 8;
        if (!chunks(pos + 12, pos + 8 + size, depth + 1, movieList || (movie && std::memcmp(h + 8, "rec ", 4) == 0)))
          return false;
      } else if (std::memcmp(h, "idx1", 4) == 0 && depth <= 1) {
        FIndex = pos + 8;
        FIndexSize = size;
      }
      pos = std::min(next, to);
    }
    return true;
  }

  // A motion JPEG frame walks and decodes as a JPEG.
  bool frame(int64_t from, int64_t size) {
    uint8_t head[3];
    if (size < 3 || !W.bytes(from, head, 3) || head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF) return true;
    TContentWalk walk;
    bool failed = false;
    const TContentFit fit = CheckInnerJpeg(W, from, size, walk, failed);
    if (failed) return noVerdict();
    return fit != TContentFit::DoesNotFit || brokeAt(from + walk.SoundLength);
  }

  // Each entry of the index names the chunk at its place, with the chunk's size.
  bool index() {
    if (FIndex < 0 || FMovie < 0) return true;
    const int64_t entries = FIndexSize / 16;
    if (entries > kMaxIndexEntries) return noVerdict();
    int64_t base = -1;
    for (int64_t i = 0; i < entries; ++i) {
      uint8_t e[16], h[8];
      if (!W.bytes(FIndex + 16 * i, e, 16)) return brokeAt(FIndex + 16 * i);
      const int64_t offset = u32(e + 8), size = u32(e + 12);
      if (base < 0) {
        // Writers count from the movie list's type or from the file's start.
        base = FMovie;
        if (!W.bytes(base + offset, h, 8) || std::memcmp(h, e, 4) != 0) base = 0;
      }
      if (!W.bytes(base + offset, h, 8) || std::memcmp(h, e, 4) != 0 || u32(h + 4) != size)
        return brokeAt(base + offset < W.size() ? base + offset : FIndex + 16 * i);
    }
    return true;
  }

  int64_t u32(const uint8_t* p) const { return FLittle ? LE32(p) : BE32(p); }
  bool brokeAt(int64_t p) {
    if (Broken < 0 || p < Broken) Broken = p;
    return false;
  }
  bool noVerdict() {
    NoVerdict = true;
    return false;
  }

  int64_t Broken = -1;
  bool NoVerdict = false;

private:
  TWindow& W;
  bool FLittle;
  bool FFrames;
  int64_t FChunks = 0;
  int64_t FMovie = -1;
  int64_t FIndex = -1;
  int64_t FIndexSize = 0;
};

TContentFit WalkRiff(TWindow& w, TContentWalk& walk, bool frames) {
  uint8_t h[12];
  if (!w.bytes(0, h, std::min<size_t>(12, static_cast<size_t>(w.size())))) return TContentFit::Unknown;
  const bool little = w.size() >= 12 && std::memcmp(h, "RIFF", 4) == 0;
  if (!little && (w.size() < 12 || std::memcmp(h, "RIFX", 4) != 0)) return TContentFit::DoesNotFit;
  const bool avi = std::memcmp(h + 8, "AVI ", 4) == 0;
  TRiffWalk riff(w, little, frames);
  // An AVI larger than 1 GiB goes on in further RIFF chunks of the form "AVIX".
  int64_t pos = 0;
  for (int n = 0; pos < w.size() && n < 4096; ++n) {
    if (n > 0 && !(avi && w.size() - pos >= 12 && w.bytes(pos, h, 12) && std::memcmp(h, "RIFF", 4) == 0 &&
                   std::memcmp(h + 8, "AVIX", 4) == 0))
      break;
    const int64_t size = riff.u32(h + 4);
    if (size < 4 || pos + 8 + size > w.size()) {
      walk.SoundLength = pos;
      return TContentFit::DoesNotFit;
    }
    if (!riff.chunks(pos + 12, pos + 8 + size, 1, false)) {
      if (riff.NoVerdict || w.failed()) return TContentFit::Unknown;
      walk.SoundLength = std::max<int64_t>(0, riff.Broken);
      return TContentFit::DoesNotFit;
    }
    pos = std::min(w.size(), pos + 8 + size + (size & 1));
  }
  walk.End = walk.SoundLength = pos;
  if (avi && !riff.index()) {
    if (riff.NoVerdict || w.failed()) return TContentFit::Unknown;
    walk.SoundLength = std::max<int64_t>(0, riff.Broken);
    return TContentFit::DoesNotFit;
  }
  if (!TailFits(w, pos)) return TContentFit::DoesNotFit;
  // Only a movie's chunks are small enough that another file's bytes meet one of their heads.
  if (avi) walk.Vouched = pos;
  return avi ? TContentFit::Fits : TContentFit::Unknown;
}

}  // namespace

TContentFit CheckRiff(TWindow& w, TContentWalk& walk) {
  if (w.size() <= kFrameCheckLimit) return WalkRiff(w, walk, true);
  const TContentReader read = [&w](int64_t ofs, void* buffer, int32_t count) -> int32_t {
    return w.direct(ofs, static_cast<uint8_t*>(buffer), static_cast<size_t>(count)) ? count : 0;
  };
  TWindow heads(read, w.size(), kHeadWindow);
  return WalkRiff(heads, walk, false);
}

TContentFit CheckBmp(TWindow& w, TContentWalk& walk) {
  uint8_t h[54];
  const size_t n = std::min<size_t>(sizeof h, static_cast<size_t>(w.size()));
  if (!w.bytes(0, h, n)) return TContentFit::Unknown;
  if (n < 26 || h[0] != 'B' || h[1] != 'M') return TContentFit::DoesNotFit;
  const int64_t fileSize = LE32(h + 2), pixels = LE32(h + 10), header = LE32(h + 14);
  if (header != 12 && header != 40 && header != 52 && header != 56 && header != 64 && header != 108 && header != 124)
    return TContentFit::DoesNotFit;
  if (pixels < 14 + header || fileSize < pixels || fileSize > w.size()) return TContentFit::DoesNotFit;
  if (header >= 40 && n >= 54) {
    const int64_t width = static_cast<int32_t>(LE32(h + 18)), height = static_cast<int32_t>(LE32(h + 22));
    const int bits = LE16(h + 28);
    const uint32_t compression = LE32(h + 30);
    if (LE16(h + 26) != 1 || width <= 0 || height == 0) return TContentFit::DoesNotFit;
    // Uncompressed rows: the header's size holds them all.
    if (compression == 0 && (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32)) {
      const int64_t stride = (width * bits + 31) / 32 * 4;
      if (pixels + stride * (height < 0 ? -height : height) > fileSize) return TContentFit::DoesNotFit;
    }
  }
  walk.End = walk.SoundLength = fileSize;
  if (!TailFits(w, fileSize)) return TContentFit::DoesNotFit;
  return TContentFit::Unknown;
}

}  // namespace contentkind
