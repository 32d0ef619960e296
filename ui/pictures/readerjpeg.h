#pragma once
// JPEG pictures through libjpeg, for thumbnails of found items.

#include <cstdint>
#include <vector>

#include "ui/pictures/imagereader.h"

class TFPReaderJPEG : public ImageReader {
public:
  // At most this much of the stream is handed to the decoder; a cut is decoded as data that end early.
  static constexpr int64_t MaxCopyBytes = 64ll * 1024 * 1024;
  // Pictures above this many pixels are decoded at a smaller scale, or not at all.
  static constexpr int64_t MaxPixels = 64'000'000;

  // Any stream that exists may hold a JPEG picture; nothing is read.
  bool check(TStream&) override { return true; }
  void read(TStream& stream, TRGBA64Image& image) override;

  // The scale denominator (1, 2, 4 or 8) at which libjpeg's output of a width x height picture stays
  // within MaxPixels, or 0 when even 1/8 is too big.
  static int ScaleFor(uint32_t width, uint32_t height);
  // Whether bytes of data can code a width x height picture: every 8 x 8 block of it takes at least
  // one bit. A header that claims a size its data could never fill gives no picture: the decoder would
  // make up nearly all of it and the image would take memory for what the stream does not hold.
  static bool DataCanCode(uint32_t width, uint32_t height, size_t bytes);
  // One CMYK sample set as an opaque colour.
  static TRGBA64 CmykColour(uint8_t c, uint8_t m, uint8_t y, uint8_t k);

  // Size of the picture in the header, and the size libjpeg was asked to decode it at (0 x 0 when none);
  // with a fit box the image is that size reduced further by a whole factor.
  uint32_t Width = 0, Height = 0;
  bool Greyscale = false, Progressive = false;
  uint32_t PlannedWidth = 0, PlannedHeight = 0;

private:
  std::vector<uint8_t> CopyPicture(TStream& stream, const uint8_t*& data, size_t& size);
};
