// ctest-labels: ntfs-n2
// A compressed file one of whose compression units no longer decompresses: the unit reads as zeros,
// never as its stored bytes, and the file is told incomplete in the list and by the save.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>

#include "engine/params.h"
#include "engine/volumes.h"
#include "tests/ntfs/ntfstestutil.h"
#include "tests/support/halfzeroed.h"

namespace undecodable_test {
constexpr uint32_t kCluster = 4096;
constexpr size_t kUnit = 16 * kCluster;

// A folder that compresses what is written into it, holding data.bin and whole.bin.
bool MakeCompressedFolder(const std::string& img, TTempDir& dir, const std::string& data, const std::string& whole) {
  if (!MakeNTFSImage(img, 16, {"-c", std::to_string(kCluster)})) return false;
  const std::string mnt = dir / "mnt";
  mkdir(mnt.c_str(), 0700);
  TNtfs3gMount mount(img, mnt);
  if (!mount.Mounted()) return false;
  const std::string folder = mnt + "/packed";
  // The folder's Windows attributes, big-endian: FILE_ATTRIBUTE_COMPRESSED.
  const unsigned char compressed[4] = {0x00, 0x00, 0x08, 0x00};
  const bool ok = mkdir(folder.c_str(), 0755) == 0 &&
                  setxattr(folder.c_str(), "system.ntfs_attrib_be", compressed, sizeof compressed, 0) == 0 &&
                  WriteNewFile(folder + "/data.bin", data) && WriteNewFile(folder + "/whole.bin", whole);
  return mount.Finish() && ok;
}

// Sets bit 0 of the first flag byte of the first LZNT1 chunk at disk offset ofs: the chunk's first token
// becomes a back-reference with nothing before it.
void BreakFirstChunk(const std::string& img, int64_t ofs) {
  std::fstream io(img, std::ios::binary | std::ios::in | std::ios::out);
  char b = 0;
  io.seekg(ofs + 2);
  io.get(b);
  b = static_cast<char>(b | 1);
  io.seekp(ofs + 2);
  io.put(b);
}

TEST(NTFSUndecodableUnit, ReadsAsZerosAndTheFileIsToldIncomplete) {
  NTFS_REQUIRE_TOOLS();
  if (!HaveTool("istat")) GTEST_SKIP() << "tool missing: istat";
  if (access("/dev/fuse", R_OK | W_OK) != 0 || !HaveTool("ntfs-3g") || getuid() != 0)
    GTEST_SKIP() << "tool missing: ntfs-3g with FUSE";
  TTempDir dir;
  const std::string img = dir / "packed.img";
  const std::string data = HalfZeroed(RandomBytes(300000, 6));
  const std::string whole = HalfZeroed(RandomBytes(200000, 7));
  ASSERT_TRUE(MakeCompressedFolder(img, dir, data, whole));
  std::map<std::string, int64_t> inode;
  for (const auto& e : UserFiles(img)) inode[e.Path] = e.MFTNo;
  ASSERT_TRUE(inode.count("packed/data.bin") && inode.count("packed/whole.bin"));
  const std::vector<int64_t> clusters = IstatClusters(img, inode["packed/data.bin"], "$DATA");
  ASSERT_GE(clusters.size(), 16u);
  ASSERT_NE(clusters[0], 0);
  ASSERT_TRUE(std::count(clusters.begin(), clusters.begin() + 16, 0) > 0) << "the first unit is not stored compressed";
  BreakFirstChunk(img, clusters[0] * kCluster);
  ASSERT_FALSE(Icat(img, std::to_string(inode["packed/data.bin"])) == data) << "the damage changed nothing";
  const std::string expected = std::string(kUnit, '\0') + data.substr(kUnit);

  // Saved straight after the listing: the save's own read finds the unit, and the save tells it.
  {
    TBrowsed b(img);
    ASSERT_TRUE(b.Mounted);
    TVolumeItem* folder = ChildNamed(b.Volume->getRootItem(), "packed");
    ASSERT_NE(folder, nullptr);
    TVolumeItem* broken = ChildNamed(folder, "data.bin");
    ASSERT_NE(broken, nullptr);
    EXPECT_FALSE(broken->hasFlag(TVolumeItemFlag::DATA_INCOMPLETE));
    const std::string out = dir / "out";
    const TSaveInto save(out, {folder});
    const TSaveParams& params = save.Params;
    EXPECT_EQ(params.FErrorCount, 1);
    ASSERT_EQ(params.FFailures.size(), 1u);
    EXPECT_EQ(params.FFailures[0].Kind, TSaveParams::TFailure::DataIncomplete);
    EXPECT_EQ(params.FFailures[0].Path, out + "/packed/data.bin");
    EXPECT_TRUE(TTempDir::ReadFile(out + "/packed/data.bin") == expected) << "the unit is not zeros or the rest differs";
    EXPECT_TRUE(TTempDir::ReadFile(out + "/packed/whole.bin") == whole);
    EXPECT_TRUE(broken->hasFlag(TVolumeItemFlag::DATA_INCOMPLETE));
  }
  // Browsed: the unit reads as zeros in any pieces, the rest as the file holds it; the other file is whole.
  for (const int32_t piece : {1000, 4096, 70001}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    TBrowsed b(img);
    ASSERT_TRUE(b.Mounted);
    TVolumeItem* folder = ChildNamed(b.Volume->getRootItem(), "packed");
    TVolumeItem* broken = ChildNamed(folder, "data.bin");
    TVolumeItem* good = ChildNamed(folder, "whole.bin");
    ASSERT_TRUE(broken && good);
    std::string got;
    std::vector<char> buf(static_cast<size_t>(piece));
    while (static_cast<int64_t>(got.size()) < broken->getSize()) {
      const int32_t n = broken->readData(static_cast<int64_t>(got.size()), buf.data(), piece);
      if (n <= 0) break;
      got.append(buf.data(), static_cast<size_t>(n));
    }
    EXPECT_TRUE(got == expected);
    EXPECT_TRUE(broken->hasFlag(TVolumeItemFlag::DATA_INCOMPLETE));
    EXPECT_TRUE(ReadAll(good) == whole);
    EXPECT_FALSE(good->hasFlag(TVolumeItemFlag::DATA_INCOMPLETE));
  }
}

}  // namespace undecodable_test
