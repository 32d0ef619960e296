#include "ui/pictures/scaledpicture.h"

#include <algorithm>

TScaledPicture::TScaledPicture(TRGBA64Image& image, int32_t width, int32_t height, int32_t factor)
    : FImage(image), FWidth(std::max(width, 0)), FHeight(std::max(height, 0)), FFactor(std::max(factor, 1)) {
  FOutWidth = static_cast<int32_t>((static_cast<int64_t>(FWidth) + FFactor - 1) / FFactor);
  FOutHeight = static_cast<int32_t>((static_cast<int64_t>(FHeight) + FFactor - 1) / FFactor);
  FImage.SetSize(FOutWidth, FOutHeight);
  if (FFactor == 1) return;
  const size_t cells = static_cast<size_t>(FOutWidth) * static_cast<size_t>(FOutHeight);
  FSums.assign(cells * 4, 0);
  FCounts.assign(cells, 0);
}

TScaledPicture::~TScaledPicture() { Finish(); }

void TScaledPicture::Finish() {
  if (FFinished) return;
  FFinished = true;
  if (FFactor == 1) return;
  for (int32_t y = 0; y < FOutHeight; ++y)
    for (int32_t x = 0; x < FOutWidth; ++x) {
      const size_t at = static_cast<size_t>(y) * static_cast<size_t>(FOutWidth) + static_cast<size_t>(x);
      const uint64_t n = FCounts[at];
      if (n == 0) continue;
      const uint64_t* sum = &FSums[at * 4];
      auto mean = [n](uint64_t total) { return static_cast<uint16_t>((total + n / 2) / n); };
      FImage.SetPixel(x, y, TRGBA64{mean(sum[0]), mean(sum[1]), mean(sum[2]), mean(sum[3])});
    }
  std::vector<uint64_t>().swap(FSums);
  std::vector<uint32_t>().swap(FCounts);
}
