// Files that lie inside the range another find's header declares, as a newer photo lands in freed clusters:
// a whole JPEG written over the last 40 % of a HEIC, AVIF, WebP, camera-like TIFF, MP4, MOV, MP3, WAV or
// BMP, or into a hole of one; other pairs; a movie whose media data box says 40 MiB with 30 photos after
// it; a GIF over the tail of another GIF; a JPEG over or inside a tar archive (tar's own format and POSIX's)
// or a motion JPEG movie. Each lies at a 4 KiB boundary among random bytes. The file inside is found exact
// and untold; the earlier one ends before it and is told; whole files, alone or followed directly by
// another, stay exact. Two photos 0 to 150 bytes apart are two files, each exact, and so are two movies or
// two .tar.gz archives back to back.
// ctest-labels: carving-media
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "carving/carvingregister.h"
#include "carving/rawanalyser.h"
#include "carving/rawvolumeitem.h"
#include "engine/recovery.h"
#include "tests/carving/carve_scan.h"
#include "tests/engine/scan_fakes.h"
#include "tests/support/bytesdisk.h"
#include "tests/support/fs_tools.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"
#include "tests/support/tiffwriter.h"

namespace insidefinds_test {

using Bytes = std::string;
constexpr int64_t kCluster = 4096;
constexpr int64_t kHostAt = 256 * kCluster;

// Writes the file of that name with these arguments and keeps its bytes.
using TTool = std::function<void(const std::string& name, const std::vector<std::string>& args)>;

// The kinds written by the tools, made once for the whole program: the table's suite keeps what the first
// suite made.
class InsideFinds : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (Made) return;
    Made = true;
    Dir = new TTempDir();
    const auto convert = [](const std::string& name, const std::vector<std::string>& args) {
      std::vector<std::string> argv = {"convert", "-seed", "3"};
      argv.insert(argv.end(), args.begin(), args.end());
      argv.push_back(*Dir / name);
      int code = -1;
      RunCapture(argv, &code);
      if (code == 0) Files[name] = TTempDir::ReadFile(*Dir / name);
    };
    const TTool ffmpeg = [](const std::string& name, const std::vector<std::string>& args) {
      std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-fflags", "+bitexact"};
      argv.insert(argv.end(), args.begin(), args.end());
      argv.push_back(*Dir / name);
      int code = -1;
      RunCapture(argv, &code);
      if (code == 0) Files[name] = TTempDir::ReadFile(*Dir / name);
    };
    convert("host.heic", {"-size", "800x600", "plasma:fractal", "-quality", "80"});
    convert("host.avif", {"-size", "640x480", "plasma:fractal", "-quality", "60"});
    convert("host.webp", {"-size", "800x600", "plasma:fractal", "-quality", "80"});
    convert("host.bmp", {"-size", "400x300", "plasma:fractal"});
    convert("photo.jpg", {"-size", "300x200", "plasma:fractal", "-quality", "85"});
    convert("small.heic", {"-size", "160x120", "plasma:fractal", "-quality", "60"});
    convert("small.avif", {"-size", "160x120", "plasma:fractal", "-quality", "60"});
    convert("picture.png", {"-size", "200x150", "plasma:fractal"});
    convert("picture.gif", {"-size", "200x150", "plasma:fractal"});
    convert("host.gif", {"-size", "400x300", "plasma:fractal"});
    convert("other.gif", {"-seed", "8", "-size", "400x300", "plasma:fractal"});
    convert("a.jpg", {"-seed", "1", "-size", "640x480", "plasma:fractal"});
    convert("b.jpg", {"-seed", "2", "-size", "640x480", "plasma:fractal"});
    const std::vector<std::string> movie = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4", "-f", "lavfi",
                                            "-i", "sine=duration=4", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"};
    ffmpeg("host.mp4", movie);
    ffmpeg("host.mov", movie);
    ffmpeg("host.mp3", {"-f", "lavfi", "-i", "sine=duration=20", "-c:a", "libmp3lame"});
    ffmpeg("host.wav", {"-f", "lavfi", "-i", "sine=duration=5"});
    ffmpeg("small.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-c:v", "libx264", "-preset",
                         "ultrafast"});
    const Bytes pixels = RandomBytes(300 * 200 * 3, 11);
    Files["host.tif"] = CameraRawFile(false, "2024:05:01 10:00:00", "2024:05:01 10:00:00", 300, 200, pixels);
    MakeArchivesAndMovies(ffmpeg);
  }
  // Files whose own index places their parts: tar archives of 60 text files (tar's own format and a POSIX
  // one), a motion JPEG movie.
  static void MakeArchivesAndMovies(const TTool& ffmpeg) {
    ffmpeg("mjpeg.mov", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-t", "6", "-c:v", "mjpeg", "-q:v", "5"});
    const std::string texts = *Dir / "texts";
    std::filesystem::create_directories(texts);
    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i) {
      std::string text;
      for (int line = 0; line < 5 + (i * 37) % 90; ++line)
        text += "Line " + std::to_string(line) + " of note " + std::to_string(i) + ": nothing much to say here.\n";
      names.push_back("note" + std::to_string(i) + ".txt");
      std::ofstream(texts + "/" + names.back(), std::ios::binary) << text;
    }
    std::vector<std::string> gnu = {"tar", "-C", texts, "-cf", *Dir / "host.tar"};
    gnu.insert(gnu.end(), names.begin(), names.end());
    std::vector<std::string> posix = {Python3(), "-c",
                                      "import sys, tarfile\n"
                                      "with tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT) as t:\n"
                                      "    for name in sys.argv[3:]: t.add(sys.argv[2] + '/' + name, arcname=name)\n",
                                      *Dir / "posix.tar", texts};
    posix.insert(posix.end(), names.begin(), names.end());
    // Compressed: the notes, and the first half of them again.
    const std::vector<std::string> half(names.begin(), names.begin() + 30);
    std::vector<std::string> gz = {"tar", "-C", texts, "-czf", *Dir / "host.tar.gz"};
    std::vector<std::string> gzOther = {"tar", "-C", texts, "-czf", *Dir / "other.tar.gz"};
    gz.insert(gz.end(), names.begin(), names.end());
    gzOther.insert(gzOther.end(), half.begin(), half.end());
    for (const auto& [name, argv] : {std::pair{"host.tar", gnu}, std::pair{"posix.tar", posix},
                                     std::pair{"host.tar.gz", gz}, std::pair{"other.tar.gz", gzOther}}) {
      int code = -1;
      RunCapture(argv, &code);
      if (code == 0) Files[name] = TTempDir::ReadFile(*Dir / name);
    }
  }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }
  void SetUp() override { EnsureTestLogger(); }

  // The file the tools wrote, or a skip.
  static const Bytes* File(const std::string& name) {
    const auto it = Files.find(name);
    return it == Files.end() || it->second.empty() ? nullptr : &it->second;
  }

  static inline TTempDir* Dir = nullptr;
  static inline bool Made = false;
  static inline std::map<std::string, Bytes> Files;
};

enum class TPlace {
  OverLast40,    // the inner file written over the host's last 40 %, at a cluster boundary
  InHole,        // written into a hole 30 % into the host; the host's bytes go on after it
  After,         // the host whole, the other file at the next cluster boundary
  RightBehind,   // the host whole, the other file right after its last byte
  ZerosBehind,   // the host whole, 100 zeros, the other file
  RandomBehind,  // the host whole, 150 random bytes, the other file
};

// Bytes between the host's end and the other file, where it follows right behind.
int64_t Gap(TPlace p) { return p == TPlace::ZerosBehind ? 100 : p == TPlace::RandomBehind ? 150 : 0; }
bool Behind(TPlace p) { return p == TPlace::RightBehind || p == TPlace::ZerosBehind || p == TPlace::RandomBehind; }

struct TRow {
  const char* Host;
  const char* Inner;
  TPlace Place;
};

const char* PlaceName(TPlace p) {
  switch (p) {
    case TPlace::OverLast40: return "over";
    case TPlace::InHole: return "in";
    case TPlace::After: return "after";
    case TPlace::RightBehind: return "right_behind";
    case TPlace::ZerosBehind: return "100_zeros_behind";
    case TPlace::RandomBehind: return "150_random_bytes_behind";
  }
  return "";
}

void PrintTo(const TRow& r, std::ostream* os) { *os << r.Inner << " " << PlaceName(r.Place) << " " << r.Host; }

class InsideFindsTable : public InsideFinds, public ::testing::WithParamInterface<TRow> {};

// Every listed item that holds bytes other than those planted at its start is told; the inner file is
// exact and untold; the host ends before it and is told, or (followed by it) is exact.
TEST_P(InsideFindsTable, TheFileInsideIsFoundAndTheHostIsToldWhereItEnds) {
  const TRow& row = GetParam();
  const Bytes* host = File(row.Host);
  const Bytes* inner = File(row.Inner);
  if (!host || !inner) GTEST_SKIP() << "a tool could not write " << row.Host << " or " << row.Inner;
  Bytes image = RandomBytes(4 << 20, 7);
  const int64_t size = int64_t(host->size());
  int64_t innerAt = 0;
  if (row.Place == TPlace::OverLast40) innerAt = kHostAt + size * 6 / 10 / kCluster * kCluster;
  if (row.Place == TPlace::InHole) innerAt = kHostAt + size * 3 / 10 / kCluster * kCluster;
  if (row.Place == TPlace::After) innerAt = kHostAt + (size + kCluster - 1) / kCluster * kCluster;
  if (Behind(row.Place)) innerAt = kHostAt + size + Gap(row.Place);
  ASSERT_GT(innerAt, kHostAt);
  if (row.Place == TPlace::InHole) {
    ASSERT_LT(innerAt + int64_t(inner->size()), kHostAt + size) << "no room for a hole";
  }
  ASSERT_LT(innerAt + int64_t(inner->size()), int64_t(image.size()));
  image.replace(size_t(kHostAt), host->size(), *host);
  if (row.Place == TPlace::ZerosBehind) image.replace(size_t(kHostAt + size), 100, 100, '\0');
  image.replace(size_t(innerAt), inner->size(), *inner);

  const std::map<int64_t, TListed> items = CarveBytes(image);
  const auto in = items.find(innerAt);
  ASSERT_NE(in, items.end()) << row.Inner << " not found";
  EXPECT_TRUE(in->second.Data == *inner) << row.Inner << " not exact: " << in->second.Size << " bytes";
  EXPECT_FALSE(in->second.Told);
  const auto at = items.find(kHostAt);
  ASSERT_NE(at, items.end()) << row.Host << " not found";
  const TListed& h = at->second;
  if (row.Place == TPlace::After || Behind(row.Place)) {
    EXPECT_TRUE(h.Data == *host) << row.Host << " not exact: " << h.Size << " bytes";
    EXPECT_FALSE(h.Told);
  } else {
    EXPECT_TRUE(h.Told) << row.Host << " listed untold, " << h.Size << " bytes";
    EXPECT_LE(kHostAt + h.Size, innerAt) << row.Host << " runs into " << row.Inner;
  }
  // Nothing else is listed untold with bytes that are not the planted ones at its place (a piece of the
  // host's own bytes after a hole is its own).
  for (const auto& [start, item] : items) {
    if (item.Told || start == innerAt) continue;
    const bool ofHost = start >= kHostAt && start + item.Size <= kHostAt + size &&
                        (start >= innerAt + int64_t(inner->size()) || start + item.Size <= innerAt);
    EXPECT_TRUE(ofHost && item.Data == host->substr(size_t(start - kHostAt), size_t(item.Size)))
        << item.Mime << " at " << start << " listed untold with other bytes";
  }
}

std::vector<TRow> Rows() {
  std::vector<TRow> rows;
  for (const char* host : {"host.heic", "host.avif", "host.webp", "host.tif", "host.mp4", "host.mov", "host.mp3",
                           "host.wav", "host.bmp"}) {
    rows.push_back({host, "photo.jpg", TPlace::OverLast40});
    if (std::string(host) != "host.avif") rows.push_back({host, "photo.jpg", TPlace::InHole});
    rows.push_back({host, "photo.jpg", TPlace::After});
  }
  rows.push_back({"host.heic", "picture.png", TPlace::InHole});
  rows.push_back({"host.mp4", "small.heic", TPlace::InHole});
  rows.push_back({"host.mp4", "small.avif", TPlace::InHole});
  rows.push_back({"host.webp", "picture.gif", TPlace::InHole});
  rows.push_back({"host.mp3", "small.mp4", TPlace::InHole});
  // A whole GIF written from a cluster past the middle of another: the earlier one's blocks may run on into
  // it and end at its trailer.
  for (const auto& [host, inner] : {std::pair{"host.gif", "other.gif"}, {"other.gif", "host.gif"}, {"host.gif", "host.gif"}})
    rows.push_back({host, inner, TPlace::OverLast40});
  // Ranges their own index declares.
  for (const char* host : {"host.tar", "posix.tar", "mjpeg.mov"})
    for (const TPlace place : {TPlace::OverLast40, TPlace::InHole, TPlace::After}) rows.push_back({host, "photo.jpg", place});
  // Two movies or two compressed archives written back to back: the second begins inside the first's last
  // sector, or at the next 4 KiB place.
  for (const auto& [host, inner] : {std::pair{"host.mp4", "small.mp4"}, {"host.tar.gz", "other.tar.gz"}})
    for (const TPlace place : {TPlace::RightBehind, TPlace::After}) rows.push_back({host, inner, place});
  // Two photos a few bytes apart, as a stereo pair without its index lies: no index makes them one file.
  for (const TPlace place : {TPlace::RightBehind, TPlace::ZerosBehind, TPlace::RandomBehind})
    rows.push_back({"a.jpg", "b.jpg", place});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, InsideFindsTable, ::testing::ValuesIn(Rows()), [](const auto& info) {
  std::string n = std::string(info.param.Inner) + "_" + PlaceName(info.param.Place) + "_" + info.param.Host;
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

// A tar archive of 60 text files (tar's own format, and a POSIX one) among random bytes: one file, whole, exact
// and untold; none of its member headers is listed as an archive of its own.
TEST_F(InsideFinds, ATarOfSixtyTextFilesIsListedWholeAsOneFile) {
  for (const char* name : {"host.tar", "posix.tar"}) {
    SCOPED_TRACE(name);
    const Bytes* tar = File(name);
    if (!tar) GTEST_SKIP() << "tar or python3 could not write " << name;
    Bytes image = RandomBytes(2 << 20, 13);
    image.replace(size_t(kHostAt), tar->size(), *tar);
    const std::map<int64_t, TListed> items = CarveBytes(image);
    ASSERT_TRUE(items.count(kHostAt)) << "not found";
    const TListed& t = items.at(kHostAt);
    EXPECT_EQ(t.Mime, "application/x-tar");
    EXPECT_EQ(Sha256Hex(t.Data), Sha256Hex(*tar)) << t.Size << " of " << tar->size() << " bytes";
    EXPECT_FALSE(t.Told) << int(t.Why);
    for (const auto& [start, item] : items)
      EXPECT_FALSE(start > kHostAt && start < kHostAt + int64_t(tar->size()))
          << item.Mime << " listed at " << start - kHostAt << " inside the archive";
  }
}

// The smallest case: a HEIC at cluster 256 of 4 MiB of random bytes and a JPEG at cluster 266, inside it.
TEST_F(InsideFinds, AJpegTenClustersIntoAHeicIsFoundAndTheHeicCutThere) {
  const Bytes* heic = File("host.heic");
  const Bytes* jpeg = File("photo.jpg");
  if (!heic || !jpeg) GTEST_SKIP() << "ImageMagick could not write HEIC or JPEG";
  ASSERT_GT(heic->size(), size_t(12 * kCluster));
  Bytes image = RandomBytes(4 << 20, 9);
  image.replace(size_t(kHostAt), heic->size(), *heic);
  image.replace(size_t(266 * kCluster), jpeg->size(), *jpeg);
  const std::map<int64_t, TListed> items = CarveBytes(image);
  ASSERT_TRUE(items.count(266 * kCluster)) << "the JPEG is not found";
  EXPECT_TRUE(items.at(266 * kCluster).Data == *jpeg);
  ASSERT_TRUE(items.count(kHostAt));
  const TListed& h = items.at(kHostAt);
  EXPECT_EQ(h.Size, 10 * kCluster);
  EXPECT_TRUE(h.Told);
  EXPECT_EQ(h.Why, TDoubtReason::AnotherFileInside);
}

// A movie whose media data box says 40 MiB, followed by 30 whole photos at cluster boundaries inside that
// range: every photo is found exact; the movie ends before the first and is told.
TEST_F(InsideFinds, ThirtyPhotosInsideAMoviesDeclaredMediaDataAreFound) {
  const Bytes* mp4 = File("host.mp4");
  const Bytes* jpeg = File("photo.jpg");
  if (!mp4 || !jpeg) GTEST_SKIP() << "ffmpeg or ImageMagick missing";
  // The media data box's size field, set to 40 MiB.
  Bytes movie = *mp4;
  size_t mdat = Bytes::npos;
  for (size_t p = 0; p + 8 <= movie.size();) {
    const uint32_t n = uint32_t(uint8_t(movie[p])) << 24 | uint32_t(uint8_t(movie[p + 1])) << 16 |
                       uint32_t(uint8_t(movie[p + 2])) << 8 | uint8_t(movie[p + 3]);
    if (movie.compare(p + 4, 4, "mdat") == 0) {
      mdat = p;
      break;
    }
    if (n < 8) break;
    p += n;
  }
  ASSERT_NE(mdat, Bytes::npos);
  const uint32_t declared = 40u << 20;
  for (int i = 0; i < 4; ++i) movie[mdat + size_t(i)] = char(declared >> (24 - 8 * i));
  const int64_t movieAt = 4 * kCluster;
  Bytes image = RandomBytes(48 << 20, 5);
  image.replace(size_t(movieAt), movie.size(), movie);
  std::vector<int64_t> photos;
  int64_t at = movieAt + (int64_t(movie.size()) + kCluster - 1) / kCluster * kCluster;
  for (int i = 0; i < 30; ++i) {
    photos.push_back(at);
    image.replace(size_t(at), jpeg->size(), *jpeg);
    at += (int64_t(jpeg->size()) + kCluster - 1) / kCluster * kCluster;
  }
  ASSERT_LT(at, movieAt + int64_t(mdat) + declared);
  const std::map<int64_t, TListed> items = CarveBytes(image);
  for (const int64_t p : photos) {
    SCOPED_TRACE("the photo at " + std::to_string(p));
    ASSERT_TRUE(items.count(p)) << "not found";
    EXPECT_TRUE(items.at(p).Data == *jpeg);
    EXPECT_FALSE(items.at(p).Told);
  }
  ASSERT_TRUE(items.count(movieAt));
  EXPECT_TRUE(items.at(movieAt).Told);
  EXPECT_LE(movieAt + items.at(movieAt).Size, photos.front());
  // Whether the movie's check answers before the scan reaches the photos or after, the same is listed.
  for (const int helpers : {0, 1, 4}) {
    SCOPED_TRACE(std::to_string(helpers) + " helpers");
    const std::map<int64_t, TListed> again = CarveBytes(image, helpers);
    ASSERT_EQ(again.size(), items.size());
    for (const auto& [start, item] : items) {
      ASSERT_TRUE(again.count(start));
      EXPECT_EQ(again.at(start).Size, item.Size);
      EXPECT_EQ(again.at(start).Told, item.Told);
      EXPECT_EQ(again.at(start).Why, item.Why);
    }
  }
}

}  // namespace insidefinds_test
