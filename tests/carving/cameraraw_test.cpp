// The camera RAW analysers that are not TIFF based: CRW heaps with their trailer, RAF, X3F and MRW
// headers, built byte by byte from their layouts.
// ctest-labels: carving-images
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "carve_scan.h"
#include "format_harness.h"
#include "tests/support/capture_sink.h"
#include "tests/support/tempdir.h"
#include "tests/support/watchdog.h"

namespace cameraraw_test {

// A case's stop of kOpen means Check expects the run's DiskSize - 1 as the end.
constexpr int64_t kOpen = -1;

// One row of a table: the bytes fed to the analyser, whether it must recognise them, and the end
// it must report.
struct TCase {
  const char* name;
  TBytes bytes;
  bool detected;
  int64_t stop = 0;  // after the close; kOpen: the driver's end is kept
  bool unknownAtAnalyse = false;  // Analyse itself answered no end
};
// gtest prints a parameter through PrintTo, so failures name the case instead of dumping its
// bytes.
void PrintTo(const TCase& c, std::ostream* os) { *os << c.name; }

// Runs the analyser over the whole case and requires little-endian byte order after both Analyse
// and Finish. A refused case must leave Analyse with no MIME type; an accepted case is judged by
// its final result.
void Check(TStreamAnalyser& analyser, const TCase& c, const std::string& mime) {
  const TFormatRun run = RunFormat(analyser, c.bytes);
  EXPECT_TRUE(run.LittleEndianAfterAnalyse);
  EXPECT_TRUE(run.LittleEndianAfterFinish);
  ASSERT_EQ(run.Detected, c.detected);
  if (!c.detected) {
    EXPECT_EQ(run.Analysed.MimeType, "");
    return;
  }
  EXPECT_EQ(run.Result.MimeType, mime);
  EXPECT_EQ(run.Result.Stop, c.stop == kOpen ? run.DiskSize - 1 : c.stop);
  // Where Analyse could not tell the end, its own stop must be 0.
  if (c.unknownAtAnalyse) {
    EXPECT_EQ(run.Analysed.Stop, 0);
  }
}

// ---------------------------------------------------------------- CRW

constexpr uint32_t kCrwHeader = 26;

// A CIFF file: header, `data` heap bytes, then the root table of `entries` records and its offset.
TBytes Crw(bool little, size_t data, uint16_t entries = 9, bool trailer = true) {
  // Header: the byte-order mark, the header length 26, HEAPCCDR and a version. These take 18
  // bytes, and the resize below pads them to 26.
  TBytes b;
  Append(b, little ? "II" : "MM");
  AppendN(b, kCrwHeader, 4, little);
  Append(b, "HEAPCCDR");
  AppendN(b, 0x00010002, 4, little);
  b.resize(kCrwHeader, 0);
  b.resize(b.size() + data, 0);
  // The root table follows the heap. With data 5000 it starts at 5026, and the trailer stores 5026
  // - 26 = 5000, its offset from the heap's start.
  const size_t table = b.size();
  AppendN(b, entries, 2, little);
  // Each record is 10 bytes: tag, size 16 and offset 8 * i. Crw(true, 5000) thus ends at 5026 + 2
  // + 90 + 4 = 5122 bytes, with its last byte at 5121.
  for (uint16_t i = 0; i < entries; ++i) {
    AppendN(b, 0x300A + i, 2, little);
    AppendN(b, 16, 4, little);
    AppendN(b, 8 * i, 4, little);
  }
  if (trailer) AppendN(b, table - kCrwHeader, 4, little);
  return b;
}

std::vector<TCase> CrwCases() {
  const auto end = [](const TBytes& b) { return static_cast<int64_t>(b.size()) - 1; };
  return {
      {"II: the trailer's last byte", Crw(true, 5000), true, end(Crw(true, 5000))},
      {"MM: the same in big endian", Crw(false, 5000), true, end(Crw(false, 5000))},
      {"a trailer several windows on", Crw(true, 100000), true, end(Crw(true, 100000))},
      {"a table right after the header", Crw(true, 0, 1), true, end(Crw(true, 0, 1))},
      {"no trailer keeps the driver's end", Crw(true, 5000, 9, false), true, kOpen},
      {"a foreign byte order is refused", [] {
         TBytes b = Crw(true, 10);
         // IM is neither II nor MM.
         b[0] = 'I';
         b[1] = 'M';
         return b;
       }(), false},
      {"no HEAPCCDR is refused", [] {
         TBytes b = Crw(true, 10);
         // Byte 6 is the H of HEAPCCDR.
         b[6] = 'X';
         return b;
       }(), false},
  };
}

class CrwTable : public LoggedTest, public ::testing::WithParamInterface<TCase> {};
TEST_P(CrwTable, Ends) {
  std::unique_ptr<TStreamAnalyser> a(CreateCRWStreamAnalyser({}));
  Check(*a, GetParam(), "image/crw");
}
INSTANTIATE_TEST_SUITE_P(Crw, CrwTable, ::testing::ValuesIn(CrwCases()));

// A CRW without a trailer as the last file of the disk: the search stops at the disk end instead of
// reading the same last bytes forever, and the file runs to the disk end.
class CrwAtDiskEnd : public ScanTest {};
// The CRW is planted at half the 1 MiB disk and filled out with random bytes to exactly the disk's
// end, 524288 bytes. The 1024 in its name is that start divided by 512, the same ratio as in the
// names further down.
TEST_F(CrwAtDiskEnd, ScanEndsAndTheFileRunsToTheDiskEnd) {
  TTempDir dir;
  constexpr int64_t kSize = 1 << 20;
  const std::string image = MakeSparseImage(dir, "crw.img", kSize);
  TBytes tail = Crw(true, 0, 0, false);
  std::mt19937 random(21);
  while (tail.size() < kSize / 2) tail.push_back(static_cast<uint8_t>(random()));
  WriteAt(image, kSize / 2, tail.data(), tail.size());
  // Both pre-match modes must give the same single item.
  for (bool preMatch : {false, true}) {
    std::vector<std::string> items;
    RunWithWatchdog("a CRW scan to the disk end", std::chrono::seconds(60),
                    [&] { items = CarveImage(image, preMatch); });
    EXPECT_EQ(items, std::vector<std::string>{Item("image/crw/1024.crw", kSize / 2)}) << "pre-match " << preMatch;
  }
}

// ---------------------------------------------------------------- RAF

TBytes Raf(const char* version, uint32_t offset, uint32_t length) {
  // A 16-byte magic, the 8-character version text at byte 16, and zeros up to byte 100. Then come
  // the CFA offset and length as big-endian 4-byte values.
  TBytes b;
  Append(b, "FUJIFILMCCD-RAW ");
  Append(b, version);
  b.resize(100, 0);
  AppendN(b, offset, 4, false);
  AppendN(b, length, 4, false);
  return b;
}

std::vector<TCase> RafCases() {
  // The expected end is offset plus length minus one, for example 0x800 + 0x10000 - 1 = 0x107FF.
  return {
      {"the CFA's end", Raf("0201FF30", 0x800, 0x10000), true, 0x800 + 0x10000 - 1},
      {"camera mark 9 doubles the CFA length", Raf("0201FF39", 0x800, 0x10000), true, 0x800 + 0x20000 - 1},
      {"mark 9 without the version text does not", Raf("0100FF39", 0x800, 0x10000), true, 0x800 + 0x10000 - 1},
      {"a zero CFA offset leaves the end open", Raf("0201FF30", 0, 0x10000), true, kOpen, true},
      {"a CFA beyond the stream limit leaves the end open", Raf("0201FF30", 0x7FFFFF00, 0x1000), true, kOpen, true},
      {"a damaged magic is refused", [] {
         TBytes b = Raf("0201FF30", 0x800, 0x10000);
         // Byte 15 is the trailing space of the magic.
         b[15] = '_';
         return b;
       }(), false},
  };
}

class RafTable : public LoggedTest, public ::testing::WithParamInterface<TCase> {};
TEST_P(RafTable, Ends) {
  std::unique_ptr<TStreamAnalyser> a(CreateRAFStreamAnalyser({}));
  Check(*a, GetParam(), "image/x-raf");
}
INSTANTIATE_TEST_SUITE_P(Raf, RafTable, ::testing::ValuesIn(RafCases()));

// ---------------------------------------------------------------- X3F

// A header, `gap` data bytes, directories of the given versions (each with three entries), and the
// 4-byte directory pointer.
TBytes X3f(uint16_t major, const std::vector<uint32_t>& versions, size_t gap = 3000) {
  // FOVb, a two-byte minor version 1 and the given major, then gap bytes of 0x5A. Each directory
  // is SECd, its version, an entry count of 3 and 36 bytes for the entries.
  TBytes b;
  Append(b, "FOVb");
  AppendN(b, 1, 2);
  AppendN(b, major, 2);
  b.resize(b.size() + gap, 0x5A);
  for (uint32_t v : versions) {
    Append(b, "SECd");
    AppendN(b, v, 4);
    AppendN(b, 3, 4);
    b.resize(b.size() + 36, 0x01);
  }
  // The last 4 bytes hold gap. With gap 3000 and one directory, the file is 8 + 3000 + 48 + 4 =
  // 3060 bytes.
  AppendN(b, gap, 4);
  return b;
}

std::vector<TCase> X3fCases() {
  const TBytes two = X3f(2, {0x00020000});
  // Two directories make 3108 bytes. The 1.0 directory comes first, and the stop still lands on
  // the last byte.
  const TBytes later = X3f(2, {0x00010000, 0x00020000});
  return {
      {"a version 2.0 directory closes the file", two, true, static_cast<int64_t>(two.size()) - 1},
      {"a version 1.0 directory is passed over", later, true, static_cast<int64_t>(later.size()) - 1},
      {"no version 2.0 directory is refused", X3f(2, {0x00010000}), false},
      {"a version half of 10 is refused", X3f(10, {0x00020000}), false},
  };
}

class X3fTable : public LoggedTest, public ::testing::WithParamInterface<TCase> {};
TEST_P(X3fTable, Ends) {
  std::unique_ptr<TStreamAnalyser> a(CreateX3FStreamAnalyser({}));
  Check(*a, GetParam(), "image/x3f");
}
INSTANTIATE_TEST_SUITE_P(X3f, X3fTable, ::testing::ValuesIn(X3fCases()));

// ---------------------------------------------------------------- MRW

TBytes Mrw(uint32_t mrmLength, uint16_t height, uint16_t width, uint8_t bits, bool prd = true) {
  // An MRM block whose big-endian length is mrmLength, holding a PRD block of length 24. The PRD
  // block holds the version text, the sensor and image height and width, and the bits per sample.
  TBytes b;
  Append(b, std::string_view("\0MRM", 4));
  AppendN(b, mrmLength, 4, false);
  Append(b, prd ? std::string_view("\0PRD", 4) : std::string_view("\0TTW", 4));
  AppendN(b, 24, 4, false);
  Append(b, "21810002");
  AppendN(b, height, 2, false);
  AppendN(b, width, 2, false);
  AppendN(b, height, 2, false);
  AppendN(b, width, 2, false);
  b.push_back(bits);
  // Padding to mrmLength + 8 puts the data right after the MRM block: a length of 504 gives 512.
  b.resize(mrmLength + 8, 0);
  return b;
}

std::vector<TCase> MrwCases() {
  // 3000 * 2000 * 12 / 8 = 9000000 bytes. In the second case, 3 * 3 * 12 = 108 bits is 13.5 bytes,
  // rounded up to 14 after data at 1024. A length of 500 puts the data at 508.
  return {
      {"3000 x 2000 at 12 bits end 9000000 bytes after the data", Mrw(504, 2000, 3000, 12), true, 512 + 9000000 - 1},
      {"an odd bit count rounds up", Mrw(1016, 3, 3, 12), true, 1024 + 14 - 1},
      {"a data offset off the 512 grid is refused", Mrw(500, 2000, 3000, 12), false},
      {"no PRD block is refused", Mrw(504, 2000, 3000, 12, false), false},
  };
}

class MrwTable : public LoggedTest, public ::testing::WithParamInterface<TCase> {};
TEST_P(MrwTable, Ends) {
  std::unique_ptr<TStreamAnalyser> a(CreateMRWStreamAnalyser({}));
  const TCase& c = GetParam();
  // Analyse alone: the fixtures hold the header, not the megabytes of data.
  const TFormatRun run = RunFormat(*a, c.bytes);
  EXPECT_TRUE(run.LittleEndianAfterAnalyse);
  ASSERT_EQ(run.Detected, c.detected);
  if (!c.detected) return;
  EXPECT_EQ(run.Analysed.MimeType, "image/mrw");
  EXPECT_EQ(run.Analysed.Stop, c.stop);
  // The end is exact, not a lower bound.
  EXPECT_FALSE(run.Analysed.StopIsMinimum);
}
INSTANTIATE_TEST_SUITE_P(Mrw, MrwTable, ::testing::ValuesIn(MrwCases()));

// ---------------------------------------------------------------- through the scan

// Each kind, planted whole at a block start, is carved with its exact end in both pre-match modes:
// the registered signature groups offer every analyser its own files.
class CameraRawScan : public ScanTest {};
TEST_F(CameraRawScan, EachKindIsCarvedWithItsEnd) {
  TTempDir dir;
  const std::string image = MakeSparseImage(dir, "raw.img", 1 << 20);
  // The CFA at 0x800 of 0x1000 bytes ends at 0x1800, so the resize makes the file end where the
  // CFA does.
  TBytes raf = Raf("0201FF30", 0x800, 0x1000);
  raf.resize(0x1800, 0x33);
  TBytes mrw = Mrw(504, 20, 30, 12);
  // 20 * 30 * 12 / 8 = 900 data bytes after the 512-byte header.
  mrw.resize(512 + 900, 0x44);
  // Each plant's name carries its offset divided by 512 (8192 gives 16), and the expected size is
  // the planted length.
  const std::vector<std::tuple<int64_t, TBytes, std::string>> plants = {
      {8192, Crw(true, 5000), "image/crw/16.crw"},
      {65536, Crw(false, 3000), "image/crw/128.crw"},
      {131072, raf, "image/x-raf/256.raf"},
      {196608, X3f(2, {0x00010000, 0x00020000}), "image/x3f/384.x3f"},
      {262144, mrw, "image/mrw/512.mrw"},
  };
  std::vector<std::string> expected;
  for (const auto& [at, bytes, name] : plants) {
    WriteAt(image, at, bytes.data(), bytes.size());
    expected.push_back(Item(name, static_cast<int64_t>(bytes.size())));
  }
  // Sorted as text, so image/crw/128.crw comes before image/crw/16.crw.
  std::sort(expected.begin(), expected.end());
  for (bool preMatch : {false, true}) EXPECT_EQ(CarveImage(image, preMatch), expected) << "pre-match " << preMatch;
}

}  // namespace cameraraw_test
