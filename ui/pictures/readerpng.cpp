/*
 * Decodes PNG streams into a TScaledPicture. check reads the signature and the first chunk into
 * FHeader, and read then walks the chunks that follow until IEND, so check must run first on the
 * same stream. Palette and transparency chunks fill FPalette and the colour key, while IDAT data
 * go piece by piece into one TRowInflater whose output fills FRaw one filtered row at a time. Each
 * full row is unfiltered against the row above it in its pass, turned into colours and put at its
 * place in the picture, and StartRow steps through the Adam7 passes. When the data end before the
 * last row, FinishRowsFromZeros fills the rest.
 */
#include "ui/pictures/readerpng.h"

#include "ui/pictures/scaledpicture.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdlib>

namespace {

// The eight bytes that must open the stream; check compares them byte for byte.
const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// PNG stores its integers most significant byte first; the caller must have four bytes at p.
uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Samples per pixel for each colour type: grey 1, RGB 3, palette index 1, grey with alpha 2, RGBA
// 4. Other types give 0, and KnownFormat refuses them before read uses this.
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

// Picks whichever of left (a), above (b) and upper left (c) is nearest to a + b - c, ties going to
// a, then b. Example: a=10, b=20, c=15 gives p=15, pa=5, pb=5, pc=0, so c is chosen.
uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Compressed data are read from the stream in pieces of this size and inflated as they come.
constexpr size_t kCompressedPiece = 65536;

}  // namespace

// Owns the zlib stream for one read; the compressed data come in pieces, as the chunks hold them.
class TFPReaderPNG::TRowInflater {
public:
  // The stream is zeroed so that zlib's allocator and input fields are null before inflateInit. A
  // failed init leaves FOk false, and Inflate then raises on its first call.
  TRowInflater() {
    std::memset(&FStream, 0, sizeof FStream);
    FOk = inflateInit(&FStream) == Z_OK;
  }
  // inflateEnd is called only after a successful init.
  ~TRowInflater() {
    if (FOk) inflateEnd(&FStream);
  }
  // The z_stream holds zlib's state for this one read and is ended in the destructor, so a copy
  // would end it twice.
  TRowInflater(const TRowInflater&) = delete;
  TRowInflater& operator=(const TRowInflater&) = delete;

  bool Ended() const { return FEnded; }
  // Inflates from data into out, as far as either goes; data and size are moved past what was taken.
  // Answers the bytes written. Raises on damaged data.
  size_t Inflate(const uint8_t*& data, size_t& size, uint8_t* out, size_t space) {
    if (!FOk) throw EImageReadError("Decompression error: zlib");
    // After the end of the zlib stream, or with no room left, nothing is taken and 0 is answered,
    // which InflateRows reads as no progress.
    if (FEnded || space == 0) return 0;
    FStream.next_in = const_cast<Bytef*>(data);
    FStream.avail_in = static_cast<uInt>(size);
    FStream.next_out = out;
    FStream.avail_out = static_cast<uInt>(space);
    const int rc = inflate(&FStream, Z_NO_FLUSH);
    // What zlib wrote is the room it was given minus the room it left.
    const size_t written = space - FStream.avail_out;
    data = FStream.next_in;
    size = FStream.avail_in;
    if (rc == Z_STREAM_END) {
      FEnded = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      // Z_BUF_ERROR only asks for more data: the next chunk may bring them.
      throw EImageReadError(std::string("Decompression error: ") + (FStream.msg ? FStream.msg : "zlib"));
    }
    return written;
  }

private:
  z_stream FStream;
  bool FOk = false;
  bool FEnded = false;
};

bool TFPReaderPNG::KnownFormat(uint8_t colourType, uint8_t bitDepth) {
  switch (colourType) {
    case 0: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
    case 3: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
    case 2: case 4: case 6: return bitDepth == 8 || bitDepth == 16;
    default: return false;
  }
}

// The 8-byte head gives the length and the type. FChunkType is set even when the length is then
// refused.
void TFPReaderPNG::ReadChunk(TStream& stream, bool wholeData) {
  uint8_t head[8];
  stream.ReadBuffer(head, sizeof head);
  const uint32_t length = Be32(head);
  FChunkType.assign(reinterpret_cast<const char*>(head + 4), 4);
  if (length > MaxChunkLength) throw EImageReadError("Invalid chunklength");
  // Measured before anything is allocated for it.
  if (static_cast<int64_t>(length) > stream.Size() - stream.Position())
    throw EImageReadError("Chunk length exceeds stream length");
  FChunkData.clear();
  // Streaming happens only while read runs, since only read sets FInflater. check passes
  // wholeData, so its first chunk is always read whole.
  if (!wholeData && FChunkType == "IDAT" && FInflater) {
    // Picture data go to the rows a piece at a time: a picture is never held compressed or whole.
    FChunkData.resize(std::min<size_t>(length, kCompressedPiece));
    for (uint32_t left = length; left > 0;) {
      // A piece is at most kCompressedPiece bytes, so it fits the int32_t that Read takes.
      const auto piece = static_cast<int32_t>(std::min<size_t>(left, FChunkData.size()));
      if (stream.Read(FChunkData.data(), piece) != piece) throw EImageReadError("Chunk length exceeds stream length");
      InflateRows(FChunkData.data(), static_cast<size_t>(piece));
      left -= static_cast<uint32_t>(piece);
    }
    FChunkData.clear();
  } else if (wholeData || FChunkType == "IHDR" || FChunkType == "PLTE" || FChunkType == "tRNS") {
    FChunkData.resize(length);
    // A chunk of length 0 reads nothing and leaves FChunkData empty.
    if (length > 0 && stream.Read(FChunkData.data(), static_cast<int32_t>(length)) != static_cast<int32_t>(length))
      throw EImageReadError("Chunk length exceeds stream length");
  } else {
    // Nothing reads the data of the other chunks.
    stream.SetPosition(stream.Position() + length);
  }
  uint8_t crc[4];
  stream.ReadBuffer(crc, sizeof crc);  // not compared: damaged check values pass
}

// Any exception while reading the signature or the first chunk makes the stream count as not a
// PNG. The first chunk's type is not compared; only its length of at least 13 bytes is checked.
bool TFPReaderPNG::check(TStream& stream) {
  try {
    uint8_t signature[8];
    stream.ReadBuffer(signature, sizeof signature);
    if (std::memcmp(signature, kSignature, sizeof signature) != 0) return false;
    ReadChunk(stream, true);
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
  // A thumbnail's box takes large pictures too: they are reduced while they are read.
  const uint32_t below = FFitWidth > 0 && FFitHeight > 0 ? MaxReducedEdge + 1 : MaxCheckedEdge;
  return FHeader.Width > 0 && FHeader.Width < below && FHeader.Height > 0 &&
         FHeader.Height < below && FHeader.Compression == 0 && FHeader.Filter == 0 &&
         FHeader.Interlace <= 1 && KnownFormat(FHeader.ColourType, FHeader.BitDepth);
}

void TFPReaderPNG::read(TStream& stream, TRGBA64Image& image) {
  const bool whole = FFitWidth > 0 && FFitHeight > 0;
  const uint32_t limit = whole ? MaxReducedEdge : MaxEdge;
  // An edge above the limit gives an empty image and no error.
  if (FHeader.Width > limit || FHeader.Height > limit) return;
  if (!KnownFormat(FHeader.ColourType, FHeader.BitDepth)) throw EImageReadError("Wrong image format");
  FBitsPerPixel = static_cast<uint32_t>(Channels(FHeader.ColourType)) * FHeader.BitDepth;
  // Below 8 bits per pixel a whole byte is the filter distance: a palette picture of depth 4 has 4
  // bits per pixel and a distance of 1.
  FBytesPerPixel = std::max<size_t>(1, FBitsPerPixel / 8);
  const auto width = static_cast<int32_t>(FHeader.Width), height = static_cast<int32_t>(FHeader.Height);
  int32_t factor = 1;
  if (whole) {
    // atLeast is the ceiling of edge / MaxEdge. For an edge of 4500 it gives (4500 + 1999) / 2000
    // = 3, so at most 1500 is kept. The factor is the largest of this for both edges and
    // ReductionFor.
    auto atLeast = [](int32_t edge) { return static_cast<int32_t>((edge + MaxEdge - 1) / MaxEdge); };
    factor = std::max({ReductionFor(width, height), atLeast(width), atLeast(height)});
  }
  TScaledPicture picture(image, width, height, factor);
  TRowInflater inflater;
  // TInUse clears both pointers on every exit, exceptions included, so they never outlive the
  // picture and inflater that live on this stack frame.
  struct TInUse {
    TFPReaderPNG& Reader;
    ~TInUse() {
      Reader.FPicture = nullptr;
      Reader.FInflater = nullptr;
    }
  } inUse{*this};
  FPicture = &picture;
  FInflater = &inflater;
  FPass = FRowInPass = 0;
  FRowsDone = false;
  // The first row and FRaw are set up before any IDAT data arrive. A picture with no rows at all
  // sets FRowsDone here.
  StartRow();
  FEndSeen = false;
  while (!FEndSeen) {
    ReadChunk(stream, false);
    ProcessChunk();
  }
  // Rows the data never reached are filled after IEND, so the picture always gets every row once
  // data have ended early.
  FinishRowsFromZeros();
}

void TFPReaderPNG::ProcessChunk() {
  if (FChunkType == "IHDR") throw EImageReadError("Second IHDR chunk found");
  if (FChunkType == "PLTE") return ReadPaletteChunk();
  if (FChunkType == "tRNS") return ReadTransparencyChunk();
  if (FChunkType == "IDAT") return;  // its data went to the rows as they were read
  if (FChunkType == "IEND") {
    FEndSeen = true;
    return;
  }
  // A type whose first letter is upper case marks a critical chunk and raises. Ancillary chunks
  // pass untouched. FChunkType always holds four characters.
  if (FChunkType[0] >= 'A' && FChunkType[0] <= 'Z')
    throw EImageReadError("Critical chunk " + FChunkType + " not recognized");
}

// Only palette pictures use PLTE; other colour types ignore it. Each entry is widened by 257, so
// 255 becomes 65535, and stays opaque until tRNS. A later PLTE replaces the palette and any alpha
// set before.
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
      // The grey key is the raw 16-bit value, compared in PixelColour with the sample before it is
      // widened.
      FTransparentValue = Be16(d.data());
      FUseTransparent = true;
      break;
    case 2: {
      if (d.size() < 6) return;
      // Three samples of up to 16 bits side by side need 48 bits.
      const uint64_t depth = FHeader.BitDepth;
      // The samples are packed as r | g << depth | b << 2·depth, the same key PixelColour builds
      // from a pixel.
      FTransparentValue = static_cast<uint64_t>(Be16(d.data())) | (static_cast<uint64_t>(Be16(d.data() + 2)) << depth) |
                          (static_cast<uint64_t>(Be16(d.data() + 4)) << (2 * depth));
      FUseTransparent = true;
      break;
    }
    case 3:
      // Alpha values go to the palette entries from the first on; entries past them stay opaque. A
      // tRNS before PLTE meets an empty palette, so any data raise.
      if (d.size() > FPalette.size()) throw EImageReadError("To much alpha values for palette");
      for (size_t i = 0; i < d.size(); ++i) FPalette[i].Alpha = static_cast<uint16_t>(d[i] * 257);
      break;
    default:
      break;
  }
}

// The left neighbour is the byte bpp back, and the byte above comes from FPreviousRow, which
// StartRow zeroes at the start of each pass. For the first bpp bytes the left byte counts as 0:
// Sub copies them, Average adds half the byte above, and Paeth with a = c = 0 always picks the
// byte above.
void TFPReaderPNG::UnfilterRow(uint8_t filter, const uint8_t* bytes) {
  uint8_t* cur = FCurrentRow.data();
  const uint8_t* up = FPreviousRow.data();
  const size_t n = FCurrentRow.size(), bpp = std::min(FBytesPerPixel, n);
  switch (filter) {
    case 1:
      std::memcpy(cur, bytes, bpp);
      for (size_t i = bpp; i < n; ++i) cur[i] = static_cast<uint8_t>(bytes[i] + cur[i - bpp]);
      break;
    case 2:
      for (size_t i = 0; i < n; ++i) cur[i] = static_cast<uint8_t>(bytes[i] + up[i]);
      break;
    case 3:
      for (size_t i = 0; i < bpp; ++i) cur[i] = static_cast<uint8_t>(bytes[i] + (up[i] >> 1));
      for (size_t i = bpp; i < n; ++i) cur[i] = static_cast<uint8_t>(bytes[i] + ((cur[i - bpp] + up[i]) >> 1));
      break;
    case 4:
      for (size_t i = 0; i < bpp; ++i) cur[i] = static_cast<uint8_t>(bytes[i] + up[i]);
      for (size_t i = bpp; i < n; ++i) cur[i] = static_cast<uint8_t>(bytes[i] + Paeth(cur[i - bpp], up[i], up[i - bpp]));
      break;
    default:  // 0, and unknown types taken as none
      std::memcpy(cur, bytes, n);
      break;
  }
}

// At the start of each pass the columns and rows are ceilings of what is left past the pass's
// first column and row. Example: width 5 in the second pass ({4, 0, 8, 8}) gives (5 - 4 + 7) / 8 =
// 1 column, while width 3 gives none and the pass is skipped. FRaw holds the filter byte plus the
// row. The buffers are reassigned only for passes that have rows.
bool TFPReaderPNG::StartRow() {
  const bool adam7 = FHeader.Interlace == 1;
  const int passes = adam7 ? 7 : 1;
  while (FPass < passes) {
    if (FRowInPass == 0) {
      const auto& a = adam7 ? kAdam7[static_cast<size_t>(FPass)] : std::array<uint32_t, 4>{0, 0, 1, 1};
      const uint32_t columns = FHeader.Width > a[0] ? (FHeader.Width - a[0] + a[2] - 1) / a[2] : 0;
      FPassRows = FHeader.Height > a[1] ? (FHeader.Height - a[1] + a[3] - 1) / a[3] : 0;
      if (columns == 0) FPassRows = 0;
      const size_t rowBytes = (static_cast<size_t>(columns) * FBitsPerPixel + 7) / 8;
      if (FPassRows > 0) {
        FRaw.assign(rowBytes + 1, 0);
        FCurrentRow.assign(rowBytes, 0);
        FPreviousRow.assign(rowBytes, 0);
      }
    }
    if (static_cast<uint32_t>(FRowInPass) < FPassRows) {
      FRawFilled = 0;
      return true;
    }
    ++FPass;
    FRowInPass = 0;
  }
  FRowsDone = true;
  return false;
}

// The swap makes the row just stored the row above the next one. UnfilterRow writes every byte of
// FCurrentRow, so its old contents do not matter.
void TFPReaderPNG::FinishRow() {
  UnfilterRow(FRaw[0], FRaw.data() + 1);
  // Adam7 rows are stored at their place in the picture by StoreRow.
  StoreRow(FPass, FRowInPass, FCurrentRow.data());
  std::swap(FCurrentRow, FPreviousRow);
  ++FRowInPass;
}

// Each turn fills what is left of FRaw. A full row is stored and the next one started, which can
// resize FRaw when a new pass begins. Data after the last row, or after the end of the zlib
// stream, are ignored.
void TFPReaderPNG::InflateRows(const uint8_t* data, size_t size) {
  while (!FRowsDone && !FInflater->Ended()) {
    const size_t before = size;
    const size_t written = FInflater->Inflate(data, size, FRaw.data() + FRawFilled, FRaw.size() - FRawFilled);
    FRawFilled += written;
    if (FRawFilled == FRaw.size()) {
      FinishRow();
      StartRow();
      continue;
    }
    // The row is not full: zlib wants the next piece.
    if (size == 0 || (written == 0 && size == before)) break;
  }
}

// With filter type none, a row of zeros unfilters to zeros whatever lies above it. Every later
// pixel therefore has the colour of all-zero bytes, which is computed once, and PutRun covers the
// row's cells from its first column in steps of its pass.
void TFPReaderPNG::FinishRowsFromZeros() {
  if (FRowsDone) return;
  // The row the data ended in keeps what came; the rows after it are zeros of filter type none, one
  // colour each, stored at the cost of the cells they cover.
  std::fill(FRaw.begin() + static_cast<std::ptrdiff_t>(FRawFilled), FRaw.end(), uint8_t{0});
  FinishRow();
  if (!StartRow()) return;
  const std::vector<uint8_t> zeros(FRaw.size() - 1, 0);
  const TRGBA64 colour = PixelColour(zeros.data(), 0);
  const bool adam7 = FHeader.Interlace == 1;
  do {
    const auto& a = adam7 ? kAdam7[static_cast<size_t>(FPass)] : std::array<uint32_t, 4>{0, 0, 1, 1};
    const uint32_t y = a[1] + static_cast<uint32_t>(FRowInPass) * a[3];
    FPicture->PutRun(a[0], FHeader.Width, static_cast<int32_t>(y), colour, static_cast<int32_t>(a[2]));
    std::swap(FCurrentRow, FPreviousRow);
    ++FRowInPass;
  } while (StartRow());
}

// sample takes the index-th sample. Depths below 8 are packed most significant bits first: depth 2
// at index 5 is bit 10, so byte 1 is shifted by 8 - 2 - 2 = 4 and masked with 3. widen maps the
// largest value to 0xFFFF, as in 3 × 0x5555 and 15 × 0x1111.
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
      // An index the palette does not hold raises.
      if (index >= FPalette.size()) throw EImageReadError(PaletteIndexMessage(index, FPalette.size()));
      return FPalette[index];
    }
    case 4: {
      const uint16_t g = widen(sample(x * 2));
      return {g, g, g, widen(sample(x * 2 + 1))};
    }
    // Colour type 6: four samples, the last of them alpha.
    default:
      return {widen(sample(x * 4)), widen(sample(x * 4 + 1)), widen(sample(x * 4 + 2)), widen(sample(x * 4 + 3))};
  }
}

// The row number in its pass becomes the picture row: in the third Adam7 pass ({0, 4, 4, 8}), row
// 1 is y = 4 + 8 = 12. The count is the same ceiling StartRow used for the columns.
void TFPReaderPNG::StoreRow(int32_t pass, int32_t row, const uint8_t* data) {
  const bool adam7 = FHeader.Interlace == 1;
  const auto& a = adam7 ? kAdam7[static_cast<size_t>(pass)] : std::array<uint32_t, 4>{0, 0, 1, 1};
  const uint32_t y = a[1] + static_cast<uint32_t>(row) * a[3];
  if (a[0] >= FHeader.Width) return;
  const uint32_t count = (FHeader.Width - a[0] + a[2] - 1) / a[2];
  uint32_t made = 0;
  try {
    RowColours(data, count, made);
  } catch (const Exception&) {
    // The pixels before the one that failed stay.
    FPicture->PutRow(a[0], made, static_cast<int32_t>(y), FColours.data(), static_cast<int32_t>(a[2]));
    throw;
  }
  FPicture->PutRow(a[0], count, static_cast<int32_t>(y), FColours.data(), static_cast<int32_t>(a[2]));
}

// The fast path covers grey, grey with alpha, RGB and RGBA at 8 or 16 bits with no colour key.
// 8-bit samples are widened by 257, and step is the bytes per pixel, for example 8 for RGBA at 16
// bits. Every other case goes one pixel at a time through PixelColour, counting made, so a pixel
// that raises leaves an exact count.
void TFPReaderPNG::RowColours(const uint8_t* row, uint32_t count, uint32_t& made) {
  FColours.resize(count);
  TRGBA64* out = FColours.data();
  const uint8_t type = FHeader.ColourType, depth = FHeader.BitDepth;
  // The usual photos without a transparent colour key, a pixel at a time without the general rules.
  if (!FUseTransparent && (depth == 8 || depth == 16) && type != 3) {
    const int channels = Channels(type);
    const size_t step = static_cast<size_t>(channels) * (depth / 8);
    auto sample = [depth](const uint8_t* p, int k) -> uint16_t {
      return depth == 16 ? Be16(p + 2 * k) : static_cast<uint16_t>(p[k] * 257);
    };
    for (uint32_t x = 0; x < count; ++x, row += step) {
      switch (type) {
        case 0: { const uint16_t g = sample(row, 0); out[x] = {g, g, g, 0xFFFF}; break; }
        case 4: { const uint16_t g = sample(row, 0); out[x] = {g, g, g, sample(row, 1)}; break; }
        case 2: out[x] = {sample(row, 0), sample(row, 1), sample(row, 2), 0xFFFF}; break;
        default: out[x] = {sample(row, 0), sample(row, 1), sample(row, 2), sample(row, 3)}; break;
      }
    }
    made = count;
    return;
  }
  for (made = 0; made < count; ++made) out[made] = PixelColour(row, made);
}
