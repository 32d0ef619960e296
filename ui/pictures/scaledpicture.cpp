/*
 * Adds full-size pixels into per-cell sums and counts of a reduced grid, and Finish writes each
 * cell's rounded mean into the image once. The constructor sizes both the image and the
 * accumulators. PutRun and PutRow first clip their strided pixels through Inside. With a factor of
 * 1 no accumulators exist and pixels go straight into image rows. Finish runs only once, from the
 * destructor if not before, and frees the accumulators.
 */
#include "ui/pictures/scaledpicture.h"

#include <algorithm>

TScaledPicture::TScaledPicture(TRGBA64Image& image, int32_t width, int32_t height, int32_t factor)
    : FImage(image), FWidth(std::max(width, 0)), FHeight(std::max(height, 0)), FFactor(std::max(factor, 1)) {
  // Rounds up: a width of 10 at factor 4 gives 3 cells, the last covering only pixels 8 and 9.
  FOutWidth = static_cast<int32_t>((static_cast<int64_t>(FWidth) + FFactor - 1) / FFactor);
  FOutHeight = static_cast<int32_t>((static_cast<int64_t>(FHeight) + FFactor - 1) / FFactor);
  FImage.SetSize(FOutWidth, FOutHeight);
  if (FFactor == 1) return;
  const size_t cells = static_cast<size_t>(FOutWidth) * static_cast<size_t>(FOutHeight);
  FSums.assign(cells * 4, 0);
  FCounts.assign(cells, 0);
}

TScaledPicture::~TScaledPicture() { Finish(); }

bool TScaledPicture::Inside(int64_t x, int64_t count, int32_t y, int64_t step, int64_t& from, int64_t& to) const {
  if (count <= 0 || y < 0 || y >= FHeight || FWidth - 1 - x < 0) return false;
  // First index whose pixel is at or right of column 0: x = -5 with step 2 gives from = 3, which
  // is pixel 1.
  from = x >= 0 ? 0 : (-x + step - 1) / step;
  // One past the last index left of FWidth: width 10, x = 1, step 4 gives 3, which covers pixels
  // 1, 5 and 9.
  to = std::min(count, (FWidth - 1 - x) / step + 1);
  return from < to;
}

void TScaledPicture::PutRun(int64_t x, int64_t count, int32_t y, TRGBA64 colour, int32_t step) {
  const int64_t s = std::max(step, 1);
  int64_t from = 0, to = 0;
  if (!Inside(x, count, y, s, from, to)) return;
  if (FFactor == 1) {
    TRGBA64* row = FImage.MutableRow(y);
    for (int64_t i = from; i < to; ++i) row[x + i * s] = colour;
    return;
  }
  const size_t rowAt = static_cast<size_t>(y / FFactor) * static_cast<size_t>(FOutWidth);
  while (from < to) {
    const int64_t cell = (x + from * s) / FFactor;
    // First index past this cell: factor 4, x = 1, step 1 puts pixels 1 to 3 in cell 0, so next =
    // 3 and all three are added at once.
    const int64_t next = std::min(to, ((cell + 1) * FFactor - x + s - 1) / s);
    const auto n = static_cast<uint64_t>(next - from);
    const size_t at = rowAt + static_cast<size_t>(cell);
    uint64_t* sum = &FSums[at * 4];
    sum[0] += colour.Red * n;
    sum[1] += colour.Green * n;
    sum[2] += colour.Blue * n;
    sum[3] += colour.Alpha * n;
    FCounts[at] += static_cast<uint32_t>(n);
    from = next;
  }
}

void TScaledPicture::PutRow(int64_t x, int64_t count, int32_t y, const TRGBA64* colours, int32_t step) {
  const int64_t s = std::max(step, 1);
  int64_t from = 0, to = 0;
  if (!Inside(x, count, y, s, from, to)) return;
  if (FFactor == 1) {
    TRGBA64* row = FImage.MutableRow(y);
    for (int64_t i = from; i < to; ++i) row[x + i * s] = colours[i];
    return;
  }
  const size_t rowAt = static_cast<size_t>(y / FFactor) * static_cast<size_t>(FOutWidth);
  // The cell is followed along the row instead of divided out for each pixel.
  int64_t px = x + from * s;
  int64_t cell = px / FFactor;
  int64_t cellEnd = (cell + 1) * FFactor;
  uint64_t* sum = &FSums[(rowAt + static_cast<size_t>(cell)) * 4];
  uint32_t* n = &FCounts[rowAt + static_cast<size_t>(cell)];
  for (int64_t i = from; i < to; ++i, px += s) {
    // A while rather than an if, because a step larger than the factor can pass over whole cells.
    while (px >= cellEnd) {
      ++cell;
      cellEnd += FFactor;
      sum += 4;
      ++n;
    }
    const TRGBA64& c = colours[i];
    sum[0] += c.Red;
    sum[1] += c.Green;
    sum[2] += c.Blue;
    sum[3] += c.Alpha;
    ++*n;
  }
}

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
      // Rounded division: a sum of 5 over 2 pixels gives 3.
      auto mean = [n](uint64_t total) { return static_cast<uint16_t>((total + n / 2) / n); };
      FImage.SetPixel(x, y, TRGBA64{mean(sum[0]), mean(sum[1]), mean(sum[2]), mean(sum[3])});
    }
  // Swapping with empty vectors releases their memory, which clear would keep.
  std::vector<uint64_t>().swap(FSums);
  std::vector<uint32_t>().swap(FCounts);
}
