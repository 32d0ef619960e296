// ctest-labels: ui-pictures
#include "ui/pictures/readerjpeg.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/substream.h"
#include "tests/support/cjpeg.h"
#include "tests/support/largestallocation.h"
#include "tests/ui/pictures/picturetest.h"

namespace readerjpeg_test {

// Every baseline, progressive, greyscale, restart-marker and truncated fixture decodes to djpeg's
// samples x 256, and the CMYK ones to the CMYK rule.
TEST(ReaderJpeg, FixturesMatchDjpeg) { ExpectFixturesDecode<TFPReaderJPEG>("jpeg_", 10); }

TEST(ReaderJpeg, ProgressivePicturesDecodeEveryRow) {
  TFPReaderJPEG reader;
  TRGBA64Image image;
  ASSERT_EQ(Decode(TFixtures::Get().Bytes("jpeg_progressive.jpg"), image, reader), "");
  EXPECT_TRUE(reader.Progressive);
  // The last row is written too, not left at the initial transparent content.
  EXPECT_EQ(image.Pixel(image.Width() - 1, image.Height() - 1).Alpha, 0xFFFF);
}

TEST(ReaderJpeg, GreyscaleReachesFullWhite) {
  // A white-to-black picture: white must come out as 255 x 256, not a quantisation level.
  TRGBA64Image image;
  ASSERT_EQ(Decode<TFPReaderJPEG>(TFixtures::Get().Bytes("jpeg_grey.jpg"), image), "");
  uint16_t brightest = 0;
  for (int32_t y = 0; y < image.Height(); ++y)
    for (int32_t x = 0; x < image.Width(); ++x) brightest = std::max(brightest, image.Pixel(x, y).Red);
  EXPECT_GE(brightest, 254 * 256);
}

// Decoded for a thumbnail's box, a large photo is asked of libjpeg at its smallest scale that still
// fills the box (1/8 of 2400 x 1600 is 300 x 200, above 260), and what stays above the box's need is
// reduced while the lines come; without a box it is decoded whole.
TEST(ReaderJpeg, AFitBoxDecodesAtTheScaleTheBoxNeeds) {
  TTempDir dir;
  const std::string photo = CjpegPhoto(dir, "large", 2400, 1600, GradientNoise(2400, 1600, 3, 1, 28), 85);
  ASSERT_FALSE(photo.empty()) << "cjpeg failed";
  struct TCase {
    int32_t Box;
    uint32_t PlannedW, PlannedH;
    int32_t W, H;
  } cases[] = {{260, 300, 200, 300, 200}, {100, 300, 200, 100, 67}, {0, 2400, 1600, 2400, 1600}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Box);
    TFPReaderJPEG reader;
    reader.SetFitBox(c.Box, c.Box);
    TRGBA64Image image;
    ASSERT_EQ(Decode(photo, image, reader), "");
    EXPECT_EQ(reader.PlannedWidth, c.PlannedW);
    EXPECT_EQ(reader.PlannedHeight, c.PlannedH);
    EXPECT_EQ(image.Width(), c.W);
    EXPECT_EQ(image.Height(), c.H);
    EXPECT_EQ(image.Pixel(c.W - 1, c.H - 1).Alpha, 0xFFFF) << "the last row was not written";
  }
}

TEST(ReaderJpeg, CmykRule) {
  struct TCase {
    uint8_t C, M, Y, K;
    uint16_t R, G, B;
  } cases[] = {
      {200, 100, 50, 0, 150 * 256, 50 * 256, 0},
      {200, 100, 50, 250, 195 * 256, 95 * 256, 45 * 256},
      {0, 0, 0, 0, 0, 0, 0},
      {255, 255, 255, 255, 255 * 256, 255 * 256, 255 * 256},
  };
  for (const auto& c : cases) {
    const TRGBA64 got = TFPReaderJPEG::CmykColour(c.C, c.M, c.Y, c.K);
    EXPECT_EQ(got, OpaqueColour(c.R, c.G, c.B)) << int(c.C) << "," << int(c.M) << "," << int(c.Y) << "," << int(c.K);
  }
}

TEST(ReaderJpeg, MemoryStreamIsDecodedFromItsStart) {
  const std::string bytes = TFixtures::Get().Bytes("jpeg_baseline.jpg");
  TBufMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(500);
  TFPReaderJPEG reader;
  TRGBA64Image image;
  loadWithReader(stream, image, reader);
  EXPECT_EQ(FirstDifference(image, TFixtures::Get().Expected("jpeg_baseline")), "");
}

TEST(ReaderJpeg, EmptyStreamGivesNoPictureAndNoError) {
  TRGBA64Image image;
  EXPECT_EQ(Decode<TFPReaderJPEG>("", image), "");
  EXPECT_TRUE(image.Empty());
}

TEST(ReaderJpeg, DamagedDataRaisesJpegError) {
  for (const std::string bytes : {std::string("\xFF\xD8\xFF\xE0garbage", 11), std::string("not a jpeg at all")}) {
    TRGBA64Image image;
    EXPECT_EQ(Decode<TFPReaderJPEG>(bytes, image), "JPEG error");
  }
}

// A minimal greyscale baseline JPEG with the given frame size: tables, a frame and a scan header,
// followed by a little scan data.
std::string HeaderWithSize(uint16_t width, uint16_t height) {
  std::string s("\xFF\xD8", 2);
  s += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01');
  s += std::string("\xFF\xC0\x00\x0B\x08", 5);
  PutBe16(s, height);
  PutBe16(s, width);
  s += std::string("\x01\x01\x11\x00", 4);
  // One DC and one AC Huffman table, each a single 1-bit code for symbol 0.
  for (const char tableClass : {'\x00', '\x10'}) {
    s += std::string("\xFF\xC4\x00\x14", 4);
    s.push_back(tableClass);
    s += std::string("\x01", 1) + std::string(15, '\0') + std::string(1, '\0');
  }
  s += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
  s += std::string(64, '\0') + std::string("\xFF\xD9", 2);
  return s;
}

TEST(ReaderJpeg, HugeFrameGivesNoPicture) {
  TFPReaderJPEG reader;
  TRGBA64Image image;
  EXPECT_EQ(Decode(HeaderWithSize(65500, 65500), image, reader), "");
  EXPECT_EQ(reader.Width, 65500u);
  EXPECT_TRUE(image.Empty());
  EXPECT_EQ(reader.PlannedWidth * static_cast<int64_t>(reader.PlannedHeight), 0);
}

// The crafted header claims 8,000 x 8,000 pixels (a million blocks) over 64 bytes of scan data: no
// picture, and nothing of its claimed size is allocated.
TEST(ReaderJpeg, FrameItsDataCannotCodeGivesNoPicture) {
  TFPReaderJPEG reader;
  TRGBA64Image image;
  const std::string bytes = HeaderWithSize(8000, 8000);
  {
    kvtest::TAllocationWatch watch;
    EXPECT_EQ(Decode(bytes, image, reader), "");
    EXPECT_LT(watch.Largest(), size_t{1} << 20) << "bytes asked for at once";
  }
  EXPECT_EQ(reader.Width, 8000u);
  EXPECT_TRUE(image.Empty());
  EXPECT_TRUE(TFPReaderJPEG::DataCanCode(16, 8, bytes.size()));
  EXPECT_TRUE(TFPReaderJPEG::DataCanCode(64, 64, 8));
  EXPECT_FALSE(TFPReaderJPEG::DataCanCode(64, 72, 8));
}

TEST(ReaderJpeg, SmallCraftedFrameDecodes) {
  // The crafted header itself is sound: at a small size it gives a picture.
  TRGBA64Image image;
  EXPECT_EQ(Decode<TFPReaderJPEG>(HeaderWithSize(16, 8), image), "");
  EXPECT_EQ(image.Width(), 16);
  EXPECT_EQ(image.Height(), 8);
}

TEST(ReaderJpeg, LargePicturesArePlannedAtAScaleUnderTheLimit) {
  struct TCase {
    uint32_t W, H;
    int Scale;
  } cases[] = {{6000, 4000, 1}, {8000, 8000, 1}, {8001, 8000, 2}, {16000, 16000, 2}, {16001, 16000, 4},
               {32000, 32000, 4}, {64000, 64000, 8}, {65500, 65500, 0}, {65500, 1, 1}};
  for (const auto& c : cases) {
    const int scale = TFPReaderJPEG::ScaleFor(c.W, c.H);
    EXPECT_EQ(scale, c.Scale) << c.W << "x" << c.H;
    if (scale > 0) {
      const int64_t w = (c.W + scale - 1) / scale, h = (c.H + scale - 1) / scale;
      EXPECT_LE(w * h, TFPReaderJPEG::MaxPixels);
    }
  }
}

// 8 GiB made up on the fly: a JPEG picture at offset 100 and zeros after it; counts what was read.
class TLazyStream : public TStream {
public:
  static constexpr int64_t kSize = 8ll << 30;
  explicit TLazyStream(std::string picture) : Picture(std::move(picture)) {}
  int32_t Read(void* buffer, int32_t count) override {
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, kSize - Pos));
    auto* out = static_cast<uint8_t*>(buffer);
    for (int64_t i = 0; i < n; ++i) {
      const int64_t at = Pos + i - 100;
      out[i] = at >= 0 && at < static_cast<int64_t>(Picture.size()) ? static_cast<uint8_t>(Picture[at]) : 0;
    }
    Pos += n;
    BytesRead += n;
    return static_cast<int32_t>(n);
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? Pos : kSize;
    Pos = base + offset;
    return Pos;
  }
  std::string Picture;
  int64_t Pos = 0, BytesRead = 0;
};

TEST(ReaderJpeg, CopyFromALongStreamStopsAt64MiB) {
  TLazyStream disk(TFixtures::Get().Bytes("jpeg_baseline.jpg"));
  TSubStream sub(&disk, 100);
  sub.SetPosition(0);
  TFPReaderJPEG reader;
  TRGBA64Image image;
  loadWithReader(sub, image, reader);
  EXPECT_LE(disk.BytesRead, TFPReaderJPEG::MaxCopyBytes);
  EXPECT_EQ(FirstDifference(image, TFixtures::Get().Expected("jpeg_baseline")), "");
}

TEST(ReaderJpeg, SubStreamStartsAtThePicture) {
  const std::string bytes = std::string(300, 'x') + TFixtures::Get().Bytes("jpeg_progressive.jpg");
  TBufMemoryStream outer(bytes.data(), static_cast<int64_t>(bytes.size()));
  TSubStream sub(&outer, 300);
  sub.SetPosition(0);
  TFPReaderJPEG reader;
  TRGBA64Image image;
  loadWithReader(sub, image, reader);
  EXPECT_EQ(FirstDifference(image, TFixtures::Get().Expected("jpeg_progressive")), "");
}

}  // namespace readerjpeg_test
