// RIFF (AVI, WAV, WebP) and BMP. An AVI's chunks chain exactly through its lists, the chunks of its movie
// list are stream chunks, and its index names each chunk at its place with its size: another file's
// bytes where a chunk starts break that. A WebP's chunks chain exactly too, and its coded image holds no
// other bytes. A WAV's samples and a bitmap's pixels have no structure to hold against: they are judged as
// sound and as a picture against their own first block (noise, blank space that begins abruptly, another
// photo's data), which never proves them.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <webp/decode.h>

#include "core/byteorder.h"
#include "engine/contentwindow.h"

namespace contentkind {
namespace {

constexpr int64_t kMaxChunks = 16 << 20;
constexpr int kMaxChunkDepth = 8;
constexpr int64_t kMaxIndexEntries = 16 << 20;
// A larger file is walked by its chunk heads and its index through a small window, its motion JPEG
// frames not decoded: reading them would read the whole file.
constexpr int64_t kFrameCheckLimit = 256 << 20;
constexpr int32_t kChunkHeadWindow = 4 << 10;
// A WebP picture is decoded for a check up to this size and these pixels (a lossless one holds them all).
constexpr int64_t kMaxWebpDecode = 64 << 20;
constexpr uint64_t kMaxWebpPixels = 1 << 25;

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
      if (++FChunks > kMaxChunks || depth > kMaxChunkDepth) return noVerdict();
      if (to - pos < 8 || !W.bytes(pos, h, 8)) return brokeAt(pos);
      for (int i = 0; i < 4; ++i)
        if (!IdChar(h[i])) return brokeAt(pos);
      if (movie && !MovieChunk(h)) return brokeAt(pos);
      const int64_t size = u32(h + 4);
      const int64_t next = pos + 8 + size + (size & 1);
      // The last chunk may leave out its pad byte.
      if (pos + 8 + size > to) return brokeAt(pos);
      if (movie && h[2] == 'd') {
        if (FFrames && !frame(pos + 8, size)) return false;
        // Unread, a frame where the content search finds it is still the movie's own where it holds.
        if (!FFrames && Pictures) HoldPicture(W, pos + 8, size, *Pictures);
      }
      if (std::memcmp(h, "LIST", 4) == 0) {
        if (size < 4 || !W.bytes(pos + 8, h + 8, 4)) return brokeAt(pos);
        const bool movieList = std::memcmp(h + 8, "movi", 4) == 0;
        // The index counts from the first movie list: an AVIX part's list comes later.
        if (movieList && depth <= 1 && FMovie < 0) FMovie = pos + 8;
        if (!chunks(pos + 12, pos + 8 + size, depth + 1, movieList || (movie && std::memcmp(h + 8, "rec ", 4) == 0)))
          return false;
      } else if ((std::memcmp(h, "id3 ", 4) == 0 || std::memcmp(h, "ID3 ", 4) == 0) && depth <= 1 && Pictures) {
        Id3Pictures(W, pos + 8, size, *Pictures);
      } else if (std::memcmp(h, "idx1", 4) == 0 && depth <= 1) {
        FIndex = pos + 8;
        FIndexSize = size;
      }
      pos = std::min(next, to);
    }
    return true;
  }

  // A motion JPEG frame walks and decodes as a JPEG; where the content search finds it, it is the movie's own.
  bool frame(int64_t from, int64_t size) {
    uint8_t head[3];
    if (size < 3 || !W.bytes(from, head, 3) || head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF) return true;
    TContentWalk walk;
    bool failed = false;
    const TContentFit fit = CheckInnerJpeg(W, from, size, walk, failed);
    if (failed) return noVerdict();
    if (fit == TContentFit::DoesNotFit) return brokeAt(from + walk.SoundLength);
    if (fit == TContentFit::Fits && from % kFindAlign == 0 && Pictures) Pictures->emplace_back(from, from + size);
    return true;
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
  // Where the pictures of its tag chunk go.
  TRanges* Pictures = nullptr;

private:
  TWindow& W;
  bool FLittle;
  bool FFrames;
  int64_t FChunks = 0;
  int64_t FMovie = -1;
  int64_t FIndex = -1;
  int64_t FIndexSize = 0;
};

TDataShape Coded() {
  TDataShape shape;
  shape.Coded = true;
  return shape;
}

// Exif data begin with a TIFF header, or with "Exif" and two zeros before it: -1, or where they are no Exif.
int64_t ExifBreak(TWindow& w, int64_t from, int64_t size) {
  uint8_t h[10];
  if (size < 8 || !w.bytes(from, h, size_t(std::min<int64_t>(size, sizeof h)))) return from;
  const uint8_t* t = size >= 10 && std::memcmp(h, "Exif\0\0", 6) == 0 ? h + 6 : h;
  return std::memcmp(t, "II*\0", 4) == 0 || std::memcmp(t, "MM\0*", 4) == 0 ? -1 : from;
}

uint32_t LE24(const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }

// The chunks of a WebP picture in [from, to): each coded image opens as its format says and holds no
// other bytes, its size that of the canvas; the Exif data are Exif. -1, or where they break. depth: inside
// an animation frame.
int64_t WebpBreak(TWindow& w, int64_t from, int64_t to, int depth, uint32_t canvasWidth = 0,
                  uint32_t canvasHeight = 0) {
  for (int64_t pos = from; to - pos >= 8;) {
    uint8_t h[8];
    if (!w.bytes(pos, h, 8)) return pos;
    const int64_t size = LE32(h + 4), data = pos + 8;
    if (size > to - data) return pos;
    uint8_t b[16] = {};
    if (!w.bytes(data, b, size_t(std::min<int64_t>(size, sizeof b)))) return pos;
    const auto is = [&](const char* id) { return std::memcmp(h, id, 4) == 0; };
    int64_t broke = -1;
    if (is("VP8X")) {
      if (size < 10) return pos;
      canvasWidth = LE24(b + 4) + 1;
      canvasHeight = LE24(b + 7) + 1;
    } else if (is("VP8 ")) {
      // A key frame that is shown, its first partition inside the chunk, the start code, the picture's size.
      const uint32_t tag = LE24(b);
      const uint32_t width = LE16(b + 6) & 0x3FFF, height = LE16(b + 8) & 0x3FFF;
      if (size < 10 || (tag & 1) || ((tag >> 1) & 7) > 3 || !((tag >> 4) & 1) || (tag >> 5) > size - 10 ||
          b[3] != 0x9D || b[4] != 0x01 || b[5] != 0x2A || width == 0 || height == 0 ||
          (depth == 0 && canvasWidth && (width != canvasWidth || height != canvasHeight)))
        return pos;
      broke = FirstForeignBytes(w, data + 10, data + size, Coded());
    } else if (is("VP8L")) {
      const uint32_t bits = size >= 5 ? LE32(b + 1) : 0;
      if (size < 5 || b[0] != 0x2F || (bits >> 29) != 0 ||
          (depth == 0 && canvasWidth && ((bits & 0x3FFF) + 1 != canvasWidth || ((bits >> 14) & 0x3FFF) + 1 != canvasHeight)))
        return pos;
      broke = FirstForeignBytes(w, data + 5, data + size, Coded());
    } else if (is("ALPH")) {
      if (size < 1 || (b[0] >> 6) != 0 || (b[0] & 3) > 1) return pos;
      if ((b[0] & 3) == 1) broke = FirstForeignBytes(w, data + 1, data + size, Coded());
    } else if (is("ANMF")) {
      if (size < 16 || depth > 0) return pos;
      broke = WebpBreak(w, data + 16, data + size, depth + 1);
    } else if (is("EXIF")) {
      broke = ExifBreak(w, data, size);
    }
    if (broke >= 0) return broke;
    pos = data + size + (size & 1);
  }
  return -1;
}

// A WebP picture's coded image decoded by libwebp, which stops where the bitstream breaks or runs out:
// -1 where it decodes (or where decoding it is no verdict: an animation, a picture too large to decode for a
// check), else where its coded image begins. Other bytes in a lossless picture's data, and in a lossy one's
// last partition, often still decode.
int64_t WebpDecodeBreak(TWindow& w, int64_t formEnd) {
  if (formEnd > kMaxWebpDecode) return -1;
  std::vector<uint8_t> file(static_cast<size_t>(formEnd));
  if (!w.bytes(0, file.data(), file.size())) return -1;
  // Where the coded image begins: the first VP8 or VP8L chunk.
  int64_t coded = 12;
  for (int64_t pos = 12; formEnd - pos >= 8;) {
    const uint8_t* h = file.data() + pos;
    if (std::memcmp(h, "VP8 ", 4) == 0 || std::memcmp(h, "VP8L", 4) == 0) {
      coded = pos;
      break;
    }
    const int64_t size = LE32(h + 4);
    pos += 8 + size + (size & 1);
  }
  const auto broken = [](VP8StatusCode s) {
    return s == VP8_STATUS_BITSTREAM_ERROR || s == VP8_STATUS_NOT_ENOUGH_DATA;
  };
  WebPBitstreamFeatures features;
  if (const VP8StatusCode s = WebPGetFeatures(file.data(), file.size(), &features); s != VP8_STATUS_OK)
    return broken(s) ? coded : -1;
  if (features.has_animation || uint64_t(features.width) * uint64_t(features.height) > kMaxWebpPixels) return -1;
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return -1;
  // Every byte of the bitstream is decoded; only a small picture is kept.
  config.output.colorspace = MODE_RGBA;
  config.options.use_scaling = 1;
  config.options.scaled_width = std::min(features.width, 64);
  config.options.scaled_height = std::min(features.height, 64);
  const VP8StatusCode status = WebPDecode(file.data(), file.size(), &config);
  WebPFreeDecBuffer(&config.output);
  return broken(status) ? coded : -1;
}

// The sound of a WAV file whose samples are PCM of 8 or 16 bits, judged against its own first block: -1,
// or where other bytes stand in it.
int64_t WaveBreak(TWindow& w, int64_t from, int64_t to, bool little) {
  TDataShape shape;
  int64_t dataFrom = -1, dataTo = -1;
  for (int64_t pos = from; to - pos >= 8;) {
    uint8_t h[8];
    if (!w.bytes(pos, h, 8)) return -1;
    const int64_t size = little ? LE32(h + 4) : BE32(h + 4), data = pos + 8;
    if (std::memcmp(h, "fmt ", 4) == 0 && size >= 16) {
      uint8_t f[26];
      if (!w.bytes(data, f, size_t(std::min<int64_t>(size, sizeof f)))) return -1;
      const auto u16 = [&](int at) { return little ? LE16(f + at) : BE16(f + at); };
      const int format = u16(0) == 0xFFFE && size >= 26 ? u16(24) : u16(0);
      const int channels = u16(2), align = u16(12), bits = u16(14);
      if (format != 1 || (bits != 8 && bits != 16) || channels < 1 || align != channels * bits / 8) return -1;
      shape.SampleBytes = bits / 8;
      shape.LittleEndian = little;
      shape.Sound = true;
      shape.Next = align;
    } else if (std::memcmp(h, "data", 4) == 0) {
      dataFrom = data;
      dataTo = std::min(to, data + size);
    }
    pos = data + size + (size & 1);
  }
  if (shape.SampleBytes == 0 || dataFrom < 0) return -1;
  return FirstForeignBytes(w, dataFrom, dataTo, shape);
}

TContentFit WalkRiff(TWindow& w, TContentWalk& walk, bool frames) {
  uint8_t h[12];
  if (!w.bytes(0, h, std::min<size_t>(12, static_cast<size_t>(w.size())))) return TContentFit::Unknown;
  const bool little = w.size() >= 12 && std::memcmp(h, "RIFF", 4) == 0;
  if (!little && (w.size() < 12 || std::memcmp(h, "RIFX", 4) != 0)) return TContentFit::DoesNotFit;
  const bool avi = std::memcmp(h + 8, "AVI ", 4) == 0;
  const bool wave = std::memcmp(h + 8, "WAVE", 4) == 0, webp = std::memcmp(h + 8, "WEBP", 4) == 0;
  // Other forms are not judged.
  if (!avi && !wave && !webp) return TContentFit::Unknown;
  TRiffWalk riff(w, little, frames);
  riff.Pictures = &walk.Embedded;
  const int64_t formEnd = std::min<int64_t>(w.size(), 8 + riff.u32(h + 4));
  // Where other bytes stand in a WebP's chunks or a WAV's samples before to: -1 where none do.
  const auto contentBreak = [&](int64_t to) -> int64_t {
    if (webp) {
      const int64_t broke = WebpBreak(w, 12, to, 0);
      return broke >= 0 || to < formEnd ? broke : WebpDecodeBreak(w, formEnd);
    }
    return wave ? WaveBreak(w, 12, to, little) : -1;
  };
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
      // The chunks before the break may hold other bytes earlier (what shifted the chain).
      const int64_t inside = frames ? contentBreak(std::min(formEnd, walk.SoundLength)) : -1;
      if (w.failed()) return TContentFit::Unknown;
      if (inside >= 0) walk.SoundLength = std::min(walk.SoundLength, inside);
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
  // A picture's coded image and a recording's samples are read whole: not those of a larger file.
  const int64_t broke = frames ? contentBreak(formEnd) : -1;
  if (w.failed()) return TContentFit::Unknown;
  if (broke >= 0) {
    walk.SoundLength = broke;
    return TContentFit::DoesNotFit;
  }
  if (!TailFits(w, pos)) return TContentFit::DoesNotFit;
  // A movie's chunks are small enough that another file's bytes meet one of their heads; a WebP's coded
  // image holds no other bytes. A recording's samples are never proven: another's look the same.
  if (avi || webp) walk.Vouched = pos;
  return avi || webp ? TContentFit::Fits : TContentFit::Unknown;
}

// The bytes of a bitmap's rows; INT64_MAX where the header's figures make more than any file holds.
int64_t PixelBytes(int64_t stride, int64_t height) {
  const int64_t rows = height < 0 ? -height : height;
  return rows > 0 && stride > INT64_MAX / rows ? INT64_MAX : stride * rows;
}

// A bitmap's pixels, judged against its own first rows where they are of 24 or 32 bits, else by what no
// picture holds: -1, or where other bytes stand in them.
int64_t PixelsBreak(TWindow& w, const uint8_t* h, size_t n, int64_t pixels, int64_t fileSize) {
  if (n < 54 || LE32(h + 14) < 40) return -1;
  const int64_t width = static_cast<int32_t>(LE32(h + 18)), height = static_cast<int32_t>(LE32(h + 22));
  const int bits = LE16(h + 28);
  const uint32_t compression = LE32(h + 30);
  // Run-length coded rows are neither samples nor coded data.
  if (compression != 0 && compression != 3) return -1;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return -1;
  const int64_t stride = (width * bits + 31) / 32 * 4;
  const int64_t end = pixels + std::min(fileSize - pixels, PixelBytes(stride, height));
  TDataShape shape;
  if (bits == 24 || bits == 32) {
    shape.SampleBytes = 1;
    shape.Next = bits / 8;
    shape.Row = stride;
  }
  return FirstForeignBytes(w, pixels, end, shape);
}

}  // namespace

TContentFit CheckRiff(TWindow& w, TContentWalk& walk) {
  if (w.size() <= kFrameCheckLimit) return WalkRiff(w, walk, true);
  const TContentReader read = [&w](int64_t ofs, void* buffer, int32_t count) -> int32_t {
    return w.direct(ofs, static_cast<uint8_t*>(buffer), static_cast<size_t>(count)) ? count : 0;
  };
  TWindow heads(read, w.size(), kChunkHeadWindow);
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
      if (PixelBytes(stride, height) > fileSize - pixels) return TContentFit::DoesNotFit;
    }
  }
  walk.End = walk.SoundLength = fileSize;
  const int64_t broke = PixelsBreak(w, h, n, pixels, fileSize);
  if (w.failed()) return TContentFit::Unknown;
  if (broke >= 0) {
    walk.SoundLength = broke;
    return TContentFit::DoesNotFit;
  }
  if (!TailFits(w, fileSize)) return TContentFit::DoesNotFit;
  return TContentFit::Unknown;
}

}  // namespace contentkind
