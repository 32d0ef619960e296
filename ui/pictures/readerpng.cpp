#include "ui/pictures/readerpng.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <cstdlib>

namespace {

const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

int Channels(uint8_t colourType) {
  switch (colourType) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
  }
}

// Adam7: first column, first row, column step, row step of each pass.
constexpr std::array<std::array<uint32_t, 4>, 7> kAdam7 = {{
    {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};

uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Owns the zlib stream for one read.
class TInflater {
public:
  TInflater(const uint8_t* data, size_t size) {
    std::memset(&FStream, 0, sizeof FStream);
    FOk = inflateInit(&FStream) == Z_OK;
    FStream.next_in = const_cast<Bytef*>(data);
    FStream.avail_in = static_cast<uInt>(size);
  }
  ~TInflater() {
    if (FOk) inflateEnd(&FStream);
  }
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;

  // Fills the buffer as far as the data go; the rest is zeroed. Raises on damaged data.
  void Fill(uint8_t* out, size_t size) {
    FStream.next_out = out;
    FStream.avail_out = static_cast<uInt>(size);
    while (FOk && !FEnded && FStream.avail_out > 0) {
      const int rc = inflate(&FStream, Z_NO_FLUSH);
      if (rc == Z_STREAM_END || rc == Z_BUF_ERROR) {
        FEnded = true;
      } else if (rc != Z_OK) {
        throw EImageReadError(std::string("Decompression error: ") + (FStream.msg ? FStream.msg : "zlib"));
      }
    }
    if (!FOk) throw EImageReadError("Decompression error: zlib");
    std::memset(FStream.next_out, 0, FStream.avail_out);
  }

private:
  z_stream FStream;
  bool FOk = false;
  bool FEnded = false;
};

}  // namespace

bool TFPReaderPNG::KnownFormat(uint8_t colourType, uint8_t bitDepth) {
  switch (colourType) {
    case 0: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
    case 3: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
    case 2: case 4: case 6: return bitDepth == 8 || bitDepth == 16;
    default: return false;
  }
}

void TFPReaderPNG::ReadChunk(TStream& stream) {
  uint8_t head[8];
  stream.ReadBuffer(head, sizeof head);
  const uint32_t length = Be32(head);
  FChunkType.assign(reinterpret_cast<const char*>(head + 4), 4);
  if (length > MaxChunkLength) throw EImageReadError("Invalid chunklength");
  // Measured before anything is allocated for it.
  if (static_cast<int64_t>(length) > stream.Size() - stream.Position())
    throw EImageReadError("Chunk length exceeds stream length");
  FChunkData.resize(length);
  if (length > 0 && stream.Read(FChunkData.data(), static_cast<int32_t>(length)) != static_cast<int32_t>(length))
    throw EImageReadError("Chunk length exceeds stream length");
  uint8_t crc[4];
  stream.ReadBuffer(crc, sizeof crc);  // not compared: damaged check values pass
}

bool TFPReaderPNG::check(TStream& stream) {
  try {
    uint8_t signature[8];
    stream.ReadBuffer(signature, sizeof signature);
    if (std::memcmp(signature, kSignature, sizeof signature) != 0) return false;
    ReadChunk(stream);
    if (FChunkData.size() < 13) return false;
    const uint8_t* d = FChunkData.data();
    FHeader.Width = Be32(d);
    FHeader.Height = Be32(d + 4);
    FHeader.BitDepth = d[8];
    FHeader.ColourType = d[9];
    FHeader.Compression = d[10];
    FHeader.Filter = d[11];
    FHeader.Interlace = d[12];
  } catch (const Exception&) {
    return false;
  }
  return FHeader.Width > 0 && FHeader.Width < MaxCheckedEdge && FHeader.Height > 0 &&
         FHeader.Height < MaxCheckedEdge && FHeader.Compression == 0 && FHeader.Filter == 0 &&
         FHeader.Interlace <= 1 && KnownFormat(FHeader.ColourType, FHeader.BitDepth);
}

void TFPReaderPNG::read(TStream& stream, TRGBA64Image& image) {
  if (FHeader.Width > MaxEdge || FHeader.Height > MaxEdge) return;
  if (!KnownFormat(FHeader.ColourType, FHeader.BitDepth)) throw EImageReadError("Wrong image format");
  FImage = &image;
  FBitsPerPixel = static_cast<uint32_t>(Channels(FHeader.ColourType)) * FHeader.BitDepth;
  FBytesPerPixel = std::max<size_t>(1, FBitsPerPixel / 8);
  image.SetSize(static_cast<int32_t>(FHeader.Width), static_cast<int32_t>(FHeader.Height));
  FEndSeen = false;
  while (!FEndSeen) {
    ReadChunk(stream);
    ProcessChunk();
  }
  InflateRows(image);
  FImage = nullptr;
}

void TFPReaderPNG::ProcessChunk() {
  if (FChunkType == "IHDR") throw EImageReadError("Second IHDR chunk found");
  if (FChunkType == "PLTE") return ReadPaletteChunk();
  if (FChunkType == "tRNS") return ReadTransparencyChunk();
  if (FChunkType == "IDAT") {
    FCompressed.insert(FCompressed.end(), FChunkData.begin(), FChunkData.end());
    return;
  }
  if (FChunkType == "IEND") {
    FEndSeen = true;
    return;
  }
  if (FChunkType[0] >= 'A' && FChunkType[0] <= 'Z')
    throw EImageReadError("Critical chunk " + FChunkType + " not recognized");
}

void TFPReaderPNG::ReadPaletteChunk() {
  if (FHeader.ColourType != 3) return;
  if (FChunkData.size() % 3 != 0) throw EImageReadError("Impossible length for PLTE-chunk");
  FPalette.clear();
  for (size_t i = 0; i + 2 < FChunkData.size(); i += 3)
    FPalette.push_back(OpaqueColour(static_cast<uint16_t>(FChunkData[i] * 257),
                                    static_cast<uint16_t>(FChunkData[i + 1] * 257),
                                    static_cast<uint16_t>(FChunkData[i + 2] * 257)));
}

void TFPReaderPNG::ReadTransparencyChunk() {
  const auto& d = FChunkData;
  switch (FHeader.ColourType) {
    case 0:
      if (d.size() < 2) return;  // too short to name a value
      FTransparentValue = Be16(d.data());
      FUseTransparent = true;
      break;
    case 2: {
      if (d.size() < 6) return;
      // Three samples of up to 16 bits side by side need 48 bits.
      const uint64_t depth = FHeader.BitDepth;
      FTransparentValue = static_cast<uint64_t>(Be16(d.data())) | (static_cast<uint64_t>(Be16(d.data() + 2)) << depth) |
                          (static_cast<uint64_t>(Be16(d.data() + 4)) << (2 * depth));
      FUseTransparent = true;
      break;
    }
    case 3:
      if (d.size() > FPalette.size()) throw EImageReadError("To much alpha values for palette");
      for (size_t i = 0; i < d.size(); ++i) FPalette[i].Alpha = static_cast<uint16_t>(d[i] * 257);
      break;
    default:
      break;
  }
}

uint8_t TFPReaderPNG::UnfilterByte(uint8_t filter, size_t index, uint8_t byte) {
  const uint8_t left = index >= FBytesPerPixel ? FCurrentRow[index - FBytesPerPixel] : 0;
  const uint8_t up = FPreviousRow[index];
  const uint8_t upLeft = index >= FBytesPerPixel ? FPreviousRow[index - FBytesPerPixel] : 0;
  switch (filter) {
    case 1: return static_cast<uint8_t>(byte + left);
    case 2: return static_cast<uint8_t>(byte + up);
    case 3: return static_cast<uint8_t>(byte + ((left + up) >> 1));
    case 4: return static_cast<uint8_t>(byte + Paeth(left, up, upLeft));
    default: return byte;  // 0, and unknown types taken as none
  }
}

void TFPReaderPNG::InflateRows(TRGBA64Image& image) {
  TInflater inflater(FCompressed.data(), FCompressed.size());
  const bool adam7 = FHeader.Interlace == 1;
  const int passes = adam7 ? 7 : 1;
  std::vector<uint8_t> raw;
  for (int pass = 0; pass < passes; ++pass) {
    const auto& a = adam7 ? kAdam7[static_cast<size_t>(pass)] : std::array<uint32_t, 4>{0, 0, 1, 1};
    const uint32_t columns = FHeader.Width > a[0] ? (FHeader.Width - a[0] + a[2] - 1) / a[2] : 0;
    const uint32_t rows = FHeader.Height > a[1] ? (FHeader.Height - a[1] + a[3] - 1) / a[3] : 0;
    if (columns == 0 || rows == 0) continue;
    const size_t rowBytes = (static_cast<size_t>(columns) * FBitsPerPixel + 7) / 8;
    raw.assign(rowBytes + 1, 0);
    FCurrentRow.assign(rowBytes, 0);
    FPreviousRow.assign(rowBytes, 0);
    for (uint32_t r = 0; r < rows; ++r) {
      inflater.Fill(raw.data(), raw.size());
      const uint8_t filter = raw[0];
      for (size_t i = 0; i < rowBytes; ++i) FCurrentRow[i] = UnfilterByte(filter, i, raw[i + 1]);
      // Adam7 rows are stored at their place in the picture by StoreRow.
      StoreRow(pass, static_cast<int32_t>(r), FCurrentRow.data());
      std::swap(FCurrentRow, FPreviousRow);
    }
  }
  (void)image;
}

TRGBA64 TFPReaderPNG::PixelColour(const uint8_t* row, uint32_t x) const {
  const uint8_t depth = FHeader.BitDepth;
  auto sample = [&](uint32_t index) -> uint32_t {
    switch (depth) {
      case 16: return Be16(row + index * 2);
      case 8: return row[index];
      default: {
        const uint32_t bit = index * depth;
        return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
      }
    }
  };
  auto widen = [&](uint32_t v) -> uint16_t {
    switch (depth) {
      case 1: return v ? 0xFFFF : 0;
      case 2: return static_cast<uint16_t>(v * 0x5555);
      case 4: return static_cast<uint16_t>(v * 0x1111);
      case 8: return static_cast<uint16_t>(v * 257);
      default: return static_cast<uint16_t>(v);
    }
  };
  switch (FHeader.ColourType) {
    case 0: {
      const uint32_t v = sample(x);
      const uint16_t g = widen(v);
      const bool clear = FUseTransparent && v == FTransparentValue;
      return {g, g, g, static_cast<uint16_t>(clear ? 0 : 0xFFFF)};
    }
    case 2: {
      const uint32_t r = sample(x * 3), g = sample(x * 3 + 1), b = sample(x * 3 + 2);
      const uint64_t key = r | (static_cast<uint64_t>(g) << depth) | (static_cast<uint64_t>(b) << (2 * depth));
      const bool clear = FUseTransparent && key == FTransparentValue;
      return {widen(r), widen(g), widen(b), static_cast<uint16_t>(clear ? 0 : 0xFFFF)};
    }
    case 3: {
      const uint32_t index = sample(x);
      if (index >= FPalette.size()) throw EImageReadError(PaletteIndexMessage(index, FPalette.size()));
      return FPalette[index];
    }
    case 4: {
      const uint16_t g = widen(sample(x * 2));
      return {g, g, g, widen(sample(x * 2 + 1))};
    }
    default:
      return {widen(sample(x * 4)), widen(sample(x * 4 + 1)), widen(sample(x * 4 + 2)), widen(sample(x * 4 + 3))};
  }
}

void TFPReaderPNG::StoreRow(int32_t pass, int32_t row, const uint8_t* data) {
  const bool adam7 = FHeader.Interlace == 1;
  const auto& a = adam7 ? kAdam7[static_cast<size_t>(pass)] : std::array<uint32_t, 4>{0, 0, 1, 1};
  const uint32_t y = a[1] + static_cast<uint32_t>(row) * a[3];
  for (uint32_t x = a[0], i = 0; x < FHeader.Width; x += a[2], ++i)
    FImage->SetPixel(static_cast<int32_t>(x), static_cast<int32_t>(y), PixelColour(data, i));
}
