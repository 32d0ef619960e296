// Truevision TGA pictures, measured from their header.

#include <cstring>

#include "carving/datastream.h"
#include "carving/formats/byteread.h"
#include "carving/formats/measure.h"

using namespace byteread;

namespace {

constexpr uint32_t kTgaHeader = 18;
constexpr uint32_t kFooter = 26;
constexpr uint32_t kExtensionArea = 495;
constexpr char kSignature[] = "TRUEVISION-XFILE.";

// One past the run-length packets that hold `pixels` pixels of `bytes` bytes each; 0 when they do not
// all lie on the disk.
int64_t PacketsEnd(TComfortDataStream& s, int64_t at, uint64_t pixels, uint32_t bytes) {
  TByteCursor cursor(s);
  for (uint64_t done = 0; done < pixels;) {
    uint8_t packet;
    if (!cursor.At(at, packet)) return 0;
    const uint64_t count = (packet & 0x7F) + 1u;
    // A repeated pixel is stored once, a raw packet stores each of its pixels.
    at += 1 + static_cast<int64_t>((packet & 0x80) ? bytes : count * bytes);
    done += count;
  }
  return at;
}

// The footer of version 2 and the extension area before it, where they follow the image at `end`.
int64_t FooterEnd(TComfortDataStream& s, int64_t end) {
  uint8_t f[kFooter];
  for (const int64_t footer : {end, end + kExtensionArea}) {
    if (!ReadAt(s, footer, f, kFooter) || std::memcmp(f + 8, kSignature, sizeof kSignature) != 0) continue;
    const uint32_t extension = Le32(f);
    if (footer != end && extension == 0) continue;
    return footer + kFooter;
  }
  return end;
}

}  // namespace

TMeasure MeasureTga(TComfortDataStream& s, int64_t start) {
  TMeasure m;
  uint8_t h[kTgaHeader];
  if (!ReadAt(s, start, h, kTgaHeader)) return m;
  const uint8_t idLength = h[0], mapType = h[1], type = h[2];
  const uint16_t mapLength = Le16(h + 5);
  const uint8_t mapBits = h[7];
  const uint16_t width = Le16(h + 12), height = Le16(h + 14);
  const uint8_t depth = h[16], descriptor = h[17];
  const uint8_t kind = type & 7;  // 1 colour-mapped, 2 true colour, 3 grey; +8 run-length
  const bool runLength = type & 8;
  if ((type & ~0x0B) != 0 || kind == 0 || mapType > 1) return m;
  if (width == 0 || height == 0 || (descriptor & 0xC0) != 0) return m;
  if (kind == 1 ? mapType != 1 || depth != 8 : depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32)
    return m;
  if (mapType == 0 ? mapLength != 0 || mapBits != 0
                   : mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32)
    return m;
  if ((descriptor & 0x0F) > depth) return m;
  const uint32_t pixelBytes = (depth + 7u) / 8;
  const int64_t pixelsAt = start + kTgaHeader + idLength + int64_t{mapLength} * ((mapBits + 7) / 8);
  const uint64_t pixels = uint64_t{width} * height;
  const int64_t end = runLength ? PacketsEnd(s, pixelsAt, pixels, pixelBytes)
                                : pixelsAt + static_cast<int64_t>(pixels * pixelBytes);
  uint8_t last;
  if (end <= pixelsAt || !ReadAt(s, end - 1, &last, 1)) return m;
  m.Fits = true;
  m.End = FooterEnd(s, end);
  return m;
}
