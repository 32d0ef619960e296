// Icons and cursors: the directory places each picture, a PNG file or a bitmap without its file header.
// A PNG's chunk checksums hold against any other bytes; a bitmap's info header must agree with its entry,
// and its pixels are judged as a bitmap's are (noise, blank space that begins abruptly), which never proves
// them: another picture's pixels in their place go unseen.

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/byteorder.h"
#include "engine/contentwindow.h"

namespace contentkind {
namespace {

constexpr uint8_t kIcoPngSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr int64_t kMaxIconSide = 1 << 16;

// The side a directory entry gives: 0 stands for 256 or more.
bool SideAgrees(int entry, int64_t side) { return entry == 0 ? side >= 256 : side == entry; }

// The pixels of a bitmap picture at [from, from + size) of w (its info header, then its colour and mask
// rows) that the directory entry e places: -1, or where other bytes stand in them. Its info header agrees
// with the entry (its width, its height twice the entry's for the colour rows and the mask's, the entry's
// bits per pixel where an icon's gives them, and the entry's size that of the header, the colours, the colour
// rows and the mask's rows, or of 32 bits without the mask); of 24 or 32 bits its pixels are judged against
// their own first rows, else by what no picture holds.
int64_t BitmapBreak(TWindow& w, const uint8_t* e, bool cursor, int64_t from, int64_t size) {
  uint8_t h[40];
  if (size < int64_t(sizeof h) || !w.bytes(from, h, sizeof h)) return from;
  const int64_t width = static_cast<int32_t>(LE32(h + 4)), rows = static_cast<int32_t>(LE32(h + 8));
  const int64_t height = rows / 2;
  const int bits = LE16(h + 14);
  // Sizes beyond any icon's are not judged (nor multiplied).
  if (LE16(h + 12) != 1 || width <= 0 || height <= 0 || width > kMaxIconSide || height > kMaxIconSide || LE32(h + 16) != 0)
    return -1;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return -1;
  // A table of colours stands before the rows: of the depth's colours, or of as many as the header names.
  const int64_t colours = bits <= 8 && LE32(h + 32) == 0 ? int64_t{1} << bits : LE32(h + 32);
  const int64_t stride = (width * bits + 31) / 32 * 4;
  // Some writers leave out the mask of a picture that keeps its own transparency.
  const int64_t unmasked = 40 + 4 * colours + stride * height, mask = (width + 31) / 32 * 4 * height;
  const bool agrees = SideAgrees(e[0], width) && rows == 2 * height && SideAgrees(e[1], height) &&
                      (cursor || LE16(e + 6) == 0 || LE16(e + 6) == bits) &&
                      (size == unmasked + mask || (bits == 32 && size == unmasked));
  if (!agrees) return from;
  const int64_t pixels = from + 40 + 4 * colours;
  const int64_t end = std::min(from + size, pixels + std::min<int64_t>(size, stride * height));
  if (pixels >= end) return -1;
  TDataShape shape;
  if (bits == 24 || bits == 32) {
    shape.SampleBytes = 1;
    shape.Next = bits / 8;
    shape.Row = stride;
  }
  return FirstForeignBytes(w, pixels, end, shape);
}

}  // namespace

TContentFit CheckIco(TWindow& w, TContentWalk& walk) {
  uint8_t h[6];
  if (!w.bytes(0, h, 6) || (LE16(h) != 0 && LE16(h) != 0x00FF) || (LE16(h + 2) != 1 && LE16(h + 2) != 2))
    return TContentFit::Unknown;
  const uint32_t count = LE16(h + 4);
  std::vector<uint8_t> directory(16 * size_t(count));
  if (!w.bytes(6, directory.data(), directory.size())) return TContentFit::Unknown;
  int64_t end = 0, brokeAt = -1;
  const auto note = [&](int64_t at) {
    if (at >= 0 && (brokeAt < 0 || at < brokeAt)) brokeAt = at;
  };
  // Only PNG pictures prove their bytes.
  bool proven = true;
  // Each entry: the size of its picture, then where it lies.
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = directory.data() + 16 * size_t(i);
    const int64_t size = LE32(e + 8), from = LE32(e + 12);
    end = std::max(end, from + size);
    if (from + size > w.size()) {
      walk.PartMissing = true;
      note(std::min(from, w.size()));
      continue;
    }
    HoldPicture(w, from, size, walk.Embedded);
    uint8_t head[8];
    if (size < int64_t(sizeof head) || !w.direct(from, head, sizeof head)) {
      if (w.failed()) return TContentFit::Unknown;
      note(from);
      continue;
    }
    if (std::memcmp(head, kIcoPngSignature, sizeof head) == 0) {
      const TContentReader read = [&w, from](int64_t ofs, void* buffer, int32_t n) -> int32_t {
        return w.direct(from + ofs, static_cast<uint8_t*>(buffer), static_cast<size_t>(n)) ? n : 0;
      };
      TWindow png(read, size);
      TContentWalk pictureWalk;
      const TContentFit fit = CheckPng(png, pictureWalk);
      if (png.failed()) return TContentFit::Unknown;
      if (fit != TContentFit::Fits) note(from + pictureWalk.SoundLength);
    } else if (LE32(head) == 40) {
      proven = false;
      note(BitmapBreak(w, e, LE16(h + 2) == 2, from, size));
      if (w.failed()) return TContentFit::Unknown;
    } else {
      note(from);  // an icon's picture is one or the other
    }
  }
  walk.End = end;
  walk.SoundLength = brokeAt >= 0 ? brokeAt : end;
  if (brokeAt >= 0) return TContentFit::DoesNotFit;
  if (!TailFits(w, end)) return TContentFit::DoesNotFit;
  return proven ? TContentFit::Fits : TContentFit::Unknown;
}

}  // namespace contentkind
