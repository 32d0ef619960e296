// The TIFF and camera RAW analyser: byte fixtures for the end (the furthest strip, value or directory,
// the chain of directories), for directories that break the file and kinds whose size is not known, the
// magic and maker rules, the walk's limits and sub-directories; TIFFs made by ImageMagick and retagged by
// exiftool are carved through the engine's scan, each to its own end.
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

namespace tiff_test {

struct TTag {
  uint16_t tag, type;
  uint32_t count, value;  // the value itself when it fits the entry, else its offset
};

constexpr uint8_t kTypeSize[] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};

// An IFD at `at`: count, entries, next-IFD link 0.
void PutIFD(TBytes& b, bool little, size_t at, const std::vector<TTag>& tags) {
  Put(b, at, tags.size(), 2, little);
  size_t p = at + 2;
  for (const TTag& t : tags) {
    Put(b, p, t.tag, 2, little);
    Put(b, p + 2, t.type, 2, little);
    Put(b, p + 4, t.count, 4, little);
    const uint32_t size = t.type < 14 ? kTypeSize[t.type] : 1;
    if (size * t.count <= 4)
      Put(b, p + 8, t.value, static_cast<int>(size), little);
    else
      Put(b, p + 8, t.value, 4, little);
    p += 12;
  }
  Put(b, p, 0, 4, little);
}

TBytes Header(bool little, uint16_t magic, uint32_t firstIFD) {
  TBytes b;
  Append(b, little ? "II" : "MM");
  AppendN(b, magic, 2, little);
  AppendN(b, firstIFD, 4, little);
  return b;
}

TTag Long(uint16_t tag, uint32_t v) { return {tag, 4, 1, v}; }
TTag Short(uint16_t tag, uint32_t v) { return {tag, 3, 1, v}; }
// A text tag whose bytes the caller puts at `at`.
TTag Text(uint16_t tag, uint32_t at, std::string_view s) { return {tag, 2, static_cast<uint32_t>(s.size() + 1), at}; }

// The strip example: a 100 x 50 picture of 8-bit grey, its one strip at 1000 holding `stripBytes`.
TBytes Strip(bool little, uint32_t stripBytes, std::vector<TTag> extra = {}, std::vector<std::pair<uint32_t, std::string>> texts = {}) {
  TBytes b = Header(little, 42, 8);
  std::vector<TTag> tags = {Long(256, 100), Long(257, 50), Short(258, 8), Long(273, 1000), Short(277, 1),
                            Long(279, stripBytes)};
  tags.insert(tags.end(), extra.begin(), extra.end());
  std::stable_sort(tags.begin(), tags.end(), [](const TTag& x, const TTag& y) { return x.tag < y.tag; });
  PutIFD(b, little, 8, tags);
  for (const auto& [at, s] : texts) PutText(b, at, std::string(s) + '\0');
  b.resize(1000 + stripBytes, 0x11);
  return b;
}

// How the end of a detection is told.
enum class TEnd { Exact, SizeNotKnown, Broken };

struct TCase {
  const char* name;
  TBytes bytes;
  bool detected;
  std::string mime = {};
  int64_t stop = 0;  // as Analyse answers: 0 where the end is not known
  TEnd end = TEnd::Exact;
};
void PrintTo(const TCase& c, std::ostream* os) { *os << c.name; }

TBytes Sized(TBytes b, size_t size) {
  b.resize(size, 0x22);
  return b;
}

// The next-directory link of the directory of `count` entries at `at`.
void Link(TBytes& b, bool little, size_t at, size_t count, uint32_t next) { Put(b, at + 2 + 12 * count, next, 4, little); }

std::vector<TCase> Cases() {
  std::vector<TCase> cases = {
      {"a strip of 5000 bytes at 1000 ends the file", Strip(true, 5000), true, "image/tiff", 5999},
      {"big endian alike", Strip(false, 5000), true, "image/tiff", 5999},
      {"a strip larger than its pixels still ends the file", Strip(true, 7000), true, "image/tiff", 7999},
      {"Make NIKON", Strip(true, 5000, {Text(271, 600, "NIKON CORPORATION")}, {{600, "NIKON CORPORATION"}}), true,
       "image/nef", 5999},
      {"Make Canon then DNGVersion", Strip(true, 5000, {Text(271, 600, "Canon"), {50706, 1, 4, 0x01040000}},
                                           {{600, "Canon"}}),
       true, "image/dng", 5999},
      {"SONY DSC-R1", Strip(true, 5000, {Text(271, 600, "SONY"), Text(272, 620, "DSC-R1")}, {{600, "SONY"}, {620, "DSC-R1"}}),
       true, "image/sr2", 5999},
      {"Hasselblad keeps data nothing points to", Strip(true, 5000, {Text(271, 600, "Hasselblad")}, {{600, "Hasselblad"}}),
       true, "image/3fr", 0, TEnd::SizeNotKnown},
      {"a listed Panasonic keeps its size",
       Strip(true, 5000, {Text(271, 600, "Panasonic"), Text(272, 620, "DMC-FZ8")}, {{600, "Panasonic"}, {620, "DMC-FZ8"}}),
       true, "image/panasonic", 5999},
      {"another Panasonic is RW2 of unknown size",
       Strip(true, 5000, {Text(271, 600, "Panasonic"), Text(272, 620, "DMC-GH1")}, {{600, "Panasonic"}, {620, "DMC-GH1"}}),
       true, "image/rw2", 0, TEnd::SizeNotKnown},
      {"the values of every tag count, known or not", [] {
         TBytes b = Header(true, 42, 8);
         PutIFD(b, true, 8, {Text(305, 3000, "SoftwareName 1.0"), {40000, 2, 100, 5000}});
         return Sized(b, 5100);
       }(), true, "image/tiff", 5099},
      {"a first IFD at 0 is a TIFF of unknown size", Header(true, 42, 0), true, "image/tiff", 0, TEnd::SizeNotKnown},
      {"a strip past the disk's end breaks the file", Sized(Strip(true, 5000), 3000), true, "image/tiff", 0,
       TEnd::Broken},
      {"a field type TIFF does not know breaks the file", [] {
         TBytes b = Header(true, 42, 8);
         PutIFD(b, true, 8, {Long(256, 100), {273, 99, 1, 1000}, Long(279, 500)});
         return Sized(b, 1500);
       }(), true, "image/tiff", 0, TEnd::Broken},
      {"text where the directory should be breaks the file", [] {
         TBytes b = Header(true, 42, 600);
         PutText(b, 600, "some lines of text where a directory was\n");
         return Sized(b, 1024);
       }(), true, "image/tiff", 0, TEnd::Broken},
      {"BigTIFF magic 43 is refused", Header(false, 43, 0), false},
      {"magic 0x4F52 without a maker is refused", Header(true, 0x4F52, 0), false},
      {"a damaged byte order is refused", TBytes{'I', 'M', 42, 0, 8, 0, 0, 0}, false},
  };
  {
    TBytes b = Header(true, 0x4F52, 8);
    PutIFD(b, true, 8, {Text(271, 100, "OLYMPUS IMAGING CORP.")});
    PutText(b, 100, std::string_view("OLYMPUS IMAGING CORP.\0", 22));
    cases.push_back({"magic 0x4F52 with an Olympus maker", b, true, "image/orf", 121});
  }
  {
    // Hasselblad's private XML names the maker anywhere in its text.
    TBytes b = Header(true, 42, 8);
    PutIFD(b, true, 8, {{50457, 1, 40, 200}});
    PutText(b, 200, "<?xml?><camera>Hasselblad H3D</camera>");
    cases.push_back({"Hasselblad XML", b, true, "image/fff", 239});
    TBytes lower = b;
    PutText(lower, 215, "hasselblad");
    cases.push_back({"the XML test is case-sensitive", lower, true, "image/tiff", 239});
  }
  {
    // Three strips: the one that ends furthest decides, not the one at the largest offset.
    TBytes b = Header(true, 42, 8);
    PutIFD(b, true, 8, {{273, 4, 3, 200}, {279, 4, 3, 220}});
    for (uint32_t i = 0; i < 3; ++i) {
      Put(b, 200 + 4 * i, std::vector<uint32_t>{1000, 3000, 2000}[i], 4);
      Put(b, 220 + 4 * i, std::vector<uint32_t>{900, 500, 1999}[i], 4);
    }
    cases.push_back({"the strip that ends furthest", Sized(b, 4000), true, "image/tiff", 3998});
    // Offsets and counts of 16 bits, the pair of counts held in the entry itself.
    TBytes s = Header(false, 42, 8);
    PutIFD(s, false, 8, {{273, 3, 2, 1000}, {279, 3, 2, 700}});
    Put(s, 8 + 2 + 8 + 2, 3000, 2, false);
    Put(s, 8 + 2 + 12 + 8 + 2, 250, 2, false);
    cases.push_back({"strips of 16-bit offsets and counts", Sized(s, 4000), true, "image/tiff", 3249});
  }
  {
    // IFD0 names IFD1, whose strip lies furthest; a third directory in the chain is not there.
    TBytes b = Header(true, 42, 8);
    PutIFD(b, true, 8, {Long(273, 300), Long(279, 100)});
    Link(b, true, 8, 2, 100);
    PutIFD(b, true, 100, {Long(273, 2000), Long(279, 1000)});
    cases.push_back({"the chain of directories", Sized(b, 3000), true, "image/tiff", 2999});
    Link(b, true, 100, 2, 2500);
    cases.push_back({"a directory of the chain that is not there", Sized(b, 3000), true, "image/tiff", 2999, TEnd::Broken});
  }
  {
    // Two SubIFDs: the offsets are read first and each one is walked.
    TBytes b = Header(true, 42, 8);
    PutIFD(b, true, 8, {{330, 4, 2, 100}});
    Put(b, 100, 200, 4);
    Put(b, 104, 300, 4);
    PutIFD(b, true, 200, {Long(273, 2000), Long(279, 1000)});
    PutIFD(b, true, 300, {Text(271, 400, "Canon")});
    PutText(b, 400, std::string_view("Canon\0", 6));
    cases.push_back({"both SubIFDs are walked", Sized(b, 3000), true, "image/cr2", 2999});
  }
  {
    // 64 SubIFD offsets: the first ten are walked (the strip IFD), the rest (a Canon maker IFD) are not,
    // so what they hold is not measured.
    TBytes b = Header(true, 42, 8);
    PutIFD(b, true, 8, {{330, 4, 64, 100}});
    for (uint32_t i = 0; i < 64; ++i) Put(b, 100 + 4 * i, i < 10 ? 400 : 500, 4);
    PutIFD(b, true, 400, {Long(273, 2000), Long(279, 1000)});
    PutIFD(b, true, 500, {Text(271, 600, "Canon")});
    PutText(b, 600, std::string_view("Canon\0", 6));
    cases.push_back({"only ten of 64 SubIFDs are walked", Sized(b, 3000), true, "image/tiff", 0, TEnd::SizeNotKnown});
  }
  {
    // The maker note inside the Exif IFD is walked, and the Exif entry after it is still read in place.
    TBytes b = Header(true, 42, 8);
    PutIFD(b, true, 8, {Long(34665, 100)});
    PutIFD(b, true, 100, {{37500, 7, 100, 200}, {50706, 1, 4, 0x01040000}});
    PutIFD(b, true, 200, {Long(273, 2000), Long(279, 1000)});
    cases.push_back({"a maker note in the Exif IFD", Sized(b, 3000), true, "image/dng", 2999});
    // A maker note of a form of its own (a maker's name first) counts only as its bytes.
    PutText(b, 200, "Nikon\0\x02\x10\0\0");
    cases.push_back({"a maker note that is no directory", Sized(b, 3000), true, "image/dng", 299});
  }
  {
    // SubIFDs nested: the IFD at level 5 is walked, one at level 6 is not.
    for (int depth : {5, 6}) {
      TBytes b = Header(true, 42, 8);
      uint32_t at = 8;
      for (int level = 0; level < depth; ++level, at += 100) PutIFD(b, true, at, {Long(330, at + 100)});
      PutIFD(b, true, at, {Text(271, 1000, "Canon")});
      PutText(b, 1000, std::string_view("Canon\0", 6));
      cases.push_back({depth == 5 ? "an IFD at level 5 is walked" : "an IFD at level 6 is not", b, true,
                       depth == 5 ? "image/cr2" : "image/tiff", depth == 5 ? 1005 : 0,
                       depth == 5 ? TEnd::Exact : TEnd::SizeNotKnown});
    }
  }
  {
    // An IFD of 5001 entries is none; one of 5000 is.
    for (uint32_t n : {5000u, 5001u}) {
      TBytes b = Header(true, 42, 8);
      std::vector<TTag> tags(n, Short(282, 1));
      tags[0] = Long(273, 70000);
      tags[1] = Long(279, 100);
      PutIFD(b, true, 8, tags);
      cases.push_back({n == 5000 ? "5000 entries are read" : "5001 entries are no directory", Sized(b, 70100), true,
                       "image/tiff", n == 5000 ? 70099 : 0, n == 5000 ? TEnd::Exact : TEnd::Broken});
    }
  }
  {
    // More than 5000 entries in the whole walk: the Make after the Exif IFD is never read, and what the
    // rest holds is not measured.
    for (uint32_t n : {4990u, 5000u}) {
      TBytes b = Header(true, 42, 8);
      PutIFD(b, true, 8, {Text(271, 60, "Canon"), Long(34665, 100), Text(272, 70, "dummy")});
      PutText(b, 60, std::string_view("Canon\0", 6));
      PutText(b, 70, std::string_view("dummy\0", 6));
      std::vector<TTag> tags(n, Short(282, 1));
      tags.back() = {50706, 1, 4, 0x01040000};
      PutIFD(b, true, 100, tags);
      cases.push_back({n == 4990 ? "4992 entries in all are read" : "the 5001st entry of a walk is not", b, true,
                       n == 4990 ? "image/dng" : "image/cr2", n == 4990 ? int64_t(b.size()) - 1 : 0,
                       n == 4990 ? TEnd::Exact : TEnd::SizeNotKnown});
    }
  }
  return cases;
}

class TiffTable : public LoggedTest, public ::testing::WithParamInterface<TCase> {};
TEST_P(TiffTable, KindAndEnd) {
  std::unique_ptr<TStreamAnalyser> a(CreateTiffStreamAnalyser({}));
  const TCase& c = GetParam();
  const TFormatRun run = RunFormat(*a, c.bytes);
  EXPECT_TRUE(run.LittleEndianAfterAnalyse);
  ASSERT_EQ(run.Detected, c.detected);
  if (!c.detected) {
    EXPECT_EQ(run.Analysed.MimeType, "");
    return;
  }
  EXPECT_EQ(run.Analysed.MimeType, c.mime);
  EXPECT_EQ(run.Analysed.Stop, c.stop);
  EXPECT_FALSE(run.Analysed.StopIsMinimum);
  EXPECT_EQ(run.Analysed.SizeUnknown, c.end == TEnd::SizeNotKnown);
  EXPECT_EQ(run.Analysed.Broken, c.end == TEnd::Broken);
}
INSTANTIATE_TEST_SUITE_P(Tiff, TiffTable, ::testing::ValuesIn(Cases()));

TEST(TiffCandidates, NothingCarriesOverFromTheLastCandidate) {
  std::unique_ptr<TStreamAnalyser> a(CreateTiffStreamAnalyser({}));
  ASSERT_EQ(RunFormat(*a, Strip(true, 5000, {Text(271, 600, "Hasselblad")}, {{600, "Hasselblad"}})).Analysed.MimeType,
            "image/3fr");
  const TFormatRun plain = RunFormat(*a, Strip(false, 5000));
  EXPECT_EQ(plain.Analysed.MimeType, "image/tiff");
  EXPECT_EQ(plain.Analysed.Stop, 5999);
}

class TiffLog : public LoggedTest {};
TEST_F(TiffLog, MakerFromTheDiskIsLoggedWithoutControlCharacters) {
  InstallLogger(TLogLevel::INFO);
  std::unique_ptr<TStreamAnalyser> a(CreateTiffStreamAnalyser({}));
  const std::string make = "NIKON\x1b[2J\r\nX";
  RunFormat(*a, Strip(true, 5000, {Text(271, 600, make)}, {{600, make}}));
  EXPECT_TRUE(Capture->Contains("nikon"));
  EXPECT_FALSE(Capture->Contains("\x1b"));
  EXPECT_FALSE(Capture->Contains("\r\n"));
}

TEST(TiffStrips, FourMillionStripsAreReadInBlocks) {
  std::unique_ptr<TStreamAnalyser> a(CreateTiffStreamAnalyser({}));
  // 4194304 strips of 10 bytes each, the tables read in blocks of entries: the strip that ends furthest
  // is the next to last, past every block boundary of the tables.
  const uint32_t n = 4194304;
  const size_t tables = 64, data = tables + 8 * size_t{n};
  TBytes b = Header(true, 42, 8);
  PutIFD(b, true, 8, {{273, 4, n, 64}, {279, 4, n, 64 + 4 * n}});
  b.resize(data + 4096, 0);
  for (uint32_t i = 0; i < n; ++i) {
    Put(b, tables + 4 * size_t{i}, data + i % 1000, 4);
    Put(b, tables + 4 * size_t{n} + 4 * size_t{i}, 10, 4);
  }
  Put(b, tables + 4 * size_t{n - 2}, data + 3000, 4);
  const TFormatRun run = RunFormat(*a, b);
  ASSERT_TRUE(run.Detected);
  EXPECT_EQ(run.Analysed.Stop, int64_t(data) + 3009);
  EXPECT_FALSE(run.Analysed.SizeUnknown);
}

// ImageMagick TIFFs of both byte orders, and copies retagged by exiftool, carved through the scan.
class TiffScan : public ScanTest {};
TEST_F(TiffScan, ImageMagickAndExiftoolFilesCarryTheirKinds) {
  TTempDir dir;
  struct TMade {
    std::string file;
    std::vector<std::string> convert;  // ImageMagick arguments before the output
    std::string retag;                 // exiftool assignment, empty for none
    std::string folder, ext;
  };
  const std::vector<TMade> made = {
      {"le.tif", {"-size", "64x48", "plasma:"}, "", "image/tiff", "tif"},
      {"be.tif", {"-size", "64x48", "plasma:", "-define", "tiff:endian=msb"}, "", "image/tiff", "tif"},
      {"nikon.tif", {"-size", "64x48", "plasma:"}, "-Make=NIKON", "image/nef", "nef"},
      {"canon.tif", {"-size", "64x48", "plasma:"}, "-Make=Canon", "image/cr2", "cr2"},
      {"dng.tif", {"-size", "64x48", "plasma:"}, "-DNGVersion=1.4.0.0", "image/dng", "dng"},
  };
  const std::string image = MakeSparseImage(dir, "tiff.img", 2 << 20);
  std::vector<std::pair<std::string, int64_t>> wanted;
  int64_t at = 8192;
  for (const TMade& m : made) {
    std::vector<std::string> args = {"convert-im6.q16"};
    args.insert(args.end(), m.convert.begin(), m.convert.end());
    args.push_back(dir / m.file);
    int code = -1;
    RunCapture(args, &code);
    if (code != 0) GTEST_SKIP() << "convert-im6.q16 (ImageMagick) is missing";
    if (!m.retag.empty()) {
      RunCapture({"exiftool", "-q", "-overwrite_original", m.retag, dir / m.file}, &code);
      if (code != 0) GTEST_SKIP() << "exiftool is missing";
    }
    const std::string read = TTempDir::ReadFile(dir / m.file);
    const TBytes bytes(read.begin(), read.end());
    WriteAt(image, at, bytes.data(), bytes.size());
    wanted.push_back({m.folder + "/" + std::to_string(at / 512) + "." + m.ext, static_cast<int64_t>(bytes.size())});
    at += (static_cast<int64_t>(bytes.size()) + 511) / 512 * 512 + 2048;
  }
  for (bool preMatch : {false, true}) {
    const std::vector<std::string> items = CarveImage(image, preMatch);
    EXPECT_EQ(items.size(), wanted.size()) << ::testing::PrintToString(items);
    for (const auto& [name, size] : wanted) {
      auto it = std::find_if(items.begin(), items.end(), [&](const std::string& i) { return i.rfind(name + " ", 0) == 0; });
      ASSERT_NE(it, items.end()) << name << " in " << ::testing::PrintToString(items);
      EXPECT_EQ(std::stoll(it->substr(name.size() + 1)), size) << name << " not cut at its own end";
    }
  }
}

}  // namespace tiff_test
