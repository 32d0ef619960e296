// ctest-labels: ui-pictures
#include "ui/pictures/readerbmp.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <climits>

#include "tests/support/largestallocation.h"
#include "tests/ui/pictures/picturetest.h"

namespace readerbmp_test {

// Includes the 3,000-pixel-wide picture (kept as its left 2,000 columns), the 3,000-row one (its
// lowest 2,000 rows), 1-, 4-, 8-, 16-, 24-bit, top-down, RLE8 and the RLE8 delta fixture.
TEST(ReaderBmp, FixturesMatchPillow) { ExpectFixturesDecode<TFPReaderBMP>("bmp_", 14); }

// ImageMagick's BMP files: the 40-byte header with 24 bits, the 124-byte one with 24 bits and with 32-bit
// bit fields (its default for a picture with an alpha channel), and the same cut to the 108-byte header.
TEST(ReaderBmp, ImageMagickFilesMatchPillow) { ExpectFixturesDecode<TFPReaderBMP>("bmp_magick_", 4); }

std::string Bmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression, const std::string& tables,
                const std::string& pixels, uint32_t clrUsed = 0, uint32_t headerSize = 40) {
  std::string s = "BM";
  PutLe32(s, 0);
  PutLe32(s, 0);
  PutLe32(s, 0);
  PutLe32(s, headerSize);
  PutLe32(s, static_cast<uint32_t>(width));
  PutLe32(s, static_cast<uint32_t>(height));
  PutLe16(s, 1);
  PutLe16(s, bits);
  PutLe32(s, compression);
  PutLe32(s, static_cast<uint32_t>(pixels.size()));
  PutLe32(s, 0);
  PutLe32(s, 0);
  PutLe32(s, clrUsed);
  PutLe32(s, 0);
  // A larger header is skipped by its size; only small ones are padded out here.
  if (headerSize > 40 && headerSize < 4096) s += std::string(headerSize - 40, '\0');
  return s + tables + pixels;
}

std::string Palette(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    Put8(s, i * 3);  // blue, green, red, reserved
    Put8(s, i * 2);
    Put8(s, i);
    Put8(s, 0);
  }
  return s;
}

// A 2 x 2 picture (top row red-ish and green-ish, bottom row blue-ish and grey) behind an information
// header of headerSize bytes. Headers of 108 and 124 bytes hold the colour masks after their first 40 bytes,
// then the alpha mask, the colour space and (124) the rendering intent and the profile; after a 40-byte
// header the masks follow it.
std::string TwoByTwo(uint32_t headerSize, uint16_t bits, const std::array<uint32_t, 3>& masks) {
  const uint8_t rgb[4][3] = {{0x50, 0x60, 0xE0}, {0x77, 0x88, 0x99}, {0xC0, 0x10, 0x20}, {0x30, 0xD0, 0x40}};
  std::string pixels;  // bottom row first
  for (int row = 0; row < 2; ++row) {
    for (int x = 0; x < 2; ++x) {
      const uint8_t* c = rgb[row * 2 + x];
      if (bits == 24) {
        pixels += std::string{static_cast<char>(c[2]), static_cast<char>(c[1]), static_cast<char>(c[0])};
      } else {
        uint32_t v = 0xFF000000u;
        for (int k = 0; k < 3; ++k) v |= static_cast<uint32_t>(c[k]) << std::countr_zero(masks[static_cast<size_t>(k)]);
        PutLe32(pixels, v);
      }
    }
    while (pixels.size() % 4) pixels += '\0';
  }
  const uint32_t compression = bits == 32 ? 3 : 0;
  std::string info;
  PutLe32(info, headerSize);
  PutLe32(info, 2);
  PutLe32(info, 2);
  PutLe16(info, 1);
  PutLe16(info, bits);
  PutLe32(info, compression);
  PutLe32(info, static_cast<uint32_t>(pixels.size()));
  PutLe32(info, 2835);
  PutLe32(info, 2835);
  PutLe32(info, 0);
  PutLe32(info, 0);
  std::string tables;
  if (headerSize >= 108) {
    for (uint32_t m : masks) PutLe32(info, m);
    PutLe32(info, 0xFF000000u);  // alpha
    PutLe32(info, 0x73524742u);  // "sRGB"
    info += std::string(36 + 12, '\0');  // end points and gammas, unused with sRGB
    if (headerSize >= 124) {
      PutLe32(info, 4);  // rendering intent
      info += std::string(12, '\0');  // profile data, profile size, reserved
    }
  } else if (bits == 32) {
    for (uint32_t m : masks) PutLe32(tables, m);
  }
  EXPECT_EQ(info.size(), headerSize);
  std::string s = "BM";
  const uint32_t offset = 14 + headerSize + static_cast<uint32_t>(tables.size());
  PutLe32(s, offset + static_cast<uint32_t>(pixels.size()));
  PutLe32(s, 0);
  PutLe32(s, offset);
  return s + info + tables + pixels;
}

// Photos of any header size show their colours: with 32-bit bit fields the masks come from inside a 108- or
// 124-byte header (not from the first pixels, which made ImageMagick's files blank white thumbnails).
TEST(ReaderBmp, EveryHeaderSizeAndBitCountGivesThePicturesColours) {
  const std::array<uint32_t, 3> usual{0x00FF0000u, 0x0000FF00u, 0x000000FFu};
  const std::array<uint32_t, 3> swapped{0x000000FFu, 0x0000FF00u, 0x00FF0000u};
  struct TCase {
    uint32_t HeaderSize;
    uint16_t Bits;
    std::array<uint32_t, 3> Masks;
  } cases[] = {
      {40, 24, usual},  {108, 24, usual},  {124, 24, usual},
      {40, 32, usual},  {108, 32, usual},  {124, 32, usual},
      {40, 32, swapped}, {108, 32, swapped}, {124, 32, swapped},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.HeaderSize << "-byte header, " << c.Bits << " bits, red mask " << std::hex
                                      << c.Masks[0]);
    TRGBA64Image image;
    ASSERT_EQ(Decode<TFPReaderBMP>(TwoByTwo(c.HeaderSize, c.Bits, c.Masks), image), "");
    ASSERT_EQ(image.Width(), 2);
    ASSERT_EQ(image.Height(), 2);
    EXPECT_EQ(image.Pixel(0, 0), OpaqueColour(0xC0 * 257, 0x10 * 257, 0x20 * 257));
    EXPECT_EQ(image.Pixel(1, 0), OpaqueColour(0x30 * 257, 0xD0 * 257, 0x40 * 257));
    EXPECT_EQ(image.Pixel(0, 1), OpaqueColour(0x50 * 257, 0x60 * 257, 0xE0 * 257));
    EXPECT_EQ(image.Pixel(1, 1), OpaqueColour(0x77 * 257, 0x88 * 257, 0x99 * 257));
  }
}

TEST(ReaderBmp, HeaderValuesThatCannotMakeAPicture) {
  std::string masks;
  PutLe32(masks, 0x7C00);
  PutLe32(masks, 0);  // no green bits at all
  PutLe32(masks, 0x001F);
  struct TCase {
    const char* What;
    std::string Bytes;
    std::string Error;
    int32_t Width, Height;
  } cases[] = {
      {"negative width", Bmp(-5, 4, 24, 0, "", std::string(64, 'x')), "", 0, 0},
      {"zero width", Bmp(0, 4, 24, 0, "", std::string(64, 'x')), "", 0, 0},
      {"zero height", Bmp(4, 0, 24, 0, "", std::string(64, 'x')), "", 0, 0},
      {"height -2^31", Bmp(4, INT32_MIN, 24, 0, "", std::string(48, 'x')), "Stream read error", 4, 2000},
      {"zero green mask", Bmp(2, 1, 16, 3, masks, std::string("\xFF\xFF\xFF\xFF", 4)), "", 2, 1},
      {"width 2^31-1", Bmp(INT32_MAX, 1, 32, 0, "", std::string(8000, 'x')), "Stream read error", 2000, 1},
      {"RLE8 with 4 bits", Bmp(4, 4, 4, 1, Palette(16), ""), "Bad BMP compression mode", 0, 0},
      {"compression 4", Bmp(4, 4, 24, 4, "", ""), "Bad BMP compression mode", 0, 0},
      {"top-down RLE8", Bmp(4, -4, 8, 1, Palette(4), ""), "Top-down bitmaps cannot be compressed", 0, 0},
      {"header size past the end", Bmp(4, 4, 24, 0, "", "", 0, 0x7FFFFFFF), "Stream read error", 4, 4},
  };
  for (const auto& c : cases) {
    TRGBA64Image image;
    EXPECT_EQ(Decode<TFPReaderBMP>(c.Bytes, image), c.Error) << c.What;
    EXPECT_EQ(image.Width(), c.Width) << c.What;
    EXPECT_EQ(image.Height(), c.Height) << c.What;
  }
}

// For a thumbnail's box every kind is reduced while its rows are read: each pixel kept is the mean of
// the cell it stands for, RLE runs and the pixels they leave out (index 0) included.
TEST(ReaderBmp, AFitBoxReducesEveryKindWhileItIsRead) {
  int reduced = 0;
  ExpectFitBoxGivesCellMeans<TFPReaderBMP>("bmp_", 10, reduced);
  EXPECT_GE(reduced, 3);
  // RLE4 and RLE8 of 40 x 24: runs, runs of two alternating colours, literals, a delta and rows ended early.
  for (const bool fourBit : {true, false}) {
    SCOPED_TRACE(fourBit ? "RLE4" : "RLE8");
    std::string data;
    for (int row = 0; row < 24; ++row) {
      if (row == 5) {
        data += std::string("\x00\x02\x03\x01", 4);  // a delta 3 across and 1 up: row 6 starts at column 3
        continue;
      }
      data += std::string{'\x07', static_cast<char>(fourBit ? 0x12 : 0x02)};
      if (row % 3 == 0) {
        data += fourBit ? std::string("\x00\x05\x34\x56\x70\x00", 6) : std::string("\x00\x05\x03\x04\x05\x06\x07\x00", 8);
      }
      if (row % 4 != 1) data += std::string{'\x19', static_cast<char>(fourBit ? 0x99 : 0x09)};
      data += std::string("\x00\x00", 2);
    }
    data += std::string("\x00\x01", 2);
    int32_t factor = 0;
    ExpectFitBoxGivesCellMeansOf<TFPReaderBMP>(Bmp(40, 24, fourBit ? 4 : 8, fourBit ? 2 : 1, Palette(16), data, 16), 10,
                                               factor);
    EXPECT_EQ(factor, 2);
  }
}

// With a box the whole picture is read, however large (without one only its first 2,000 columns and
// stored rows are kept); a picture wider or higher than 65,535 pixels gives nothing. RLE rows cost what
// they cover of the picture kept: a 60,000 x 60,000 picture of empty rows (two bytes each) is one colour.
TEST(ReaderBmp, AFitBoxTakesThePictureWhole) {
  auto row24 = [](int32_t w) {
    std::string row;
    for (int32_t x = 0; x < w; ++x) row += x < w / 2 ? std::string("\x10\x20\xC0", 3) : std::string("\xD0\x40\x10", 3);
    while (row.size() % 4) row += '\0';
    return row;
  };
  auto Repeated = [](const std::string& row, int n) {
    std::string rows;
    for (int i = 0; i < n; ++i) rows += row;
    return rows;
  };
  std::string emptyRows;
  for (int i = 0; i < 60000; ++i) emptyRows += std::string("\0\0", 2);
  struct TCase {
    const char* What;
    std::string Bytes;
    int32_t W, H;
    TRGBA64 Left, Right;
  } cases[] = {
      {"3,000 x 20, 24 bits", Bmp(3000, 20, 24, 0, "", Repeated(row24(3000), 20)), 1500, 10,
       OpaqueColour(0xC0 * 257, 0x20 * 257, 0x10 * 257), OpaqueColour(0x10 * 257, 0x40 * 257, 0xD0 * 257)},
      {"65,535 x 1", Bmp(65535, 1, 24, 0, "", row24(65535)), 261, 1, OpaqueColour(0xC0 * 257, 0x20 * 257, 0x10 * 257),
       OpaqueColour(0x10 * 257, 0x40 * 257, 0xD0 * 257)},
      {"65,536 x 1", Bmp(65536, 1, 24, 0, "", row24(65536)), 0, 0, {}, {}},
      {"60,000 x 60,000 of empty RLE rows", Bmp(60000, 60000, 8, 1, Palette(4), emptyRows, 4), 261, 261, OpaqueColour(0, 0, 0),
       OpaqueColour(0, 0, 0)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TFPReaderBMP reader;
    reader.SetFitBox(260, 260);
    TRGBA64Image image;
    ASSERT_EQ(Decode(c.Bytes, image, reader), "");
    ASSERT_EQ(image.Width(), c.W);
    ASSERT_EQ(image.Height(), c.H);
    if (c.W == 0) continue;
    EXPECT_EQ(image.Pixel(0, c.H - 1), c.Left);
    EXPECT_EQ(image.Pixel(c.W - 1, c.H - 1), c.Right);
  }
}

TEST(ReaderBmp, ZeroMaskGivesAConstantZeroChannel) {
  std::string masks;
  PutLe32(masks, 0x7C00);
  PutLe32(masks, 0);
  PutLe32(masks, 0x001F);
  TRGBA64Image image;
  ASSERT_EQ(Decode<TFPReaderBMP>(Bmp(2, 1, 16, 3, masks, std::string("\xFF\x7F\xFF\x7F", 4)), image), "");
  EXPECT_EQ(image.Pixel(0, 0), OpaqueColour(0xF8 * 257, 0, 0xF8 * 257));
}

TEST(ReaderBmp, MaskShifts) {
  struct TCase {
    uint32_t Mask, Pixel;
    uint8_t Value;
  } cases[] = {
      {0x7C00, 0x7C00, 0xF8}, {0x03E0, 0x0020, 0x08}, {0x001F, 0x001F, 0xF8}, {0xF800, 0xF800, 0xF8},
      {0x07E0, 0x07E0, 0xFC}, {0x00FF0000, 0x00AB0000, 0xAB}, {0xFF000000, 0x80000000, 0x80},
      {0x3FF00000, 0x3FF00000, 0xFF},  // 10-bit channel keeps its top 8 bits
      {0x00000001, 1, 0x80}, {0, 0xFFFFFFFF, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TFPReaderBMP::MakeMask(c.Mask).Apply(c.Pixel), c.Value) << std::hex << c.Mask;
}

TEST(ReaderBmp, PaletteIndexBeyondThePaletteRaisesAndKeepsEarlierRows) {
  // 2 x 2, 8 bits, a palette of 2 colours; the top row (stored last) uses index 7.
  std::string rows = std::string("\x01\x00\x00\x00", 4) + std::string("\x07\x01\x00\x00", 4);
  TRGBA64Image image;
  EXPECT_EQ(Decode<TFPReaderBMP>(Bmp(2, 2, 8, 0, Palette(2), rows, 2), image), PaletteIndexMessage(7, 2));
  EXPECT_EQ(image.Pixel(0, 1), OpaqueColour(257, 2 * 257, 3 * 257));  // bottom row written first
  EXPECT_EQ(image.Pixel(0, 0).Alpha, 0);
}

TEST(ReaderBmp, RleRunPastTheRowRaisesWithItsPlace) {
  // 4 x 2 RLE8: the bottom row is fine, the next one runs 9 pixels.
  const std::string data = std::string("\x04\x01\x00\x00\x09\x02", 6);
  const std::string bytes = Bmp(4, 2, 8, 1, Palette(4), data, 4);
  TRGBA64Image image;
  EXPECT_EQ(Decode<TFPReaderBMP>(bytes, image), "Bad BMP RLE chunk at row 0, col 0, file offset $000000000000004C");
  EXPECT_EQ(image.Pixel(3, 1), OpaqueColour(257, 2 * 257, 3 * 257));
}

TEST(ReaderBmp, Rle4RunsAndLiterals) {
  // 6 x 2 RLE4 over a 16-colour palette. Bottom row: a run of 5 alternating 1 and 2, one literal
  // pixel... as a delta (1, 0) then nothing; top row: 3 literal nibbles 7, 8, 9 (padded), end of bitmap.
  std::string data = std::string("\x05\x12", 2) + std::string("\x00\x02\x01\x00", 4) + std::string("\x00\x00", 2);
  data += std::string("\x00\x03\x78\x90", 4) + std::string("\x00\x01", 2);
  TRGBA64Image image;
  ASSERT_EQ(Decode<TFPReaderBMP>(Bmp(6, 2, 4, 2, Palette(16), data), image), "");
  auto colour = [](int i) { return OpaqueColour(i * 257, i * 2 * 257, i * 3 * 257); };
  const int bottom[6] = {1, 2, 1, 2, 1, 0};
  const int top[6] = {7, 8, 9, 0, 0, 0};
  for (int x = 0; x < 6; ++x) {
    EXPECT_EQ(image.Pixel(x, 1), colour(bottom[x])) << x;
    EXPECT_EQ(image.Pixel(x, 0), colour(top[x])) << x;
  }
}

TEST(ReaderBmp, EndOfBitmapLeavesLaterRowsZero) {
  // 3 x 3 RLE8: one row, then end of bitmap, then bytes that are not part of the picture.
  const std::string data = std::string("\x03\x02\x00\x01", 4) + std::string(16, '\x03');
  TRGBA64Image image;
  ASSERT_EQ(Decode<TFPReaderBMP>(Bmp(3, 3, 8, 1, Palette(4), data, 4), image), "");
  EXPECT_EQ(image.Pixel(0, 2), OpaqueColour(2 * 257, 4 * 257, 6 * 257));
  EXPECT_EQ(image.Pixel(0, 0), OpaqueColour(0, 0, 0));
}

// The fourth byte of a plain 32-bit pixel is padding: 0, 128 and 255 there all give an opaque pixel (255
// read as inverted alpha made opaque pictures blank thumbnails). Only a header whose masks include an alpha
// mask gives pixels their opacity: all its bits set is opaque, none transparent.
TEST(ReaderBmp, ThirtyTwoBitPixelsAreOpaqueUnlessAnAlphaMaskSaysOtherwise) {
  std::string plain;  // B G R and the fourth byte
  for (const char fourth : {'\x00', '\x80', '\xFF'}) plain += std::string("\x10\x20\x30", 3) + fourth;
  std::string masked;
  for (const uint32_t v : {0xFF302010u, 0x80302010u, 0x00302010u}) PutLe32(masked, v);
  // A 56-byte header: the colour masks and then the alpha mask after the first 40 bytes.
  std::string masks;
  for (const uint32_t m : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) PutLe32(masks, m);
  std::string withAlpha = Bmp(3, 1, 32, 3, "", masked, 0, 56);
  withAlpha.replace(14 + 40, masks.size(), masks);
  // The same masks behind a 52-byte header, which has no alpha mask: the fourth byte is padding again.
  std::string noAlphaMask = Bmp(3, 1, 32, 3, "", masked, 0, 52);
  noAlphaMask.replace(14 + 40, 12, masks.substr(0, 12));
  struct TCase {
    const char* What;
    std::string Bytes;
    uint16_t Alpha[3];
  } cases[] = {
      {"plain 32 bits", Bmp(3, 1, 32, 0, "", plain), {0xFFFF, 0xFFFF, 0xFFFF}},
      {"bit fields, alpha mask", withAlpha, {0xFFFF, 0x80 * 257, 0}},
      {"bit fields, no alpha mask", noAlphaMask, {0xFFFF, 0xFFFF, 0xFFFF}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TRGBA64Image image;
    ASSERT_EQ(Decode<TFPReaderBMP>(c.Bytes, image), "");
    ASSERT_EQ(image.Width(), 3);
    for (int x = 0; x < 3; ++x) {
      const TRGBA64 p = image.Pixel(x, 0);
      EXPECT_EQ(p.Red, 0x30 * 257) << x;
      EXPECT_EQ(p.Green, 0x20 * 257) << x;
      EXPECT_EQ(p.Blue, 0x10 * 257) << x;
      EXPECT_EQ(p.Alpha, c.Alpha[x]) << x;
    }
  }
}

TEST(ReaderBmp, TwoBitPicturesKeepTheirSizeAndNoPixel) {
  TRGBA64Image image;
  EXPECT_EQ(Decode<TFPReaderBMP>(Bmp(5, 3, 2, 0, "", std::string(12, '\x55')), image), "");
  EXPECT_EQ(image.Width(), 5);
  EXPECT_EQ(image.Height(), 3);
  EXPECT_EQ(image.Pixel(2, 1).Alpha, 0);
}

TEST(ReaderBmp, ColoursUsedAboveThePaletteSizeReadsTheFullPalette) {
  // 8 bits with colours-used 1,000: 256 entries are read, the pixel row follows them.
  const std::string bytes = Bmp(1, 1, 8, 0, Palette(256), std::string("\xFF\0\0\0", 4), 1000);
  TRGBA64Image image;
  ASSERT_EQ(Decode<TFPReaderBMP>(bytes, image), "");
  EXPECT_EQ(image.Pixel(0, 0), OpaqueColour(255 * 257, (255 * 2 & 255) * 257, (255 * 3 & 255) * 257));
}

TEST(ReaderBmp, StreamWithoutBmIsTheWrongFormat) {
  TRGBA64Image image;
  EXPECT_EQ(Decode<TFPReaderBMP>("BX" + Bmp(1, 1, 24, 0, "", "abcd").substr(2), image), "Wrong image format");
}

// A header of 2,000 x 2,000 pixels of 24 bits with no pixel data: the first row's read fails, and neither
// the picture's rows nor more than one stored row were allocated.
TEST(ReaderBmp, HeaderSizesTakeNoMemoryTheStreamCannotFill) {
  TRGBA64Image image;
  {
    kvtest::TAllocationWatch watch;
    EXPECT_EQ(Decode<TFPReaderBMP>(Bmp(2000, 2000, 24, 0, "", ""), image), "Stream read error");
    EXPECT_LT(watch.Largest(), size_t{1} << 20) << "bytes asked for at once";
  }
  EXPECT_EQ(image.Width(), 2000);
  EXPECT_EQ(image.Pixel(0, 1999), TRGBA64{});
}

}  // namespace readerbmp_test
