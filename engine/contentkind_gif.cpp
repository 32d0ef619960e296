// GIF: the blocks from the screen descriptor to the trailer, and each picture's LZW data decoded to
// exactly the pixels its descriptor names. Sub-block lengths alone fall back into step soon after
// another file's bytes; the codes of a picture do not, and its pixel count comes out wrong.

#include <array>
#include <cstring>

#include "core/byteorder.h"
#include "engine/contentwindow.h"

namespace contentkind {
namespace {

constexpr int kMaxCodes = 4096;
// Blocks of a file: a GIF of ten thousand frames is rare, of a million none.
constexpr int64_t kMaxBlocks = 1 << 20;

// Counts the pixels a picture's LZW codes give, code by code; no pixel is kept.
class TLzwCounter {
public:
  explicit TLzwCounter(int minCodeSize) : FMin(minCodeSize) {
    for (int i = 0; i < (1 << FMin); ++i) FLength[static_cast<size_t>(i)] = 1;
    reset();
  }

  // Takes the data bytes of one sub-block; false once the codes break the rules.
  bool take(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (FEnded) {
        ++FAfterEnd;
        continue;
      }
      FBits |= uint32_t(p[i]) << FBitCount;
      FBitCount += 8;
      while (FBitCount >= FWidth && !FEnded) {
        const int code = static_cast<int>(FBits & ((1u << FWidth) - 1));
        FBits >>= FWidth;
        FBitCount -= FWidth;
        if (!step(code)) return false;
      }
    }
    return true;
  }
  uint64_t pixels() const { return FPixels; }
  bool ended() const { return FEnded; }
  // Whole bytes after the end code within the picture's data.
  int64_t bytesAfterEnd() const { return FAfterEnd; }

private:
  void reset() {
    FWidth = FMin + 1;
    FNext = (1 << FMin) + 2;
    FPrev = -1;
  }
  bool step(int code) {
    const int clear = 1 << FMin;
    if (code == clear) {
      reset();
      return true;
    }
    if (code == clear + 1) {
      FEnded = true;
      return true;
    }
    uint32_t length;
    if (code < clear) {
      length = 1;
    } else if (code < FNext && FPrev >= 0) {
      length = FLength[static_cast<size_t>(code)];
    } else if (code == FNext && FPrev >= 0) {
      length = FLength[static_cast<size_t>(FPrev)] + 1;
    } else {
      return false;  // a code not yet defined
    }
    FPixels += length;
    if (FPrev >= 0 && FNext < kMaxCodes) {
      FLength[static_cast<size_t>(FNext)] = FLength[static_cast<size_t>(FPrev)] + 1;
      ++FNext;
      if (FNext == (1 << FWidth) && FWidth < 12) ++FWidth;
    }
    FPrev = code;
    return true;
  }

  int FMin;
  int FWidth = 0;
  int FNext = 0;
  int FPrev = -1;
  uint32_t FBits = 0;
  int FBitCount = 0;
  uint64_t FPixels = 0;
  bool FEnded = false;
  int64_t FAfterEnd = 0;
  std::array<uint32_t, kMaxCodes> FLength{};  // the length of each code's string; 1 for the roots
};

// Sub-blocks from pos to their terminator; each block's data go to take (which may answer false).
template <typename F>
bool SubBlocks(TWindow& w, int64_t& pos, F&& take) {
  for (;;) {
    const int n = w.at(pos);
    if (n < 0) return false;
    ++pos;
    if (n == 0) return true;
    if (!w.each(pos, n, take)) return false;
    pos += n;
  }
}

int64_t ColourTableBytes(int flags) { return (flags & 0x80) ? 3 * (int64_t(2) << (flags & 7)) : 0; }

}  // namespace

TContentFit CheckGif(TWindow& w, TContentWalk& walk) {
  uint8_t head[13];
  if (!w.bytes(0, head, std::min<size_t>(13, static_cast<size_t>(w.size())))) return TContentFit::Unknown;
  if (w.size() < 13 || (std::memcmp(head, "GIF87a", 6) != 0 && std::memcmp(head, "GIF89a", 6) != 0))
    return TContentFit::DoesNotFit;
  int64_t pos = 13 + ColourTableBytes(head[10]);
  const auto broke = [&](int64_t at) {
    walk.SoundLength = std::min(at, w.size());
    return TContentFit::DoesNotFit;
  };
  // A GIF holds a picture: a trailer before any is a head met by chance.
  bool picture = false;
  for (int64_t blocks = 0; blocks < kMaxBlocks; ++blocks) {
    walk.SoundLength = std::min(pos, w.size());
    const int introducer = w.at(pos);
    if (introducer == 0x3B && !picture) return broke(pos);
    if (introducer == 0x3B) {
      walk.End = walk.SoundLength = pos + 1;
      return TailFits(w, pos + 1) ? TContentFit::Fits : TContentFit::DoesNotFit;
    }
    if (introducer == 0x21) {
      pos += 2;  // the label
      if (pos > w.size() || !SubBlocks(w, pos, [](const uint8_t*, size_t) {})) return broke(pos);
      continue;
    }
    if (introducer != 0x2C) return broke(pos);
    picture = true;
    uint8_t desc[10];
    if (!w.bytes(pos + 1, desc, 10)) return broke(pos);
    const uint64_t pixels = uint64_t(LE16(desc + 4)) * LE16(desc + 6);
    pos += 10 + ColourTableBytes(desc[8]);
    const int minCodeSize = w.at(pos);
    // Codes of 2 to 8 bits, as the format allows; a picture of no pixels has none to count.
    if (minCodeSize < 2 || minCodeSize > 8 || pixels == 0) return broke(pos);
    ++pos;
    TLzwCounter lzw(minCodeSize);
    const int64_t dataStart = pos;
    if (!SubBlocks(w, pos, [&](const uint8_t* p, size_t n) { return lzw.take(p, n) && lzw.pixels() <= pixels; }))
      return broke(pos > dataStart ? pos : dataStart);
    // Its codes give exactly its pixels, and nothing but the end code's last byte follows them.
    if (lzw.pixels() != pixels || (lzw.ended() && lzw.bytesAfterEnd() > 1)) return broke(pos);
  }
  return TContentFit::Unknown;
}

}  // namespace contentkind
