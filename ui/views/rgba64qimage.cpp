#include "ui/views/rgba64qimage.h"

#include <QRgba64>
#include <cstring>

QImage ToQImage(const TRGBA64Image& image) {
  // A picture cut short keeps its size (its rest transparent) while that costs little; beyond that only
  // the rows a reader wrote are taken: a header that claims 8,000 x 8,000 pixels over a few bytes of data
  // must not cost half a gigabyte here.
  constexpr int64_t kWholeUpToPixels = int64_t{1} << 20;
  if (image.Empty()) return {};
  int32_t first = 0, last = image.Height() - 1;
  if (static_cast<int64_t>(image.Width()) * image.Height() > kWholeUpToPixels && !image.WrittenRows(first, last)) return {};
  QImage out(image.Width(), last - first + 1, QImage::Format_RGBA64);
  if (out.isNull()) return {};
  for (int32_t y = first; y <= last; ++y) {
    const TRGBA64* src = image.Row(y);
    auto* dst = reinterpret_cast<QRgba64*>(out.scanLine(y - first));
    for (int32_t x = 0; x < image.Width(); ++x)
      dst[x] = QRgba64::fromRgba64(src[x].Red, src[x].Green, src[x].Blue, src[x].Alpha);
  }
  return out;
}
