// ZSoft PCX pictures, measured from their header and scanlines.

#include "carving/datastream.h"
#include "carving/formats/byteread.h"
#include "carving/formats/measure.h"

using namespace byteread;

namespace {
constexpr uint32_t kHeader = 128;
constexpr uint32_t kPalette = 1 + 768;
}  // namespace

TMeasure MeasurePcx(TComfortDataStream& s, int64_t start) {
  TMeasure m;
  uint8_t h[kHeader];
  if (!ReadAt(s, start, h, kHeader)) return m;
  const uint8_t version = h[1], bits = h[3], planes = h[65];
  const uint16_t xMin = Le16(h + 4), yMin = Le16(h + 6), xMax = Le16(h + 8), yMax = Le16(h + 10);
  const uint16_t lineBytes = Le16(h + 66);
  if (h[0] != 0x0A || h[2] != 1 || h[64] != 0) return m;
  if (version != 0 && version != 2 && version != 3 && version != 4 && version != 5) return m;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return m;
  if (planes < 1 || planes > 4 || xMax < xMin || yMax < yMin) return m;
  // A scanline of each plane holds at least the picture's width.
  if (uint32_t{lineBytes} * 8 < (uint32_t{xMax} - xMin + 1) * bits) return m;
  const uint64_t total = (uint64_t{yMax} - yMin + 1) * planes * lineBytes;
  // Runs of up to 63 bytes (a count byte and a value) or single bytes below 0xC0.
  TByteCursor cursor(s);
  int64_t at = start + kHeader;
  for (uint64_t done = 0; done < total;) {
    uint8_t b, value;
    if (!cursor.At(at, b)) return m;
    if ((b & 0xC0) == 0xC0) {
      if (!cursor.At(at + 1, value)) return m;
      done += b & 0x3F;
      at += 2;
    } else {
      ++done;
      ++at;
    }
  }
  m.Fits = true;
  m.End = at;
  // A picture of 256 colours keeps its palette after the scanlines, behind the byte 0x0C.
  uint8_t mark;
  if (version == 5 && bits == 8 && planes == 1 && cursor.At(at, mark) && mark == 0x0C &&
      cursor.At(at + kPalette - 1, mark))
    m.End = at + kPalette;
  return m;
}
