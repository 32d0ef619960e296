// ctest-labels: ntfs-n2
// Live files whose record gives their data lengths the data do not have (a damaged or hand-edited record):
// the data size past the allocation, the valid length with it, a run list that maps a cluster fewer, a
// resident value longer than its attribute, a run that points past the volume, sizes of 0 where the folder
// lists the file's bytes. Each is told in the list as soon as its record is read or its read fails, reads
// only bytes of its own, and the save writes what the list read and tells it. One ntfs-3g image, each file
// edited by a small byte writer.

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "tests/ntfs/ntfstestutil.h"

namespace {

struct TLie {
  const char* Step;  // ntfslie.py's step; "" leaves the file as it is
  size_t Size;
  // icat reads the same bytes (where The Sleuth Kit reads the file at all).
  bool IcatAgrees;
  // Told as soon as it is listed: its record tells (else only its read does).
  bool ToldListed = true;
  // Its record is whole: listed at its size and read whole (only its folder's entry lies).
  bool Whole = false;
};

void PrintTo(const TLie& lie, std::ostream* out) { *out << (*lie.Step ? lie.Step : "untouched"); }

const TLie kLies[] = {
    {"", 200000, true},
    {"datasize", 200000, false},
    {"allsizes", 200000, false},
    {"shortruns", 200000, true},
    {"resident", 300, false},
    // No bytes at all, where its folder lists them: a read of none is no whole file.
    {"nodata", 90000, false},
    // Sizes that agree, and a run that points past the volume: told when its read meets it.
    {"pastend", 200000, false, false},
    // No attribute of its record can be read, where its folder lists its bytes: none can be read.
    {"silength", 90000, false},
    // Its folder's entry gives another size than its record: listed and read at its record's, told.
    {"indexsize", 51000, true, true, true},
};

struct TImage {
  TTempDir Dir;
  std::string Img;
  std::string Skip;
  std::map<std::string, std::string> Bytes;  // by file name
};

std::string NameOf(const TLie& lie) { return std::string(*lie.Step ? lie.Step : "untouched") + ".bin"; }

std::string Make(TImage& t) {
  if (getuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0 || !HaveTool("ntfs-3g")) return "ntfs-3g with FUSE (root)";
  for (const char* tool : {"mkntfs", "fls", "istat", "icat"})
    if (!HaveTool(tool)) return std::string("tool missing: ") + tool;
  t.Img = t.Dir / "lies.img";
  if (!MakeNTFSImage(t.Img, 32)) return "mkntfs failed";
  const std::string mnt = t.Dir / "mnt";
  mkdir(mnt.c_str(), 0700);
  {
    TNtfs3gMount mount(t.Img, mnt);
    if (!mount.Mounted()) return "ntfs-3g did not mount";
    uint32_t seed = 1;
    for (const TLie& lie : kLies) {
      t.Bytes[NameOf(lie)] = RandomBytes(lie.Size, seed++);
      if (!WriteNewFile(mnt + "/" + NameOf(lie), t.Bytes[NameOf(lie)])) return "a file was not written";
    }
    if (!mount.Finish()) return "umount failed";
  }
  std::map<std::string, int64_t> numbers;
  for (const TFlsEntry& e : UserFiles(t.Img)) numbers[e.Path] = e.MFTNo;
  for (const TLie& lie : kLies) {
    if (!*lie.Step) continue;
    int rc = -1;
    RunCapture({Python3(), SourceDir() + "/tests/ntfs/ntfslie.py", t.Img, std::to_string(numbers[NameOf(lie)]), lie.Step}, &rc);
    if (rc != 0) return std::string("ntfslie.py failed: ") + lie.Step;
  }
  return "";
}

TImage& Image() {
  // Made once for the program, held to its end.
  static const std::unique_ptr<TImage> t = [] {
    auto made = std::make_unique<TImage>();
    made->Skip = Make(*made);
    return made;
  }();
  return *t;
}

bool Told(TVolumeItem* item) {
  return item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED) || item->hasFlag(TVolumeItemFlag::DATA_INCOMPLETE);
}

class NTFSLyingLengths : public ::testing::TestWithParam<TLie> {};

}  // namespace

TEST_P(NTFSLyingLengths, AreToldInTheListAndReadOnlyTheFilesOwnBytes) {
  const TLie& lie = GetParam();
  TImage& t = Image();
  if (!t.Skip.empty()) GTEST_SKIP() << t.Skip;
  TBrowsed b(t.Img);
  ASSERT_TRUE(b.Mounted);
  TVolumeItem* item = ChildNamed(b.Volume->getRootItem(), NameOf(lie));
  ASSERT_NE(item, nullptr);
  const std::string& original = t.Bytes.at(NameOf(lie));
  SCOPED_TRACE(NameOf(lie));
  if (*lie.Step && lie.ToldListed) EXPECT_TRUE(Told(item)) << "listed untold";
  if (lie.Whole) EXPECT_EQ(item->getSize(), static_cast<int64_t>(original.size()));
  const std::string read = ReadAll(item);
  if (!*lie.Step) {
    EXPECT_FALSE(Told(item));
    EXPECT_EQ(Sha256Hex(read), Sha256Hex(original));
  } else {
    EXPECT_TRUE(Told(item)) << "listed whole";
    if (lie.Whole) EXPECT_EQ(read.size(), original.size());
    // Never bytes that are not the file's: its own first bytes, or none.
    ASSERT_LE(read.size(), original.size());
    EXPECT_EQ(Sha256Hex(read), Sha256Hex(original.substr(0, read.size())));
  }
  if (lie.IcatAgrees) {
    int64_t no = -1;
    for (const TFlsEntry& e : UserFiles(t.Img))
      if (e.Path == NameOf(lie)) no = e.MFTNo;
    EXPECT_EQ(Sha256Hex(read), Sha256Hex(Icat(t.Img, std::to_string(no))));
  }
  // The save writes what the list read, and tells what the list told.
  TTempDir out;
  TSaveInto save(out / "saved", {item});
  const std::string saved = ReadWholeFile(out / ("saved/" + NameOf(lie)));
  EXPECT_EQ(Sha256Hex(saved), Sha256Hex(read));
  const int64_t toldBySave = save.Params.FPossiblyDamagedCount + static_cast<int64_t>(save.Params.FFailures.size());
  EXPECT_EQ(toldBySave > 0, Told(item)) << "the save and the list disagree";
}

INSTANTIATE_TEST_SUITE_P(Lies, NTFSLyingLengths, ::testing::ValuesIn(kLies),
                         [](const auto& info) { return std::string(*info.param.Step ? info.param.Step : "untouched"); });

