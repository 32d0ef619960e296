// ctest-labels: ui-pictures
#include "ui/pictures/readertiff.h"

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "engine/substream.h"
#include "tests/support/largestallocation.h"
#include "tests/support/watchdog.h"
#include "tests/ui/pictures/picturetest.h"
#include "ui/views/rgba64qimage.h"
#include "ui/views/thumbgenerator.h"

namespace readertiff_test {

// Pillow's and tiffcp's files: raw, LZW with and without the predictor (8 and 16 bits), PackBits,
// big-endian, grey, RGBA, CMYK, one-sample planar, several strips, every orientation.
TEST(ReaderTiff, FixturesMatchPillow) { ExpectFixturesDecode<TFPReaderTiff>("tiff_", 20); }

// A little-endian TIFF with one directory at offset 8. Values of up to 4 bytes stand in their entry,
// longer ones after the directory; `Pixels` follows them and is what offset value kPixels points at.
struct TTiff {
  struct TEntry {
    uint16_t Tag, Type;
    uint32_t Count;
    std::string Data;  // the value bytes, little-endian
  };
  static constexpr uint32_t kPixels = 0xFFFFFFFF;
  std::vector<TEntry> Entries;
  std::string Pixels;
  uint32_t Next = 0;

  static std::string Short(uint16_t v) {
    std::string s;
    PutLe16(s, v);
    return s;
  }
  static std::string Long(uint32_t v) {
    std::string s;
    PutLe32(s, v);
    return s;
  }
  TTiff& Add(uint16_t tag, uint16_t type, uint32_t count, std::string data) {
    Entries.push_back({tag, type, count, std::move(data)});
    return *this;
  }
  TTiff& AddShort(uint16_t tag, uint16_t v) { return Add(tag, 3, 1, Short(v)); }
  TTiff& AddLong(uint16_t tag, uint32_t v) { return Add(tag, 4, 1, Long(v)); }
  TTiff& Remove(uint16_t tag) {
    std::erase_if(Entries, [&](const TEntry& e) { return e.Tag == tag; });
    return *this;
  }
  // A grey 8-bit picture in one uncompressed strip.
  static TTiff Grey(uint32_t w, uint32_t h) {
    TTiff t;
    t.AddLong(256, w).AddLong(257, h).AddShort(258, 8).AddShort(259, 1).AddShort(262, 1);
    t.AddLong(273, kPixels).AddShort(277, 1).AddLong(278, h).AddLong(279, w * h);
    for (uint32_t i = 0; i < w * h; ++i) t.Pixels.push_back(static_cast<char>(i * 7));
    return t;
  }
  uint32_t DirectoryEnd() const { return 8 + 2 + 12 * static_cast<uint32_t>(Entries.size()) + 4; }
  // Where entry i starts.
  uint32_t EntryPos(size_t i) const { return 8 + 2 + 12 * static_cast<uint32_t>(i); }
  size_t IndexOf(uint16_t tag) const {
    for (size_t i = 0; i < Entries.size(); ++i)
      if (Entries[i].Tag == tag) return i;
    return Entries.size();
  }
  std::string Build() const {
    std::string s = "II";
    PutLe16(s, 42);
    PutLe32(s, 8);
    std::string extra;
    const uint32_t extraStart = DirectoryEnd();
    uint32_t outOfLine = 0;
    for (const auto& e : Entries)
      if (e.Data.size() > 4) outOfLine += static_cast<uint32_t>(e.Data.size());
    const uint32_t pixelsAt = extraStart + outOfLine;
    PutLe16(s, static_cast<uint32_t>(Entries.size()));
    for (const auto& e : Entries) {
      PutLe16(s, e.Tag);
      PutLe16(s, e.Type);
      PutLe32(s, e.Count);
      if (e.Data.size() > 4) {
        PutLe32(s, extraStart + static_cast<uint32_t>(extra.size()));
        extra += e.Data;
      } else if (e.Data == Long(kPixels)) {
        PutLe32(s, pixelsAt);
      } else {
        s += e.Data + std::string(4 - e.Data.size(), '\0');
      }
    }
    PutLe32(s, Next);
    return s + extra + Pixels;
  }
};

std::string At(const std::string& message, uint64_t position) {
  return message + " at position " + std::to_string(position);
}

TEST(ReaderTiff, CraftedPictureDecodes) {
  TRGBA64Image image;
  ASSERT_EQ(Decode<TFPReaderTiff>(TTiff::Grey(4, 3).Build(), image), "");
  ASSERT_EQ(image.Width(), 4);
  EXPECT_EQ(image.Pixel(3, 2), OpaqueColour(77 * 257, 77 * 257, 77 * 257));
}

TEST(ReaderTiff, DirectoryLinkingToItselfRaises) {
  TTiff t = TTiff::Grey(4, 3);
  t.Next = 8;
  std::string error;
  RunWithWatchdog("self-linked TIFF directory", std::chrono::seconds(60), [&] {
    TRGBA64Image image;
    error = Decode<TFPReaderTiff>(t.Build(), image);
  });
  // Raised when the link is followed, after the directory's picture was decoded (its strip read).
  EXPECT_EQ(error, At("endless loop in Image File Descriptors", t.DirectoryEnd() + 12));
}

TEST(ReaderTiff, SecondDirectoryLinkingBackRaises) {
  // Directory 1 at 8 links to a copy of itself appended at the end, which links back to 8.
  TTiff t = TTiff::Grey(2, 2);
  std::string bytes = t.Build();
  const uint32_t second = static_cast<uint32_t>(bytes.size());
  std::string directory = bytes.substr(8, t.DirectoryEnd() - 8);
  bytes.replace(t.DirectoryEnd() - 4, 4, TTiff::Long(second));
  directory.replace(directory.size() - 4, 4, TTiff::Long(8));
  bytes += directory;
  TRGBA64Image image;
  std::string error;
  RunWithWatchdog("TIFF directories linking back", std::chrono::seconds(60),
                  [&] { error = Decode<TFPReaderTiff>(bytes, image); });
  EXPECT_EQ(error, At("endless loop in Image File Descriptors", bytes.size()));
  EXPECT_EQ(image.Pixel(1, 1), OpaqueColour(21 * 257, 21 * 257, 21 * 257));  // the first picture stays
}

// MSB-first LZW codes with the early width change, as TIFF writes them.
class TTiffCodes {
public:
  void Clear() {
    Emit(256);
    FWidth = 9;
    FNext = 258;
    FFirst = true;
  }
  void Put(int code) {
    Emit(code);
    if (FFirst) {
      FFirst = false;
      return;
    }
    ++FNext;
    if (FNext == 511) FWidth = 10;
    if (FNext == 1023) FWidth = 11;
    if (FNext == 2047) FWidth = 12;
  }
  int Next() const { return FNext; }
  size_t Size() const { return FOut.size(); }
  std::string Bytes() {
    std::string out = FOut;
    if (FHeld > 0) out.push_back(static_cast<char>((FBits << (8 - FHeld)) & 0xFF));
    return out;
  }

private:
  void Emit(int code) {
    FBits = (FBits << FWidth) | static_cast<uint32_t>(code);
    FHeld += FWidth;
    while (FHeld >= 8) {
      FOut.push_back(static_cast<char>((FBits >> (FHeld - 8)) & 0xFF));
      FHeld -= 8;
    }
    FBits &= (1u << FHeld) - 1;
  }
  int FWidth = 9, FNext = 258;
  bool FFirst = true;
  uint32_t FBits = 0;
  int FHeld = 0;
  std::string FOut;
};

// About 1 MiB of codes that each name the entry being made: every string is one byte longer than the
// one before, so the whole expands past 1 GiB.
std::string LzwBomb() {
  TTiffCodes codes;
  while (codes.Size() < (1u << 20)) {
    codes.Clear();
    codes.Put(0);
    while (codes.Next() < 4094) codes.Put(codes.Next());
  }
  return codes.Bytes();
}

[[noreturn]] void Raise(void*, const char* message) { throw EImageReadError(message); }

TEST(ReaderTiff, LzwStopsAtTheExpectedStripLength) {
  const std::string bomb = LzwBomb();
  const auto* data = reinterpret_cast<const uint8_t*>(bomb.data());
  EXPECT_EQ(TiffLzwDecode(data, bomb.size(), 10000, Raise, nullptr).size(), 10000u);
  // A limit far into the stream is met exactly too: the strings really are that long.
  EXPECT_EQ(TiffLzwDecode(data, bomb.size(), 50'000'000, Raise, nullptr).size(), 50'000'000u);

  TTiff t = TTiff::Grey(100, 100);
  t.Pixels = bomb;
  t.Remove(259).AddShort(259, 5).Remove(279).AddLong(279, static_cast<uint32_t>(bomb.size()));
  TRGBA64Image image;
  EXPECT_EQ(Decode<TFPReaderTiff>(t.Build(), image), "");
  EXPECT_EQ(image.Width(), 100);
  EXPECT_EQ(image.Pixel(99, 99), OpaqueColour(0, 0, 0));
}

// A 150-byte file whose one LZW strip claims (nearly) 4 GiB of an 8,000 x 8,000 RGB picture of 16-bit
// samples. The count is not kPixels, which the builder would turn into the small offset of the pixels.
TTiff HugeClaimOverTinyData() {
  TTiff t;
  t.AddLong(256, 8000).AddLong(257, 8000).Add(258, 3, 3, std::string("\x10\0\x10\0\x10\0", 6));
  t.AddShort(259, 5).AddShort(262, 2).AddLong(273, TTiff::kPixels).AddShort(277, 3).AddLong(278, 8000);
  t.AddLong(279, 0xFFFFFF00u);
  t.Pixels = std::string(16, '\x80');
  return t;
}

// The strip's read fails as the stream ends, before a strip buffer or a row of the picture is allocated.
TEST(ReaderTiff, StripCountsTheStreamCannotHoldAllocateNothing) {
  const std::string bytes = HugeClaimOverTinyData().Build();
  ASSERT_LE(bytes.size(), 160u);
  TRGBA64Image image;
  std::string error;
  size_t largest = 0;
  {
    kvtest::TAllocationWatch watch;
    error = Decode<TFPReaderTiff>(bytes, image);
    largest = watch.Largest();
  }
  EXPECT_EQ(error, "Stream read error");
  EXPECT_EQ(image.Width(), 8000);  // the size it claims, with no row written
  EXPECT_LT(largest, size_t{1} << 20) << "bytes asked for at once";
}

// On the thumbnail collector's way from the bytes to the window's picture only the rows decoded take
// memory: nothing for the 150-byte file, two rows of 8,000 pixels for a file whose data end after its
// second strip.
TEST(ReaderTiff, OnlyTheDecodedRowsBecomeThePicture) {
  TTiff band;
  band.AddLong(256, 8000).AddLong(257, 8000).AddShort(258, 8).AddShort(259, 1).AddShort(262, 1);
  band.Add(273, 4, 8000, std::string(4 * 8000, '\0')).AddShort(277, 1).AddLong(278, 1);
  band.Add(279, 4, 8000, std::string(4 * 8000, '\0'));
  for (uint32_t i = 0; i < 2 * 8000; ++i) band.Pixels.push_back(static_cast<char>(i / 8000 == 0 ? 40 : 200));
  // Every strip one row long; the first two point at the pixels, the others past the end of the file.
  const uint32_t pixelsAt = static_cast<uint32_t>(band.Build().size() - band.Pixels.size());
  std::string offsets, counts;
  for (uint32_t row = 0; row < 8000; ++row) {
    PutLe32(offsets, pixelsAt + row * 8000);
    PutLe32(counts, 8000);
  }
  band.Entries[band.IndexOf(273)].Data = offsets;
  band.Entries[band.IndexOf(279)].Data = counts;
  struct TCase {
    const char* What;
    std::string Bytes;
    int Rows;  // rows of the picture made, 0 for none
  };
  const TCase cases[] = {{"150 bytes", HugeClaimOverTinyData().Build(), 0}, {"two strips of data", band.Build(), 2}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    QImage picture;
    size_t largest = 0;
    {
      TRGBA64Image image;
      kvtest::TAllocationWatch watch;
      Decode<TFPReaderTiff>(c.Bytes, image);
      picture = ToQImage(image);
      largest = watch.Largest();
    }
    EXPECT_LT(largest, size_t{1} << 20) << "bytes asked for at once";
    EXPECT_EQ(picture.height(), c.Rows);
    if (c.Rows == 0) continue;
    EXPECT_EQ(picture.width(), 8000);
    EXPECT_EQ(picture.pixel(7999, 0), qRgb(40, 40, 40));
    EXPECT_EQ(picture.pixel(0, 1), qRgb(200, 200, 200));
  }
  // The collector's own call: the tiny file gives no thumbnail and costs nothing.
  TMemoryStream stream;
  const std::string tiny = HugeClaimOverTinyData().Build();
  stream.Write(tiny.data(), static_cast<int32_t>(tiny.size()));
  stream.SetPosition(0);
  QImage thumbnail;
  size_t largest = 0;
  {
    kvtest::TAllocationWatch watch;
    ReadPictureAt(pkTIFF, "carved.tif", stream, thumbnail);
    largest = watch.Largest();
  }
  EXPECT_LT(largest, size_t{1} << 20) << "bytes asked for at once";
  EXPECT_TRUE(thumbnail.isNull());
}

// The decompressors hand out the same bytes in small pieces as in one: a table string or a run cut
// between two reads goes on in the next.
TEST(ReaderTiff, DecompressorsReadInPiecesGiveTheSameBytes) {
  const std::string bomb = LzwBomb();
  std::string runs;
  for (int i = 0; i < 300; ++i) runs += std::string("\x81\x05\x03wxyz", 6);
  struct TCase {
    const char* What;
    std::function<std::unique_ptr<TTiffStripDecoder>()> Make;
    std::vector<uint8_t> Whole;
  } cases[] = {
      {"LZW", [&] { return std::make_unique<TTiffLzwDecoder>(reinterpret_cast<const uint8_t*>(bomb.data()), bomb.size(), 300000, Raise, nullptr); },
       TiffLzwDecode(reinterpret_cast<const uint8_t*>(bomb.data()), bomb.size(), 300000, Raise, nullptr)},
      {"PackBits", [&] { return std::make_unique<TTiffPackBitsDecoder>(reinterpret_cast<const uint8_t*>(runs.data()), runs.size(), 30000); },
       TiffPackBitsDecode(reinterpret_cast<const uint8_t*>(runs.data()), runs.size(), 30000)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.What);
    ASSERT_GT(c.Whole.size(), 1000u);
    for (size_t step : {1u, 7u, 4095u}) {
      auto decoder = c.Make();
      std::vector<uint8_t> pieces;
      std::vector<uint8_t> piece(step);
      for (size_t got; (got = decoder->Read(piece.data(), step)) > 0;) pieces.insert(pieces.end(), piece.begin(), piece.begin() + static_cast<long>(got));
      EXPECT_EQ(pieces, c.Whole) << "in pieces of " << step;
    }
  }
}

// Decoded for a thumbnail's box, a picture is reduced while it is decoded: each pixel kept is the
// average of the cell of the full picture it stands for, turned as the orientation says. A thin picture
// keeps ten pixels across at least; without a box nothing is reduced.
TEST(ReaderTiff, AFitBoxReducesThePictureWhileItIsDecoded) {
  struct TCase {
    const char* What;
    uint32_t W, H;
    uint16_t Orientation;
    int32_t Box, Factor;
  } cases[] = {
      {"landscape", 130, 70, 1, 20, 6}, {"turned", 130, 70, 6, 20, 6}, {"no box", 130, 70, 1, 0, 1},
      {"thin", 300, 12, 1, 20, 1},      {"portrait", 64, 200, 3, 20, 6},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string bytes = TTiff::Grey(c.W, c.H).AddShort(274, c.Orientation).Build();
    TRGBA64Image full, reduced;
    ASSERT_EQ(Decode<TFPReaderTiff>(bytes, full), "");
    TFPReaderTiff reader;
    reader.SetFitBox(c.Box, c.Box);
    ASSERT_EQ(Decode(bytes, reduced, reader), "");
    ASSERT_EQ(reduced.Width(), (full.Width() + c.Factor - 1) / c.Factor);
    ASSERT_EQ(reduced.Height(), (full.Height() + c.Factor - 1) / c.Factor);
    for (int32_t y = 0; y < reduced.Height(); ++y)
      for (int32_t x = 0; x < reduced.Width(); ++x) {
        uint64_t sum = 0, n = 0;
        for (int32_t fy = y * c.Factor; fy < std::min(full.Height(), (y + 1) * c.Factor); ++fy)
          for (int32_t fx = x * c.Factor; fx < std::min(full.Width(), (x + 1) * c.Factor); ++fx, ++n) sum += full.Pixel(fx, fy).Red;
        const auto mean = static_cast<uint16_t>((sum + n / 2) / n);
        ASSERT_EQ(reduced.Pixel(x, y), OpaqueColour(mean, mean, mean)) << x << "," << y;
      }
  }
}

// One strip holding the whole picture (ImageMagick writes one when asked): decompressed a piece at a
// time, never held whole, and every pixel as the file gives it.
TEST(ReaderTiff, AStripAsLargeAsThePictureIsNotHeldWhole) {
  const uint32_t w = 3000, h = 1600;
  const std::string bytes = TTiff::Grey(w, h).Build();
  TRGBA64Image image;
  std::string error;
  size_t largest = 0;
  {
    kvtest::TAllocationWatch watch;
    error = Decode<TFPReaderTiff>(bytes, image);
    largest = watch.Largest();
  }
  ASSERT_EQ(error, "");
  EXPECT_LT(largest, size_t{w} * h) << "the strip was held whole";
  ASSERT_EQ(image.Width(), static_cast<int32_t>(w));
  ASSERT_EQ(image.Height(), static_cast<int32_t>(h));
  for (uint32_t i = 0; i < w * h; i += 997) {
    const auto g = static_cast<uint16_t>(static_cast<uint8_t>(i * 7) * 257);
    ASSERT_EQ(image.Pixel(static_cast<int32_t>(i % w), static_cast<int32_t>(i / w)), OpaqueColour(g, g, g)) << i;
  }
}

TEST(ReaderTiff, PackBitsStopsAtTheLimit) {
  std::string runs;
  for (int i = 0; i < 1000; ++i) runs += std::string("\x81\x05", 2);  // 128 copies of 5 each
  const auto* data = reinterpret_cast<const uint8_t*>(runs.data());
  const auto out = TiffPackBitsDecode(data, runs.size(), 300);
  EXPECT_EQ(out, std::vector<uint8_t>(300, 5));
  const std::string literal("\x02" "abc" "\x80" "\xFE" "z", 7);  // 3 literal bytes, a no-op, 3 times z
  const auto mixed = TiffPackBitsDecode(reinterpret_cast<const uint8_t*>(literal.data()), literal.size(), 100);
  EXPECT_EQ(std::string(mixed.begin(), mixed.end()), "abczzz");
}

TEST(ReaderTiff, PlanarConfigurationTwo) {
  TRGBA64Image image;
  const std::string error = Decode<TFPReaderTiff>(TFixtures::Get().Bytes("tiff_rgb_separate.tif"), image);
  EXPECT_EQ(error.rfind("PlanarConfiguration 2 not supported at position ", 0), 0u) << error;
}

TEST(ReaderTiff, SizesOutsideTheLimitsGiveNoPicture) {
  TRGBA64Image image;
  EXPECT_EQ(Decode<TFPReaderTiff>(TTiff::Grey(8001, 10).Build(), image), "");
  EXPECT_TRUE(image.Empty());
  EXPECT_EQ(Decode<TFPReaderTiff>(TTiff::Grey(8000, 10).Build(), image), "");
  EXPECT_EQ(image.Width(), 8000);
  EXPECT_EQ(image.Pixel(7999, 9), OpaqueColour((79999 * 7 & 255) * 257, (79999 * 7 & 255) * 257,
                                               (79999 * 7 & 255) * 257));
}

TEST(ReaderTiff, EntriesInAnyOrderAndTexts) {
  TTiff t = TTiff::Grey(3, 3);
  std::reverse(t.Entries.begin(), t.Entries.end());
  t.Add(315, 2, 4, std::string("abc\0", 4));          // four bytes: read from the entry itself
  t.Add(270, 2, 12, std::string("hello world\0", 12)); // longer: read from its offset
  t.Add(33432, 2, 0, "");                              // a count of 0 is an empty text
  TRGBA64Image image;
  ASSERT_EQ(Decode<TFPReaderTiff>(t.Build(), image), "");
  EXPECT_EQ(image.Pixel(2, 2), OpaqueColour(56 * 257, 56 * 257, 56 * 257));
  EXPECT_EQ(image.Extras["TiffArtist"], "abc");
  EXPECT_EQ(image.Extras["TiffImageDescription"], "hello world");
  EXPECT_EQ(image.Extras.count("TiffCopyright"), 0u);
}

TEST(ReaderTiff, OrientationFourAndSix) {
  TTiff t = TTiff::Grey(10, 20);
  t.AddShort(274, 4);
  TRGBA64Image image;
  ASSERT_EQ(Decode<TFPReaderTiff>(t.Build(), image), "");
  EXPECT_EQ(image.Pixel(3, 19), OpaqueColour(21 * 257, 21 * 257, 21 * 257));  // file row 0, column 3
  t.Remove(274).AddShort(274, 6);
  ASSERT_EQ(Decode<TFPReaderTiff>(t.Build(), image), "");
  EXPECT_EQ(image.Width(), 20);
  EXPECT_EQ(image.Height(), 10);
  EXPECT_EQ(image.Pixel(19, 3), OpaqueColour(21 * 257, 21 * 257, 21 * 257));
}

TEST(ReaderTiff, ErrorTexts) {
  const TTiff grey = TTiff::Grey(4, 3);
  struct TCase {
    const char* What;
    TTiff Tiff;
    std::string Error;
  };
  TTiff twoSamples = grey;
  twoSamples.Remove(258).Remove(277).Add(258, 3, 2, std::string("\x08\0\x20\0", 4)).AddShort(277, 2);
  twoSamples.Add(338, 3, 1, TTiff::Short(0));
  TTiff shortStrip = grey;
  shortStrip.Remove(279).AddLong(279, 11);
  const std::vector<TCase> cases = {
      {"no photometric interpretation", TTiff(grey).Remove(262), At("missing PhotometricInterpretation", 110)},
      {"compression 3", TTiff(grey).Remove(259).AddShort(259, 3), At("expected Compression, but found 3", 116)},
      {"orientation 9", TTiff(grey).AddShort(274, 9), At("expected Orientation, but found 9", 128)},
      {"rows per strip 0", TTiff(grey).Remove(278).AddLong(278, 0), At("expected RowsPerStrip, but found 0", 118)},
      {"strip one byte short", shortStrip,
       At("TFPReaderTiff.ReadImage Strip too short ByteCnt=11 y=0 expected=12", 133)},
      {"strip beyond the stream", TTiff(grey).Remove(273).AddLong(273, 100000), At("Offset outside of stream", 106)},
      {"palette picture", TTiff(grey).Remove(262).AddShort(262, 3), At("PhotometricInterpretation=3 not supported", 134)},
      {"32-bit extra sample", twoSamples, At("SampleBits unsupported: 32", 128)},
      {"two counts for one value", TTiff(grey).Remove(259).Add(259, 3, 2, TTiff::Short(1)),
       At("EntryCount=1 expected, but found 2", 114)},
      {"text of type short", TTiff(grey).Add(315, 3, 1, TTiff::Short(1)), At("asciiz expected, but found 3", 126)},
  };
  for (const auto& c : cases) {
    TRGBA64Image image;
    EXPECT_EQ(Decode<TFPReaderTiff>(c.Tiff.Build(), image), c.Error) << c.What;
  }
}

TEST(ReaderTiff, PositionsCountFromWhereThePictureStarts) {
  const std::string bytes = std::string(100, 'j') + TTiff(TTiff::Grey(4, 3)).Remove(262).Build();
  TBufMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(100);
  TFPReaderTiff reader;
  TRGBA64Image image;
  try {
    loadWithReader(stream, image, reader);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "missing PhotometricInterpretation at position 210(TiffPosition=100)");
  }
  // Through a sub-stream the picture starts at position 0 and decodes.
  const std::string good = std::string(100, 'j') + TTiff::Grey(4, 3).Build();
  TBufMemoryStream outer(good.data(), static_cast<int64_t>(good.size()));
  TSubStream sub(&outer, 100);
  sub.SetPosition(0);
  loadWithReader(sub, image, reader);
  EXPECT_EQ(image.Pixel(3, 2), OpaqueColour(77 * 257, 77 * 257, 77 * 257));
}

TEST(ReaderTiff, HeadersThatAreNotTiff) {
  for (const std::string bytes : {std::string("II\x2B\0\x08\0\0\0", 8), std::string("MX\0\x2A\0\0\0\x08", 8),
                                  std::string("II\x2A\0\0\0\0\0", 8), std::string("II", 2)}) {
    TRGBA64Image image;
    EXPECT_EQ(Decode<TFPReaderTiff>(bytes, image), "Wrong image format");
  }
}

TEST(ReaderTiff, BigEndianLzwWithSeveralSamplesIsRefused) {
  TRGBA64Image image;
  const std::string error = Decode<TFPReaderTiff>(TFixtures::Get().Bytes("refuse_rgb_be_lzw.tif"), image);
  EXPECT_EQ(error.rfind("BigEndian not working at position ", 0), 0u) << error;
}

}  // namespace readertiff_test
