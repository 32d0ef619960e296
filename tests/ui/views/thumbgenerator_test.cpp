// ctest-labels: ui-thumbnails
#include "ui/views/thumbgenerator.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QImage>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "core/streams.h"
#include "tests/support/capture_sink.h"
#include "tests/support/envscope.h"
#include "tests/support/watchdog.h"
#include "tests/ui/support/quarters.h"
#include "tests/ui/support/uitest.h"
#include "tests/ui/views/thumbs_support.h"

namespace thumbgenerator_test {

// Delivers at most Limit bytes per read, like a slow or fragmented source.
class TShortReadStream : public TBufMemoryStream {
public:
  TShortReadStream(const std::string& bytes, int32_t limit)
      : TBufMemoryStream(bytes.data(), static_cast<int64_t>(bytes.size())), Limit(limit) {}
  int32_t Read(void* buffer, int32_t count) override { return TBufMemoryStream::Read(buffer, std::min(count, Limit)); }
  int32_t Limit;
};

QImage Thumb(const std::string& name, const std::string& bytes, bool searchFirst = true, const std::string& mime = "") {
  TBufMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
  QImage out;
  GenerateThumbnail(name, stream, out, 260, 260, searchFirst, mime);
  return out;
}

// Noise, so that even small pictures make files above the 512 bytes the search needs.
std::string Png(int w, int h) {
  QImage im(w, h, QImage::Format_RGB32);
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      im.setPixel(x, y, 0xFF000000u | (seed >> 8));
    }
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  im.save(&buffer, "PNG");
  return data.toStdString();
}

// The 40 x 30 GIF of the fixtures.
std::string Gif() {
  const std::string bin = TThumbFixtures::Get().Bytes("gif.bin");
  return bin.size() > 2600 ? bin.substr(2000, bin.size() - 2600) : std::string();
}

int CountContaining(const std::vector<std::string>& lines, const std::string& part) {
  int n = 0;
  for (const auto& l : lines)
    if (l.find(part) != std::string::npos) ++n;
  return n;
}

class ThumbGeneratorTest : public LoggedTest {
protected:
  void SetUp() override {
    LoggedTest::SetUp();
    ASSERT_EQ(F.Error, "");
  }
  void TearDown() override {
    SetFrameGrabberProgram("");
    SetFrameGrabberTimeout(10000);
    LoggedTest::TearDown();
  }
  const TThumbFixtures& F = TThumbFixtures::Get();
};

TEST_F(ThumbGeneratorTest, PlainJpegGetsAThumbnailWhateverItsName) {
  const std::string bytes = F.Bytes("plain.jpg");
  for (const char* name : {"a.jpg", "a.jpeg", "a.JPE", "a.dat", "a"})
    for (bool searchFirst : {true, false}) {
      const QImage t = Thumb(name, bytes, searchFirst);
      EXPECT_EQ(t.size(), QSize(64, 48)) << name << " search first " << searchFirst;
    }
  EXPECT_TRUE(Capture->Contains("trying jpeg at ofs0"));
}

// The reader a name takes is the one the kind registry names for its kind: a picture too small for the
// search is decoded by its extension alone, also under the JPEG kind's longer names.
TEST_F(ThumbGeneratorTest, ASmallPictureIsDecodedByTheReaderItsKindNames) {
  // Grey: one component's tables keep a JPEG under the 512 bytes the search needs.
  const auto saved = [](const char* format) {
    QImage im(24, 24, QImage::Format_Grayscale8);
    im.fill(0x80);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    im.save(&buffer, format, 10);
    return data.toStdString();
  };
  const std::string jpeg = saved("JPEG"), png = saved("PNG");
  if (jpeg.empty()) GTEST_SKIP() << "Qt writes no JPEG here";
  ASSERT_LT(jpeg.size(), 512u);
  ASSERT_LT(png.size(), 512u);
  for (const char* name : {"a.jfif", "a.JPE", "photo.mpo"}) EXPECT_EQ(Thumb(name, jpeg, false).size(), QSize(24, 24)) << name;
  EXPECT_EQ(Thumb("A.PNG", png, false).size(), QSize(24, 24));
  for (const char* name : {"a.dat", "a.psd", "a.png"}) EXPECT_TRUE(Thumb(name, jpeg, false).isNull()) << name;
}

TEST_F(ThumbGeneratorTest, CameraJpegGivesItsInnerPicture) {
  const QImage t = Thumb("DSC0001.JPG", F.Bytes("exif.jpg"));
  ASSERT_EQ(t.size(), QSize(160, 120));
  const QColor c = t.pixelColor(80, 60);
  EXPECT_GT(c.blue(), 200);
  EXPECT_LT(c.red(), 60);
  EXPECT_EQ(CountContaining(Capture->Snapshot(), "embedded jpeg at"), 1);
  EXPECT_FALSE(Capture->Contains("trying jpeg at ofs0"));
}

TEST_F(ThumbGeneratorTest, FittingIntoTheBox) {
  struct TCase {
    int W, H;
    QSize Want;
  } cases[] = {{100, 50, {100, 50}}, {1000, 500, {260, 130}}, {500, 1000, {130, 260}}, {9, 200, {}},
               {10, 2000, {}}, {6000, 10, {}}};
  for (const auto& c : cases) {
    const QImage t = Thumb("x.png", Png(c.W, c.H));
    if (c.Want.isEmpty())
      EXPECT_TRUE(t.isNull()) << c.W << "x" << c.H << " gave " << t.width() << "x" << t.height();
    else
      EXPECT_EQ(t.size(), c.Want) << c.W << "x" << c.H;
  }
  EXPECT_TRUE(Capture->Contains("png at 0"));
  EXPECT_TRUE(Capture->Contains("thumb ok"));
}

// Photos saved as BMP by ImageMagick (its default: the 124-byte header, and 32-bit bit fields for a picture
// with an alpha channel; BMP3 the 40-byte header) get thumbnails in their colours, not blank white ones.
TEST_F(ThumbGeneratorTest, ImageMagickBmpPhotosShowTheirColours) {
  TTempDir dir;
  QImage photo(64, 48, QImage::Format_RGB32);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) photo.setPixel(x, y, x < 32 ? 0xFFC02010u : 0xFF1040D0u);
  ASSERT_TRUE(photo.save(QString::fromStdString(dir / "photo.png")));
  for (const std::vector<std::string>& kind : std::vector<std::vector<std::string>>{
           {"-type", "TrueColorAlpha", "BMP:"}, {"-type", "TrueColor", "BMP:"}, {"-type", "TrueColor", "BMP3:"}}) {
    SCOPED_TRACE(kind[1] + " " + kind[2]);
    int rc = -1;
    const std::string out = dir / "photo.bmp";
    RunCapture({"convert", dir / "photo.png", kind[0], kind[1], kind[2] + out}, &rc);
    if (rc != 0) GTEST_SKIP() << "ImageMagick's convert is missing or failed";
    const QImage t = Thumb("photo.bmp", TTempDir::ReadFile(out));
    ASSERT_EQ(t.size(), QSize(64, 48));
    EXPECT_EQ(t.pixelColor(8, 24), QColor(0xC0, 0x20, 0x10));
    EXPECT_EQ(t.pixelColor(56, 24), QColor(0x10, 0x40, 0xD0));
  }
}

// Large BMP and PNG photos, as the thumbnail view asks for them: a BMP from about 2,500 x 2,500 pixels on
// showed a magnified part of the picture (its first 2,000 columns and stored rows), an 8,000 x 8,000 PNG
// no picture at all. Each thumbnail shows the whole picture, fitted into the box.
TEST_F(ThumbGeneratorTest, LargePicturesShowWholeInTheirThumbnails) {
  struct TCase {
    const char* Kind;  // "bmp" or "png"
    int Bits;          // BMP: bits a pixel; PNG: bits a sample
    bool TopDownOrAlpha;
    int32_t W, H;
  } cases[] = {
      {"bmp", 24, false, 2000, 2000}, {"bmp", 24, false, 2500, 2500}, {"bmp", 24, true, 3000, 3000},
      {"bmp", 32, false, 3400, 2200}, {"bmp", 32, true, 2200, 3400},  {"bmp", 8, false, 4000, 4000},
      {"bmp", 8, true, 8000, 8000},   {"bmp", 24, false, 8000, 8000}, {"png", 8, false, 2500, 2500},
      {"png", 8, false, 8000, 8000},  {"png", 16, false, 8000, 8000}, {"png", 16, true, 3000, 2000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Kind << " " << c.Bits << " bits " << (c.TopDownOrAlpha ? "top-down/alpha " : "")
                                      << c.W << "x" << c.H);
    std::string png;
    std::unique_ptr<TStream> stream;
    if (std::string(c.Kind) == "bmp") {
      stream = std::make_unique<kvtest::TQuarterBmpStream>(c.W, c.H, c.Bits, c.TopDownOrAlpha);
    } else {
      png = kvtest::QuarterPng(static_cast<uint32_t>(c.W), static_cast<uint32_t>(c.H), c.Bits, c.TopDownOrAlpha);
      stream = std::make_unique<TBufMemoryStream>(png.data(), static_cast<int64_t>(png.size()));
    }
    QImage t;
    GenerateThumbnail(std::string("photo.") + c.Kind, *stream, t, 260, 260, true, "");
    ASSERT_FALSE(t.isNull()) << "no thumbnail";
    EXPECT_EQ(std::max(t.width(), t.height()), 260);
    EXPECT_NEAR(static_cast<double>(t.width()) / t.height(), static_cast<double>(c.W) / c.H, 0.01);
    EXPECT_EQ(kvtest::WholeQuartersShown(t), "");
  }
}

TEST_F(ThumbGeneratorTest, ShortReadsTestOnlyDeliveredBytes) {
  const std::string bytes = F.Bytes("gif.bin");
  TShortReadStream stream(bytes, 1000);
  QImage out;
  GenerateThumbnail("g.bin", stream, out, 260, 260, true, "");
  EXPECT_EQ(out.size(), QSize(40, 30));
  const auto lines = Capture->Snapshot();
  EXPECT_EQ(CountContaining(lines, "embedded gif at 2000"), 1);
  int tries = 0;
  for (const char* sig : {"embedded", "png at", "bmp at"}) tries += CountContaining(lines, sig);
  EXPECT_EQ(tries, 1) << "only the GIF may be tried";
}

TEST_F(ThumbGeneratorTest, SignatureAcrossAChunkBorderIsFound) {
  std::string bytes(65536 - 4, '\0');
  bytes += Gif() + std::string(100, '\0');
  const QImage t = Thumb("x.bin", bytes);
  EXPECT_EQ(t.size(), QSize(40, 30));
  EXPECT_TRUE(Capture->Contains("embedded gif at 65532"));
}

TEST_F(ThumbGeneratorTest, ThreeDamagedPicturesEndTheSearch) {
  std::string bytes(1000, '\0');
  for (int k = 0; k < 3; ++k) bytes += std::string("II*\0\xF0\xFF\xFF\x7F", 8) + std::string(200, '\0');  // directory far beyond the end
  bytes += Gif();
  EXPECT_TRUE(Thumb("x.bin", bytes).isNull());
  EXPECT_TRUE(Capture->Contains("thumgenerator: reached max. tries"));
  EXPECT_FALSE(Capture->Contains("no thumb found")) << "no decoding by extension after a search that gave up";
}

TEST_F(ThumbGeneratorTest, SmallStreamGetsNoThumbnailWhenTheSearchComesFirst) {
  const std::string png = Png(12, 12).substr(0, 300);
  ASSERT_EQ(png.size(), 300u);
  EXPECT_TRUE(Thumb("x.png", png, true).isNull());
  // Decoded by its extension instead, the cut picture keeps its size.
  EXPECT_EQ(Thumb("x.png", png, false).size(), QSize(12, 12));
}

TEST_F(ThumbGeneratorTest, ProgressiveJpegKeepsItsProportions) {
  const QImage t = Thumb("p.jpg", F.Bytes("progressive.jpg"));
  EXPECT_EQ(t.size(), QSize(200, 150));
}

TEST_F(ThumbGeneratorTest, TextWithoutPicturesGivesNone) {
  EXPECT_TRUE(Thumb("notes.txt", F.Bytes("notes.txt")).isNull());
  EXPECT_TRUE(Capture->Contains("no thumb found"));
}

// ---- the frame grabber ----

class FrameGrabberTest : public ThumbGeneratorTest {
protected:
  void SetUp() override {
    ThumbGeneratorTest::SetUp();
    // Our temporary copies go to a folder of the test's own, so that leftovers can be counted.
    TempSet.emplace("TMPDIR", Tmp.Path);
  }
  void TearDown() override {
    TempSet.reset();
    ThumbGeneratorTest::TearDown();
  }
  std::string Script(const std::string& body) {
    const std::string path = Work / "grabber.sh";
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0700);
    return path;
  }
  int LeftInTmp() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(Tmp.Path)) ++n;
    return n;
  }
  TTempDir Tmp, Work;
  std::optional<TEnvScope> TempSet;
};

// The grabber reads our copy of the item, kept in memory and handed over as its standard input: never the
// item's name (which comes from the scanned disk), and no file in the temporary folder, which may lie on
// the disk being read.
TEST_F(FrameGrabberTest, GrabberGetsOurCopyNeverTheItemName) {
  SetFrameGrabberProgram(Script("printf '%s\\n' \"$@\" > '" + (Work / "argv.txt") + "'\n" +
                                "cat /dev/stdin > '" + (Work / "input.bin") + "'\n" +
                                "ls -A \"$TMPDIR\" > '" + (Work / "tmp.txt") + "'\n" +
                                "cat '" + F.Path("plain.jpg") + "'\n" + "echo noise >&2\n"));
  const std::string name = "-y a\" b.avi";
  const std::string bytes = std::string(4096, 'v') + "the item's own bytes";
  const QImage t = Thumb(name, bytes);
  EXPECT_EQ(t.size(), QSize(64, 48));
  const std::string argv = TTempDir::ReadFile(Work / "argv.txt");
  // The item's own name, looked for by its blank and quote.
  EXPECT_EQ(argv.find("-y a"), std::string::npos) << argv;
  EXPECT_EQ(argv.find("a\" b"), std::string::npos) << argv;
  EXPECT_EQ(argv.find(" b.avi"), std::string::npos) << argv;
  for (const char* a : {"-nostdin\n", "-loglevel\nerror\n", "-i\n/dev/stdin\n", "-vframes\n1\n-ss\n0\n-f\nimage2\n-\n"})
    EXPECT_NE(argv.find(a), std::string::npos) << a << " missing in " << argv;
  EXPECT_EQ(TTempDir::ReadFile(Work / "input.bin"), bytes) << "the grabber did not read our copy";
  EXPECT_EQ(TTempDir::ReadFile(Work / "tmp.txt"), "") << "a copy was written to the temporary folder";
  EXPECT_EQ(LeftInTmp(), 0);
}

TEST_F(FrameGrabberTest, StalledGrabberIsKilledAndReaped) {
  SetFrameGrabberProgram(Script("echo $$ > '" + (Work / "pid.txt") + "'\nexec sleep 60\n"));
  SetFrameGrabberTimeout(1000);
  RunWithWatchdog("stalled frame grabber", std::chrono::seconds(30), [&] {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Thumb("clip.mp4", std::string(4096, 'v')).isNull());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  });
  const pid_t pid = static_cast<pid_t>(std::stol(TTempDir::ReadFile(Work / "pid.txt")));
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH) << "the grabber was not reaped";
  EXPECT_EQ(LeftInTmp(), 0);
}

TEST_F(FrameGrabberTest, WhichNamesAndMimeTextsTakeTheVideoPath) {
  const std::string marker = Work / "ran.txt";
  SetFrameGrabberProgram(Script("echo x >> '" + marker + "'\n"));
  struct TCase {
    const char* Name;
    const char* Mime;
    bool Video;
  } cases[] = {{"CLIP.MOV", "", true},   {"a.ogv", "", true},          {"a.dat", "video/x-msvideo", true},
               {"a.avi", "image/png", false}, {"a.mkv", "", false}, {"a.avi", "Video/x", false}};
  for (const auto& c : cases) {
    std::filesystem::remove(marker);
    Thumb(c.Name, std::string(600, 'v'), true, c.Mime);
    EXPECT_EQ(std::filesystem::exists(marker), c.Video) << c.Name << " " << c.Mime;
  }
  EXPECT_EQ(LeftInTmp(), 0);
}

TEST_F(FrameGrabberTest, RealGrabberGivesAFrame) {
  const std::string ffmpeg = "/usr/bin/ffmpeg";
  if (!std::filesystem::exists(ffmpeg)) GTEST_SKIP() << "no ffmpeg";
  const std::string clip = Work / "clip.mp4";
  int rc = -1;
  RunCapture({ffmpeg, "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=1", "-t", "2",
              clip},
             &rc);
  ASSERT_EQ(rc, 0);
  const QImage t = Thumb("clip.mp4", TTempDir::ReadFile(clip));
  EXPECT_EQ(t.size(), QSize(260, 195));
  EXPECT_EQ(LeftInTmp(), 0);
}

}  // namespace thumbgenerator_test
