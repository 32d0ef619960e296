// The picture analysers: JPEG and MPO, PNG, GIF, BMP, icons and cursors, Photoshop documents. Byte
// fixtures show each end rule and refusal; pictures made by ImageMagick are carved through the
// engine's scan with the program's own slots.
// ctest-labels: carving-images
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "carve_scan.h"
#include "format_harness.h"
#include "tests/support/capture_sink.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

namespace {

constexpr int64_t kOpen = -1;  // the driver's end is kept: the analyser found none

struct TCase {
  const char* name;
  TBytes bytes;
  bool detected;
  std::string mime = {};
  int64_t stop = 0;  // last byte, or kOpen
  int64_t at = 0;
};

void PrintTo(const TCase& c, std::ostream* os) { *os << c.name; }

// Runs one table row: a refusal leaves the result untouched, every way out leaves the stream little endian.
void Check(TStreamAnalyser& analyser, const TCase& c) {
  const TFormatRun run = RunFormat(analyser, c.bytes, c.at);
  EXPECT_TRUE(run.LittleEndianAfterAnalyse);
  EXPECT_TRUE(run.LittleEndianAfterFinish);
  ASSERT_EQ(run.Detected, c.detected);
  if (!c.detected) {
    EXPECT_EQ(run.Result.MimeType, "");
    EXPECT_EQ(run.Result.Stop, 0);
    return;
  }
  EXPECT_EQ(run.Result.MimeType, c.mime);
  EXPECT_EQ(run.Result.Start, c.at);
  EXPECT_EQ(run.Result.Analyser, &analyser);
  EXPECT_EQ(run.Result.Stop, c.stop == kOpen ? run.DiskSize - 1 : c.stop);
}

// ---------------------------------------------------------------- JPEG

TBytes Jpeg(size_t scanBytes = 300) {
  TBytes b = {0xFF, 0xD8};
  AppendN(b, 0xFFE00010, 4, false);
  Append(b, std::string_view("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
  AppendN(b, 0xFFDB0043, 4, false);
  b.resize(b.size() + 65, 0x10);
  AppendN(b, 0xFFDA0008, 4, false);
  b.resize(b.size() + 6, 0x01);
  b.resize(b.size() + scanBytes, 0x55);
  AppendN(b, 0xFFD9, 2, false);
  return b;
}

TBytes Join(TBytes a, size_t gap, const TBytes& b) {
  a.resize(a.size() + gap, 0);
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// one with an MPF index after its JFIF segment that lists second `gap` bytes after one's end, of the kind
// given (0x020002: the other view of a stereo pair; 0x010001: a large preview); second itself follows the
// gap where placed.
TBytes Indexed(const TBytes& one, const TBytes& second, size_t gap, uint32_t kind = 0x020002, bool placed = true) {
  constexpr size_t kJfifEnd = 20, kIndexSize = 8 + 2 + 3 * 12 + 4 + 2 * 16;
  const uint32_t base = kJfifEnd + 8, firstSize = uint32_t(one.size() + 8 + kIndexSize);
  TBytes b(one.begin(), one.begin() + kJfifEnd);
  AppendN(b, 0xFFE2, 2, false);
  AppendN(b, 6 + kIndexSize, 2, false);
  Append(b, std::string_view("MPF\0MM\0*", 8));
  AppendN(b, 8, 4, false);
  AppendN(b, 3, 2, false);
  // Its directory: each entry a tag and a type, a count and a value; then no next directory.
  for (const uint32_t v : {0xB0000007u, 4u, 0x30313030u, 0xB0010004u, 1u, 2u, 0xB0020007u, 32u, 50u, 0u})
    AppendN(b, v, 4, false);
  // The first picture is the representative one: a stereo pair's view, or a photo its previews go with.
  const uint32_t first = 0x20000000u | (kind == 0x020002 ? kind : 0x030000u);
  for (const uint32_t v : {first, firstSize, 0u, 0u, kind, uint32_t(second.size()),
                           uint32_t(firstSize + gap - base), 0u})
    AppendN(b, v, 4, false);
  b.insert(b.end(), one.begin() + kJfifEnd, one.end());
  b.resize(b.size() + gap, 0);
  if (placed) b.insert(b.end(), second.begin(), second.end());
  return b;
}

std::vector<TCase> JpegCases() {
  const TBytes one = Jpeg();
  const int64_t end = static_cast<int64_t>(one.size()) - 1;
  TBytes noScan = one;
  noScan[89] = 0x00;  // the SOS marker loses its FF: the walk breaks before the scan
  // Its first segment is followed by no marker (the DQT marker loses its FF), is too short, or is no
  // segment that may follow the start (FF D8 FF 9F in a random-byte file's cluster).
  TBytes noSecond = one;
  noSecond[20] = 0x00;
  TBytes shortFirst = one;
  shortFirst[5] = 0x01;
  TBytes noMarker = one;
  noMarker[3] = 0x9F;
  TBytes noEnd = one;
  noEnd.resize(noEnd.size() - 2);
  const TBytes shifted = Join(TBytes(100, 0), 0, one);
  return {
      {"a lone JPEG ends at its end marker", one, true, "image/jpeg", end},
      {"a second image 100 bytes on is a file of its own", Join(one, 100, Jpeg(500)), true, "image/jpeg", end},
      {"a second image on a sector boundary is a file of its own", Join(one, 512 - one.size(), one), true,
       "image/jpeg", end},
      {"a second image beyond 256 bytes is not looked at", Join(one, 300, one), true, "image/jpeg", end},
      {"no start of scan keeps the driver's end", noScan, true, "image/jpeg", kOpen},
      {"no end marker keeps the driver's end", noEnd, true, "image/jpeg", kOpen},
      {"a candidate away from the disk start", shifted, true, "image/jpeg", 100 + end, 100},
      {"FF D8 FE is refused", TBytes{0xFF, 0xD8, 0xFE, 0xE0}, false},
      {"a first segment followed by no marker is refused", noSecond, false},
      {"a first segment shorter than its length field is refused", shortFirst, false},
      {"FF D8 FF 9F is refused: 9F may not follow the start", noMarker, false},
      // Where the MPF index lists the pictures, they end the file, on a sector boundary or not.
      {"an index listing a second image on a 4 KiB boundary makes one MPO ending with it",
       Indexed(one, Jpeg(900), 4096 - Indexed(one, {}, 0, 0x020002, false).size()), true, "image/mpo",
       4096 + static_cast<int64_t>(Jpeg(900).size()) - 1},
      {"an index listing a second image right after the first makes one MPO",
       Indexed(one, Jpeg(900), 0), true, "image/mpo", static_cast<int64_t>(Indexed(one, Jpeg(900), 0).size()) - 1},
      {"an index listing a large preview keeps a JPEG that ends with it",
       Indexed(one, Jpeg(700), 1000, 0x010001), true, "image/jpeg",
       static_cast<int64_t>(Indexed(one, Jpeg(700), 1000, 0x010001).size()) - 1},
      {"an index listing an image that is not there is not followed",
       Join(Indexed(one, Jpeg(900), 600, 0x020002, false), 0, TBytes(2000, 0x77)), true, "image/jpeg",
       static_cast<int64_t>(Indexed(one, {}, 0, 0x020002, false).size()) - 1},
  };
}

class JpegTable : public LoggedTest, public ::testing::WithParamInterface<TCase> {};
TEST_P(JpegTable, Ends) {
  std::unique_ptr<TStreamAnalyser> a(CreateJPEGStreamAnalyser({}));
  Check(*a, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Jpeg, JpegTable, ::testing::ValuesIn(JpegCases()));

// ---------------------------------------------------------------- PNG

const char kPngSig[] = "\x89PNG\r\n\x1A\n";

void Chunk(TBytes& b, std::string_view type, size_t length) {
  AppendN(b, length, 4, false);
  Append(b, type);
  b.resize(b.size() + length, 0x3C);
  AppendN(b, 0x12345678, 4, false);
}

TBytes Png(size_t dataBytes, bool withEnd = true) {
  TBytes b;
  Append(b, std::string_view(kPngSig, 8));
  Chunk(b, "IHDR", 13);
  // Many IDAT chunks of at most 8 KiB, as encoders write them.
  for (size_t left = dataBytes; left > 0;) {
    const size_t n = std::min<size_t>(left, 8192);
    Chunk(b, "IDAT", n);
    left -= n;
  }
  if (withEnd) Chunk(b, "IEND", 0);
  return b;
}

std::vector<TCase> PngCases() {
  TBytes badType = Png(100);
  badType[8 + 4] = 0xC9;  // first chunk type byte above 0x7F
  return {
      {"a 3 KiB PNG ends at its IEND CRC", Png(3000), true, "image/png", static_cast<int64_t>(Png(3000).size()) - 1},
      {"a 100 KiB PNG of sound chunks ends at its IEND CRC", Png(100 * 1024), true, "image/png",
       static_cast<int64_t>(Png(100 * 1024).size()) - 1},
      {"a chunk type byte above 0x7F leaves the end open", badType, true, "image/png", kOpen},
      {"a chain that runs into the disk end leaves the end open", Png(5000, false), true, "image/png", kOpen},
      {"a damaged signature is refused", TBytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, 0x0B}, false},
  };
}

class PngTable : public LoggedTest, public ::testing::WithParamInterface<TCase> {};
TEST_P(PngTable, Ends) {
  std::unique_ptr<TStreamAnalyser> a(CreatePNGStreamAnalyser({}));
  Check(*a, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Png, PngTable, ::testing::ValuesIn(PngCases()));

TEST(PngLimit, AChainPastTheStreamLimitLeavesTheEndOpen) {
  std::unique_ptr<TStreamAnalyser> a(CreatePNGStreamAnalyser({}));
  a->MaxStreamSize = 64 * 1024;
  const TFormatRun run = RunFormat(*a, Png(100 * 1024));
  ASSERT_TRUE(run.Detected);
  EXPECT_TRUE(run.Analysed.StopIsMinimum);
  EXPECT_EQ(run.Analysed.Stop, 0);
}

// ---------------------------------------------------------------- GIF

// A GIF with a global table of 2^(tableBits+1) colours, one image with a local table, a comment
// extension and the trailer.
TBytes Gif(const char* version, int tableBits, bool trailer = true) {
  TBytes b;
  Append(b, version);
  AppendN(b, 16, 2);
  AppendN(b, 16, 2);
  b.push_back(static_cast<uint8_t>(0x80 | tableBits));
  b.push_back(0);
  b.push_back(0);
  b.resize(b.size() + 3 * (size_t{2} << tableBits), 0x2C);  // colour bytes that look like blocks
  Append(b, "\x21\xFE\x03" "abc");
  b.push_back(0);
  b.push_back(0x2C);
  for (int i = 0; i < 4; ++i) AppendN(b, 16, 2);
  b.push_back(0x81);  // local table of 4 colours
  b.resize(b.size() + 12, 0x3B);
  b.push_back(2);
  for (int block = 0; block < 3; ++block) {
    b.push_back(200);
    b.resize(b.size() + 200, 0x3B);
  }
  b.push_back(0);
  if (trailer) b.push_back(0x3B);
  return b;
}

std::vector<TCase> GifCases() {
  TBytes cut = Gif("GIF89a", 7, false);
  cut.resize(cut.size() - 150);
  cut.push_back(250);  // a sub-block that runs past the disk end
  return {
      {"GIF89a with 256 colours skips 768 table bytes", Gif("GIF89a", 7), true, "image/gif",
       static_cast<int64_t>(Gif("GIF89a", 7).size()) - 1},
      {"GIF87a with 2 colours skips 6 table bytes", Gif("GIF87a", 0), true, "image/gif",
       static_cast<int64_t>(Gif("GIF87a", 0).size()) - 1},
      {"a GIF cut off inside its data leaves the end open", cut, true, "image/gif", kOpen},
      {"GIF88a is refused", Gif("GIF88a", 0), false},
      {"GIF89b is refused", Gif("GIF89b", 0), false},
  };
}

class GifTable : public LoggedTest, public ::testing::WithParamInterface<TCase> {};
TEST_P(GifTable, Ends) {
  std::unique_ptr<TStreamAnalyser> a(CreateGIFStreamAnalyser({}));
  Check(*a, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Gif, GifTable, ::testing::ValuesIn(GifCases()));

// ---------------------------------------------------------------- BMP

TBytes Bmp(uint32_t headerSize, uint16_t bits, uint32_t compression, uint32_t pixelOffset, uint32_t imageSize,
           uint32_t reserved = 0, uint16_t planes = 1) {
  TBytes b;
  Append(b, "BM");
  AppendN(b, pixelOffset + imageSize, 4);
  AppendN(b, reserved, 4);
  AppendN(b, pixelOffset, 4);
  AppendN(b, headerSize, 4);
  AppendN(b, 16, 4);
  AppendN(b, 16, 4);
  AppendN(b, planes, 2);
  AppendN(b, bits, 2);
  AppendN(b, compression, 4);
  AppendN(b, imageSize, 4);
  b.resize(pixelOffset + imageSize, 0x77);
  return b;
}

std::vector<TCase> BmpCases() {
  return {
      {"version 3 header", Bmp(40, 24, 0, 54, 768), true, "image/bitmap", 54 + 768 - 1},
      {"version 4 header", Bmp(108, 24, 0, 122, 768), true, "image/bitmap", 122 + 768 - 1},
      {"version 5 header with bit fields at 32 bits", Bmp(124, 32, 3, 138, 1024), true, "image/bitmap",
       138 + 1024 - 1},
      {"bit fields at 16 bits", Bmp(40, 16, 3, 66, 512), true, "image/bitmap", 66 + 512 - 1},
      {"run-length at 8 bits", Bmp(40, 8, 1, 1078, 300), true, "image/bitmap", 1078 + 300 - 1},
      {"bit fields at 24 bits are refused", Bmp(124, 24, 3, 138, 1024), false},
      {"compression 4 is refused", Bmp(40, 24, 4, 54, 768), false},
      {"a 64-byte header is refused", Bmp(64, 24, 0, 78, 768), false},
      {"a reserved field not 0 is refused", Bmp(40, 24, 0, 54, 768, 1), false},
      {"two planes are refused", Bmp(40, 24, 0, 54, 768, 0, 2), false},
      {"7 bits per pixel are refused", Bmp(40, 7, 0, 54, 768), false},
  };
}

class BmpTable : public LoggedTest, public ::testing::WithParamInterface<TCase> {};
TEST_P(BmpTable, Ends) {
  std::unique_ptr<TStreamAnalyser> a(CreateBMPStreamAnalyser({}));
  const TCase& c = GetParam();
  const TFormatRun run = RunFormat(*a, c.bytes, c.at);
  ASSERT_EQ(run.Detected, c.detected);
  if (!c.detected) return;
  // The header's end is a minimum; the driver closes the file at the next find.
  EXPECT_TRUE(run.Analysed.StopIsMinimum);
  EXPECT_EQ(run.Analysed.Stop, c.stop);
  EXPECT_EQ(run.Analysed.MimeType, c.mime);
  EXPECT_TRUE(run.LittleEndianAfterAnalyse);
}
INSTANTIATE_TEST_SUITE_P(Bmp, BmpTable, ::testing::ValuesIn(BmpCases()));

// ---------------------------------------------------------------- ICO and CUR

struct TIconImage {
  uint32_t offset, size;
  uint16_t planes = 1;
};

TBytes Icon(uint16_t type, const std::vector<TIconImage>& images, uint16_t reserved = 0) {
  TBytes b;
  AppendN(b, reserved, 2);
  AppendN(b, type, 2);
  AppendN(b, images.size(), 2);
  for (const TIconImage& i : images) {
    b.push_back(16);
    b.push_back(16);
    b.push_back(0);
    b.push_back(0);
    AppendN(b, i.planes, 2);
    AppendN(b, 32, 2);
    AppendN(b, i.size, 4);
    AppendN(b, i.offset, 4);
  }
  for (const TIconImage& i : images)
    if (b.size() < i.offset + i.size && i.offset + i.size < (1u << 20)) b.resize(i.offset + i.size, 0x42);
  // Each image a bitmap: its info header (40 bytes, 16 x 32 for the image and its mask, one plane, 32 bits).
  for (const TIconImage& i : images) {
    if (i.offset + 16 > b.size()) continue;
    TBytes header;
    AppendN(header, 40, 4);
    AppendN(header, 16, 4);
    AppendN(header, 32, 4);
    AppendN(header, 1, 2);
    AppendN(header, 32, 2);
    std::copy(header.begin(), header.end(), b.begin() + i.offset);
  }
  return b;
}

// The icon with the image at offset made random bytes (no info header).
TBytes Unimaged(TBytes icon, size_t offset) {
  uint32_t x = 12345;
  for (size_t i = offset; i < icon.size(); ++i) {
    x = x * 1103515245u + 12345u;
    icon[i] = static_cast<uint8_t>(x >> 16);
  }
  return icon;
}

// The icon with a PNG file's signature where the image at offset begins.
TBytes WithPng(TBytes icon, size_t offset) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::copy(std::begin(kPng), std::end(kPng), icon.begin() + offset);
  return icon;
}

std::vector<TCase> IconCases() {
  TBytes directoryOnly = Icon(1, {{22, 100000}});
  directoryOnly.resize(22);
  return {
      {"three icons end at the farthest image", Icon(1, {{54, 1000}, {3000, 200}, {1054, 1946}}), true, "image/ico",
       3199},
      {"reserved 0x00FF is accepted", Icon(1, {{22, 100}}, 0x00FF), true, "image/ico", 121},
      {"a cursor with hotspot values above 1", Icon(2, {{22, 300, 7}}), true, "image/cur", 321},
      {"an icon with 7 planes is refused", Icon(1, {{22, 300, 7}}), false},
      {"an image ending 600 KiB on is refused", Icon(1, {{22, 600 * 1024 - 22}}), false},
      {"an end beyond the disk is refused", directoryOnly, false},
      {"type 3 is refused", Icon(3, {{22, 100}}), false},
      {"an empty directory is refused", Icon(1, {}), false},
      // A directory that random bytes happen to pass: what it names is no image.
      {"a cursor whose image is no bitmap is refused", Unimaged(Icon(2, {{22, 7000, 3}}), 22), false},
      {"an icon whose image lies inside its directory is refused", Icon(1, {{6, 300}}), false},
      {"an icon whose image is a PNG is accepted", WithPng(Icon(1, {{22, 300}}), 22), true, "image/ico", 321},
  };
}

class IconTable : public LoggedTest, public ::testing::WithParamInterface<TCase> {};
TEST_P(IconTable, Ends) {
  std::unique_ptr<TStreamAnalyser> a(CreateICOStreamAnalyser({}));
  Check(*a, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Icon, IconTable, ::testing::ValuesIn(IconCases()));

// ---------------------------------------------------------------- PSD

TBytes PsdHeader(uint16_t channels, uint32_t height, uint16_t compression, uint16_t depth = 8, uint16_t mode = 3) {
  TBytes b;
  Append(b, std::string_view("8BPS\0\1\0\0\0\0\0\0", 12));
  AppendN(b, channels, 2, false);
  AppendN(b, height, 4, false);
  AppendN(b, 10, 4, false);
  AppendN(b, depth, 2, false);
  AppendN(b, mode, 2, false);
  AppendN(b, 0, 4, false);    // colour mode data
  AppendN(b, 12, 4, false);   // image resources
  Append(b, std::string_view("8BIM\x04\x04\0\0\0\0\0\0", 12));
  AppendN(b, 0, 4, false);    // layers
  AppendN(b, compression, 2, false);
  return b;
}

TBytes Psd(uint16_t channels, uint32_t height, uint16_t compression, uint16_t depth = 8, uint16_t mode = 3) {
  TBytes b = PsdHeader(channels, height, compression, depth, mode);
  if (compression == 1) {
    for (uint32_t r = 0; r < channels * height; ++r) AppendN(b, 3 + r % 5, 2, false);
    for (uint32_t r = 0; r < channels * height; ++r) b.resize(b.size() + 3 + r % 5, 0x80);
  } else {
    b.resize(b.size() + size_t{channels} * height * 10, 0x80);
  }
  return b;
}

std::vector<TCase> PsdCases() {
  return {
      {"run-length rows give the exact end", Psd(3, 20, 1), true, "image/psd",
       static_cast<int64_t>(Psd(3, 20, 1).size()) - 1},
      {"raw image data give the exact end", Psd(3, 20, 0), true, "image/psd",
       static_cast<int64_t>(Psd(3, 20, 0).size()) - 1},
      {"25 channels are refused", Psd(25, 2, 0), false},
      {"a height of 100001 is refused", Psd(3, 100001, 0), false},
      {"a depth of 65 is refused", Psd(3, 2, 0, 65), false},
      {"colour mode 33 is refused", Psd(3, 2, 0, 8, 33), false},
  };
}

class PsdTable : public LoggedTest, public ::testing::WithParamInterface<TCase> {};
TEST_P(PsdTable, Ends) {
  std::unique_ptr<TStreamAnalyser> a(CreatePSDStreamAnalyser({}));
  Check(*a, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Psd, PsdTable, ::testing::ValuesIn(PsdCases()));

TEST(PsdRows, TwoAndAHalfMillionRowCountsAreSummed) {
  std::unique_ptr<TStreamAnalyser> a(CreatePSDStreamAnalyser({}));
  TBytes b = PsdHeader(24, 100000, 1);
  const size_t rows = 24 * 100000;
  const size_t header = b.size();
  for (size_t r = 0; r < rows; ++r) AppendN(b, 1, 2, false);
  b.resize(b.size() + rows, 0x80);
  const TFormatRun run = RunFormat(*a, b);
  ASSERT_TRUE(run.Detected);
  EXPECT_EQ(run.Result.Stop, static_cast<int64_t>(header + 3 * rows) - 1);
}

// ---------------------------------------------------------------- through the scan

class PictureScan : public ScanTest {};

// A header-sized bitmap ends on the byte before a block: the block after it, here a JPEG's first, is
// still scanned.
TEST_F(PictureScan, BitmapEndingBeforeABlockLeavesTheNextFileItsBlock) {
  TTempDir dir;
  const std::string image = MakeSparseImage(dir, "bmp.img", 64 * 1024);
  const TBytes bmp = Bmp(40, 24, 0, 54, 1024 - 54);
  const TBytes jpeg = Jpeg();
  WriteAt(image, 4096, bmp.data(), bmp.size());
  WriteAt(image, 4096 + 1024, jpeg.data(), jpeg.size());
  for (bool preMatch : {false, true})
    EXPECT_EQ(CarveImage(image, preMatch),
              (std::vector<std::string>{Item("image/bitmap/8.bmp", 1024),
                                        Item("image/jpeg/10.jpg", static_cast<int64_t>(jpeg.size()))}))
        << "pre-match " << preMatch;
}

TBytes ReadFileBytes(const std::string& path) {
  const std::string bytes = TTempDir::ReadFile(path);
  return TBytes(bytes.begin(), bytes.end());
}

// Pictures as ImageMagick writes them, each planted at a block start of a zero-filled image.
TEST_F(PictureScan, ImageMagickPicturesAreCarved) {
  TTempDir dir;
  struct TMade {
    std::vector<std::string> args;
    std::string file, folder, ext;
    bool exact;
  };
  const std::vector<TMade> made = {
      {{"-size", "640x480", "plasma:"}, "plasma.png", "image/png", "png", true},
      {{"-size", "40x30", "xc:orange"}, "small.png", "image/png", "png", true},
      {{"-size", "64x48", "plasma:"}, "photo.jpg", "image/jpeg", "jpg", true},
      {{"-size", "64x48", "plasma:"}, "anim.gif", "image/gif", "gif", true},
      {{"-size", "64x48", "plasma:"}, "GIF87:old.gif", "image/gif", "gif", true},
      {{"-size", "64x48", "plasma:"}, "default.bmp", "image/bitmap", "bmp", false},
      {{"-size", "64x48", "plasma:"}, "BMP3:old.bmp", "image/bitmap", "bmp", false},
      {{"-size", "64x64", "plasma:", "-define", "icon:auto-resize=16,32,48"}, "icon.ico", "image/ico", "ico", true},
      {{"-size", "64x48", "plasma:", "-compress", "RLE"}, "rle.psd", "image/psd", "psd", true},
      {{"-size", "64x48", "plasma:", "-compress", "none"}, "raw.psd", "image/psd", "psd", false},
  };
  const std::string image = MakeSparseImage(dir, "pictures.img", 8 << 20);
  std::vector<std::string> expected;
  std::vector<std::pair<std::string, int64_t>> open;  // "folder/name", minimum size
  int64_t at = 4096;
  for (const TMade& m : made) {
    std::vector<std::string> args = {"convert-im6.q16"};
    args.insert(args.end(), m.args.begin(), m.args.end());
    const size_t colon = m.file.find(':');
    const std::string file = dir / m.file.substr(colon + 1);
    args.push_back(colon == std::string::npos ? file : m.file.substr(0, colon + 1) + file);
    int code = -1;
    RunCapture(args, &code);
    if (code != 0) GTEST_SKIP() << "convert-im6.q16 (ImageMagick) is missing";
    const TBytes bytes = ReadFileBytes(file);
    ASSERT_FALSE(bytes.empty()) << m.file;
    WriteAt(image, at, bytes.data(), bytes.size());
    const std::string name = m.folder + "/" + std::to_string(at / 512) + "." + m.ext;
    if (m.exact)
      expected.push_back(Item(name, static_cast<int64_t>(bytes.size())));
    else
      open.push_back({name, static_cast<int64_t>(bytes.size())});
    at += (static_cast<int64_t>(bytes.size()) + 511) / 512 * 512 + 1024;
  }
  for (bool preMatch : {false, true}) {
    const std::vector<std::string> items = CarveImage(image, preMatch);
    for (const std::string& e : expected)
      EXPECT_NE(std::find(items.begin(), items.end(), e), items.end()) << e << " pre-match " << preMatch;
    for (const auto& [name, size] : open) {
      auto it = std::find_if(items.begin(), items.end(), [&](const std::string& i) { return i.rfind(name + " ", 0) == 0; });
      ASSERT_NE(it, items.end()) << name;
      EXPECT_GE(std::stoll(it->substr(name.size() + 1)), size) << name;
    }
    EXPECT_EQ(items.size(), expected.size() + open.size()) << ::testing::PrintToString(items);
  }
}

}  // namespace
