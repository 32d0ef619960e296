#pragma once
// Windows bitmaps: uncompressed, bit fields, RLE8 and RLE4.

#include <array>
#include <cstdint>
#include <vector>

#include "ui/pictures/imagereader.h"

class TScaledPicture;

class TFPReaderBMP : public ImageReader {
public:
  // Without a fit box at most this many columns and stored rows are kept; with one the whole picture is
  // read, reduced while its rows come, so that neither edge of what is kept passes it.
  static constexpr int32_t MaxEdge = 2000;
  // Read whole for a fit box up to this edge; a larger one is passed over.
  static constexpr int64_t MaxReducedEdge = 65535;

  // Reads the 14-byte file header; the read goes on right after it.
  bool check(TStream& stream) override;
  void read(TStream& stream, TRGBA64Image& image) override;

  // A mask brought to an 8-bit channel: its value shifted so that its top bit lands on bit 7.
  struct TMask {
    uint32_t Mask = 0;
    int Shift = 0;  // right when positive, left when negative
    uint8_t Apply(uint32_t pixel) const;
  };
  static TMask MakeMask(uint32_t mask);

protected:
  virtual void PrepareRows(uint32_t paletteEntries, TStream& stream);
  virtual void ReadRow(int32_t row, TStream& stream);
  virtual void WriteRow(int32_t row, TScaledPicture& picture);

private:
  struct TInfoHeader {
    uint32_t Size = 0;
    int32_t Width = 0, Height = 0;
    uint16_t Planes = 0, BitCount = 0;
    uint32_t Compression = 0, ImageSize = 0;
    int32_t XPelsPerMeter = 0, YPelsPerMeter = 0;
    uint32_t ClrUsed = 0, ClrImportant = 0;
  };

  // Pixels of one index from a column on, as an RLE row gives them.
  struct TRleRun {
    int64_t Column = 0, Count = 0;
    uint8_t Index = 0;
  };

  void ReadRleRow(int32_t row, TStream& stream, bool fourBit);
  [[noreturn]] void RleError(int32_t row, int64_t column, TStream& stream);
  void PutIndex(int64_t column, int64_t count, uint8_t index);

  TInfoHeader FInfo;
  bool FTopDown = false;
  int64_t FFileWidth = 0;    // the width the rows are stored with
  int32_t FWidth = 0;        // the width kept
  int64_t FStoredRowSize = 0;
  std::vector<uint8_t> FRow;  // the kept part of a stored row
  // An RLE row as its runs, left to right: what the row does not reach is index 0. A row of runs costs
  // what its runs cover of the picture kept, however wide the row.
  std::vector<TRleRun> FRuns;
  std::vector<TRGBA64> FColours;  // a row's colours on their way to the picture
  std::vector<TRGBA64> FPalette;
  std::array<TMask, 3> FMasks{};
  // The red, green and blue masks a header of 52 bytes or more holds.
  bool FMasksInHeader = false;
  std::array<uint32_t, 3> FHeaderMasks{};
  // The alpha mask a header of 56 bytes or more holds for bit fields; 0: every pixel is opaque.
  uint32_t FAlphaMask = 0;
  // Pending RLE delta: the file row (counted from the first stored row) and column it jumps to.
  int64_t FDeltaRow = -1, FDeltaColumn = -1;
  int64_t FRowsRead = 0;
  bool FRleEnded = false;
};
