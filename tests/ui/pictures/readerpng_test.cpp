// ctest-labels: ui-pictures
#include "ui/pictures/readerpng.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/support/largestallocation.h"
#include "tests/ui/pictures/picturetest.h"
#include "tests/ui/support/quarters.h"

namespace readerpng_test {

// Every colour type and depth, tRNS keys for grey and 8/16-bit RGB, palettes with alpha, Adam7 from
// ImageMagick, chunks with wrong check values and ancillary chunks of known and unknown types.
TEST(ReaderPng, FixturesMatchPillow) { ExpectFixturesDecode<TFPReaderPNG>("png_", 25); }

// Builds one PNG chunk: a big-endian length of the data alone, then the type and data, then zlib's
// CRC-32 of type plus data. The length leaves out the type, while the check value covers it.
std::string Chunk(const std::string& type, const std::string& data) {
  std::string s;
  PutBe32(s, static_cast<uint32_t>(data.size()));
  s += type + data;
  const std::string both = type + data;
  PutBe32(s, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(both.data()), static_cast<uInt>(both.size()))));
  return s;
}

// Gives the 13 data bytes of an IHDR chunk: width and height big-endian, then bit depth, colour
// type, the two zero method bytes and the interlace method.
std::string Header(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, uint8_t interlace = 0) {
  std::string d;
  PutBe32(d, w);
  PutBe32(d, h);
  Put8(d, depth);
  Put8(d, type);
  Put8(d, 0);
  Put8(d, 0);
  Put8(d, interlace);
  return d;
}

// Wraps the bytes as a zlib stream. compressBound gives the worst-case size, so the buffer is cut
// back to the size compress reports.
std::string Deflate(const std::string& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  out.resize(size);
  return out;
}

// Eight bytes given by count, because the string holds '\x1a' and line ends that a shorter form
// could lose.
const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

// A w x h picture of one 8-bit grey level, filter type 0 on every row.
std::string GreyPng(uint32_t w, uint32_t h, uint8_t level, const std::string& extra = "") {
  std::string raw;
  // Each row begins with its filter byte; for example, GreyPng(2, 1, 5) inflates to "\0\x05\x05".
  for (uint32_t y = 0; y < h; ++y) raw += '\0' + std::string(w, static_cast<char>(level));
  // `extra` goes between IHDR and IDAT, where ancillary chunks are placed.
  return kSignature + Chunk("IHDR", Header(w, h, 8, 0)) + extra + Chunk("IDAT", Deflate(raw)) + Chunk("IEND", "");
}

// 2,000 a side is the largest picture kept. Sizes above it decode without an error but leave a 0 x
// 0 image, and the content check refuses a width of 4,000 or 0 outright.
TEST(ReaderPng, SizeLimits) {
  struct TCase {
    uint32_t W, H;
    std::string Error;
    int32_t GotW, GotH;
  } cases[] = {
      {2000, 2000, "", 2000, 2000},
      {2001, 10, "", 0, 0},
      {10, 2001, "", 0, 0},
      {3999, 10, "", 0, 0},
      {4000, 10, "Wrong image format", 0, 0},
      {0, 10, "Wrong image format", 0, 0},
  };
  for (const auto& c : cases) {
    TRGBA64Image image;
    // The expected 16-bit values are the 8-bit levels times 257, so 255 becomes 65,535 and 77
    // becomes 19,789.
    EXPECT_EQ(Decode<TFPReaderPNG>(GreyPng(c.W, c.H, 77), image), c.Error) << c.W << "x" << c.H;
    EXPECT_EQ(image.Width(), c.GotW);
    EXPECT_EQ(image.Height(), c.GotH);
  }
  // Decodes the largest accepted picture again to check its far corner as well as its size.
  TRGBA64Image image;
  ASSERT_EQ(Decode<TFPReaderPNG>(GreyPng(2000, 2000, 77), image), "");
  EXPECT_EQ(image.Pixel(1999, 1999), OpaqueColour(77 * 257, 77 * 257, 77 * 257));
}

// For a thumbnail's box every colour type, plain or Adam7, is reduced while its rows are inflated: each
// pixel kept is the mean of the cell it stands for.
TEST(ReaderPng, AFitBoxReducesEveryKindWhileItIsRead) {
  // The helper is handed `reduced` by reference, and at least 5 of the 10 fixtures are expected to
  // have been reduced.
  int reduced = 0;
  ExpectFitBoxGivesCellMeans<TFPReaderPNG>("png_", 10, reduced);
  EXPECT_GE(reduced, 5);
}

// With a box a picture of up to 65,535 pixels a side is read whole (without one, 2,000 is the most and
// the content check refuses 4,000): the picture kept is at most 2,000 a side, rows the data do not reach
// are zeros, and an 8,000 x 8,000 picture of 16 bits a sample is never held compressed or whole.
TEST(ReaderPng, AFitBoxTakesLargePicturesWhole) {
  // The expected sizes are the full sizes divided by a whole factor and rounded up. For example,
  // 8,000 / 30 gives 267, 65,535 / 33 gives 1,986, and 10 / 33 gives 1.
  struct TCase {
    const char* What;
    std::string Bytes;
    std::string Error;
    int32_t W, H;
    TRGBA64 Last;  // the bottom right pixel
  } cases[] = {
      {"4,000 x 10", GreyPng(4000, 10, 77), "", 2000, 5, OpaqueColour(77 * 257, 77 * 257, 77 * 257)},
      {"65,535 x 10", GreyPng(65535, 10, 9), "", 1986, 1, OpaqueColour(9 * 257, 9 * 257, 9 * 257)},
      {"65,536 x 10", GreyPng(65536, 10, 9), "Wrong image format", 0, 0, {}},
      {"8,000 x 8,000 without data", kSignature + Chunk("IHDR", Header(8000, 8000, 8, 0)) + Chunk("IEND", ""), "", 267, 267,
       OpaqueColour(0, 0, 0)},
      {"8,000 x 8,000 of 16 bits", kvtest::QuarterPng(8000, 8000, 16), "", 267, 267,
       OpaqueColour(230 * 257, 200 * 257, 40 * 257)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TFPReaderPNG reader;
    reader.SetFitBox(260, 260);
    TRGBA64Image image;
    std::string error;
    size_t largest = 0;
    {
      // The watch covers only the decode, so the largest single request it records is the reader's
      // own.
      kvtest::TAllocationWatch watch;
      error = Decode(c.Bytes, image, reader);
      largest = watch.Largest();
    }
    EXPECT_EQ(error, c.Error);
    // A whole 8,000 x 8,000 picture or its compressed data would far exceed 4 MiB, so this bound
    // shows both were streamed.
    EXPECT_LT(largest, size_t{4} << 20) << "bytes asked for at once";
    ASSERT_EQ(image.Width(), c.W);
    ASSERT_EQ(image.Height(), c.H);
    // Refused cases make no picture, so there is no corner pixel to check.
    if (c.W > 0) EXPECT_EQ(image.Pixel(c.W - 1, c.H - 1), c.Last);
  }
}

// Each input is refused with one message and leaves the image empty. The cases include an IHDR one
// byte short of 13, depth and colour type pairs the PNG standard does not allow, a signature whose
// last byte is wrong, and a stream cut 4 bytes into the header data.
TEST(ReaderPng, ContentCheckRefusesWhatNoWriterHandles) {
  struct TCase {
    const char* What;
    std::string Bytes;
  } cases[] = {
      {"first chunk of 12 bytes", kSignature + Chunk("IHDR", Header(4, 4, 8, 0).substr(0, 12)) + Chunk("IEND", "")},
      {"first chunk empty", kSignature + Chunk("IHDR", "") + Chunk("IEND", "")},
      {"RGB of 4 bits", kSignature + Chunk("IHDR", Header(4, 4, 4, 2)) + Chunk("IEND", "")},
      {"palette of 16 bits", kSignature + Chunk("IHDR", Header(4, 4, 16, 3)) + Chunk("IEND", "")},
      {"grey and alpha of 2 bits", kSignature + Chunk("IHDR", Header(4, 4, 2, 4)) + Chunk("IEND", "")},
      {"colour type 5", kSignature + Chunk("IHDR", Header(4, 4, 8, 5)) + Chunk("IEND", "")},
      {"grey of 3 bits", kSignature + Chunk("IHDR", Header(4, 4, 3, 0)) + Chunk("IEND", "")},
      {"interlace 2", kSignature + Chunk("IHDR", Header(4, 4, 8, 0, 2)) + Chunk("IEND", "")},
      {"bad signature", "\x89PNG\r\n\x1a\r" + Chunk("IHDR", Header(4, 4, 8, 0))},
      {"cut inside the first chunk", (kSignature + Chunk("IHDR", Header(4, 4, 8, 0))).substr(0, 20)},
  };
  for (const auto& c : cases) {
    TRGBA64Image image;
    EXPECT_EQ(Decode<TFPReaderPNG>(c.Bytes, image), "Wrong image format") << c.What;
    EXPECT_TRUE(image.Empty()) << c.What;
  }
}

// Makes a 2-wide, 8-bit palette picture. Each pair of bytes in `indexes` is one row, so six bytes
// give three rows.
std::string PalettePng(const std::string& indexes, int paletteEntries) {
  std::string palette;
  // Entry i is (i*10, i*20, i*30), so entry 2 is (20, 40, 60).
  for (int i = 0; i < paletteEntries; ++i) palette += std::string{char(i * 10), char(i * 20), char(i * 30)};
  std::string raw;
  for (size_t y = 0; y < indexes.size() / 2; ++y) raw += '\0' + indexes.substr(y * 2, 2);
  return kSignature + Chunk("IHDR", Header(2, static_cast<uint32_t>(indexes.size() / 2), 8, 3)) +
         Chunk("PLTE", palette) + Chunk("IDAT", Deflate(raw)) + Chunk("IEND", "");
}

TEST(ReaderPng, PaletteIndexBeyondThePaletteRaisesAndKeepsEarlierRows) {
  TRGBA64Image image;
  // The rows hold indexes (1,2), (0,9) and (1,1). Index 9 in row 1 exceeds the 3 entries and
  // raises the error.
  EXPECT_EQ(Decode<TFPReaderPNG>(PalettePng(std::string("\x01\x02\x00\x09\x01\x01", 6), 3), image),
            PaletteIndexMessage(9, 3));
  // Row 0 was written before the error: index 2 gives entry 2 scaled by 257.
  EXPECT_EQ(image.Pixel(1, 0), OpaqueColour(20 * 257, 40 * 257, 60 * 257));
  EXPECT_EQ(image.Pixel(0, 1), OpaqueColour(0, 0, 0));
  // Row 2 is never written, so it keeps a zero alpha.
  EXPECT_EQ(image.Pixel(0, 2).Alpha, 0);
  // A palette picture without any palette has no index to give.
  EXPECT_EQ(Decode<TFPReaderPNG>(PalettePng(std::string("\x00\x00", 2), 0), image), PaletteIndexMessage(0, 0));
}

TEST(ReaderPng, PaletteAlphaFromTheTransparencyChunk) {
  std::string palette = std::string("\x10\x20\x30\x40\x50\x60", 6);
  std::string raw = std::string("\x00\x00\x01", 3);
  for (const auto& [alphas, first, second] :
       {std::tuple{std::string("\xFF", 1), 0xFFFF, 0xFFFF}, std::tuple{std::string("\x00\x80", 2), 0, 0x80 * 257}}) {
    // tRNS gives alphas for the first palette entries only. With one byte, entry 1 stays fully
    // opaque; with 0x00 and 0x80, entry 1 gets 0x80 * 257.
    const std::string bytes = kSignature + Chunk("IHDR", Header(2, 1, 8, 3)) + Chunk("PLTE", palette) +
                              Chunk("tRNS", alphas) + Chunk("IDAT", Deflate(raw)) + Chunk("IEND", "");
    TRGBA64Image image;
    ASSERT_EQ(Decode<TFPReaderPNG>(bytes, image), "");
    EXPECT_EQ(image.Pixel(0, 0).Alpha, first);
    EXPECT_EQ(image.Pixel(1, 0).Alpha, second);
  }
}

TEST(ReaderPng, ErrorTexts) {
  // The header is a 2 x 1 palette picture, so each case adds the chunk or fault it tests after a
  // valid start.
  const std::string head = kSignature + Chunk("IHDR", Header(2, 1, 8, 3));
  std::string longChunk;
  // Only the length and type are given; the length alone is enough to be refused.
  PutBe32(longChunk, 100'000'001);
  longChunk += "IDAT";
  std::string pastTheEnd;
  // Claims 5,000 bytes while only "short" follows.
  PutBe32(pastTheEnd, 5000);
  pastTheEnd += "IDATshort";
  struct TCase {
    const char* What;
    std::string Bytes, Error;
  } cases[] = {
      {"second header", head + Chunk("IHDR", Header(2, 1, 8, 3)), "Second IHDR chunk found"},
      {"unknown critical chunk", head + Chunk("ABCD", "x"), "Critical chunk ABCD not recognized"},
      {"palette length", head + Chunk("PLTE", "abcd"), "Impossible length for PLTE-chunk"},
      {"too many alphas", head + Chunk("PLTE", "abc") + Chunk("tRNS", "xy"), "To much alpha values for palette"},
      {"chunk length", head + longChunk, "Invalid chunklength"},
      {"chunk past the stream", head + pastTheEnd, "Chunk length exceeds stream length"},
      {"no end chunk", head, "Stream read error"},
      {"damaged deflate data", head + Chunk("PLTE", "abc") + Chunk("IDAT", "\x78\x9c\xff\xff\xff") + Chunk("IEND", ""),
       "Decompression error: invalid block type"},
  };
  // Each case is checked against its exact message text, so a changed wording shows here.
  for (const auto& c : cases) {
    TRGBA64Image image;
    EXPECT_EQ(Decode<TFPReaderPNG>(c.Bytes, image), c.Error) << c.What;
  }
}

TEST(ReaderPng, DataThatEndEarlyLeaveTheLastRowsZero) {
  // 3 x 4 grey; the compressed data hold only the first two rows.
  std::string raw = std::string("\0\x10\x20\x30\0\x40\x50\x60", 8);
  // IHDR claims 4 rows, but only 2 are in the compressed data.
  const std::string bytes = kSignature + Chunk("IHDR", Header(3, 4, 8, 0)) + Chunk("IDAT", Deflate(raw)) +
                            Chunk("IEND", "");
  TRGBA64Image image;
  ASSERT_EQ(Decode<TFPReaderPNG>(bytes, image), "");
  EXPECT_EQ(image.Pixel(2, 1), OpaqueColour(0x60 * 257, 0x60 * 257, 0x60 * 257));
  // The unreached rows read as opaque black.
  EXPECT_EQ(image.Pixel(2, 3), OpaqueColour(0, 0, 0));
}

TEST(ReaderPng, UnknownAncillaryChunksAreSkipped) {
  TRGBA64Image image;
  // A lowercase first letter marks both chunks as ancillary under the PNG standard. The known tEXt
  // and the unknown vpAg are both passed over, and the pixels still decode.
  EXPECT_EQ(Decode<TFPReaderPNG>(GreyPng(3, 3, 9, Chunk("tEXt", "a\0b") + Chunk("vpAg", "xyz")), image), "");
  EXPECT_EQ(image.Pixel(2, 2), OpaqueColour(9 * 257, 9 * 257, 9 * 257));
}

}  // namespace readerpng_test
