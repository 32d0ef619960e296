// ctest-labels: ntfs-n2
// A folder of 300 files whose own listing cannot be read whole (its record zeroed, one of its index
// blocks zeroed or with a broken entry): browsed, it lists what its readable blocks hold and the files
// whose own records name it. When every record in use was read, nothing of it is missing and nothing is
// told; when a file's record is gone too, that file is missing, the folder is marked incomplete and the
// save's message names it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "engine/params.h"
#include "engine/volumes.h"
#include "tests/ntfs/ntfstestutil.h"

namespace shortfolder_test {
enum class TDamage { None, RecordZeroed, BlockZeroed, EntryBroken };

struct TRow {
  const char* Name;
  TDamage Damage;
  bool FileRecordZeroed;  // also the record of a file the damaged part of the listing held
};

void PrintTo(const TRow& row, std::ostream* os) { *os << row.Name; }

// The image with folder "big" of 300 files, its MFT number and its file names.
struct TBigFolder {
  TTempDir Dir;
  std::string Img;
  int64_t No = 0;
  std::set<std::string> Names;
};

bool MakeBigFolder(TBigFolder& f) {
  f.Img = f.Dir / "big.img";
  if (!MakeNTFSImage(f.Img, 16, {"-c", "4096"})) return false;
  const std::string mnt = f.Dir / "mnt";
  mkdir(mnt.c_str(), 0700);
  TNtfs3gMount mount(f.Img, mnt);
  if (!mount.Mounted()) return false;
  bool ok = mkdir((mnt + "/big").c_str(), 0755) == 0;
  for (int i = 0; ok && i < 300; ++i) {
    const std::string name = "holiday-picture-number-" + std::to_string(1000 + i) + ".txt";
    ok = WriteNewFile(mnt + "/big/" + name, "picture " + std::to_string(i));
    f.Names.insert(name);
  }
  ok = ok && WriteNewFile(mnt + "/beside.txt", "beside");
  if (!mount.Finish() || !ok) return false;
  for (const auto& e : Fls(f.Img))
    if (e.Path == "big") f.No = e.MFTNo;
  return f.No > 16;
}

void Overwrite(const std::string& img, int64_t ofs, const std::string& bytes) {
  std::fstream io(img, std::ios::binary | std::ios::in | std::ios::out);
  io.seekp(ofs);
  io.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class NTFSShortFolder : public ::testing::TestWithParam<TRow> {};

TEST_P(NTFSShortFolder, ListsWhatCanBeReadAndIsMarkedIncompleteWhenSomethingIsMissing) {
  NTFS_REQUIRE_TOOLS();
  if (access("/dev/fuse", R_OK | W_OK) != 0 || !HaveTool("ntfs-3g") || getuid() != 0)
    GTEST_SKIP() << "tool missing: ntfs-3g with FUSE";
  const TRow& row = GetParam();
  TBigFolder f;
  ASSERT_TRUE(MakeBigFolder(f));
  std::vector<TRootBlock> blocks = RootBlocks(f.Img, f.No);
  ASSERT_GE(blocks.size(), 3u);
  std::sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) { return a.DiskOfs < b.DiskOfs; });
  std::set<std::string> expected = f.Names;
  std::map<std::string, int64_t> numbers;
  for (const auto& e : Fls(f.Img))
    if (e.Path.rfind("big/", 0) == 0) numbers[e.Path.substr(4)] = e.MFTNo;
  ASSERT_EQ(numbers.size(), f.Names.size());
  // The names the damage takes from the folder's own listing.
  std::set<std::string> fromListing;
  switch (row.Damage) {
    case TDamage::None: break;
    case TDamage::RecordZeroed: {
      TMountedImage m(f.Img);
      ASSERT_TRUE(m.Mounted);
      std::unique_ptr<TFileRecord> r(TFileRecord::CreateFromMFTNo(f.No, m.Volume.get(), TRecParse::RF_ATTRIBUTES));
      ASSERT_GT(r->Ofs, 0);
      Overwrite(f.Img, r->Ofs, std::string(1024, '\0'));
      fromListing = f.Names;
      break;
    }
    case TDamage::BlockZeroed:
    case TDamage::EntryBroken: {
      const TRootBlock& lost = blocks[1];
      ASSERT_FALSE(lost.Names.empty());
      fromListing = lost.Names;
      if (row.Damage == TDamage::BlockZeroed) {
        Overwrite(f.Img, lost.DiskOfs, std::string(4096, '\0'));
      } else {
        // The first entry's length (offset 8 of the entry; the entries start 0x18 + the u32 at 0x18).
        std::ifstream in(f.Img, std::ios::binary);
        in.seekg(lost.DiskOfs + 0x18);
        uint8_t first[4] = {};
        in.read(reinterpret_cast<char*>(first), 4);
        Overwrite(f.Img, lost.DiskOfs + 0x18 + LE32(first) + 8, std::string("\x05\x00", 2));
      }
      break;
    }
  }
  if (row.FileRecordZeroed) {
    // A file the damaged listing held loses its own record too: nothing names it any more.
    const std::string gone = *fromListing.begin();
    const int64_t no = numbers[gone];
    ASSERT_GT(no, 16) << gone;
    TMountedImage m(f.Img);
    ASSERT_TRUE(m.Mounted);
    std::unique_ptr<TFileRecord> r(TFileRecord::CreateFromMFTNo(no, m.Volume.get(), TRecParse::RF_ATTRIBUTES));
    ASSERT_GT(r->Ofs, 0);
    Overwrite(f.Img, r->Ofs, std::string(1024, '\0'));
    expected.erase(gone);
  }
  const bool missing = row.FileRecordZeroed;

  TBrowsed b(f.Img);
  ASSERT_TRUE(b.Mounted);
  TVolumeItem* root = b.Volume->getRootItem();
  ASSERT_NE(ChildNamed(root, "beside.txt"), nullptr);
  TVolumeItem* big = ChildNamed(root, "big");
  ASSERT_NE(big, nullptr);
  big->addChildren(0, 0);
  std::set<std::string> listed;
  for (uint32_t i = 0; i < big->getChildCount(true); ++i) listed.insert(big->getChild(i, true)->getName());
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(big->hasFlag(TVolumeItemFlag::LISTING_INCOMPLETE), missing);
  EXPECT_FALSE(root->hasFlag(TVolumeItemFlag::LISTING_INCOMPLETE));

  const std::string out = f.Dir / "out";
  const TSaveInto save(out, {big});
  const TSaveParams& params = save.Params;
  EXPECT_EQ(params.FErrorCount, 0);
  EXPECT_EQ(params.FIncompleteFolders, missing ? std::vector<std::string>{out + "/big"} : std::vector<std::string>{});
  std::set<std::string> saved;
  for (const auto& e : std::filesystem::directory_iterator(out + "/big")) saved.insert(e.path().filename().string());
  EXPECT_EQ(saved, expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, NTFSShortFolder,
                         ::testing::Values(TRow{"Whole", TDamage::None, false},
                                           TRow{"RecordZeroed", TDamage::RecordZeroed, false},
                                           TRow{"BlockZeroed", TDamage::BlockZeroed, false},
                                           TRow{"EntryBroken", TDamage::EntryBroken, false},
                                           TRow{"RecordAndAFileRecordZeroed", TDamage::RecordZeroed, true},
                                           TRow{"BlockAndAFileRecordZeroed", TDamage::BlockZeroed, true},
                                           TRow{"EntryBrokenAndAFileRecordZeroed", TDamage::EntryBroken, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace shortfolder_test
