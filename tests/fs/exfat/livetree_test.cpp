// ctest-labels: exfat
// A stick pulled out before the allocation bitmap was written: two files deleted, two live files of the
// same sizes written into a folder (so that the deleted entries stay) on the same clusters, and the bitmap
// lost the live files' bits while their entries and the FAT still give them the clusters. The clusters the
// live tree's entries name are held whatever the bitmap says: the deleted files are told (their clusters
// hold the live files' bytes), the live ones read whole, as icat reads them. With the up-case table's
// cluster zeroed as well, the deleted-file scan still lists the volume's own tree, not orphaned folders; as it
// does where the bitmap's entry gives it a length its volume's clusters do not need.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/byteorder.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/volumes.h"
#include "exfat_fixture.h"
#include "exfat_fuse.h"
#include "tests/support/sparsecopy.h"

namespace livetree_test {

namespace fs = std::filesystem;

struct TStick {
  std::string Image;
  std::string Why;
  std::map<std::string, std::string> Written;  // path below the root -> bytes
  std::vector<uint32_t> LiveClusters;           // the clusters of sub/a2.bin and sub/b2.bin
};

// The disk offset of the root's system entry of this type (0x81 bitmap, 0x82 up-case).
int64_t SystemEntryOfs(const std::string& image, uint8_t type) {
  const TExFATImageGeometry g = ReadExFATGeometry(image);
  const std::string root = ReadImage(image, g.clusterOfs(g.rootCluster), static_cast<size_t>(g.clusterSize));
  for (size_t at = 0; at + 32 <= root.size(); at += 32)
    if (static_cast<uint8_t>(root[at]) == type) return g.clusterOfs(g.rootCluster) + int64_t(at);
  return -1;
}

// The disk offset of the first cluster of that entry's file.
int64_t SystemFileOfs(const std::string& image, uint8_t type) {
  const int64_t entry = SystemEntryOfs(image, type);
  if (entry < 0) return -1;
  return ReadExFATGeometry(image).clusterOfs(LE32(reinterpret_cast<const uint8_t*>(ReadImage(image, entry + 20, 4).data())));
}

const TStick& Stick() {
  static TTempDir dir;
  static TStick stick = [] {
    TStick s;
    TExFATFuseVolume v(dir, "stick.img", 32 << 20, "4K", "KVSTICK");
    s.Why = v.Why();
    if (!s.Why.empty()) return s;
    s.Written = {{"a.bin", SeededBytes(100000, 1)},     {"b.bin", SeededBytes(150000, 2)},
                 {"c.bin", SeededBytes(50000, 3)},      {"sub/a2.bin", SeededBytes(100000, 4)},
                 {"sub/b2.bin", SeededBytes(150000, 5)}};
    bool ok = v.Mkdir("sub");
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) ok = ok && v.Write(name, s.Written[name]);
    ok = ok && v.Remove("a.bin") && v.Remove("b.bin");
    for (const char* name : {"sub/a2.bin", "sub/b2.bin"}) ok = ok && v.Write(name, s.Written[name]);
    ok = v.Finish() && ok;
    if (!ok) {
      s.Why = "the FUSE driver did not write the files";
      return s;
    }
    s.Image = v.Image();
    for (const char* name : {"sub/a2.bin", "sub/b2.bin"}) {
      std::string inode;
      const std::vector<uint32_t> clusters = TskClusters(s.Image, name, inode);
      s.LiveClusters.insert(s.LiveClusters.end(), clusters.begin(), clusters.end());
    }
    return s;
  }();
  return stick;
}

struct TRow {
  const char* name;
  bool upcaseZeroed;
  TScanType scan;
  // The length the bitmap's entry gives it; 0: as the driver wrote it.
  uint64_t bitmapLength = 0;
};

void PrintTo(const TRow& row, std::ostream* os) { *os << row.name; }

class ExFATLiveTree : public ExFATEngineTest, public ::testing::WithParamInterface<TRow> {};

TEST_P(ExFATLiveTree, ClustersTheLiveEntriesNameAreHeldWhateverTheBitmapSays) {
  if (!HaveTool("fls") || !HaveTool("istat") || !HaveTool("icat")) GTEST_SKIP() << "The Sleuth Kit is not available";
  const TRow& row = GetParam();
  const TStick& stick = Stick();
  SKIP_IF(stick.Why);
  // The live files took the deleted ones' clusters, as The Sleuth Kit sees them.
  for (const char* name : {"a.bin", "b.bin"}) {
    std::string inode;
    const std::vector<uint32_t> clusters = TskClusters(stick.Image, name, inode);
    ASSERT_FALSE(clusters.empty()) << name;
    for (const uint32_t c : clusters)
      ASSERT_NE(std::find(stick.LiveClusters.begin(), stick.LiveClusters.end(), c), stick.LiveClusters.end()) << name;
  }
  const std::string image = Temp / "pulled.img";
  CopyImage(stick.Image, image);
  const int64_t bitmap = SystemFileOfs(image, 0x81);
  ASSERT_GT(bitmap, 0);
  for (const uint32_t c : stick.LiveClusters) {
    const int64_t at = bitmap + (c - 2) / 8;
    const auto bits = static_cast<uint8_t>(ReadImage(image, at, 1)[0] & ~(1u << ((c - 2) % 8)));
    PatchImage(image, at, &bits, 1);
  }
  if (row.bitmapLength != 0) {
    const int64_t entry = SystemEntryOfs(image, 0x81);
    ASSERT_GT(entry, 0);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(row.bitmapLength >> (8 * i));
    PatchImage(image, entry + 24, length, 8);
  }
  if (row.upcaseZeroed) {
    const int64_t upcase = SystemFileOfs(image, 0x82);
    ASSERT_GT(upcase, 0);
    const std::string zeros(4096, '\0');
    PatchImage(image, upcase, zeros.data(), zeros.size());
  }
  const auto icat = [&](const std::string& path) {
    std::string inode;
    TskClusters(image, path, inode);
    return Sha256(RunCapture({"icat", "-f", "exfat", image, inode}));
  };

  TExFATScan scan(image, row.scan);
  ASSERT_TRUE(scan.Ready);
  for (const auto& [path, item] : scan.Items())
    EXPECT_EQ(path.find("OrphanedFolders"), std::string::npos) << path << ": the tree is orphaned";
  for (const char* path : {"c.bin", "sub/a2.bin", "sub/b2.bin"}) {
    SCOPED_TRACE(path);
    TVolumeItem* item = scan.At("/" + std::string(path));
    ASSERT_NE(item, nullptr) << "not listed where the tree holds it";
    EXPECT_FALSE(item->isDeleted());
    EXPECT_EQ(Sha256(ReadChunked(item)), Sha256(stick.Written.at(path)));
    // The Sleuth Kit refuses a volume whose bitmap's entry lies about its length.
    if (row.bitmapLength == 0) EXPECT_EQ(icat(path), Sha256(stick.Written.at(path)));
  }
  std::vector<std::string> deleted;
  for (const char* path : {"a.bin", "b.bin"}) {
    SCOPED_TRACE(path);
    TVolumeItem* item = scan.At("/" + std::string(path));
    ASSERT_NE(item, nullptr) << "not listed";
    EXPECT_TRUE(item->isDeleted());
    EXPECT_TRUE(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) << "read whole with a live file's bytes";
    EXPECT_EQ(item->doubtReason(), TDoubtReason::NewerFileTook);
    deleted.push_back(path);
  }
  const std::string out = Temp / "saved";
  const TSaveParams& p = scan.Save(out, deleted);
  const std::vector<TSaveParams::TDoubtNote> told{{out + "/a.bin", TDoubtReason::NewerFileTook},
                                                  {out + "/b.bin", TDoubtReason::NewerFileTook}};
  EXPECT_EQ(p.FPossiblyDamaged, told);
}

INSTANTIATE_TEST_SUITE_P(Rows, ExFATLiveTree,
                         ::testing::Values(TRow{"BitsLostBrowse", false, TScanType::scanBrowse},
                                           TRow{"BitsLostDeletedScan", false, TScanType::scanDeletedFiles},
                                           TRow{"BitsAndUpcaseLostBrowse", true, TScanType::scanBrowse},
                                           TRow{"BitsAndUpcaseLostDeletedScan", true, TScanType::scanDeletedFiles},
                                           // The bitmap's entry gives it 2^40 bytes: its length is the one its
                                           // clusters need.
                                           TRow{"BitmapLengthTwoToTheFortyBrowse", false, TScanType::scanBrowse, uint64_t{1} << 40},
                                           TRow{"BitmapLengthTwoToTheFortyDeletedScan", false, TScanType::scanDeletedFiles,
                                                uint64_t{1} << 40}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace livetree_test
