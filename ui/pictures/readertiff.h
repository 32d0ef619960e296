#pragma once
// Baseline TIFF pictures in strips: uncompressed, PackBits or LZW, greyscale, RGB or CMYK.

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ui/pictures/imagereader.h"

// A strip's decompressor, handing its output out piece by piece; it stops once `limit` bytes were
// produced over all reads.
class TTiffStripDecoder {
public:
  virtual ~TTiffStripDecoder() = default;
  // Up to want bytes; fewer only where the data end (0 once they have).
  virtual size_t Read(uint8_t* out, size_t want) = 0;
};

class TTiffPackBitsDecoder : public TTiffStripDecoder {
public:
  TTiffPackBitsDecoder(const uint8_t* data, size_t size, size_t limit);
  size_t Read(uint8_t* out, size_t want) override;

private:
  const uint8_t* FData;
  size_t FSize, FLimit, FAt = 0, FProduced = 0;
  size_t FLiteralLeft = 0, FLiteralSkip = 0, FRunLeft = 0;
  uint8_t FRunByte = 0;
};

// Raises with the LZW messages through `fail`, which must not return.
class TTiffLzwDecoder : public TTiffStripDecoder {
public:
  TTiffLzwDecoder(const uint8_t* data, size_t size, size_t limit, void (*fail)(void* context, const char* message),
                  void* context);
  size_t Read(uint8_t* out, size_t want) override;

private:
  // The string of the next code into FPending; false at the end code or after a failure.
  bool NextString();
  void Expand(int code);
  void Fail(const char* message);

  const uint8_t* FData;
  uint64_t FTotalBits, FBitPos = 0;
  size_t FLimit, FProduced = 0;
  void (*FFail)(void* context, const char* message);
  void* FContext;
  std::array<uint16_t, 4096> FPrefix{}, FLength{};
  std::array<uint8_t, 4096> FSuffix{}, FFirst{};
  int FWidth = 9, FNext = 258, FPrevious = -1;
  bool FAfterClear = false, FEnded = false;
  // The string being handed out: at most one table entry, 4,096 bytes.
  std::vector<uint8_t> FPending;
  size_t FPendingAt = 0;
};

// The one-call forms, exposed for their own tests.
std::vector<uint8_t> TiffPackBitsDecode(const uint8_t* data, size_t size, size_t limit);
std::vector<uint8_t> TiffLzwDecode(const uint8_t* data, size_t size, size_t limit,
                                   void (*fail)(void* context, const char* message), void* context);

class TFPReaderTiff : public ImageReader {
public:
  static constexpr uint32_t MaxEdge = 8000;

  // Reads the header and puts the stream back where it was.
  bool check(TStream& stream) override;
  void read(TStream& stream, TRGBA64Image& image) override;

  // The values of one image file directory that decoding uses.
  struct TDirectory {
    uint32_t Width = 0, Height = 0;
    int64_t BitsPerSamplePos = -1;
    uint32_t Compression = 1;
    bool HasPhotometric = false;
    uint32_t Photometric = 0;
    uint32_t Orientation = 1;
    uint32_t FillOrder = 1;
    uint32_t SamplesPerPixel = 1;
    bool HasRowsPerStrip = false;
    uint32_t RowsPerStrip = 0;
    int64_t PlanarConfiguration = 1;
    uint32_t Predictor = 1;
    uint32_t ResolutionUnit = 0;
    bool HasXResolution = false, HasYResolution = false;
    double XResolution = 0, YResolution = 0;
    int64_t StripOffsetsPos = -1, StripByteCountsPos = -1, ColourMapPos = -1, ExtraSamplesPos = -1;
    std::string DocumentName, ImageDescription, Make, Model, Software, DateTime, Artist, HostComputer, Copyright;
    bool ReducedResolution = false, Page = false, Mask = false;
  };

private:
  [[noreturn]] void Error(const std::string& message);
  [[noreturn]] static void RaiseFromDecoder(void* self, const char* message);
  void SetStreamPosition(int64_t offset);
  uint16_t ReadWord();
  uint32_t ReadDWord();
  uint16_t Word(const uint8_t* p) const;
  uint32_t DWord(const uint8_t* p) const;
  bool ReadHeader(bool testMode, uint32_t& firstDirectory);
  uint32_t ReadDirectory(uint32_t offset);
  void ReadEntry(int64_t entryPos);
  uint32_t ReadUnsigned(int64_t entryPos);
  int64_t ReadSigned(int64_t entryPos);
  // Type of a one-value entry, its four value bytes in b.
  uint16_t ReadSingleValueField(int64_t entryPos, uint8_t (&b)[4]);
  // The value of a byte, short or long field; false for any other type.
  bool UnsignedInField(uint16_t type, const uint8_t (&b)[4], uint32_t& value) const;
  double ReadRational(int64_t entryPos);
  std::string ReadText(int64_t entryPos);
  std::vector<uint64_t> ReadArray(int64_t entryPos, bool shortsOnly, bool shortOrLong);
  uint32_t ArrayCount(int64_t entryPos);
  void DecodePicture();

  TStream* FStream = nullptr;
  TRGBA64Image* FImage = nullptr;
  bool FBigEndian = false;
  int64_t FStart = 0;
  std::set<uint32_t> FVisited;
  TDirectory FDirectory;
  TDirectory FDecodedDirectory;
};
