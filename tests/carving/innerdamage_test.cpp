// Damage that only a file's coded data or its own parts show, each file at its own place between random bytes
// as the content search meets it: a 4 KiB block of another photo's coded data in a photo (told wherever
// libjpeg, run as djpeg runs it, warns of it), random bytes in a Deflate TIFF's strip (its checksum), random
// bytes or zeros in a photo's Exif thumbnail or its XMP packet and in an MP3's cover picture, and another
// icon's bitmap over an icon's. Made by ImageMagick, exiftool and ffmpeg; each whole one is listed exact and
// untold.
// ctest-labels: carving-images
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/volumes.h"
#include "tests/carving/carve_scan.h"
#include "tests/engine/scan_fakes.h"
#include "tests/support/fs_tools.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

namespace innerdamage_test {

using Bytes = std::string;
constexpr int64_t kBlock = 4096;

int RunTool(const std::vector<std::string>& args) {
  int code = -1;
  RunCapture(args, &code);
  return code;
}

// The files, made once for the whole program.
struct TFiles {
  TTempDir Dir;
  std::string Missing;
  std::map<std::string, Bytes> Made;

  Bytes Tool(const std::vector<std::string>& args, const std::string& out) {
    if (!Missing.empty()) return {};
    if (RunTool(args) != 0) Missing = args[0];
    const Bytes bytes = Missing.empty() ? TTempDir::ReadFile(Dir / out) : Bytes();
    if (Missing.empty() && bytes.empty()) Missing = args[0] + " (" + out + ")";
    return Made[out] = bytes;
  }
  Bytes Convert(std::vector<std::string> args, const std::string& out) {
    args.insert(args.begin(), "convert-im6.q16");
    args.push_back(Dir / out);
    return Tool(args, out);
  }
  void Exiftool(std::vector<std::string> args, const std::string& file) {
    args.insert(args.begin(), {"exiftool", "-q", "-overwrite_original"});
    args.push_back(Dir / file);
    Tool(args, file);
  }

  void Make() {
    // Smooth photos, and another one whose coded data stand in them.
    for (const char* seed : {"4", "5"}) {
      const std::string name = std::string("p") + seed + ".jpg";
      Convert({"-seed", seed, "-size", "1024x768", "plasma:fractal", "-blur", "0x1", "-quality",
               std::string("8") + seed},
              name);
      Exiftool({"-Make=KV Camera", std::string("-Model=Test ") + seed}, name);
    }
    Convert({"-seed", "99", "-size", "1600x1200", "plasma:fractal", "-blur", "0x1", "-quality", "88"}, "other.jpg");
    // A photo with a thumbnail in its Exif data and an XMP packet, as exiftool writes them.
    Convert({"-seed", "5", "-size", "800x600", "plasma:fractal", "-blur", "0x1", "-quality", "90"}, "exif.jpg");
    Convert({Dir / "exif.jpg", "-resize", "320x240", "-quality", "90"}, "thumb.jpg");
    Exiftool({"-Make=KV Camera", "-DateTimeOriginal=2024:05:06 07:08:09", "-ThumbnailImage<=" + (Dir / "thumb.jpg"),
              "-XMP-dc:Subject=kv"},
             "exif.jpg");
    // A photo whose XMP packet holds a long description, over several blocks.
    Convert({"-seed", "6", "-size", "640x480", "plasma:fractal", "-blur", "0x1", "-quality", "90"}, "xmp.jpg");
    std::string words;
    for (int i = 0; words.size() < 15000; ++i) words += "word" + std::to_string(i * 7919 % 1000) + " ";
    Dir.WriteFile("description.txt", words);
    Exiftool({"-XMP-dc:Description<=" + (Dir / "description.txt"), "-XMP-dc:Creator=KV Tester"}, "xmp.jpg");
    // A song with its cover picture in its ID3 tag.
    Convert({"-seed", "3", "-size", "400x400", "plasma:fractal", "-quality", "90"}, "cover.jpg");
    Tool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=8",
          "-i", Dir / "cover.jpg", "-map", "0", "-map", "1", "-c:a", "libmp3lame", "-b:a", "128k", "-c:v", "copy",
          "-id3v2_version", "3", "-metadata:s:v", "comment=Cover (front)", "-fflags", "+bitexact", Dir / "song.mp3"},
         "song.mp3");
    Convert({"-seed", "4", "-size", "800x600", "plasma:fractal", "-depth", "8", "-compress", "Zip"}, "deflate.tif");
    // Icons of bitmap pictures: the first two of one size, so that their later pictures begin at one place.
    for (const auto& [name, sizes] : {std::pair<const char*, const char*>{"a.ico", "64,48,32"},
                                      {"b.ico", "64,24,16"}, {"c.ico", "64,48,24"}})
      Convert({"-seed", "5", "-size", "64x64", "plasma:fractal", "-define", std::string("icon:auto-resize=") + sizes},
              name);
  }
  const Bytes& operator[](const std::string& name) const { return Made.at(name); }
};

// An icon of 32-bit bitmap pictures of the sides given, without the masks some writers leave out of such
// pictures: its directory, then each picture's info header and rows of a smooth gradient.
Bytes MasklessIcon(const std::vector<int>& sides) {
  const auto le = [](uint32_t v, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out += char(v >> (8 * i) & 0xFF);
    return out;
  };
  Bytes directory = le(0, 2) + le(1, 2) + le(uint32_t(sides.size()), 2), pictures;
  uint32_t at = uint32_t(6 + 16 * sides.size());
  for (const int side : sides) {
    Bytes picture = le(40, 4) + le(uint32_t(side), 4) + le(uint32_t(2 * side), 4) + le(1, 2) + le(32, 2) + Bytes(24, '\0');
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) picture += le(0xFF000000u | uint32_t(4 * x) << 16 | uint32_t(4 * y) << 8 | 0x80, 4);
    directory += char(side) + Bytes(1, char(side)) + Bytes(2, '\0') + le(1, 2) + le(32, 2) + le(uint32_t(picture.size()), 4) +
                 le(at, 4);
    at += uint32_t(picture.size());
    pictures += picture;
  }
  return directory + pictures;
}

TFiles* Files = nullptr;

class InnerDamage : public ScanTest {
protected:
  static void SetUpTestSuite() {
    Files = new TFiles;
    for (const char* tool : {"convert-im6.q16", "exiftool", "ffmpeg", "djpeg"})
      if (!HaveTool(tool)) Files->Missing = tool;
    if (Files->Missing.empty()) Files->Make();
  }
  static void TearDownTestSuite() {
    delete Files;
    Files = nullptr;
  }
  void SetUp() override {
    ScanTest::SetUp();
    InstallLogger(TLogLevel::WARNING);
    if (!Files->Missing.empty()) GTEST_SKIP() << "could not make the files: " << Files->Missing;
  }
};

// Each file at its own slot of random bytes (the first slot stays random), scanned once: what is listed at
// each file's start, in the order of the files.
std::vector<TListed> CarveEach(const std::vector<Bytes>& files) {
  size_t largest = 0;
  for (const Bytes& f : files) largest = std::max(largest, f.size());
  const size_t slot = (largest + 2 * kBlock) / kBlock * kBlock;
  Bytes image = RandomBytes(slot * (files.size() + 1), 17);
  for (size_t i = 0; i < files.size(); ++i) image.replace(slot * (i + 1), files[i].size(), files[i]);
  const std::map<int64_t, TListed> found = CarveBytes(image);
  std::vector<TListed> out;
  for (size_t i = 0; i < files.size(); ++i) {
    const auto it = found.find(int64_t(slot * (i + 1)));
    TListed none;
    none.Start = -1;
    out.push_back(it == found.end() ? none : it->second);
  }
  return out;
}

// The file with the 4 KiB block at `block` (counted from its start) replaced.
Bytes WithBlock(const Bytes& file, int64_t block, const Bytes& bytes) {
  Bytes out = file;
  out.replace(size_t(block * kBlock), size_t(kBlock), bytes.substr(0, size_t(kBlock)));
  return out.substr(0, file.size());
}

// The blocks that lie wholly inside [from, to) of a file.
std::vector<int64_t> BlocksInside(int64_t from, int64_t to) {
  std::vector<int64_t> out;
  for (int64_t b = (from + kBlock - 1) / kBlock; (b + 1) * kBlock <= to; ++b) out.push_back(b);
  return out;
}

// libjpeg, as djpeg runs it, warns of something in the picture (or gives up on it).
bool DjpegWarns(const Bytes& picture) {
  return RunTool({"djpeg", "-outfile", "/dev/null", Files->Dir.WriteFile("case.jpg", picture)}) != 0;
}

TEST_F(InnerDamage, AnotherPhotosCodedDataIsToldWhereLibjpegWarnsOfIt) {
  const Bytes& other = (*Files)["other.jpg"];
  struct TCase {
    std::string What;
    Bytes Laid;
  };
  std::vector<TCase> cases;
  for (const char* name : {"p4.jpg", "p5.jpg"}) {
    const Bytes& photo = (*Files)[name];
    cases.push_back({std::string(name) + " whole", photo});
    for (int percent = 5; percent < 100; percent += 5) {
      // Its first block holds its header: the picture is not found without it.
      const int64_t block = int64_t(photo.size()) * percent / 100 / kBlock;
      if (block == 0) continue;
      for (int k = 0; k < 6; ++k) {
        // A block of the other photo's coded data, from its scan's middle part on.
        const size_t from = size_t(kBlock + k * 37 * 1024 + percent * 100);
        cases.push_back({std::string(name) + " at " + std::to_string(percent) + " %, other block " + std::to_string(k),
                         WithBlock(photo, block, other.substr(from, size_t(kBlock)))});
      }
    }
  }
  const std::vector<TListed> listed = CarveEach([&] {
    std::vector<Bytes> laid;
    for (const TCase& c : cases) laid.push_back(c.Laid);
    return laid;
  }());
  int told = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].What);
    const TListed& f = listed[i];
    EXPECT_EQ(f.Mime, "image/jpeg");
    if (cases[i].What.ends_with("whole")) {
      EXPECT_FALSE(f.Told);
      EXPECT_EQ(Sha256Hex(f.Data), Sha256Hex(cases[i].Laid)) << "not exact";
      continue;
    }
    told += f.Told;
    // Listed whole: libjpeg finds nothing to warn of either.
    if (!f.Told) EXPECT_FALSE(DjpegWarns(cases[i].Laid)) << "listed whole where libjpeg warns";
  }
  EXPECT_GT(told, 0);
}

TEST_F(InnerDamage, RandomBytesInADeflateStripAreTold) {
  const Bytes& tiff = (*Files)["deflate.tif"];
  std::vector<Bytes> laid{tiff};
  // 30 places across its strips (its first block holds its header).
  for (int i = 1; i <= 30; ++i)
    laid.push_back(WithBlock(tiff, std::max<int64_t>(1, int64_t(tiff.size()) * i / 31 / kBlock),
                             RandomBytes(size_t(kBlock), uint32_t(100 + i))));
  const std::vector<TListed> listed = CarveEach(laid);
  EXPECT_FALSE(listed[0].Told);
  EXPECT_EQ(Sha256Hex(listed[0].Data), Sha256Hex(tiff)) << "the whole TIFF is not exact";
  for (size_t i = 1; i < laid.size(); ++i) {
    SCOPED_TRACE("place " + std::to_string(i));
    EXPECT_EQ(listed[i].Mime, "image/tiff");
    EXPECT_TRUE(listed[i].Told) << "listed whole";
  }
}

TEST_F(InnerDamage, DamageInAPartTheFilesOwnIndexPlacesIsTold) {
  struct TCase {
    std::string What;
    Bytes Laid;
    const char* Mime;
  };
  std::vector<TCase> cases;
  const auto placed = [&](const char* name, const char* mime, const Bytes& part, int64_t from, int64_t to) {
    const Bytes& file = (*Files)[name];
    cases.push_back({std::string(name) + " whole", file, mime});
    const std::vector<int64_t> blocks = BlocksInside(from, to);
    EXPECT_FALSE(blocks.empty()) << part << " of " << name << " holds no whole block";
    for (const int64_t b : blocks) {
      const std::string at = std::string(name) + ", block " + std::to_string(b) + " of its " + part;
      cases.push_back({at + ": random bytes", WithBlock(file, b, RandomBytes(size_t(kBlock), uint32_t(b))), mime});
      cases.push_back({at + ": zeros", WithBlock(file, b, Bytes(size_t(kBlock), '\0')), mime});
    }
  };
  const auto where = [](const Bytes& file, const Bytes& part) {
    const size_t at = file.find(part);
    EXPECT_NE(at, Bytes::npos);
    return std::pair<int64_t, int64_t>(int64_t(at), int64_t(at + part.size()));
  };
  const auto [thumbFrom, thumbTo] = where((*Files)["exif.jpg"], (*Files)["thumb.jpg"]);
  placed("exif.jpg", "image/jpeg", "thumbnail", thumbFrom, thumbTo);
  const Bytes& xmp = (*Files)["xmp.jpg"];
  placed("xmp.jpg", "image/jpeg", "XMP packet", int64_t(xmp.find("<?xpacket begin")),
         int64_t(xmp.find("<?xpacket end")));
  const auto [coverFrom, coverTo] = where((*Files)["song.mp3"], (*Files)["cover.jpg"]);
  placed("song.mp3", "audio/mp3", "cover", coverFrom, coverTo);
  // Another icon's bitmap where one of its own begins: the header there names another picture than the
  // directory's entry does.
  const Bytes& icon = (*Files)["a.ico"];
  cases.push_back({"a.ico whole", icon, "image/ico"});
  cases.push_back({"an icon whose bitmaps keep no mask whole", MasklessIcon({48, 32, 16}), "image/ico"});
  for (const auto& [entry, other] : {std::pair<int, const char*>{1, "b.ico"}, {2, "c.ico"}}) {
    int64_t at = 0;
    for (int k = 3; k >= 0; --k) at = at << 8 | uint8_t(icon[size_t(6 + 16 * entry + 12 + k)]);
    const Bytes& from = (*Files)[other];
    ASSERT_EQ(from.compare(size_t(at), 4, Bytes("\x28\0\0\0", 4)), 0) << other << " has no bitmap where a.ico has";
    ASSERT_NE(from.compare(size_t(at), 16, icon, size_t(at), 16), 0);
    cases.push_back({"a.ico, its bitmap " + std::to_string(entry) + " begun by " + other + "'s",
                     WithBlock(icon, at / kBlock, from.substr(size_t(at / kBlock * kBlock), size_t(kBlock))),
                     "image/ico"});
  }
  const std::vector<TListed> listed = CarveEach([&] {
    std::vector<Bytes> laid;
    for (const TCase& c : cases) laid.push_back(c.Laid);
    return laid;
  }());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].What);
    const TListed& f = listed[i];
    EXPECT_EQ(f.Mime, cases[i].Mime);
    if (cases[i].What.ends_with("whole")) {
      EXPECT_FALSE(f.Told);
      EXPECT_EQ(Sha256Hex(f.Data), Sha256Hex(cases[i].Laid)) << "not exact";
    } else {
      EXPECT_TRUE(f.Told) << "listed whole";
    }
  }
}

}  // namespace innerdamage_test
