// Large and split videos found by their content, made by ffmpeg and laid out as cameras and large
// recordings lay them out: a MOV past 4 GiB (64-bit box size, 64-bit chunk offsets), one past 256 MiB
// with other bytes inside, one without its movie box, an AVI that goes on in OpenDML RIFF AVIX parts.
// Each is listed whole and exact where its structure gives its end, and told where it is not whole.
// The large ones lie on a sparse disk: their media data are mostly zeros that no read of a check takes.
// ctest-labels: carving-media
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <tuple>
#include <memory>
#include <string>
#include <vector>

#include "carving/carvingregister.h"
#include "carving/rawvolumeitem.h"
#include "engine/recovery.h"
#include "tests/carving/carve_scan.h"
#include "tests/carving/mediaharness.h"
#include "tests/engine/scan_fakes.h"
#include "tests/support/fs_tools.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

namespace carvedvideo_test {

using Bytes = std::string;
constexpr int64_t kAt = 1 << 20;  // where the video starts on the disk
constexpr int64_t kGiB = int64_t{1} << 30;

uint32_t BE32(const Bytes& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint8_t(b[at + 3]);
}
uint32_t LE32(const Bytes& b, size_t at) {
  return uint8_t(b[at]) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}
void PutBE(Bytes& b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b += char(v >> (8 * i));
}
void PutLE(Bytes& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b += char(v >> (8 * i));
}

// Lines of another file: no signature among them, no structure of a video.
Bytes Filler(size_t n) {
  Bytes out;
  for (int i = 0; out.size() < n; ++i) out += "a line of some other file, number " + std::to_string(i) + "\n";
  out.resize(n);
  return out;
}

struct TBox {
  std::string Type;
  size_t Start = 0;
  size_t Header = 8;
  size_t Size = 0;
};

std::vector<TBox> Boxes(const Bytes& b, size_t from, size_t to) {
  std::vector<TBox> out;
  for (size_t p = from; p + 8 <= to;) {
    TBox box{b.substr(p + 4, 4), p, 8, BE32(b, p)};
    if (box.Size < 8 || p + box.Size > to) break;
    out.push_back(box);
    p += box.Size;
  }
  return out;
}

// A movie as it lies on the disk: its head, then Gap zero bytes, then its tail.
struct TLaidMovie {
  Bytes Head;
  int64_t Gap = 0;
  Bytes Tail;
  int64_t Size() const { return int64_t(Head.size()) + Gap + int64_t(Tail.size()); }
};

// The boxes of a movie box with every chunk offset moved by shift; a table whose offsets no longer fit
// 32 bits becomes a 64-bit one, and the boxes around it grow.
Bytes MovedTables(const Bytes& b, const TBox& box, int64_t shift) {
  static const char* const kContainers[] = {"moov", "trak", "mdia", "minf", "stbl"};
  Bytes body;
  if (box.Type == "stco") {
    const uint32_t count = BE32(b, box.Start + 12);
    bool wide = false;
    for (uint32_t i = 0; i < count; ++i) wide |= BE32(b, box.Start + 16 + 4 * i) + shift > 0xFFFFFFFFLL;
    body = b.substr(box.Start + 8, 8);
    for (uint32_t i = 0; i < count; ++i) PutBE(body, BE32(b, box.Start + 16 + 4 * i) + shift, wide ? 8 : 4);
    Bytes out;
    PutBE(out, 8 + body.size(), 4);
    return out + (wide ? "co64" : "stco") + body;
  }
  bool container = false;
  for (const char* c : kContainers) container |= box.Type == c;
  if (!container) return b.substr(box.Start, box.Size);
  for (const TBox& child : Boxes(b, box.Start + 8, box.Start + box.Size)) body += MovedTables(b, child, shift);
  Bytes out;
  PutBE(out, 8 + body.size(), 4);
  return out + box.Type + body;
}

// ffmpeg's movie (ftyp, wide, mdat, moov) with gap zero bytes before its samples: the wide box and the
// media data box's header become one 64-bit header, as a camera's writer leaves them.
TLaidMovie Stretched(const Bytes& mov, int64_t gap, bool withMovieBox = true) {
  const std::vector<TBox> top = Boxes(mov, 0, mov.size());
  TLaidMovie m;
  // A movie has a wide box there, an MP4 a free box: either is eight bytes of nothing.
  if (top.size() != 4 || top[0].Type != "ftyp" || (top[1].Type != "wide" && top[1].Type != "free") ||
      top[1].Size != 8 || top[2].Type != "mdat" || top[3].Type != "moov")
    return m;
  const size_t payload = top[2].Start + 8;
  const size_t samples = top[2].Size - 8;
  m.Head = mov.substr(0, top[1].Start);
  PutBE(m.Head, 1, 4);
  m.Head += "mdat";
  PutBE(m.Head, 16 + gap + samples, 8);
  m.Gap = gap;
  m.Tail = mov.substr(payload, samples);
  if (withMovieBox) m.Tail += MovedTables(mov, top[3], gap);
  return m;
}

// A disk of zeros holding the movie at kAt, another file's lines after it and blank space to its end.
struct TMovieDisk {
  explicit TMovieDisk(const TLaidMovie& m, const std::vector<std::pair<int64_t, Bytes>>& overwrites = {})
      : Disk((kAt + m.Size() + (4 << 20)) / 512 * 512) {
    const auto plant = [&](int64_t at, const Bytes& b) { Disk.Plant(at, std::vector<uint8_t>(b.begin(), b.end())); };
    plant(kAt, m.Head);
    plant(kAt + int64_t(m.Head.size()) + m.Gap, m.Tail);
    plant(kAt + m.Size(), Filler(1 << 20));
    // Later plants lie over earlier ones.
    for (const auto& [at, bytes] : overwrites) plant(kAt + at, bytes);
  }
  media::TSparseDisk Disk;
};

std::string Finished(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, digest, &n);
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) hex += "0123456789abcdef"[digest[i] >> 4], hex += "0123456789abcdef"[digest[i] & 15];
  return hex;
}

using TOverwrites = std::vector<std::pair<int64_t, Bytes>>;

// The laid movie's bytes [from, from + n), the overwrites over them as TMovieDisk plants them.
void ExpectedBytes(const TLaidMovie& m, const TOverwrites& overwrites, int64_t from, char* out, size_t n) {
  std::memset(out, 0, n);
  const auto put = [&](int64_t at, const Bytes& b) {
    const int64_t lo = std::max(from, at), hi = std::min(from + int64_t(n), at + int64_t(b.size()));
    if (lo < hi) std::memcpy(out + (lo - from), b.data() + (lo - at), size_t(hi - lo));
  };
  put(0, m.Head);
  put(int64_t(m.Head.size()) + m.Gap, m.Tail);
  for (const auto& [at, bytes] : overwrites) put(at, bytes);
}

// The item's bytes, as the save reads them, compared with the laid movie's every one: "same", or where
// they first differ. Gigabytes are compared in place of digesting them twice.
std::string ComparedWith(TVolumeItem* item, const TLaidMovie& m, const TOverwrites& overwrites = {}) {
  const int64_t size = item->getSize();
  if (size != m.Size()) return "size " + std::to_string(size) + ", not " + std::to_string(m.Size());
  std::vector<char> got(4 << 20), want(got.size());
  for (int64_t done = 0; done < size;) {
    const int32_t n = item->readData(done, got.data(), int32_t(std::min<int64_t>(size - done, got.size())));
    if (n <= 0) return "read failed at " + std::to_string(done);
    ExpectedBytes(m, overwrites, done, want.data(), size_t(n));
    if (std::memcmp(got.data(), want.data(), size_t(n)) != 0)
      return "differs at " + std::to_string(done + (std::mismatch(got.begin(), got.begin() + n, want.begin()).first - got.begin()));
    done += n;
  }
  return "same";
}

// The item's bytes digested as the save reads them.
std::string ItemSha(TVolumeItem* item) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buffer(4 << 20);
  const int64_t size = item->getSize();
  for (int64_t done = 0; done < size;) {
    const int32_t got = item->readData(done, buffer.data(), int32_t(std::min<int64_t>(size - done, buffer.size())));
    if (got <= 0) return "read failed at " + std::to_string(done);
    EVP_DigestUpdate(ctx.get(), buffer.data(), size_t(got));
    done += got;
  }
  return Finished(ctx.get());
}

struct TCarved {
  std::string Name;
  std::string Mime;
  int64_t Size = 0;
  bool Told = false;
  TDoubtReason Why = TDoubtReason::None;
  std::string Sha;  // the item's bytes as Carve's look tells them: their SHA-256, or a test's comparison
};

// A lost-files scan of the disk as the program starts it (the size limit for lost files at its default).
std::vector<TCarved> Carve(TDisk& disk, const std::function<std::string(TVolumeItem*)>& bytes = ItemSha) {
  std::vector<TCarved> out;
  ForEachCarved(disk, [&](TRawVolumeItem* raw) {
    out.push_back({raw->getName(), raw->mimeType(), raw->getSize(), raw->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED),
                   raw->doubtReason(), bytes(raw)});
  });
  return out;
}

class CarvedVideo : public ScanTest {
protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "tool not installed: ffmpeg";
  }
  Bytes Ffmpeg(const std::string& name, const std::string& source, const std::vector<std::string>& codec) {
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source,
                                     "-fflags", "+bitexact"};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(Dir / name);
    int code = -1;
    RunCapture(args, &code);
    return code == 0 ? TTempDir::ReadFile(Dir / name) : Bytes();
  }
  // A file a tool writes (its arguments, then the path), or nothing.
  Bytes ToolFile(const std::string& name, std::vector<std::string> args) {
    args.push_back(Dir / name);
    int code = -1;
    RunCapture(args, &code);
    return code == 0 ? TTempDir::ReadFile(Dir / name) : Bytes();
  }
  // One movie for the whole program: the tests lay it out in their own ways.
  const Bytes& Mov() {
    static const Bytes mov =
        Ffmpeg("a.mov", "testsrc=duration=3:size=480x360:rate=25",
               {"-vf", "noise=alls=30:allf=t", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25"});
    return mov;
  }
  TTempDir Dir;
};

// A 4,394,466,843-byte MOV whose samples lie past 4 GiB: listed and read whole, untold, whatever the size
// limit for lost files says, since its boxes give its end.
TEST_F(CarvedVideo, AMoviePastFourGiBIsKeptWhole) {
  const Bytes& mov = Mov();
  ASSERT_FALSE(mov.empty());
  const TLaidMovie probe = Stretched(mov, 0);
  ASSERT_FALSE(probe.Head.empty()) << "ffmpeg laid the movie out otherwise";
  // The 64-bit chunk offsets make the movie box larger by four bytes per chunk.
  const int64_t total = 4394466843;
  TLaidMovie m = Stretched(mov, total - probe.Size());
  m = Stretched(mov, m.Gap - (m.Size() - total));
  ASSERT_EQ(m.Size(), total);
  ASSERT_NE(m.Tail.find("co64"), Bytes::npos);
  TMovieDisk disk(m);
  const std::vector<TCarved> carved = Carve(disk.Disk, [&](TVolumeItem* i) { return ComparedWith(i, m); });
  ASSERT_EQ(carved.size(), 1u);
  EXPECT_EQ(carved[0].Mime, "video/quicktime");
  EXPECT_EQ(carved[0].Size, total);
  EXPECT_FALSE(carved[0].Told);
  EXPECT_EQ(carved[0].Sha, "same");
}

// Past 256 MiB the check still walks the boxes and the samples' heads: a movie with a mebibyte of
// another file's bytes over its samples is told, the same movie whole is not.
TEST_F(CarvedVideo, AMoviePastTwoHundredFiftySixMiBIsChecked) {
  const Bytes& mov = Mov();
  ASSERT_FALSE(mov.empty());
  const TLaidMovie m = Stretched(mov, 300 << 20);
  ASSERT_EQ(m.Tail.find("co64"), Bytes::npos);
  const int64_t samplesAt = int64_t(m.Head.size()) + m.Gap;
  const int64_t samples = int64_t(BE32(mov, 20 + 8)) - 8;  // the media data of ffmpeg's file
  ASSERT_GT(samples, 2 << 20) << "too few samples to lay a mebibyte over";
  const TOverwrites foreign = {{samplesAt + samples / 2 - (1 << 19), Filler(1 << 20)}};
  struct TCase {
    const char* name;
    TOverwrites overwrites;
    bool told;
  };
  for (const TCase& c : {TCase{"whole", {}, false}, TCase{"another file's mebibyte inside", foreign, true}}) {
    SCOPED_TRACE(c.name);
    TMovieDisk disk(m, c.overwrites);
    const std::vector<TCarved> carved =
        Carve(disk.Disk, [&](TVolumeItem* i) { return ComparedWith(i, m, c.overwrites); });
    ASSERT_EQ(carved.size(), 1u);
    EXPECT_EQ(carved[0].Size, m.Size());
    EXPECT_EQ(carved[0].Sha, "same");
    EXPECT_EQ(carved[0].Told, c.told);
    EXPECT_EQ(carved[0].Why, c.told ? TDoubtReason::StructureBroken : TDoubtReason::None);
  }
}

// Where each video sample of the movie at path lies: offset and size, as ffprobe reads its tables.
std::vector<std::pair<int64_t, int64_t>> VideoSamples(const std::string& path) {
  const std::string out = RunCapture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "packet=pos,size", "-of", "default=nw=1", path});
  std::vector<std::pair<int64_t, int64_t>> samples;
  int64_t size = -1;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == Bytes::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    if (line.rfind("size=", 0) == 0) size = std::stoll(line.substr(5));
    if (line.rfind("pos=", 0) == 0 && size > 0) samples.emplace_back(std::stoll(line.substr(4)), size);
    at = end + 1;
  }
  return samples;
}

// x264 writes its options into every stream it codes ("... fast_pskip=1 ..."): where "st_pskip" begins a
// sector, "st_p" reads as a box size (1,937,006,448) and "skip" as its type. A clip past 256 MiB holding
// its option text so, or a program stream's pack start code at a sector's start among its coded pictures
// (a NAL unit of 442 bytes: its length prefix 00 00 01 BA), is listed whole, untold and exact: neither
// start is a file, nor cuts the clip.
TEST_F(CarvedVideo, AClipsOwnTextOrAStartCodeInsideItIsNoFileOfItsOwn) {
  const Bytes& mov = Mov();
  ASSERT_FALSE(mov.empty());
  const int64_t text = int64_t(mov.find("st_pskip"));
  ASSERT_GT(text, 0) << "x264 wrote no option text";
  ASSERT_FALSE(Stretched(mov, 0).Head.empty()) << "ffmpeg laid the movie out otherwise";
  // The samples keep their offsets in the file, moved by the gap: the text lies at kAt + gap + text.
  const int64_t textGap = (int64_t{300} << 20) + (512 - text % 512) % 512;
  const int64_t otherGap = textGap + 256;
  ASSERT_EQ((kAt + textGap + text) % 512, 0);
  // A sector's start in the middle of the largest picture's coded data.
  std::vector<std::pair<int64_t, int64_t>> samples = VideoSamples(Dir.WriteFile("laid.mov", mov));
  ASSERT_GT(samples.size(), 10u);
  const auto largest = *std::max_element(samples.begin(), samples.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
  const int64_t sector = (kAt + otherGap + largest.first + largest.second / 2 + 511) / 512 * 512 - kAt;
  ASSERT_LT(sector + 64, otherGap + largest.first + largest.second);
  struct TCase {
    const char* name;
    int64_t gap;
    TOverwrites overwrites;
  };
  for (const TCase& c :
       {TCase{"its option text at a sector's start", textGap, {}},
        TCase{"a pack start code at a sector's start", otherGap, {{sector, Bytes("\0\0\x01\xBA\x01", 5)}}}}) {
    const TLaidMovie m = Stretched(mov, c.gap);
    SCOPED_TRACE(c.name);
    TMovieDisk disk(m, c.overwrites);
    const std::vector<TCarved> carved =
        Carve(disk.Disk, [&](TVolumeItem* i) { return ComparedWith(i, m, c.overwrites); });
    std::string listed;
    for (const TCarved& f : carved) listed += f.Name + " " + std::to_string(f.Size) + (f.Told ? " told; " : "; ");
    EXPECT_EQ(carved.size(), 1u) << listed;
    const auto clip = std::find_if(carved.begin(), carved.end(),
                                   [](const TCarved& f) { return f.Name == std::to_string(kAt / 512) + ".mov"; });
    if (clip == carved.end()) {
      ADD_FAILURE() << "the clip is not listed: " << listed;
      continue;
    }
    EXPECT_EQ(clip->Mime, "video/quicktime");
    EXPECT_EQ(clip->Size, m.Size());
    EXPECT_FALSE(clip->Told) << int(clip->Why);
    EXPECT_EQ(clip->Sha, "same");
  }
}

// Heads of other kinds as they may stand by chance at a sector's start in a clip's coded pictures: each
// passes its analyser's look, and its own kind refuses it at once (the clip's bytes follow each).
Bytes FalseJpeg() { return Bytes("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xDB", 22); }
// The same with a whole quantisation table: the marker after it is missing.
Bytes FalseJpegWithTable() {
  Bytes b = FalseJpeg() + Bytes("\x00\x43\x00", 3);
  for (int i = 0; i < 64; ++i) b += char(2 + i / 4);
  return b;
}
// The first chunk's length and type stand, its data and check sum are the clip's.
Bytes FalsePng() { return Bytes("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR\x00\x00\x01\x00", 20); }
// A deflated member of 192 MiB that holds 16 bytes.
Bytes FalseZip() {
  Bytes b("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10);
  PutLE(b, 0x5A3C1E00, 4);  // time and date
  PutLE(b, 0x12345678, 4);  // CRC
  PutLE(b, 0x0C000000, 4);
  PutLE(b, 16, 4);
  PutLE(b, 5, 2);
  PutLE(b, 0, 2);
  return b + "a.txt";
}
// An MPEG-2 pack whose next pack's header is broken: no packet, 18 bytes.
Bytes FalsePack() { return Bytes("\x00\x00\x01\xBA\x44\x00\x04\x00\x04\x01\x01\x89\xC3\xF8\x00\x00\x01\xBA\x00", 19); }

// A clip past 256 MiB, whose coded pictures its check does not read whole, with such heads at sectors' starts
// in them: each find there fails its own kind's check at its start and is no file: the clip is listed whole,
// untold and exact, and nothing else. A photo or a picture the tools made, written at a sector in its pictures,
// is a file: the clip ends there and is told, the photo or picture is listed exact.
TEST_F(CarvedVideo, AFalseStartInsideAClipDoesNotCutIt) {
  static const Bytes mp4 =
      Ffmpeg("a.mp4", "testsrc=duration=3:size=480x360:rate=25",
             {"-vf", "noise=alls=30:allf=t", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25"});
  ASSERT_FALSE(mp4.empty());
  const int64_t gap = int64_t{300} << 20;
  const TLaidMovie m = Stretched(mp4, gap);
  ASSERT_FALSE(m.Head.empty()) << "ffmpeg laid the movie out otherwise";
  std::vector<std::pair<int64_t, int64_t>> samples = VideoSamples(Dir.WriteFile("laid.mp4", mp4));
  ASSERT_GT(samples.size(), 10u);
  std::sort(samples.begin(), samples.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  // Sectors' starts in the middle of the largest pictures' coded data, one picture each, in the order they lie.
  std::vector<int64_t> sectors;
  for (size_t i = 0; i < 8; ++i)
    sectors.push_back((kAt + gap + samples[i].first + samples[i].second / 2 + 511) / 512 * 512 - kAt);
  std::sort(sectors.begin(), sectors.end());
  const auto sectorIn = [&](size_t picture) { return sectors.at(picture); };
  const Bytes jpeg = ToolFile("photo.jpg", {"convert", "-size", "120x90", "plasma:fractal", "-quality", "85"});
  const Bytes png = ToolFile("picture.png", {"convert", "-size", "60x40", "plasma:fractal"});
  ASSERT_FALSE(jpeg.empty() || png.empty()) << "ImageMagick could not write the pictures";
  struct TCase {
    const char* name;
    TOverwrites overwrites;
    const Bytes* inner = nullptr;  // a file of its own, which ends the clip
  };
  const TCase cases[] = {
      {"a JPEG's start and first segment", {{sectorIn(0), FalseJpeg()}}},
      {"a JPEG's start, first segment and a table", {{sectorIn(1), FalseJpegWithTable()}}},
      {"a PNG's signature", {{sectorIn(2), FalsePng()}}},
      {"a ZIP member's header", {{sectorIn(3), FalseZip()}}},
      {"a program stream's pack", {{sectorIn(4), FalsePack()}}},
      {"all of them",
       {{sectorIn(0), FalseJpeg()}, {sectorIn(1), FalseJpegWithTable()}, {sectorIn(2), FalsePng()},
        {sectorIn(3), FalseZip()}, {sectorIn(4), FalsePack()}}},
      {"a photo", {{sectorIn(5), jpeg}}, &jpeg},
      {"a picture", {{sectorIn(6), png}}, &png},
      {"a photo after the heads", {{sectorIn(0), FalseJpeg()}, {sectorIn(2), FalsePng()}, {sectorIn(7), jpeg}}, &jpeg},
  };
  // The heads are followed by the clip's bytes, which must not go on as the kind.
  ASSERT_NE(uint8_t(m.Tail[size_t(sectorIn(1) + 89 - int64_t(m.Head.size()) - gap)]), 0xFF);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TMovieDisk disk(m, c.overwrites);
    const std::vector<TCarved> carved =
        Carve(disk.Disk, [&](TVolumeItem* i) { return ComparedWith(i, m, c.overwrites); });
    std::string listed;
    for (const TCarved& f : carved)
      listed += f.Name + " " + std::to_string(f.Size) + (f.Told ? " told " + std::to_string(int(f.Why)) : "") + "; ";
    EXPECT_EQ(carved.size(), c.inner ? 2u : 1u) << listed;
    const auto named = [&](const std::string& name) {
      return std::find_if(carved.begin(), carved.end(), [&](const TCarved& f) { return f.Name == name; });
    };
    const auto clip = named(std::to_string(kAt / 512) + ".mp4");
    if (clip == carved.end()) {
      ADD_FAILURE() << "the clip is not listed: " << listed;
      continue;
    }
    if (!c.inner) {
      EXPECT_EQ(clip->Size, m.Size()) << listed;
      EXPECT_FALSE(clip->Told) << listed;
      EXPECT_EQ(clip->Sha, "same");
      continue;
    }
    const int64_t innerAt = c.overwrites.back().first;
    EXPECT_EQ(clip->Size, innerAt) << listed;
    EXPECT_TRUE(clip->Told) << listed;
    EXPECT_EQ(clip->Why, TDoubtReason::AnotherFileInside) << listed;
    const auto inner = named(std::to_string((kAt + innerAt) / 512) + (c.inner == &jpeg ? ".jpg" : ".png"));
    if (inner == carved.end()) {
      ADD_FAILURE() << "the file inside is not listed: " << listed;
      continue;
    }
    EXPECT_EQ(inner->Size, int64_t(c.inner->size())) << listed;
    EXPECT_FALSE(inner->Told) << listed;
  }
}

// Movies and songs as ffmpeg writes them, made once for the whole program: H.264 with AAC sound in MP4,
// H.265 with AAC sound in MOV (where the encoder is there), AAC sound alone in M4A; each twice, from other
// sources. The pictures are cut into slices of about a kilobyte, as cameras cut them.
const std::map<std::string, Bytes>& MediaFiles() {
  static const std::map<std::string, Bytes> files = [] {
    std::map<std::string, Bytes> made;
    TTempDir dir;
    const auto ffmpeg = [&](const std::string& name, const std::vector<std::string>& args) {
      std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
      argv.insert(argv.end(), args.begin(), args.end());
      argv.insert(argv.end(), {"-fflags", "+bitexact", "-threads", "1", dir / name});
      int code = -1;
      RunCapture(argv, &code);
      if (code == 0) made[name] = TTempDir::ReadFile(dir / name);
    };
    for (const auto& [suffix, picture, tone] :
         {std::tuple{"", "testsrc", "440"}, std::tuple{"-other", "testsrc2", "620"}}) {
      const std::vector<std::string> inputs = {"-f", "lavfi", "-i", std::string(picture) + "=duration=4:size=320x240:rate=25",
                                               "-f", "lavfi", "-i", "sine=frequency=" + std::string(tone) + ":duration=4",
                                               "-vf", "noise=alls=20:allf=t", "-pix_fmt", "yuv420p", "-c:a", "aac"};
      std::vector<std::string> h264 = inputs, hevc = inputs;
      h264.insert(h264.end(), {"-c:v", "libx264", "-x264-params", "slice-max-size=1000"});
      hevc.insert(hevc.end(), {"-c:v", "libx265", "-x265-params", "log-level=error:slices=16", "-tag:v", "hvc1", "-f", "mov"});
      ffmpeg(std::string("h264") + suffix + ".mp4", h264);
      ffmpeg(std::string("hevc") + suffix + ".mov", hevc);
      ffmpeg(std::string("song") + suffix + ".m4a",
             {"-f", "lavfi", "-i", "sine=frequency=" + std::string(tone) + ":duration=12", "-f", "lavfi", "-i",
              "anoisesrc=d=12:a=0.1", "-filter_complex", "amix=inputs=2", "-c:a", "aac", "-b:a", "128k"});
    }
    return made;
  }();
  return files;
}

// Each with one 4 KiB block of random bytes, of zeros or of the other file's bytes at 20, 50 or 80 % of it,
// among random bytes: told; whole, untold and exact. What the structure allows is checked: the NAL units of
// each picture fill it exactly, each AAC frame ends with its end element at its size.
TEST_F(CarvedVideo, AMovieOrSongWithAnotherBlockInsideIsTold) {
  const std::map<std::string, Bytes>& files = MediaFiles();
  for (const char* name : {"h264.mp4", "hevc.mov", "song.m4a"}) {
    SCOPED_TRACE(name);
    const std::string other = std::string(name).insert(std::string(name).find('.'), "-other");
    if (!files.count(name) && std::string(name) == "hevc.mov") continue;  // no H.265 encoder
    ASSERT_TRUE(files.count(name) && files.count(other)) << "ffmpeg could not write " << name;
    const Bytes& file = files.at(name);
    const Bytes& another = files.at(other);
    ASSERT_GT(file.size(), 100000u);
    struct TCase {
      std::string what;
      int percent;  // where the block lies; 0: the file whole
    };
    std::vector<TCase> cases = {{"whole", 0}};
    for (const char* what : {"random bytes", "zeros", "the other file's bytes"})
      for (int percent : {20, 50, 80}) cases.push_back({what, percent});
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.what + " at " + std::to_string(c.percent) + " %");
      Bytes damaged = file;
      if (c.percent > 0) {
        const size_t at = file.size() * size_t(c.percent) / 100 / 4096 * 4096;
        const size_t from = another.size() / 2 / 4096 * 4096;
        const Bytes block = c.what == "zeros" ? Bytes(4096, '\0')
                            : c.what == "random bytes" ? RandomBytes(4096, uint32_t(c.percent))
                                                       : another.substr(from, 4096);
        damaged.replace(at, 4096, block);
      }
      const Bytes image = RandomBytes(kAt, 1) + damaged + RandomBytes(64 << 10, 2) + Bytes(64 << 10, '\0');
      const std::map<int64_t, TListed> items = CarveBytes(image);
      ASSERT_TRUE(items.count(kAt)) << "not found";
      const TListed& found = items.at(kAt);
      if (c.percent == 0) {
        EXPECT_FALSE(found.Told) << int(found.Why);
        EXPECT_EQ(Sha256Hex(found.Data), Sha256Hex(file)) << found.Size << " of " << file.size() << " bytes";
      } else {
        EXPECT_TRUE(found.Told) << "listed untold, " << found.Size << " bytes";
      }
    }
  }
}

// A card video whose movie box was never found (it lay in another fragment) cannot be played: its media
// data are listed to their end and told incomplete, small or large.
TEST_F(CarvedVideo, AMovieWithoutItsMovieBoxIsToldIncomplete) {
  const Bytes& mov = Mov();
  ASSERT_FALSE(mov.empty());
  for (int64_t gap : {int64_t{0}, int64_t{310} << 20}) {
    SCOPED_TRACE(gap);
    const TLaidMovie m = Stretched(mov, gap, false);
    TMovieDisk disk(m);
    const std::vector<TCarved> carved = Carve(disk.Disk, [&](TVolumeItem* i) { return ComparedWith(i, m); });
    ASSERT_EQ(carved.size(), 1u);
    EXPECT_EQ(carved[0].Size, m.Size());
    EXPECT_EQ(carved[0].Sha, "same");
    EXPECT_TRUE(carved[0].Told);
    EXPECT_EQ(carved[0].Why, TDoubtReason::EndMissing);
  }
}

// An AVI larger than 1 GiB goes on in RIFF parts of the form AVIX. ffmpeg starts them only at 1 GiB: the
// same layout is made here from ffmpeg's small AVI, its movie chunks split between the two parts.
Bytes OpenDml(const Bytes& avi, size_t& firstPart) {
  if (avi.size() < 12 || avi.compare(0, 4, "RIFF") != 0 || avi.compare(8, 4, "AVI ") != 0) return {};
  Bytes before, movieChunks, index;
  size_t movi = 0;
  for (size_t p = 12; p + 8 <= avi.size();) {
    const size_t size = LE32(avi, p + 4), next = p + 8 + size + (size & 1);
    if (avi.compare(p, 4, "LIST") == 0 && avi.compare(p + 8, 4, "movi") == 0) {
      movi = p + 8;
      movieChunks = avi.substr(p + 12, size - 4);
    } else if (avi.compare(p, 4, "idx1") == 0) {
      index = avi.substr(p + 8, size);
    } else if (!movi) {
      before += avi.substr(p, next - p);
    }
    p = next;
  }
  std::vector<size_t> chunkStarts;
  for (size_t p = 0; p + 8 <= movieChunks.size(); p += 8 + LE32(movieChunks, p + 4) + (LE32(movieChunks, p + 4) & 1))
    chunkStarts.push_back(p);
  if (chunkStarts.size() < 4 || index.size() != 16 * chunkStarts.size()) return {};
  const size_t half = chunkStarts.size() / 2;
  const auto list = [](const Bytes& chunks) {
    Bytes l = "LIST";
    PutLE(l, 4 + chunks.size(), 4);
    return l + "movi" + chunks;
  };
  const auto riff = [](const char* form, const Bytes& body) {
    Bytes r = "RIFF";
    PutLE(r, 4 + body.size(), 4);
    return r + form + body;
  };
  Bytes idx1 = "idx1";
  PutLE(idx1, 16 * half, 4);
  idx1 += index.substr(0, 16 * half);
  const Bytes first = riff("AVI ", before + list(movieChunks.substr(0, chunkStarts[half])) + idx1);
  firstPart = first.size();
  return first + riff("AVIX", list(movieChunks.substr(chunkStarts[half])));
}

TEST_F(CarvedVideo, AnOpenDmlAviIsFollowedThroughItsAvixPart) {
  const Bytes avi = Ffmpeg("a.avi", "testsrc=duration=2:size=160x120:rate=10", {"-c:v", "mjpeg", "-q:v", "3"});
  ASSERT_FALSE(avi.empty());
  size_t firstPart = 0;
  const Bytes dml = OpenDml(avi, firstPart);
  ASSERT_FALSE(dml.empty()) << "ffmpeg laid the AVI out otherwise";
  Bytes image(kAt, '\0');
  image += dml + Filler(64 << 10) + Bytes(64 << 10, '\0');
  TBytesDisk disk(std::vector<uint8_t>(image.begin(), image.end()));
  const std::vector<TCarved> carved = Carve(disk);
  ASSERT_EQ(carved.size(), 1u) << "the AVIX part is an item of its own";
  EXPECT_EQ(carved[0].Mime, "video/avi");
  EXPECT_EQ(carved[0].Size, int64_t(dml.size())) << "the first part alone is " << firstPart;
  EXPECT_EQ(carved[0].Sha, Sha256Hex(dml));
  EXPECT_FALSE(carved[0].Told);
}

// A camera's .MTS: packets of 192 bytes in whole aligned units of 32 packets. A stream carries neither a
// length nor an end mark: where its packets stop and blank space follows (the rest of a card's last
// cluster, or the free clusters after a piece whose rest was lost, cut where a packet ends on a sector),
// it is listed to its last packet, its size told not known; where a lost cluster cuts it, at the cluster's
// end inside the packet the cut falls in, and told incomplete; where the cut falls between two packets, or
// blank space begins inside its last packet, told incomplete too: other bytes right after its last packet
// are no end of its own. A piece that begins without the stream's tables is told; where one packet's sync
// byte is damaged, to its real end and told.
TEST_F(CarvedVideo, ATransportStreamEndsWhereItsPacketsDoOrIsTold) {
  const Bytes mts = Ffmpeg("a.mts", "testsrc=duration=6:size=320x240:rate=25",
                           {"-c:v", "libx264", "-preset", "ultrafast", "-f", "mpegts", "-mpegts_m2ts_mode", "1"});
  const Bytes ts = Ffmpeg("b.ts", "testsrc=duration=3:size=320x240:rate=25",
                          {"-c:v", "libx264", "-preset", "ultrafast", "-f", "mpegts"});
  ASSERT_GT(mts.size(), 150000u);
  ASSERT_GT(ts.size(), size_t(64 << 10));
  ASSERT_EQ(mts.size() % 6144, 0u) << "ffmpeg wrote no whole aligned units";
  // Cut inside a packet, at a cluster's end, past the first aligned units.
  const size_t cluster = 96 * 1024 + 16 * 1024;
  ASSERT_NE(cluster % 192, 0u);
  Bytes damaged = mts;
  const size_t hit = 600 * 192 + 4;
  ASSERT_EQ(damaged[hit], '\x47');
  damaged[hit] = '\x00';
  struct TCase {
    const char* name;
    Bytes file;    // what lies on the disk, other bytes after it
    Bytes listed;  // what the item must hold
    TDoubtReason why;
  };
  // Blank space after it to the next cluster's end: the rest of its last cluster, or a free cluster.
  const auto slack = [](const Bytes& b) { return b + Bytes(4096 - b.size() % 4096, '\0'); };
  const size_t aligned = 12 * 6144;  // a cluster's end and an aligned unit's
  const size_t between = 200 * 188;  // between two packets inside a block
  ASSERT_NE(between % 512, 0u);
  // A piece of the stream from an aligned unit on: its first packet opens no table.
  const Bytes piece = mts.substr(aligned, 6 * 6144);
  ASSERT_FALSE((piece[5] & 0x40) && (piece[5] & 0x1F) == 0 && uint8_t(piece[6]) <= 0x1F);
  // Cut where a packet ends on a sector, blank space after: 128 packets of 188 bytes, 64 of 192 (every third
  // cluster of 4 KiB).
  const size_t sectorTs = 128 * 188, clusterMts = 64 * 192;
  ASSERT_EQ(sectorTs % 512, 0u);
  ASSERT_EQ(clusterMts % 4096, 0u);
  const TCase cases[] = {
      {"whole", slack(mts), mts, TDoubtReason::SizeNotKnown},
      {"whole, 188-byte packets", slack(ts), ts, TDoubtReason::SizeNotKnown},
      {"cut where a packet ends on a cluster's end, blank after", mts.substr(0, clusterMts) + Bytes(8192, '\0'),
       mts.substr(0, clusterMts), TDoubtReason::SizeNotKnown},
      {"188-byte packets, cut where a packet ends on a sector, blank after",
       ts.substr(0, sectorTs) + Bytes(8192, '\0'), ts.substr(0, sectorTs), TDoubtReason::SizeNotKnown},
      {"cut between two packets at a cluster's end", mts.substr(0, aligned), mts.substr(0, aligned),
       TDoubtReason::EndMissing},
      {"188-byte packets, cut between two packets", ts.substr(0, between), ts.substr(0, between),
       TDoubtReason::EndMissing},
      {"188-byte packets, blank from inside its last packet", slack(ts.substr(0, between + 100)),
       ts.substr(0, between + 100) + Bytes(88, '\0'), TDoubtReason::EndMissing},
      {"a piece without the stream's tables", slack(piece), piece, TDoubtReason::EndMissing},
      // The packet the cluster's end cuts keeps its sync byte; the other bytes after the cluster's end are
      // not listed with it.
      {"a lost cluster", mts.substr(0, cluster), mts.substr(0, cluster), TDoubtReason::EndMissing},
      // So does a stream of 188-byte packets, which has no aligned units to tell it by.
      {"188-byte packets, a lost cluster 16 KiB on", ts.substr(0, 16 << 10), ts.substr(0, 16 << 10),
       TDoubtReason::EndMissing},
      {"188-byte packets, a lost cluster 52 KiB on", ts.substr(0, 52 << 10), ts.substr(0, 52 << 10),
       TDoubtReason::EndMissing},
      {"a damaged sync byte", damaged, damaged, TDoubtReason::StructureBroken},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes image(kAt, '\0');
    image += c.file + Filler(64 << 10) + Bytes(64 << 10, '\0');
    TBytesDisk disk(std::vector<uint8_t>(image.begin(), image.end()));
    const std::vector<TCarved> carved = Carve(disk);
    ASSERT_EQ(carved.size(), 1u);
    EXPECT_EQ(carved[0].Mime, "video/m2ts");
    EXPECT_EQ(carved[0].Size, int64_t(c.listed.size()));
    EXPECT_EQ(carved[0].Sha, Sha256Hex(c.listed));
    EXPECT_EQ(carved[0].Told, c.why != TDoubtReason::None && c.why != TDoubtReason::SizeNotKnown);
    EXPECT_EQ(carved[0].Why, c.why);
  }
}

// A stream of 188-byte packets in two pieces, each at a cluster boundary with another file's bytes after
// it: no piece is listed untold with bytes that are not the stream's.
TEST_F(CarvedVideo, ATransportStreamInTwoPiecesListsNoOtherBytesUntold) {
  const Bytes ts = Ffmpeg("split.ts", "testsrc=duration=3:size=320x240:rate=25",
                          {"-c:v", "libx264", "-preset", "ultrafast", "-f", "mpegts"});
  ASSERT_GT(ts.size(), size_t(64 << 10));
  for (const size_t split : {size_t(20 << 10), size_t(36 << 10), size_t(52 << 10)}) {
    SCOPED_TRACE("split " + std::to_string(split));
    const Bytes first = ts.substr(0, split), second = ts.substr(split);
    Bytes image(kAt, '\0');
    image += first + Filler(64 << 10);
    const size_t secondAt = image.size();
    image += second + Filler(64 << 10) + Bytes(64 << 10, '\0');
    TBytesDisk disk(std::vector<uint8_t>(image.begin(), image.end()));
    const std::vector<TCarved> carved = Carve(disk);
    ASSERT_EQ(carved.size(), 2u);
    for (const TCarved& c : carved) {
      SCOPED_TRACE(c.Name);
      EXPECT_EQ(c.Mime, "video/m2ts");
      // The second piece is listed from its first whole packet, inside its first block.
      const int64_t block = std::stoll(c.Name) * 512;
      const bool inFirst = block == kAt;
      ASSERT_TRUE(inFirst || block == int64_t(secondAt));
      bool own = false;
      for (size_t from = 0; from < (inFirst ? 1u : 512u) && !own; ++from) {
        const Bytes& piece = inFirst ? first : second;
        own = from + size_t(c.Size) <= piece.size() && c.Sha == Sha256Hex(piece.substr(from, size_t(c.Size)));
      }
      EXPECT_TRUE(own) << "listed " << (c.Told ? "told" : "untold") << " with bytes that are not the stream's";
    }
  }
}

// Phone photos of the HEIF family (HEIC, AVIF) by ImageMagick through libheif: boxes ftyp, meta and mdat,
// no movie box. Typed by their brand as QuickTime files are and listed as .mov; judged by where their meta
// box's item locations point: whole where every item lies inside the carved bytes, told otherwise.
class CarvedHeif : public ScanTest {
protected:
  void SetUp() override {
    ScanTest::SetUp();
    for (const char* kind : {"HEIC", "AVIF"})
      if (!Supports(kind)) GTEST_SKIP() << "ImageMagick cannot write " << kind;
  }
  // ImageMagick lists the format as one it writes ("rw+").
  static bool Supports(const std::string& kind) {
    int code = -1;
    RunCapture({"sh", "-c", "convert -list format | grep -Eq '^ *" + kind + "\\*? +[A-Z0-9]+ +rw'"}, &code);
    return code == 0;
  }
  Bytes Picture(const std::string& name, const std::string& size, const std::string& quality) {
    int code = -1;
    RunCapture({"convert", "-seed", "5", "-size", size, "plasma:fractal", "-attenuate", "0.4", "+noise", "Gaussian",
                "-quality", quality, Dir / name},
               &code);
    return code == 0 ? TTempDir::ReadFile(Dir / name) : Bytes();
  }
  TTempDir Dir;
};

// The iloc box of a file as ImageMagick writes it: where the first extent's length field lies.
size_t FirstExtentLength(const Bytes& heif) {
  const size_t iloc = heif.find("iloc");
  if (iloc == Bytes::npos || iloc + 12 > heif.size()) return 0;
  const size_t p = iloc + 4;
  const int version = uint8_t(heif[p]);
  const int offsetSize = uint8_t(heif[p + 4]) >> 4, lengthSize = uint8_t(heif[p + 4]) & 15;
  const int baseSize = uint8_t(heif[p + 5]) >> 4, indexSize = version ? uint8_t(heif[p + 5]) & 15 : 0;
  if (lengthSize != 4) return 0;
  const size_t idWidth = version < 2 ? 2 : 4;
  // count, then the first item: its id, its method (versions 1 and 2), its data reference, its base
  // offset, its extent count, then its first extent.
  size_t at = p + 6 + idWidth + idWidth + (version ? 2 : 0) + 2 + size_t(baseSize) + 2 + size_t(indexSize) + size_t(offsetSize);
  return at + 4 <= heif.size() ? at : 0;
}

TEST_F(CarvedHeif, APictureIsWholeWhereEveryItemLiesInsideItsBytes) {
  const Bytes large = Picture("large.heic", "1200x800", "90");
  const Bytes small = Picture("small.heic", "640x480", "85");
  const Bytes avif = Picture("a.avif", "320x240", "60");
  ASSERT_FALSE(large.empty() || small.empty() || avif.empty());
  ASSERT_EQ(large.substr(4, 8), "ftypheic");
  ASSERT_EQ(avif.substr(4, 8), "ftypavif");
  ASSERT_EQ(large.find("moov"), Bytes::npos);
  // The item reaches 64 KiB past the file's end: its rest is missing.
  Bytes longer = small;
  const size_t length = FirstExtentLength(longer);
  ASSERT_GT(length, 0u) << "ImageMagick laid the item locations out otherwise";
  const uint32_t was = BE32(longer, length);
  for (int i = 0; i < 4; ++i) longer[length + i] = char((was + 65536) >> (24 - 8 * i));
  struct TCase {
    const char* name;
    Bytes file;    // what lies on the disk, other bytes after it
    Bytes listed;  // what the item must hold
    TDoubtReason why;
  };
  const TCase cases[] = {
      {"a large HEIC", large, large, TDoubtReason::None},
      {"a small HEIC", small, small, TDoubtReason::None},
      {"an AVIF", avif, avif, TDoubtReason::None},
      {"a HEIC whose item reaches past its end", longer, longer, TDoubtReason::EndMissing},
  };
  constexpr int64_t kCluster = 4096;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes image(kAt, '\0');
    image += c.file + Bytes(size_t((kCluster - int64_t(c.file.size()) % kCluster) % kCluster), '\0') +
             Filler(64 << 10) + Bytes(64 << 10, '\0');
    TBytesDisk disk(std::vector<uint8_t>(image.begin(), image.end()));
    const std::vector<TCarved> carved = Carve(disk);
    ASSERT_EQ(carved.size(), 1u);
    // A photo, listed and saved as the photo it is.
    const bool av1 = c.file.substr(8, 4) == "avif";
    EXPECT_EQ(carved[0].Name, std::to_string(kAt / 512) + (av1 ? ".avif" : ".heic"));
    EXPECT_EQ(carved[0].Mime, av1 ? "image/avif" : "image/heic");
    EXPECT_EQ(carved[0].Size, int64_t(c.listed.size()));
    EXPECT_EQ(carved[0].Sha, Sha256Hex(c.listed));
    EXPECT_EQ(carved[0].Told, c.why != TDoubtReason::None);
    EXPECT_EQ(carved[0].Why, c.why);
  }
}

}  // namespace carvedvideo_test
