// Pictures and recordings whose format gives their size in a header (HEIC and AVIF with a thumbnail and
// Exif data as cameras write them, WebP with its Exif chunk, a camera-like TIFF with its directory first,
// an LZW TIFF with its directory last, WAV, BMP, PSD, an icon of a PNG and two bitmaps, motion JPEG movies)
// and a tar archive, made by ImageMagick, sox, ffmpeg, python's tarfile and the tests' TIFF and HEIF
// writers, damaged as a card damages them, each at a 4 KiB boundary between random bytes, then carved by
// the lost-file scan. Whole ones, and ones followed directly by another file, are listed exact and untold;
// each damaged one is told where its own bytes show the damage: its units or chunks no longer chain, blank
// blocks, another photo's data or another file's start stand in its coded data, noise stands in its pixels
// or samples, or the disk ends inside it. One whose end nothing gives is cut where the other bytes begin.
// ctest-labels: carving-media
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "carving/carvingregister.h"
#include "carving/rawvolumeitem.h"
#include "engine/recovery.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"
#include "tests/carving/carve_scan.h"
#include "tests/support/heifwriter.h"
#include "tests/engine/scan_fakes.h"
#include "tests/support/bytesdisk.h"
#include "tests/support/fs_tools.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"
#include "tests/support/tiffwriter.h"

namespace carveddamage_test {

using Bytes = std::string;
constexpr int64_t kCluster = 4096;
constexpr int64_t kAt = 64 * kCluster;  // where each file starts on its disk
constexpr int64_t kTail = 16 * kCluster;  // random bytes after it

// The first n bytes of the seed's stream, made once per seed (as long as the longest asked): each scan's
// image begins with the same ones.
Bytes Random(size_t n, uint32_t seed) {
  static std::map<uint32_t, Bytes> streams;
  Bytes& stream = streams[seed];
  if (stream.size() < n) {
    std::mt19937 rng(seed);
    stream.assign(n, '\0');
    for (char& c : stream) c = static_cast<char>(rng());
  }
  return stream.substr(0, n);
}

// The bytes as a disk's, copied whole (not byte by byte).
std::vector<uint8_t> DiskBytes(const Bytes& b) {
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  return std::vector<uint8_t>(p, p + b.size());
}

int RunTool(const std::vector<std::string>& args) {
  int code = -1;
  RunCapture(args, &code);
  return code;
}

// The files, made once for the whole program.
struct TFiles {
  TTempDir Dir;
  std::string Missing;
  std::map<std::string, Bytes> Kinds;  // by name: the file as it lies whole
  Bytes Jpeg;                          // another photo: written over files, its data inside them

  Bytes Tool(const std::vector<std::string>& args, const std::string& out) {
    if (!Missing.empty()) return {};
    if (RunTool(args) != 0) Missing = args[0];
    const Bytes bytes = Missing.empty() ? TTempDir::ReadFile(Dir / out) : Bytes();
    if (Missing.empty() && bytes.empty()) Missing = args[0] + " (" + out + ")";
    return bytes;
  }
  Bytes Convert(const std::vector<std::string>& args, const std::string& out) {
    std::vector<std::string> argv = {"convert-im6.q16"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(Dir / out);
    return Tool(argv, out);
  }
  heifwriter::TCoded Coded(const std::vector<std::string>& args, const std::string& out) {
    heifwriter::TCoded coded;
    const Bytes file = Convert(args, out);
    if (Missing.empty() && !heifwriter::CodedOf(file, coded)) Missing = "a coded picture in " + out;
    return coded;
  }

  void Make() {
    // A photo with the Exif data a camera writes, and another one.
    Convert({"-seed", "5", "-size", "640x480", "plasma:fractal", "-attenuate", "0.4", "+noise", "Gaussian", "-quality",
             "90"},
            "photo.jpg");
    Tool({"exiftool", "-q", "-overwrite_original", "-Make=KV Camera", "-Model=Test 1",
          "-DateTimeOriginal=2024:05:06 07:08:09", Dir / "photo.jpg"},
         "photo.jpg");
    Jpeg = Convert({"-seed", "9", "-size", "800x600", "plasma:fractal", "+noise", "Gaussian", "-quality", "85"},
                   "other.jpg");
    const std::string photo = Dir / "photo.jpg";
    const Bytes exif = CameraRawFile(false, "2024:05:06 07:08:09", "2024:05:06 07:08:09", 1, 1, Bytes(3, '\x40'));
    for (const auto& [kind, type] : {std::pair<std::string, std::string>{"heic", "hvc1"}, {"avif", "av01"}}) {
      const heifwriter::TCoded picture = Coded({photo, "-quality", "70"}, "picture." + kind);
      const heifwriter::TCoded thumbnail = Coded({photo, "-resize", "160x120", "-quality", "60"}, "thumb." + kind);
      if (Missing.empty()) Kinds[kind] = heifwriter::CameraHeif(kind, type, picture, thumbnail, exif);
      // The same picture with its media data box beginning at a sector.
      if (const size_t mdat = Missing.empty() ? Kinds[kind].find("mdat") : Bytes::npos; kind == "heic" && mdat != Bytes::npos) {
        const size_t pad = (512 - (mdat - 4) % 512) % 512;
        HeicMdatAtSector =
            heifwriter::CameraHeif(kind, type, picture, thumbnail, exif, pad == 0 ? 0 : pad < 8 ? pad + 512 : pad);
      }
    }
    Kinds["webp"] = Convert({photo, "-quality", "80"}, "photo.webp");
    // Its coded picture is its only chunk; a picture whose last partition libwebp reads to its end.
    Kinds["plain webp"] = Convert({"-seed", "7", "-size", "640x480", "plasma:fractal", "-quality", "80"}, "plain.webp");
    Kinds["jpeg"] = TTempDir::ReadFile(photo);
    const Bytes pixels = Convert({photo, "-depth", "8"}, "photo.rgb");
    Kinds["tiff"] = CameraRawFile(false, "2024:05:06 07:08:09", "2024:05:06 07:08:09", 640, 480, pixels);
    Kinds["lzw tiff"] = Convert({photo, "-compress", "LZW"}, "lzw.tif");
    // Three pages, each one LZW strip before its directory.
    Kinds["lzw pages tiff"] = Convert({"-seed", "3", "-size", "400x300", "plasma:fractal", "-seed", "4", "-size", "400x300",
                                       "plasma:fractal", "-seed", "5", "-size", "320x240", "plasma:fractal", "-depth", "8",
                                       "-adjoin", "-compress", "LZW"},
                                      "pages.tif");
    Kinds["wav"] = Tool({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", Dir / "a.wav", "synth", "3", "sine",
                         "220-880", "sine", "330", "gain", "-3"},
                        "a.wav");
    Kinds["bmp"] = Convert({photo}, "photo.bmp");
    Kinds["psd"] = Convert({photo, "-depth", "8"}, "photo.psd");
    Kinds["ico"] = Convert({"-seed", "5", "-size", "256x256", "plasma:fractal", "-define", "icon:auto-resize=256,128,64"},
                           "icon.ico");
    // Motion JPEG movies as a camera writes them (the AVI's frames begin at two sectors of its own, one on
    // each side of its middle).
    for (const char* extension : {"mov", "mp4", "avi"})
      Kinds[std::string("mjpeg ") + extension] =
          Tool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-t",
                "8", "-fflags", "+bitexact", "-c:v", "mjpeg", "-q:v", "5", Dir / (std::string("m.") + extension)},
               std::string("m.") + extension);
    Movie = Tool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                  "testsrc=size=320x240:rate=25:duration=2", "-fflags", "+bitexact", "-c:v", "mpeg4", Dir / "a.mp4"},
                 "a.mp4");
    MakeArchives();
  }
  // A tar archive of text files, as python's tarfile writes it: its headers are all that tells its damage.
  void MakeArchives() {
    Kinds["tar"] = Tool({Python3(), "-c",
                         "import io, sys, tarfile\n"
                         "with tarfile.open(sys.argv[1], 'w') as t:\n"
                         "    for i in range(40):\n"
                         "        data = ''.join('Line %d of note %d.\\n' % (n, i) for n in range(20 + i * 13)).encode()\n"
                         "        info = tarfile.TarInfo('note%d.txt' % i)\n"
                         "        info.size = len(data)\n"
                         "        t.addfile(info, io.BytesIO(data))\n",
                         Dir / "notes.tar"},
                        "notes.tar");
    // A stored DOCX of 14 clusters and 17 bytes, as python's zipfile writes it: its end record's first 5
    // bytes in its 14th cluster, the rest in its last.
    Kinds["docx"] = Tool({Python3(), "-c",
                          "import os, sys, zipfile\n"
                          "def make(pad):\n"
                          "    with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
                          "        z.writestr('[Content_Types].xml', '<?xml version=\"1.0\"?><Types/>')\n"
                          "        z.writestr('_rels/.rels', '<?xml version=\"1.0\"?><Relationships/>')\n"
                          "        body = ''.join('<w:p><w:t>Paragraph %d of the report.</w:t></w:p>' % i for i in range(3000))\n"
                          "        z.writestr('word/document.xml', '<w:document><w:body>' + body[:pad] + '</w:body></w:document>')\n"
                          "make(50000)\n"
                          "make(50000 + 14 * 4096 + 17 - os.path.getsize(sys.argv[1]))\n",
                          Dir / "report.docx"},
                         "report.docx");
    if (Missing.empty() && Kinds["docx"].size() != 14 * 4096 + 17) Missing = "a DOCX of 14 clusters and 17 bytes";
  }
  Bytes Movie;
  Bytes HeicMdatAtSector;
};

TFiles* Files = nullptr;

class DamagedFinds : public ScanTest {
protected:
  static void SetUpTestSuite() {
    Files = new TFiles;
    Files->Make();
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

struct TFound {
  int64_t Start = 0;
  std::string Mime;
  int64_t Size = 0;
  TDoubtReason Why = TDoubtReason::None;
  bool Told = false;
  Bytes Data;
};

// The lost-file scan of the disk as the program starts it: every item found, by its start.
std::map<int64_t, TFound> Carve(TDisk& disk) {
  std::map<int64_t, TFound> out;
  ForEachCarved(disk, [&](TRawVolumeItem* raw) {
    out[raw->StartOffset] = {raw->StartOffset, raw->mimeType(), raw->getSize(), raw->doubtReason(),
                             raw->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED), ReadAll(raw)};
  });
  return out;
}

// Random bytes, the file at kAt, random bytes after it.
std::map<int64_t, TFound> CarveBetweenRandomBytes(const Bytes& file) {
  Bytes image = Random(size_t(kAt), 1) + file;
  image += Random(size_t(kTail + (kCluster - int64_t(image.size()) % kCluster) % kCluster), 2);
  TBytesDisk disk(DiskBytes(image));
  return Carve(disk);
}

int64_t Aligned(int64_t at) { return at / kCluster * kCluster; }

// The damage done to a file, as the card does it.
enum class TDamage {
  None,
  FollowedByAnother,  // another file in the next cluster
  LastMissing,        // its last 20 KB never written: random bytes stand there
  LastZeros,          // its last fifth zeros
  OtherInserted,      // 64 KiB of another photo's clusters in its middle
  TailOverwritten,    // a newer photo written over it from three fifths on
  HeadThenBlank,      // its first 64 KiB, then 1 MiB of blank space: its rest was written elsewhere
  TailRandom,         // its bytes from half on replaced by random ones, its size as it was
  RandomBlock,        // one 4 KiB block in its middle random bytes
  LastElsewhere,      // its last cluster lies elsewhere: another file's text stands where it was
  BlockZeros,         // the 4 KiB block at its middle zeros
  BlockRandom,        // the 4 KiB block at its middle random bytes
  LastTwoBlocksZeros,  // its bytes from the 4 KiB boundary before its last one on zeros
};

// A cluster of another file's text: a PDF's objects.
Bytes PdfText(size_t n) {
  Bytes out;
  for (int i = 0; out.size() < n; ++i)
    out += std::to_string(i + 12) + " 0 obj\n<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(i + 40) +
           " 0 R >>\nendobj\n";
  out.resize(n);
  return out;
}

Bytes Damaged(const Bytes& f, TDamage damage) {
  const Bytes& jpeg = Files->Jpeg;
  const size_t half = size_t(Aligned(int64_t(f.size()) / 2));
  switch (damage) {
    case TDamage::None: return f;
    case TDamage::FollowedByAnother:
      return f + Bytes(size_t((kCluster - int64_t(f.size()) % kCluster) % kCluster), '\0') + jpeg;
    case TDamage::LastMissing: return f.substr(0, f.size() - 20 * 1024);
    case TDamage::LastZeros: return f.substr(0, f.size() - f.size() / 5) + Bytes(f.size() / 5, '\0');
    case TDamage::OtherInserted: return f.substr(0, half) + jpeg.substr(jpeg.size() / 2 - 32768, 65536) + f.substr(half);
    case TDamage::TailOverwritten: {
      const size_t at = size_t(Aligned(int64_t(f.size()) * 3 / 5));
      Bytes out = f.substr(0, at) + jpeg;
      if (out.size() < f.size()) out += f.substr(out.size());
      return out;
    }
    case TDamage::HeadThenBlank: return f.substr(0, 64 << 10) + Bytes(1 << 20, '\0');
    case TDamage::TailRandom: return f.substr(0, f.size() / 2) + Random(f.size() - f.size() / 2, 8);
    case TDamage::RandomBlock: {
      Bytes out = f;
      out.replace(half, size_t(kCluster), Random(size_t(kCluster), 11));
      return out;
    }
    case TDamage::LastElsewhere: return f.substr(0, size_t(Aligned(int64_t(f.size())))) + PdfText(size_t(kCluster));
    case TDamage::BlockZeros: return Bytes(f).replace(half, size_t(kCluster), size_t(kCluster), '\0');
    case TDamage::BlockRandom: return Bytes(f).replace(half, size_t(kCluster), Random(size_t(kCluster), 9));
    case TDamage::LastTwoBlocksZeros: {
      const size_t at = size_t(Aligned(int64_t(f.size()) - 1 - kCluster));
      return f.substr(0, at) + Bytes(f.size() - at, '\0');
    }
  }
  return f;
}

// Where a motion JPEG AVI's frames lie, by the chunks of its movie list: offset and size.
std::map<int64_t, int64_t> AviFrames(const Bytes& avi) {
  std::map<int64_t, int64_t> frames;
  for (size_t at = avi.find("00dc"); at != Bytes::npos && at + 8 <= avi.size(); at = avi.find("00dc", at + 4)) {
    const int64_t size = int64_t(uint8_t(avi[at + 4])) | int64_t(uint8_t(avi[at + 5])) << 8 |
                         int64_t(uint8_t(avi[at + 6])) << 16 | int64_t(uint8_t(avi[at + 7])) << 24;
    if (avi.compare(at + 8, 3, "\xFF\xD8\xFF") == 0) frames[int64_t(at) + 8] = size;
  }
  return frames;
}

struct TRow {
  const char* Kind;
  TDamage Damage;
  const char* Mime;
  TDoubtReason Why;  // None: listed exact and untold
  int64_t Size = -1;  // of a told file, where the row tells it (-1: not looked at)
};

std::string RowName(const TRow& r) {
  static const char* const kDamage[] = {"whole", "followed by another file", "last 20 KB missing",
                                        "last fifth zeros", "64 KiB of another photo inside",
                                        "tail overwritten by a photo", "its first 64 KiB before blank space",
                                        "its second half random bytes", "a random block in its middle",
                                        "its last cluster another file's text",
                                        "a block of zeros at its middle",
                                        "a block of random bytes at its middle", "its last two blocks zeros"};
  return std::string(r.Kind) + ", " + kDamage[int(r.Damage)];
}

TEST_F(DamagedFinds, AWholeFileIsExactAndADamagedOneIsTold) {
  using enum TDamage;
  const auto broken = TDoubtReason::StructureBroken;
  // The size a told file is listed with, where its end is not given by its header (the structure that
  // gives it is gone): where the other bytes begin.
  const auto zerosAt = [](const char* kind) {
    const int64_t n = int64_t(Files->Kinds.at(kind).size());
    return n - n / 5;
  };
  const auto middle = [](const char* kind) { return Aligned(int64_t(Files->Kinds.at(kind).size()) / 2); };
  const auto whole = [](const char* kind) { return int64_t(Files->Kinds.at(kind).size()); };
  // The photo written over its tail is found, and the file ends where it begins.
  const auto tailAt = [](const char* kind) { return Aligned(int64_t(Files->Kinds.at(kind).size()) * 3 / 5); };
  const std::vector<TRow> rows = {
      {"heic", None, "image/heic", TDoubtReason::None},
      {"heic", FollowedByAnother, "image/heic", TDoubtReason::None},
      {"heic", LastMissing, "image/heic", broken},
      {"heic", LastZeros, "image/heic", broken},
      {"heic", OtherInserted, "image/heic", broken},
      {"heic", TailOverwritten, "image/heic", TDoubtReason::AnotherFileInside, tailAt("heic")},
      {"avif", None, "image/avif", TDoubtReason::None},
      {"avif", FollowedByAnother, "image/avif", TDoubtReason::None},
      {"avif", LastMissing, "image/avif", broken},
      {"avif", LastZeros, "image/avif", broken},
      {"avif", OtherInserted, "image/avif", broken},
      {"avif", TailOverwritten, "image/avif", TDoubtReason::AnotherFileInside, tailAt("avif")},
      {"webp", None, "image/webp", TDoubtReason::None},
      {"webp", FollowedByAnother, "image/webp", TDoubtReason::None},
      {"webp", LastMissing, "image/webp", broken},
      {"webp", LastZeros, "image/webp", broken, zerosAt("webp")},
      {"webp", OtherInserted, "image/webp", broken, middle("webp")},
      {"webp", TailOverwritten, "image/webp", broken},
      // Its chunks hold up; its coded picture does not decode.
      {"plain webp", None, "image/webp", TDoubtReason::None},
      {"plain webp", TailRandom, "image/webp", broken},
      {"tiff", None, "image/tiff", TDoubtReason::None},
      {"tiff", FollowedByAnother, "image/tiff", TDoubtReason::None},
      {"tiff", LastMissing, "image/tiff", broken},
      {"tiff", LastZeros, "image/tiff", broken},
      {"tiff", OtherInserted, "image/tiff", broken},
      {"tiff", TailOverwritten, "image/tiff", TDoubtReason::AnotherFileInside, tailAt("tiff")},
      {"lzw tiff", None, "image/tiff", TDoubtReason::None},
      {"lzw tiff", FollowedByAnother, "image/tiff", TDoubtReason::None},
      // Its directory, at its end, is gone: nothing tells where its own bytes end in the random ones.
      {"lzw tiff", LastMissing, "image/tiff", broken},
      {"lzw tiff", LastZeros, "image/tiff", broken, zerosAt("lzw tiff")},
      {"lzw tiff", OtherInserted, "image/tiff", broken, middle("lzw tiff")},
      {"lzw tiff", TailOverwritten, "image/tiff", TDoubtReason::AnotherFileInside, tailAt("lzw tiff")},
      // Its directories all hold: the strip the block lies in no longer decodes.
      {"lzw pages tiff", None, "image/tiff", TDoubtReason::None},
      {"lzw pages tiff", RandomBlock, "image/tiff", broken, whole("lzw pages tiff")},
      {"wav", None, "audio/wav", TDoubtReason::None},
      {"wav", FollowedByAnother, "audio/wav", TDoubtReason::None},
      {"wav", LastMissing, "audio/wav", broken},
      {"wav", LastZeros, "audio/wav", broken},
      {"wav", OtherInserted, "audio/wav", broken},
      {"wav", TailOverwritten, "audio/wav", TDoubtReason::AnotherFileInside, tailAt("wav")},
      {"bmp", None, "image/bitmap", TDoubtReason::None},
      {"bmp", FollowedByAnother, "image/bitmap", TDoubtReason::None},
      {"bmp", LastMissing, "image/bitmap", broken},
      {"bmp", LastZeros, "image/bitmap", broken},
      {"bmp", OtherInserted, "image/bitmap", broken},
      {"bmp", TailOverwritten, "image/bitmap", broken},
      {"psd", None, "image/psd", TDoubtReason::None},
      {"psd", FollowedByAnother, "image/psd", TDoubtReason::None},
      {"psd", LastMissing, "image/psd", broken},
      {"psd", LastZeros, "image/psd", broken},
      {"psd", OtherInserted, "image/psd", broken},
      // Its end known from its raw rows, it ends where the photo found inside it begins.
      {"psd", TailOverwritten, "image/psd", TDoubtReason::AnotherFileInside, tailAt("psd")},
      // Its scan data run on into the blank space and then the random bytes, where a marker may seem to end
      // them: they end where the blank space begins.
      {"jpeg", None, "image/jpeg", TDoubtReason::None},
      {"jpeg", HeadThenBlank, "image/jpeg", TDoubtReason::EndMissing, 64 << 10},
      // Another photo written over its tail: its own structure breaks there first, and it says so.
      {"jpeg", TailOverwritten, "image/jpeg", broken},
      // Each frame the sample tables place walks and decodes as a JPEG.
      {"mjpeg mov", None, "video/quicktime", TDoubtReason::None},
      {"mjpeg mov", FollowedByAnother, "video/quicktime", TDoubtReason::None},
      {"mjpeg mov", BlockZeros, "video/quicktime", broken, int64_t(Files->Kinds.at("mjpeg mov").size())},
      {"mjpeg mov", BlockRandom, "video/quicktime", broken, int64_t(Files->Kinds.at("mjpeg mov").size())},
      {"mjpeg mp4", None, "video/mp4", TDoubtReason::None},
      {"mjpeg mp4", BlockZeros, "video/mp4", broken, int64_t(Files->Kinds.at("mjpeg mp4").size())},
      {"mjpeg mp4", BlockRandom, "video/mp4", broken, int64_t(Files->Kinds.at("mjpeg mp4").size())},
      // Its frames break at the damage: its frames before are its own, the first found after it ends it;
      // each frame found is one picture (see below).
      {"mjpeg avi", None, "video/avi", TDoubtReason::None},
      {"mjpeg avi", BlockRandom, "video/avi", TDoubtReason::AnotherFileInside},
      // Its PNG picture's chunk checksums, its bitmaps' pixels.
      {"ico", None, "image/ico", TDoubtReason::None},
      {"ico", FollowedByAnother, "image/ico", TDoubtReason::None},
      {"ico", BlockZeros, "image/ico", broken, int64_t(Files->Kinds.at("ico").size())},
      {"ico", BlockRandom, "image/ico", broken, int64_t(Files->Kinds.at("ico").size())},
      {"ico", LastTwoBlocksZeros, "image/ico", broken, int64_t(Files->Kinds.at("ico").size())},
      // Walked header by header: where a header should stand, other bytes do.
      {"tar", None, "application/x-tar", TDoubtReason::None},
      {"tar", FollowedByAnother, "application/x-tar", TDoubtReason::None},
      {"tar", LastMissing, "application/x-tar", broken},
      {"tar", OtherInserted, "application/x-tar", broken},
      // The fields of its end record after the fifth byte lie in its last cluster: where another file stands
      // there, they are not its directory's, and it ends with the record's 22 bytes, told.
      {"docx", None, "application/zip-msword", TDoubtReason::None},
      {"docx", FollowedByAnother, "application/zip-msword", TDoubtReason::None},
      {"docx", LastElsewhere, "application/zip-msword", broken, whole("docx")},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(RowName(row));
    const Bytes& file = Files->Kinds.at(row.Kind);
    const Bytes laid = Damaged(file, row.Damage);
    const std::map<int64_t, TFound> found = CarveBetweenRandomBytes(laid);
    const auto it = found.find(kAt);
    ASSERT_NE(it, found.end()) << "not found";
    const TFound& f = it->second;
    EXPECT_EQ(f.Mime, row.Mime);
    EXPECT_EQ(f.Why, row.Why);
    EXPECT_EQ(f.Told, row.Why != TDoubtReason::None);
    if (row.Why == TDoubtReason::None) {
      EXPECT_EQ(f.Size, int64_t(file.size()));
      EXPECT_EQ(Sha256Hex(f.Data), Sha256Hex(file)) << "not exact";
    } else if (row.Size >= 0) {
      EXPECT_EQ(f.Size, row.Size) << "not cut where the other bytes begin";
    }
    if (row.Damage == FollowedByAnother) {
      const auto next = found.find(kAt + Aligned(int64_t(file.size()) + kCluster - 1));
      ASSERT_NE(next, found.end()) << "the photo after it is not found";
      EXPECT_EQ(Sha256Hex(next->second.Data), Sha256Hex(Files->Jpeg));
    }
    // A movie's frames found apart are each one picture, never two joined where no index joins them.
    if (std::string(row.Kind) == "mjpeg avi") {
      const std::map<int64_t, int64_t> frames = AviFrames(laid);
      if (row.Damage != None) {
        EXPECT_GT(found.size(), 2u) << "no frame found apart";
      }
      for (const auto& [start, item] : found) {
        if (start == kAt || item.Told) continue;
        const auto frame = frames.find(start - kAt);
        ASSERT_NE(frame, frames.end()) << item.Mime << " at " << start << " is no frame";
        EXPECT_EQ(item.Size, frame->second) << item.Mime << " at " << start;
        EXPECT_EQ(item.Mime, "image/jpeg");
      }
    }
  }
}

// Other damage the card's owner meets: the disk (an image copied short) ends inside a picture or a movie; a
// picture of a brand of several layers; TIFFs split by another photo's clusters or by blank ones.
TEST_F(DamagedFinds, EachDamageIsToldAndCutWhereItsEvidenceSays) {
  const Bytes& heic = Files->Kinds.at("heic");
  const Bytes& sectorMdat = Files->HeicMdatAtSector;
  const size_t mdatAt = sectorMdat.find("mdat") - 4;
  ASSERT_EQ(mdatAt % 512, 0u);
  const Bytes& lzw = Files->Kinds.at("lzw tiff");
  const Bytes& tiff = Files->Kinds.at("tiff");
  const Bytes& jpeg = Files->Jpeg;
  ASSERT_FALSE(Files->Movie.empty());
  const auto branded = [&](const char* brand) {
    Bytes b = heic;
    b.replace(8, 4, brand);
    return b;
  };
  const auto splitBy = [](const Bytes& f, const Bytes& inserted) {
    const size_t at = size_t(Aligned(int64_t(f.size()) / 2));
    return f.substr(0, at) + inserted + f.substr(at);
  };
  const Bytes jpegData = jpeg.substr(jpeg.size() / 2 - 32768, 65536);
  const Bytes zeros(65536, '\0');
  struct TCase {
    const char* Name;
    Bytes Laid;        // what the disk holds from kAt on
    bool DiskEnds;     // the disk ends with it
    const char* Mime;
    TDoubtReason Why;  // None: listed exact, untold
    int64_t Size;      // the size listed
  };
  // The disk ends halfway through it, five sectors into a cluster.
  const auto cut = [](const Bytes& f) { return f.substr(0, size_t(Aligned(int64_t(f.size()) / 2) + 5 * 512)); };
  const int64_t half = Aligned(int64_t(lzw.size()) / 2);
  // A photo's first 64 KiB, then more bytes than its walk looks at, dense as coded data and without a marker.
  Bytes unmarked = Files->Kinds.at("jpeg").substr(0, 64 << 10) + RandomBytes(65 << 20, 5);
  std::replace(unmarked.begin() + (64 << 10), unmarked.end(), '\xFF', '\xFE');
  const TCase cases[] = {
      {"a HEIC the disk's end cuts", cut(heic), true, "image/heic", TDoubtReason::EndMissing,
       int64_t(cut(heic).size())},
      // Its boxes end where its media data begin: its pictures are missing.
      {"a HEIC the disk's end cuts where its media data begin", sectorMdat.substr(0, mdatAt), true, "image/heic",
       TDoubtReason::EndMissing, int64_t(mdatAt)},
      {"an MP4 the disk's end cuts", cut(Files->Movie), true, "video/mp4", TDoubtReason::EndMissing,
       int64_t(cut(Files->Movie).size())},
      {"a whole HEIC of the brand heim", branded("heim"), false, "image/heic", TDoubtReason::None,
       int64_t(heic.size())},
      {"a whole HEIC of the brand heis", branded("heis"), false, "image/heic", TDoubtReason::None,
       int64_t(heic.size())},
      {"an LZW TIFF split by another photo's data", splitBy(lzw, jpegData), false, "image/tiff",
       TDoubtReason::StructureBroken, half},
      {"an LZW TIFF split by blank clusters", splitBy(lzw, zeros), false, "image/tiff", TDoubtReason::StructureBroken,
       half},
      {"a camera's TIFF split by another photo's data", splitBy(tiff, jpegData), false, "image/tiff",
       TDoubtReason::StructureBroken, int64_t(tiff.size())},
      {"a camera's TIFF split by blank clusters", splitBy(tiff, zeros), false, "image/tiff",
       TDoubtReason::StructureBroken, int64_t(tiff.size())},
      // Its end marker lies past all its walk looked at: not known whole.
      {"a photo whose data run on past its walk without a marker", unmarked, true, "image/jpeg",
       TDoubtReason::EndMissing, int64_t(unmarked.size())},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes image = Random(size_t(kAt), 3) + c.Laid;
    if (!c.DiskEnds) image += Random(size_t(kTail + (kCluster - int64_t(image.size()) % kCluster) % kCluster), 4);
    ASSERT_EQ(image.size() % 512, 0u);
    TBytesDisk disk(DiskBytes(image));
    const std::map<int64_t, TFound> found = Carve(disk);
    const auto it = found.find(kAt);
    ASSERT_NE(it, found.end()) << "not found";
    const TFound& f = it->second;
    EXPECT_EQ(f.Mime, c.Mime);
    EXPECT_EQ(f.Why, c.Why);
    EXPECT_EQ(f.Told, c.Why != TDoubtReason::None);
    EXPECT_EQ(f.Size, c.Size);
    EXPECT_EQ(Sha256Hex(f.Data), Sha256Hex(c.Laid.substr(0, size_t(c.Size))));
  }
}

// The first block debugfs lists for a file of an ext2 image; -1 when it lists none.
int64_t FirstBlock(const std::string& image, const std::string& path) {
  const std::string text = RunCapture({"debugfs", "-R", "stat " + path, image});
  static const std::regex first("\\(0(-\\d+)?\\):(\\d+)");
  std::smatch m;
  return std::regex_search(text, m, first) ? std::stoll(m[2]) : -1;
}

// Each file written into the four blocks another file left free on an ext2 volume, with a photo written
// just before it, so that the file goes on after the photo; then deleted. Carved from its first block, it
// would hold the photo in its middle: it is told and cut where the photo begins.
TEST_F(DamagedFinds, AFileInTwoPiecesOnAnExt2VolumeIsTold) {
  for (const char* tool : {"mke2fs", "debugfs"})
    if (!HaveTool(tool)) GTEST_SKIP() << "tool not installed: " << tool;
  TTempDir dir;
  const std::string image = dir / "ext2.img";
  ASSERT_EQ(RunTool({"truncate", "-s", "32M", image}), 0);
  ASSERT_EQ(RunTool({"mke2fs", "-q", "-F", "-t", "ext2", "-b", "4096", image}), 0);
  const std::string hole = dir.WriteFile("hole", Random(4 * kCluster, 5));
  const std::string photo = dir.WriteFile("photo.jpg", Files->Jpeg);
  std::string commands, removals;
  std::vector<std::string> names;
  for (const auto& [kind, bytes] : Files->Kinds) {
    // An icon whose pictures lie past the photo is no icon the search finds: its directory names no picture.
    if (kind == "ico") continue;
    const std::string name = "f" + std::to_string(names.size());
    names.push_back(kind);
    const std::string local = dir.WriteFile(name, bytes);
    commands += "write " + hole + " h" + name + "\nwrite " + photo + " p" + name + "\nrm h" + name + "\nwrite " + local +
                " " + name + "\n";
  }
  dir.WriteFile("commands", commands);
  ASSERT_EQ(RunTool({"debugfs", "-w", "-f", dir / "commands", image}), 0);
  std::map<std::string, int64_t> starts;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string name = "/f" + std::to_string(i);
    starts[names[i]] = FirstBlock(image, name) * kCluster;
    ASSERT_GT(starts[names[i]], 0) << names[i];
    removals += "rm " + name + "\n";
  }
  dir.WriteFile("removals", removals);
  ASSERT_EQ(RunTool({"debugfs", "-w", "-f", dir / "removals", image}), 0);

  RegisterAllReaders();
  TImageDisk disk(image);
  const std::map<int64_t, TFound> found = Carve(disk);
  for (const auto& [kind, start] : starts) {
    SCOPED_TRACE(kind);
    const auto it = found.find(start);
    ASSERT_NE(it, found.end()) << "not found";
    const TFound& f = it->second;
    EXPECT_TRUE(f.Told) << "listed whole with the photo's bytes in it";
    const Bytes& bytes = Files->Kinds.at(kind);
    EXPECT_EQ(f.Data.substr(0, 4 * kCluster), bytes.substr(0, 4 * kCluster)) << "its first piece";
    // The photo found inside it ends it, whether the carving had its end from its structure (the photo then
    // stands inside the size its header gives) or not (the directory, the chunk after the coded picture,
    // the size of raw pixels lie past the photo): its rest is missing.
    EXPECT_EQ(f.Size, 4 * kCluster) << "not cut where the photo begins";
    EXPECT_TRUE(f.Why == TDoubtReason::EndMissing || f.Why == TDoubtReason::StructureBroken ||
                f.Why == TDoubtReason::AnotherFileInside);
  }
}

// An ext3 volume as Linux leaves a deleted photo: the kernel wrote its first 64 KiB after the rest (its rest
// went to blocks freed before), then deleting it cleared the inode's block pointers and the indirect block
// that followed its 12th block. Free space never written follows its first piece to past 64 MiB. The
// deleted-file scan's content search ends the photo where the blank indirect block begins and tells it,
// where it ran on over the free space to the volume's end untold.
TEST_F(DamagedFinds, APhotosFirstPieceBeforeFreeSpaceOnAnExt3VolumeEndsWhereTheBlankBegins) {
  for (const char* tool : {"mke2fs", "debugfs"})
    if (!HaveTool(tool)) GTEST_SKIP() << "tool not installed: " << tool;
  const Bytes& photo = Files->Kinds.at("jpeg");
  ASSERT_GT(photo.size(), size_t(80 << 10));
  TTempDir dir;
  const std::string image = dir / "ext3.img";
  ASSERT_EQ(RunTool({"truncate", "-s", "160M", image}), 0);
  ASSERT_EQ(RunTool({"mke2fs", "-q", "-F", "-t", "ext3", "-b", "4096", image}), 0);
  const std::string head = dir.WriteFile("head", photo.substr(0, 64 << 10));
  const std::string rest = dir.WriteFile("rest", photo.substr(64 << 10));
  dir.WriteFile("commands", "write " + rest + " rest\nwrite " + head + " head\n");
  ASSERT_EQ(RunTool({"debugfs", "-w", "-f", dir / "commands", image}), 0);
  const int64_t at = FirstBlock(image, "/head") * kCluster;
  ASSERT_GT(at, 0);
  // What the kernel clears when it deletes them.
  std::string removals;
  std::vector<int64_t> maps;
  for (const char* name : {"head", "rest"}) {
    const std::string text = RunCapture({"debugfs", "-R", std::string("stat /") + name, image});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("Inode: (\\d+)")));
    const std::string inode = "<" + m[1].str() + ">";
    static const std::regex map("\\(D?IND\\):(\\d+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), map); it != std::sregex_iterator(); ++it)
      maps.push_back(std::stoll((*it)[1]));
    removals += std::string("rm /") + name + "\nsif " + inode + " size 0\n";
    for (int k = 0; k < 15; ++k) removals += "sif " + inode + " block[" + std::to_string(k) + "] 0\n";
  }
  ASSERT_FALSE(maps.empty());
  dir.WriteFile("removals", removals);
  ASSERT_EQ(RunTool({"debugfs", "-w", "-f", dir / "removals", image}), 0);
  {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    for (const int64_t block : maps) f.seekp(block * kCluster).write(Bytes(size_t(kCluster), '\0').data(), kCluster);
  }

  RegisterAllReaders();
  RegisterCarving();
  TImageDisk disk(image);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanDeletedFiles;
  engine.doScan();
  std::map<int64_t, TFound> found;
  bool changed = false;
  engine.FRootItem->walkChildren(
      [&](TVolumeItem* i, bool&, bool&) {
        if (auto* raw = dynamic_cast<TRawVolumeItem*>(i))
          found[raw->StartOffset] = {raw->StartOffset, raw->mimeType(), raw->getSize(), raw->doubtReason(),
                                     raw->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED), ReadAll(raw)};
      },
      false, true, 0, changed);
  engine.setDisk(nullptr);
  const auto it = found.find(at);
  ASSERT_NE(it, found.end()) << "the photo is not found";
  const TFound& f = it->second;
  EXPECT_EQ(f.Mime, "image/jpeg");
  EXPECT_TRUE(f.Told) << f.Size << " bytes listed untold";
  EXPECT_EQ(f.Why, TDoubtReason::EndMissing);
  EXPECT_EQ(f.Size, 12 * kCluster) << "not cut where the blank indirect block begins";
  EXPECT_TRUE(f.Data == photo.substr(0, size_t(12 * kCluster)));
}

}  // namespace carveddamage_test
