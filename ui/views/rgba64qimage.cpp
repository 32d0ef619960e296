#include "ui/views/rgba64qimage.h"

#include <QRgba64>
#include <cstring>

QImage ToQImage(const TRGBA64Image& image) {
  if (image.Empty()) return {};
  QImage out(image.Width(), image.Height(), QImage::Format_RGBA64);
  if (out.isNull()) return {};
  for (int32_t y = 0; y < image.Height(); ++y) {
    const TRGBA64* src = image.Row(y);
    auto* dst = reinterpret_cast<QRgba64*>(out.scanLine(y));
    for (int32_t x = 0; x < image.Width(); ++x)
      dst[x] = QRgba64::fromRgba64(src[x].Red, src[x].Green, src[x].Blue, src[x].Alpha);
  }
  return out;
}
