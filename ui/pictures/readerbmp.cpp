#include "ui/pictures/readerbmp.h"

#include "core/printf.h"
#include "ui/pictures/scaledpicture.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3;
constexpr uint32_t kMasksInHeaderSize = 52, kAlphaMaskInHeaderSize = 56, kOs2HeaderSize = 64;

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint8_t ReadByte(TStream& stream) {
  uint8_t b = 0;
  stream.ReadBuffer(&b, 1);
  return b;
}

// Moves on by count bytes; a stream that ends first raises the read error, as reading them would.
void Skip(TStream& stream, int64_t count) {
  if (count <= 0) return;
  const int64_t target = stream.Position() + count;
  if (target > stream.Size()) throw EReadError("Stream read error");
  stream.SetPosition(target);
}

TRGBA64 Colour8(uint8_t r, uint8_t g, uint8_t b, uint16_t alpha = 0xFFFF) {
  return {static_cast<uint16_t>(r * 257), static_cast<uint16_t>(g * 257), static_cast<uint16_t>(b * 257), alpha};
}

// The opacity an alpha mask gives a pixel: its bits scaled so that all set is opaque (a one-bit mask
// gives 0 or opaque); opaque without a mask.
uint16_t MaskedAlpha(uint32_t mask, uint32_t pixel) {
  if (mask == 0) return 0xFFFF;
  const int zeros = std::countr_zero(mask);
  const uint64_t full = mask >> zeros;
  const uint64_t value = (pixel & mask) >> zeros;
  return static_cast<uint16_t>(value * 0xFFFF / full);
}

}  // namespace

uint8_t TFPReaderBMP::TMask::Apply(uint32_t pixel) const {
  if (Mask == 0) return 0;
  const uint32_t v = pixel & Mask;
  return static_cast<uint8_t>(Shift >= 0 ? (v >> Shift) : (v << -Shift));
}

TFPReaderBMP::TMask TFPReaderBMP::MakeMask(uint32_t mask) {
  TMask m;
  m.Mask = mask;
  // A zero mask has no trailing zeros to count: the channel stays 0.
  if (mask == 0) return m;
  const int zeros = std::countr_zero(mask);
  const int lowBits = std::popcount((mask >> zeros) & 0xFF);
  const int allBits = std::popcount(mask >> zeros);
  // Masks wider than 8 bits keep their top 8 bits, so the channel never passes 255.
  m.Shift = allBits > 8 ? zeros + (allBits - 8) : zeros - (8 - lowBits);
  return m;
}

bool TFPReaderBMP::check(TStream& stream) {
  uint8_t header[14];
  if (stream.Read(header, sizeof header) != static_cast<int32_t>(sizeof header)) return false;
  return header[0] == 'B' && header[1] == 'M';
}

void TFPReaderBMP::PrepareRows(uint32_t paletteEntries, TStream& stream) {
  const uint16_t bits = FInfo.BitCount;
  if (bits == 16 && FInfo.Compression == kRgb) {
    FMasks = {MakeMask(0x7C00), MakeMask(0x03E0), MakeMask(0x001F)};
  } else if ((bits == 16 || bits == 32) && FInfo.Compression == kBitFields) {
    if (FMasksInHeader) {
      FMasks = {MakeMask(FHeaderMasks[0]), MakeMask(FHeaderMasks[1]), MakeMask(FHeaderMasks[2])};
    } else {
      uint8_t raw[12];
      stream.ReadBuffer(raw, sizeof raw);
      FMasks = {MakeMask(Le32(raw)), MakeMask(Le32(raw + 4)), MakeMask(Le32(raw + 8))};
    }
  }
  if (paletteEntries > 0) {
    uint32_t count = paletteEntries;
    if (FInfo.ClrUsed > 0 && FInfo.ClrUsed < paletteEntries) count = FInfo.ClrUsed;
    FInfo.ClrUsed = count;
    std::vector<uint8_t> raw(static_cast<size_t>(count) * 4);
    stream.ReadBuffer(raw.data(), static_cast<int32_t>(raw.size()));
    FPalette.clear();
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* p = raw.data() + i * 4;
      // The fourth byte of a palette entry is reserved: writers fill it with anything (Pillow's grey
      // palettes repeat the level there), so it is not taken as transparency.
      FPalette.push_back(Colour8(p[2], p[1], p[0]));
    }
  } else if (FInfo.ClrUsed > 0) {
    Skip(stream, static_cast<int64_t>(FInfo.ClrUsed) * 4);
  }
  FStoredRowSize = (FFileWidth * bits + 31) / 32 * 4;
  // Only the kept pixels are held: RLE rows as their runs, the others as stored bytes.
  FRuns.clear();
  if (FInfo.Compression == kRle8 || FInfo.Compression == kRle4) {
    FRow.clear();
  } else {
    FRow.assign(static_cast<size_t>((static_cast<int64_t>(FWidth) * bits + 7) / 8), 0);
  }
}

void TFPReaderBMP::read(TStream& stream, TRGBA64Image& image) {
  const int64_t infoStart = stream.Position();
  uint8_t raw[40];
  stream.ReadBuffer(raw, sizeof raw);
  FInfo.Size = Le32(raw);
  FInfo.Width = static_cast<int32_t>(Le32(raw + 4));
  FInfo.Height = static_cast<int32_t>(Le32(raw + 8));
  FInfo.Planes = Le16(raw + 12);
  FInfo.BitCount = Le16(raw + 14);
  FInfo.Compression = Le32(raw + 16);
  FInfo.ImageSize = Le32(raw + 20);
  FInfo.XPelsPerMeter = static_cast<int32_t>(Le32(raw + 24));
  FInfo.YPelsPerMeter = static_cast<int32_t>(Le32(raw + 28));
  FInfo.ClrUsed = Le32(raw + 32);
  FInfo.ClrImportant = Le32(raw + 36);
  // Headers of 52 bytes and more (the V2 to V5 headers; 64 is the OS/2 header, which has none) hold the
  // colour masks right after the first 40 bytes; after a 40-byte header they follow it.
  FMasksInHeader = FInfo.Size >= kMasksInHeaderSize && FInfo.Size != kOs2HeaderSize;
  FAlphaMask = 0;
  if (FMasksInHeader && FInfo.Compression == kBitFields) {
    // Headers of 56 bytes and more add an alpha mask: only then does a pixel carry its opacity. The
    // fourth byte of a plain 32-bit pixel is padding, whatever a writer leaves in it.
    const bool withAlpha = FInfo.Size >= kAlphaMaskInHeaderSize;
    uint8_t masks[16];
    stream.ReadBuffer(masks, withAlpha ? 16 : 12);
    FHeaderMasks = {Le32(masks), Le32(masks + 4), Le32(masks + 8)};
    if (withAlpha) FAlphaMask = Le32(masks + 12);
  }
  stream.SetPosition(infoStart + FInfo.Size);

  const uint32_t c = FInfo.Compression;
  const uint16_t bits = FInfo.BitCount;
  if ((c == kRle4 && bits != 4) || (c == kRle8 && bits != 8) || (c == kBitFields && bits != 16 && bits != 32) ||
      c > kBitFields)
    throw EImageReadError("Bad BMP compression mode");

  // Sizes that cannot make a picture end the read quietly; the height is widened before its sign is
  // dropped, since -2^31 has no 32-bit absolute value.
  if (FInfo.Width <= 0 || FInfo.Height == 0) return;
  FTopDown = FInfo.Height < 0;
  const int64_t fileHeight = std::llabs(static_cast<int64_t>(FInfo.Height));
  FFileWidth = FInfo.Width;
  // A thumbnail shows the whole picture: read whole, it is reduced while its rows come. Without a box
  // only its first columns and stored rows are kept.
  const bool whole = FFitWidth > 0 && FFitHeight > 0;
  if (whole && (FFileWidth > MaxReducedEdge || fileHeight > MaxReducedEdge)) return;
  FWidth = static_cast<int32_t>(whole ? FFileWidth : std::min<int64_t>(FFileWidth, MaxEdge));
  const int32_t height = static_cast<int32_t>(whole ? fileHeight : std::min<int64_t>(fileHeight, MaxEdge));
  int32_t factor = 1;
  if (whole) {
    auto atLeast = [](int64_t edge) { return static_cast<int32_t>((edge + MaxEdge - 1) / MaxEdge); };
    factor = std::max({ReductionFor(FWidth, height), atLeast(FWidth), atLeast(height)});
  }
  if (FTopDown && c != kRgb && c != kBitFields) throw EImageReadError("Top-down bitmaps cannot be compressed");

  uint32_t paletteEntries = 0;
  switch (bits) {
    case 1: paletteEntries = 2; break;
    case 4: paletteEntries = 16; break;
    case 8: paletteEntries = 256; break;
    case 16: case 24: case 32: break;
    default: {
      // Nothing to decode these with: the picture keeps its size and no pixel.
      TScaledPicture blank(image, FWidth, height, factor);
      return;
    }
  }
  PrepareRows(paletteEntries, stream);
  TScaledPicture picture(image, FWidth, height, factor);

  FDeltaRow = FDeltaColumn = -1;
  FRowsRead = 0;
  FRleEnded = false;
  for (int32_t i = 0; i < height; ++i) {
    const int32_t row = FTopDown ? i : height - 1 - i;
    ReadRow(row, stream);
    WriteRow(row, picture);
    ++FRowsRead;
  }
}

void TFPReaderBMP::ReadRow(int32_t row, TStream& stream) {
  if (FInfo.Compression == kRle8 || FInfo.Compression == kRle4) {
    ReadRleRow(row, stream, FInfo.Compression == kRle4);
    return;
  }
  stream.ReadBuffer(FRow.data(), static_cast<int32_t>(FRow.size()));
  Skip(stream, FStoredRowSize - static_cast<int64_t>(FRow.size()));
}

void TFPReaderBMP::RleError(int32_t row, int64_t column, TStream& stream) {
  throw EImageReadError(Sprintf("Bad BMP RLE chunk at row %d, col %d, file offset $%016X", row, column,
                                static_cast<uint64_t>(stream.Position())));
}

void TFPReaderBMP::PutIndex(int64_t column, int64_t count, uint8_t index) {
  if (column >= FWidth || count <= 0) return;
  if (!FRuns.empty() && FRuns.back().Index == index && FRuns.back().Column + FRuns.back().Count == column) {
    FRuns.back().Count += count;
  } else {
    FRuns.push_back({column, count, index});
  }
}

void TFPReaderBMP::ReadRleRow(int32_t row, TStream& stream, bool fourBit) {
  FRuns.clear();
  // Runs may fill the stored row (in pixels), of which only the first FWidth are kept.
  const int64_t limit = fourBit ? FStoredRowSize * 2 : FStoredRowSize;
  int64_t column = 0;
  if (FRleEnded) return;
  if (FDeltaRow >= 0) {
    if (FDeltaRow != FRowsRead) return;  // a row the delta jumps over stays 0
    column = FDeltaColumn;
    FDeltaRow = FDeltaColumn = -1;
  }
  for (;;) {
    const uint8_t count = ReadByte(stream);
    const uint8_t value = ReadByte(stream);
    if (count > 0) {
      if (column + count > limit) RleError(row, column, stream);
      if (!fourBit || (value >> 4) == (value & 0x0F)) {
        PutIndex(column, count, fourBit ? (value & 0x0F) : value);
        column += count;
        continue;
      }
      for (int i = 0; i < count; ++i) PutIndex(column++, 1, (i & 1) ? (value & 0x0F) : (value >> 4));
      continue;
    }
    switch (value) {
      case 0:  // end of line
        return;
      case 1:  // end of bitmap: the rows not reached stay 0 and nothing after it is read
        FRleEnded = true;
        return;
      case 2: {
        const uint8_t dx = ReadByte(stream);
        const uint8_t dy = ReadByte(stream);
        if (column + dx > limit) RleError(row, column, stream);
        if (dy == 0) {
          column += dx;
          break;
        }
        // Rows are stored from the bottom up (top-down ones are never compressed), so moving dy rows
        // up in the picture is dy stored rows further on, which the row loop reaches next.
        FDeltaRow = FRowsRead + dy;
        FDeltaColumn = column + dx;
        return;
      }
      default: {
        const int n = value;
        if (column + n > limit) RleError(row, column, stream);
        const int bytes = fourBit ? (n + 1) / 2 : n;
        uint8_t literal[255];
        stream.ReadBuffer(literal, bytes);
        for (int i = 0; i < n; ++i) {
          const uint8_t index = fourBit ? ((i & 1) ? (literal[i / 2] & 0x0F) : (literal[i / 2] >> 4)) : literal[i];
          PutIndex(column++, 1, index);
        }
        if (bytes & 1) ReadByte(stream);  // literals are padded to 16 bits
        break;
      }
    }
  }
}

void TFPReaderBMP::WriteRow(int32_t row, TScaledPicture& picture) {
  const uint16_t bits = FInfo.BitCount;
  auto paletteColour = [&](uint8_t index) {
    if (index >= FPalette.size()) throw EImageReadError(PaletteIndexMessage(index, FPalette.size()));
    return FPalette[index];
  };
  if (FInfo.Compression == kRle8 || FInfo.Compression == kRle4) {
    // What the runs leave out of the kept width is index 0.
    int64_t x = 0;
    for (const TRleRun& run : FRuns) {
      if (run.Column > x) picture.PutRun(x, run.Column - x, row, paletteColour(0));
      picture.PutRun(run.Column, run.Count, row, paletteColour(run.Index));
      x = run.Column + run.Count;
    }
    if (x < FWidth) picture.PutRun(x, FWidth - x, row, paletteColour(0));
    return;
  }
  FColours.resize(static_cast<size_t>(FWidth));
  int32_t x = 0;
  try {
    for (; x < FWidth; ++x) {
      TRGBA64& colour = FColours[static_cast<size_t>(x)];
      switch (bits) {
        case 1: colour = paletteColour((FRow[static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1); break;
        case 4: colour = paletteColour((FRow[static_cast<size_t>(x / 2)] >> ((x & 1) ? 0 : 4)) & 0x0F); break;
        case 8: colour = paletteColour(FRow[static_cast<size_t>(x)]); break;
        case 16: {
          const uint32_t p = Le16(&FRow[static_cast<size_t>(x) * 2]);
          colour = Colour8(FMasks[0].Apply(p), FMasks[1].Apply(p), FMasks[2].Apply(p), MaskedAlpha(FAlphaMask & 0xFFFF, p));
          break;
        }
        case 24: {
          const uint8_t* p = &FRow[static_cast<size_t>(x) * 3];
          colour = Colour8(p[2], p[1], p[0]);
          break;
        }
        case 32: {
          const uint8_t* p = &FRow[static_cast<size_t>(x) * 4];
          if (FInfo.Compression == kBitFields) {
            const uint32_t v = Le32(p);
            colour = Colour8(FMasks[0].Apply(v), FMasks[1].Apply(v), FMasks[2].Apply(v), MaskedAlpha(FAlphaMask, v));
          } else {
            colour = Colour8(p[2], p[1], p[0]);
          }
          break;
        }
        default: return;
      }
    }
  } catch (const Exception&) {
    // The pixels before the one that failed stay.
    picture.PutRow(0, x, row, FColours.data());
    throw;
  }
  picture.PutRow(0, FWidth, row, FColours.data());
}
