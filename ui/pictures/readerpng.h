#pragma once
// PNG pictures: every standard colour type and depth, plain or Adam7 interlaced, inflated by zlib.

#include <cstdint>
#include <string>
#include <vector>

#include "ui/pictures/imagereader.h"

class TScaledPicture;

class TFPReaderPNG : public ImageReader {
public:
  // Without a fit box a picture of either edge above MaxEdge gives nothing, and the content check refuses
  // MaxCheckedEdge and more. With a box a picture of up to MaxReducedEdge is read whole, reduced while its
  // rows come, so that neither edge of what is kept passes MaxEdge.
  static constexpr uint32_t MaxEdge = 2000;
  static constexpr uint32_t MaxCheckedEdge = 4000;
  static constexpr uint32_t MaxReducedEdge = 65535;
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
  // Inflates compressed picture data as they come and stores each row they complete.
  virtual void InflateRows(const uint8_t* data, size_t size);
  // FCurrentRow from the filtered bytes against FPreviousRow.
  virtual void UnfilterRow(uint8_t filter, const uint8_t* bytes);

private:
  struct THeader {
    uint32_t Width = 0, Height = 0;
    uint8_t BitDepth = 0, ColourType = 0, Compression = 0, Filter = 0, Interlace = 0;
  };
  class TRowInflater;

  // Reads a chunk; the data of an IDAT chunk go to the rows a piece at a time, those of chunks nothing
  // reads are passed over.
  void ReadChunk(TStream& stream, bool wholeData);
  TRGBA64 PixelColour(const uint8_t* row, uint32_t x) const;
  // The colours of the first count pixels of a row into FColours; made counts those done, also when a
  // pixel raises.
  void RowColours(const uint8_t* row, uint32_t count, uint32_t& made);
  // The next row of the picture (its pass and its bytes) is set up; false when every row was stored.
  bool StartRow();
  // The row just filled is unfiltered and stored.
  void FinishRow();
  // The rows the compressed data did not reach, made of zeros, as data that end early leave them.
  void FinishRowsFromZeros();

  THeader FHeader;
  std::string FChunkType;
  std::vector<uint8_t> FChunkData;
  std::vector<TRGBA64> FPalette;
  bool FUseTransparent = false;
  uint64_t FTransparentValue = 0;
  bool FEndSeen = false;
  uint32_t FBitsPerPixel = 0;
  size_t FBytesPerPixel = 0;
  std::vector<uint8_t> FCurrentRow, FPreviousRow;
  std::vector<TRGBA64> FColours;
  // The row being inflated: its filter byte and bytes, how much of it came, its pass and number.
  std::vector<uint8_t> FRaw;
  size_t FRawFilled = 0;
  int32_t FPass = 0, FRowInPass = 0;
  uint32_t FPassRows = 0;
  bool FRowsDone = false;
  TRowInflater* FInflater = nullptr;
  TScaledPicture* FPicture = nullptr;
};
