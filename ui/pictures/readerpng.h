#pragma once
// PNG pictures: every standard colour type and depth, plain or Adam7 interlaced, inflated by zlib.

#include <cstdint>
#include <string>
#include <vector>

#include "ui/pictures/imagereader.h"

class TFPReaderPNG : public ImageReader {
public:
  static constexpr uint32_t MaxEdge = 2000;
  static constexpr uint32_t MaxCheckedEdge = 4000;
  static constexpr uint32_t MaxChunkLength = 100'000'000;

  // Reads the signature and the first chunk as the header; the read goes on after it.
  bool check(TStream& stream) override;
  void read(TStream& stream, TRGBA64Image& image) override;

  // Whether a colour type and bit depth pair is one the pixel writers handle.
  static bool KnownFormat(uint8_t colourType, uint8_t bitDepth);

protected:
  virtual void ProcessChunk();
  virtual void ReadPaletteChunk();
  virtual void ReadTransparencyChunk();
  virtual void StoreRow(int32_t pass, int32_t row, const uint8_t* data);
  virtual void InflateRows(TRGBA64Image& image);
  virtual uint8_t UnfilterByte(uint8_t filter, size_t index, uint8_t byte);

private:
  struct THeader {
    uint32_t Width = 0, Height = 0;
    uint8_t BitDepth = 0, ColourType = 0, Compression = 0, Filter = 0, Interlace = 0;
  };
  void ReadChunk(TStream& stream);
  TRGBA64 PixelColour(const uint8_t* row, uint32_t x) const;

  THeader FHeader;
  std::string FChunkType;
  std::vector<uint8_t> FChunkData;
  std::vector<uint8_t> FCompressed;
  std::vector<TRGBA64> FPalette;
  bool FUseTransparent = false;
  uint64_t FTransparentValue = 0;
  bool FEndSeen = false;
  uint32_t FBitsPerPixel = 0;
  size_t FBytesPerPixel = 0;
  std::vector<uint8_t> FCurrentRow, FPreviousRow;
  TRGBA64Image* FImage = nullptr;
};
