#pragma once
// GIF pictures (the first frame), decoded by our own LZW decoder.

#include <array>
#include <cstdint>
#include <vector>

#include "ui/pictures/imagereader.h"

class TFPReaderGif : public ImageReader {
public:
  static constexpr int32_t MaxEdge = 2000;
  static constexpr int MaxBlocks = 1000;

  bool check(TStream& stream) override;
  void read(TStream& stream, TRGBA64Image& image) override;

protected:
  // Decodes the compressed picture data into the index buffer; false on damaged data.
  virtual bool DecodeImageData(TStream& stream);
  // Writes the index buffer into the image through the palette; false when writing stopped early.
  virtual bool WriteImagePixels(TRGBA64Image& image);

private:
  uint8_t ReadBlock(TStream& stream);
  void ReadColourTable(TStream& stream, int entries);
  void SkipSubBlocks(TStream& stream, int limit);

  std::array<uint8_t, 13> FHeader{};
  std::array<uint8_t, 9> FDescriptor{};
  std::array<uint8_t, 6> FGraphicControl{};
  bool FTransparent = false;
  bool FGraphicControlSeen = false;
  std::vector<uint8_t> FIndexes;
  std::vector<TRGBA64> FPalette;
  int32_t FWidth = 0, FHeight = 0;
  bool FInterlaced = false;
  uint8_t FBackground = 0;
};
