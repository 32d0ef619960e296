#pragma once
// A picture taken pixel by pixel at its full size and kept reduced by a whole factor: each pixel kept is
// the average of the factor x factor pixels it stands for. The full-size picture is never held, so a
// thumbnail of an 8,000 x 8,000 photo takes the memory of the thumbnail's size.

#include <cstdint>
#include <vector>

#include "ui/pictures/rgba64image.h"

class TScaledPicture {
public:
  // Sets the image to the reduced size of a width x height picture: each edge divided by the factor,
  // rounded up. A factor of 1 writes every pixel straight into the image.
  TScaledPicture(TRGBA64Image& image, int32_t width, int32_t height, int32_t factor);
  // Writes what was taken, also where the decoding broke off part-way.
  ~TScaledPicture();
  TScaledPicture(const TScaledPicture&) = delete;
  TScaledPicture& operator=(const TScaledPicture&) = delete;

  // A pixel of the full-size picture; pixels outside it are ignored.
  void Put(int32_t x, int32_t y, TRGBA64 colour) {
    if (FFactor == 1) {
      FImage.SetPixel(x, y, colour);
      return;
    }
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return;
    const size_t at = static_cast<size_t>(y / FFactor) * static_cast<size_t>(FOutWidth) + static_cast<size_t>(x / FFactor);
    uint64_t* sum = &FSums[at * 4];
    sum[0] += colour.Red;
    sum[1] += colour.Green;
    sum[2] += colour.Blue;
    sum[3] += colour.Alpha;
    ++FCounts[at];
  }
  // count pixels of row y given in turn by colours, at x and every step-th pixel to its right.
  void PutRow(int64_t x, int64_t count, int32_t y, const TRGBA64* colours, int32_t step = 1);
  // count pixels of one colour in row y, at x and every step-th pixel to its right, at the cost of the
  // cells they cover.
  void PutRun(int64_t x, int64_t count, int32_t y, TRGBA64 colour, int32_t step = 1);
  // Writes the averages into the image; the pixels of cells nothing was put into stay unwritten.
  void Finish();

  int32_t Factor() const { return FFactor; }

private:
  // The pixels i = from .. to - 1 of x + i * step, i below count, that lie inside the picture; false when none.
  bool Inside(int64_t x, int64_t count, int32_t y, int64_t step, int64_t& from, int64_t& to) const;

  TRGBA64Image& FImage;
  int32_t FWidth, FHeight, FFactor, FOutWidth = 0, FOutHeight = 0;
  std::vector<uint64_t> FSums;
  std::vector<uint32_t> FCounts;
  bool FFinished = false;
};
