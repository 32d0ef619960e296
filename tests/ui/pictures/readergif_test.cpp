// ctest-labels: ui-pictures
#include "ui/pictures/readergif.h"

#include <gtest/gtest.h>

#include "tests/support/largestallocation.h"
#include "tests/ui/pictures/picturetest.h"

namespace readergif_test {

TEST(ReaderGif, FixturesMatchPillow) { ExpectFixturesDecode<TFPReaderGif>("gif_", 8); }

// Packs LZW codes least significant bit first, widening them as the decoder does.
class TCodePacker {
public:
  explicit TCodePacker(int minCodeSize) : FMin(minCodeSize) { Reset(); }
  // A code that adds a table entry (any but the first after a clear, clear and end).
  void Put(int code) {
    Emit(code);
    // The clear code is written at the old width before the table restarts.
    if (code == (1 << FMin)) {
      Reset();
      return;
    }
    // The end code makes no entry.
    if (code == (1 << FMin) + 1) return;
    // The first code after a clear has no earlier string to extend, so the table does not grow.
    if (FFirst) {
      FFirst = false;
      return;
    }
    // The width grows once the next entry no longer fits. With min 2, the second and third codes
    // after a clear raise FNext to 7 and then 8. Because 8 == 1 << 3, every code after the third
    // is 4 bits. The width stops at 12 and FNext stops at 4096.
    if (FNext < 4096) ++FNext;
    if (FNext == (1 << FWidth) && FWidth < 12) ++FWidth;
  }
  // Copies the output and adds any partly filled last byte without consuming it, so more Puts may
  // follow.
  std::string Bytes() {
    std::string out = FOut;
    if (FHeld > 0) out.push_back(static_cast<char>(FBits & 0xFF));
    return out;
  }

private:
  // Puts the table back to its state after a clear: with min code size 2, codes are 3 bits wide
  // and the next entry is 6, after clear 4 and end 5. FFirst marks that the next code makes no
  // entry.
  void Reset() {
    FWidth = FMin + 1;
    FNext = (1 << FMin) + 2;
    FFirst = true;
  }
  void Emit(int code) {
    // Codes are packed least significant bit first. Clear 4 then literals 0 and 1, each 3 bits,
    // fill bits 0–8. That flushes the byte 0x44 and leaves FHeld at 1.
    FBits |= static_cast<uint32_t>(code) << FHeld;
    FHeld += FWidth;
    while (FHeld >= 8) {
      FOut.push_back(static_cast<char>(FBits & 0xFF));
      FBits >>= 8;
      FHeld -= 8;
    }
  }
  int FMin, FWidth = 0, FNext = 0;
  bool FFirst = true;
  // Bits not yet flushed; FHeld counts them and is 0–7 between calls.
  uint32_t FBits = 0;
  int FHeld = 0;
  std::string FOut;
};

// Indexes as plain literals, with a clear code before the code width would grow.
std::string LiteralCodes(const std::vector<uint8_t>& indexes, int minCodeSize) {
  TCodePacker p(minCodeSize);
  const int clear = 1 << minCodeSize;
  p.Put(clear);
  int sinceClear = 0;
  for (uint8_t i : indexes) {
    // A clear after every clear − 2 literals keeps all codes at min + 1 bits. With min 2 the clear
    // code is 4, so two indexes go between clears and every code is 3 bits. Indexes must be below
    // the clear code to be literals.
    if (sinceClear == clear - 2) {
      p.Put(clear);
      sinceClear = 0;
    }
    p.Put(i);
    ++sinceClear;
  }
  // The end-of-information code closes the data.
  p.Put(clear + 1);
  return p.Bytes();
}

struct TGif {
  uint16_t Width = 4, Height = 4;
  uint8_t Background = 0;
  int PaletteSize = 4;
  bool GraphicControl = false;
  uint8_t TransparentIndex = 0;
  bool Interlaced = false;
  int MinCodeSize = 2;
  std::string Codes;
  bool Trailer = true;

  std::string Build() const {
    std::string s = "GIF89a";
    PutLe16(s, Width);
    PutLe16(s, Height);
    int bits = 0;
    while ((2 << bits) < PaletteSize) ++bits;
    Put8(s, 0x80 | bits);
    Put8(s, Background);
    Put8(s, 0);
    // Entry i is (i*40, 255 − i*40, i*10); PaletteColour gives the same colours from each value's
    // low byte.
    for (int i = 0; i < (2 << bits); ++i) {
      Put8(s, i * 40);
      Put8(s, 255 - i * 40);
      Put8(s, i * 10);
    }
    // Graphic control extension with a 4-byte block: flags 1 turn transparency on, the delay is 0,
    // then come the transparent index and a block terminator.
    if (GraphicControl) s += std::string("!\xF9\x04\x01\x00\x00", 6) + std::string(1, char(TransparentIndex)) + '\0';
    // Image descriptor at 0,0 covering the whole screen, with no local colour table; 0x40 is the
    // interlace flag.
    s += ',';
    PutLe16(s, 0);
    PutLe16(s, 0);
    PutLe16(s, Width);
    PutLe16(s, Height);
    Put8(s, Interlaced ? 0x40 : 0);
    Put8(s, MinCodeSize);
    // The data go in sub-blocks of at most 255 bytes, each preceded by its length; the zero-length
    // block after them ends the data.
    for (size_t at = 0; at < Codes.size(); at += 255) {
      const std::string block = Codes.substr(at, 255);
      Put8(s, static_cast<uint32_t>(block.size()));
      s += block;
    }
    Put8(s, 0);
    if (Trailer) s += ';';
    return s;
  }
};

// Build's palette entry i scaled to 16 bits by 257, with the given alpha.
TRGBA64 PaletteColour(int i, uint16_t alpha = 0xFFFF) {
  return {static_cast<uint16_t>((i * 40 & 255) * 257), static_cast<uint16_t>(((255 - i * 40) & 255) * 257),
          static_cast<uint16_t>((i * 10 & 255) * 257), alpha};
}

std::vector<uint8_t> Ramp(int count, int modulo) {
  std::vector<uint8_t> v;
  for (int i = 0; i < count; ++i) v.push_back(static_cast<uint8_t>(i % modulo));
  return v;
}

TEST(ReaderGif, LiteralCodesDecode) {
  TGif gif;
  gif.Codes = LiteralCodes(Ramp(16, 4), 2);
  TRGBA64Image image;
  ASSERT_EQ(Decode<TFPReaderGif>(gif.Build(), image), "");
  for (int i = 0; i < 16; ++i) EXPECT_EQ(image.Pixel(i % 4, i / 4), PaletteColour(i % 4)) << i;
}

TEST(ReaderGif, OutputStopsAtTheIndexBuffer) {
  // 4 x 4 pixels whose codes expand to about 4,000 indexes: each code is the one about to be made,
  // so the strings grow by one index a code.
  TCodePacker p(2);
  // Code 6, right after literal 0, is the entry being made. Each later code repeats the last
  // string plus its first index, so code 6 + k expands to k + 2 zeros. That is 4,005 indexes in
  // all for 16 pixels, and the decode still reports no error.
  p.Put(4);
  p.Put(0);
  for (int code = 6; code < 6 + 88; ++code) p.Put(code);
  p.Put(5);
  TGif gif;
  gif.Codes = p.Bytes();
  TRGBA64Image image;
  EXPECT_EQ(Decode<TFPReaderGif>(gif.Build(), image), "");
  ASSERT_EQ(image.Width(), 4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(image.Pixel(i % 4, i / 4), PaletteColour(0)) << i;
}

TEST(ReaderGif, BackgroundIndexBeyondThePaletteMakesNothingTransparent) {
  TGif gif;
  // Background 200 and then transparent index 250 both lie past the 2-entry palette, so every
  // pixel keeps its opaque colour.
  gif.PaletteSize = 2;
  gif.Background = 200;
  gif.MinCodeSize = 2;
  gif.Codes = LiteralCodes(Ramp(16, 2), 2);
  TRGBA64Image image;
  EXPECT_EQ(Decode<TFPReaderGif>(gif.Build(), image), "");
  for (int i = 0; i < 16; ++i) EXPECT_EQ(image.Pixel(i % 4, i / 4), PaletteColour(i % 2)) << i;
  gif.GraphicControl = true;
  gif.TransparentIndex = 250;
  EXPECT_EQ(Decode<TFPReaderGif>(gif.Build(), image), "");
  EXPECT_EQ(image.Pixel(1, 0), PaletteColour(1));
}

TEST(ReaderGif, TransparencyWithoutGraphicControlFollowsTheBackgroundIndex) {
  TGif gif;
  // With background 3, pixels of index 3 come out transparent. With background 0, row 0 stays
  // opaque, index 0 included.
  gif.Background = 3;
  gif.Codes = LiteralCodes(Ramp(16, 4), 2);
  TRGBA64Image image;
  ASSERT_EQ(Decode<TFPReaderGif>(gif.Build(), image), "");
  EXPECT_EQ(image.Pixel(3, 0), PaletteColour(3, 0));
  EXPECT_EQ(image.Pixel(2, 0), PaletteColour(2));
  gif.Background = 0;
  ASSERT_EQ(Decode<TFPReaderGif>(gif.Build(), image), "");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(image.Pixel(i, 0).Alpha, 0xFFFF);
}

TEST(ReaderGif, EdgeLimit) {
  TGif gif;
  // A width of 2,001 gives an empty image without an error, while 2,000 decodes. Only 20 indexes
  // are coded, so only the start of row 0 is checked.
  gif.Width = 2001;
  gif.Height = 10;
  gif.Codes = LiteralCodes(Ramp(20, 4), 2);
  TRGBA64Image image;
  EXPECT_EQ(Decode<TFPReaderGif>(gif.Build(), image), "");
  EXPECT_TRUE(image.Empty());
  gif.Width = 2000;
  EXPECT_EQ(Decode<TFPReaderGif>(gif.Build(), image), "");
  EXPECT_EQ(image.Width(), 2000);
  EXPECT_EQ(image.Pixel(19, 0), PaletteColour(19 % 4));
}

TEST(ReaderGif, IndexBeyondThePaletteRaisesAndKeepsEarlierRows) {
  TGif gif;
  gif.PaletteSize = 2;
  gif.MinCodeSize = 2;
  std::vector<uint8_t> indexes(16, 1);
  // Index 9 is row 2, column 1. Rows 0 and 1 are written and row 2 stays transparent.
  indexes[9] = 3;  // row 2 holds an index the 2-colour palette lacks
  gif.Codes = LiteralCodes(indexes, 2);
  TRGBA64Image image;
  EXPECT_EQ(Decode<TFPReaderGif>(gif.Build(), image), PaletteIndexMessage(3, 2));
  EXPECT_EQ(image.Pixel(3, 1), PaletteColour(1));
  EXPECT_EQ(image.Pixel(1, 2).Alpha, 0);
  // Interlaced, the same index ends the read without an error.
  gif.Interlaced = true;
  gif.Height = 8;
  gif.Width = 2;
  EXPECT_EQ(Decode<TFPReaderGif>(gif.Build(), image), "");
}

TEST(ReaderGif, InterlacedPicturesOfFewRowsStopAfterTheFirstPass) {
  TGif gif;
  // Interlaced with 3 rows, row 0 is written and row 2 stays transparent.
  gif.Height = 3;
  gif.Interlaced = true;
  gif.Codes = LiteralCodes(Ramp(12, 4), 2);
  TRGBA64Image image;
  EXPECT_EQ(Decode<TFPReaderGif>(gif.Build(), image), "");
  EXPECT_EQ(image.Pixel(1, 0), PaletteColour(1));
  EXPECT_EQ(image.Pixel(0, 2).Alpha, 0);
}

TEST(ReaderGif, DataEndingAtTheStreamEndGiveNoPixels) {
  TGif gif;
  gif.Codes = LiteralCodes(Ramp(16, 4), 2);
  // Without the ';' trailer the size is set but the pixels stay transparent.
  gif.Trailer = false;
  TRGBA64Image image;
  EXPECT_EQ(Decode<TFPReaderGif>(gif.Build(), image), "");
  EXPECT_EQ(image.Width(), 4);
  EXPECT_EQ(image.Pixel(1, 0).Alpha, 0);
}

TEST(ReaderGif, DamagedStreamsEndQuietlyOrWithAReadError) {
  struct TCase {
    const char* What;
    std::string Bytes;
    std::string Error;
  };
  TGif wide;
  // A minimum code size of 13, above 12, ends the read without an error.
  wide.MinCodeSize = 13;
  wide.Codes = "abcdef";
  // The 13-byte screen header and the 12-byte, 4-entry palette, cut before the image descriptor.
  std::string blocks = TGif().Build().substr(0, 13 + 12);
  for (int i = 0; i < 1200; ++i) blocks += "!\x05";  // extensions with a label that reads nothing more
  // A plain text extension whose block claims 12 bytes but has only 4 before the stream ends.
  std::string plainText = TGif().Build().substr(0, 13 + 12) + "!\x01\x0Cpart";
  std::vector<TCase> cases = {
      {"bad signature", "GIF88a" + TGif().Build().substr(6), "Wrong image format"},
      {"short header", "GIF89a", "Wrong image format"},
      {"code size above 12", wide.Build(), ""},
      {"more than 1000 blocks", blocks, ""},
      {"plain text cut short", plainText, "Stream read error"},
  };
  for (const auto& c : cases) {
    TRGBA64Image image;
    EXPECT_EQ(Decode<TFPReaderGif>(c.Bytes, image), c.Error) << c.What;
  }
}

// A picture of 2,000 x 2,000 pixels whose data decode to three: the index buffer holds what the data
// can decode to and no row of the picture past those written is allocated.
TEST(ReaderGif, HeaderSizesTakeNoMemoryTheDataCannotFill) {
  TGif g;
  g.Width = g.Height = 2000;
  g.Codes = LiteralCodes({1, 2, 3}, 2);
  TRGBA64Image image;
  {
    kvtest::TAllocationWatch watch;
    EXPECT_EQ(Decode<TFPReaderGif>(g.Build(), image), "");
    // The largest single allocation made during the decode stays under 1 MiB.
    EXPECT_LT(watch.Largest(), size_t{1} << 20) << "bytes asked for at once";
  }
  EXPECT_EQ(image.Width(), 2000);
  EXPECT_EQ(image.Pixel(1, 0), OpaqueColour(2 * 40 * 257, (255 - 2 * 40) * 257, 2 * 10 * 257));
  // The rest of the picture is the colour of index 0, as before.
  EXPECT_EQ(image.Pixel(1999, 1999), image.Pixel(1999, 0));
}

}  // namespace readergif_test
