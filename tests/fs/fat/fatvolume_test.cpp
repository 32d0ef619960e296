// Boot sector checks, the table reader and its cache, and file reads of the FAT volume.
#include <gtest/gtest.h>

#include "engine/params.h"
#include "fs/fat/fatdirparser.h"
#include "fs/fat/fatitem.h"
#include "fs/fat/fatvolume.h"
#include "storage/imagedisk.h"
#include "tests/fs/fat/fatfixture.h"
#include "tests/fs/fat/minifat.h"

namespace fatvolume_test {
using namespace fatfixture;

class FatVolume : public FatTest {};

struct TBpbCase {
  const char* name;
  int fatBits;
  uint32_t clusters;       // data clusters the geometry is made for
  uint32_t bytesPerSector;
  uint32_t secPerClus;
  uint8_t media;
  bool signature;
  bool forced;
  bool mounts;
  TFatType type;
  uint32_t wantClusterSize;
};

TEST_F(FatVolume, BootSectorTable) {
  const TBpbCase cases[] = {
      {"fat16", 16, 5000, 512, 1, 0xF8, true, false, true, FAT16, 512},
      {"media F0", 16, 5000, 512, 1, 0xF0, true, false, true, FAT16, 512},
      {"media F1", 16, 5000, 512, 1, 0xF1, true, false, false, FATnone, 0},
      {"media F1 forced", 16, 5000, 512, 1, 0xF1, true, true, true, FAT16, 512},
      {"no 55AA", 16, 5000, 512, 1, 0xF8, false, false, false, FATnone, 0},
      {"sector 0", 16, 5000, 0, 1, 0xF8, true, false, false, FATnone, 0},
      {"sector 700", 16, 5000, 700, 1, 0xF8, true, false, false, FATnone, 0},
      {"sector 0 forced", 16, 5000, 0, 1, 0xF8, true, true, true, FAT16, 512},
      {"3 per cluster", 16, 5000, 512, 3, 0xF8, true, false, false, FATnone, 0},
      {"3 per cluster forced", 16, 5000, 512, 3, 0xF8, true, true, true, FATnone, 4096},
      {"4084 clusters", 12, 4084, 512, 1, 0xF8, true, false, true, FAT12, 512},
      {"4085 clusters", 16, 4085, 512, 1, 0xF8, true, false, true, FAT16, 512},
      {"65524 clusters", 16, 65524, 512, 1, 0xF8, true, false, true, FAT16, 512},
      {"65525 clusters", 32, 65525, 512, 1, 0xF8, true, false, true, FAT32, 512},
      {"4Kn x 32", 12, 20, 4096, 32, 0xF8, true, false, true, FAT12, 131072},
  };
  for (const TBpbCase& c : cases) {
    SCOPED_TRACE(c.name);
    TMiniFat m;
    m.fatBits = c.fatBits;
    m.bytesPerSector = c.bytesPerSector ? c.bytesPerSector : 512;
    m.secPerClus = c.secPerClus;
    m.media = c.media;
    m.fatCount = 2;
    m.rootEntries = c.fatBits == 32 ? 0 : 512;
    m.rootCluster = c.fatBits == 32 ? 2 : 0;
    const uint32_t entryBytes = c.fatBits == 12 ? 2 : c.fatBits == 16 ? 2 : 4;
    m.fatSectors = ((c.clusters + 2) * entryBytes + m.bytesPerSector - 1) / m.bytesPerSector;
    const uint32_t overhead = m.reserved + 2 * m.fatSectors + uint32_t(m.rootSize() / m.bytesPerSector);
    m.totalSectors = overhead + c.clusters * c.secPerClus;
    m.format(m.dataOfs() + 2 * m.clusterSize());
    if (c.fatBits == 32) m.dotPair(2, 0), m.entry(m.clusterOfs(2), "ROOTLABEL  ", 0x08, 0, 0);
    if (!c.signature) m.image[510] = 0;
    if (c.bytesPerSector == 0 || c.bytesPerSector == 700) m.put16(11, c.bytesPerSector);
    auto disk = m.disk();
    TFATVolume v(disk.get(), nullptr);
    EXPECT_EQ(v.mountFAT(true, c.forced, false), c.mounts);
    EXPECT_EQ(v.hasFlag(TVolumeFlag::flag_mountSuccess), c.mounts);
    EXPECT_TRUE(v.hasFlag(TVolumeFlag::flag_bsondisk));
    if (!c.mounts) continue;
    if (c.type != FATnone) {
      ASSERT_NE(v.getFat(), nullptr);
      EXPECT_EQ(v.getFat()->fatType, c.type);
      EXPECT_EQ(v.FClusterCount, c.clusters);
    }
    EXPECT_EQ(v.getAllocBlockSize(), c.wantClusterSize);
  }
}

// Sector counts times sector size pass 4 GiB; done in 32 bits they wrap and the mount fails.
TEST_F(FatVolume, VolumeLargerThan4GiBMounts) {
  TMiniFat m;
  m.fatBits = 32;
  m.secPerClus = 8;
  m.rootEntries = 0;
  m.rootCluster = 2;
  m.totalSectors = 16u << 20;  // 8 GiB
  m.fatSectors = 8192;
  m.format(m.dataOfs() + 2 * m.clusterSize());
  m.dotPair(2, 0);
  auto disk = m.disk();
  TFATVolume v(disk.get(), nullptr);
  ASSERT_TRUE(v.mountFAT(false, false, false));
  EXPECT_EQ(v.getFat()->fatType, FAT32);
  EXPECT_EQ(v.FClusterCount, (m.totalSectors - m.reserved - 2 * m.fatSectors) / 8);
}

// mkfs.fat -F 32 with clusters of 4 KiB on 64 MiB makes FAT32 with fewer clusters than FAT32 usually has: its
// BPB names a root in the clusters and 32-bit tables. Read by its cluster count alone it would be FAT16, its
// root in the sectors after the tables, and the label there none.
TEST_F(FatVolume, Fat32BpbWithFewClustersIsFat32) {
  FAT_REQUIRE_TOOLS("mkfs.fat");
  TTempDir dir;
  const std::string img = fatfixture::MakeFat(dir, "few.img", 32, 64 << 20, {"-s", "8"});
  ASSERT_FALSE(img.empty());
  TImageDisk disk(img);
  TFATVolume v(&disk, nullptr);
  ASSERT_TRUE(v.mount(false));
  ASSERT_LT(v.FClusterCount, 65525u);
  EXPECT_EQ(v.getFat()->fatType, FAT32);
  EXPECT_EQ(v.FRootDirCluster, 2u);
  EXPECT_EQ(v.FName, "LBL32") << "the label entry of its root";
}

// The clusters of a 4096 x 32 volume are 128 KiB, twice the default work buffer.
TEST_F(FatVolume, DirectoryCheckOnClustersLargerThan64KiB) {
  TMiniFat m;
  m.fatBits = 12;
  m.bytesPerSector = 4096;
  m.secPerClus = 32;
  m.fatSectors = 1;
  m.rootEntries = 128;
  m.totalSectors = 1 + 2 + 1 + 20 * 32;
  m.format();
  m.setFat(3, 0xFFF);
  m.dotPair(3, 0);
  auto disk = m.disk();
  TFATVolume v(disk.get(), nullptr);
  ASSERT_TRUE(v.mountFAT(false, false, false));
  uint32_t parent = 99;
  EXPECT_TRUE(v.isDirAtClus(3, parent));
  EXPECT_EQ(parent, 0u);
  EXPECT_FALSE(v.isDirAtClus(4, parent));
}

// FAT16 volume with an image of the FAT whose blocks each hold a distinct pattern.
TMiniFat StampedFat16() {
  TMiniFat m;
  m.fatCount = 1;
  m.fatSectors = 16;
  m.totalSectors = 8000;
  m.format(m.dataOfs() + 64 * 512);
  for (uint32_t c = 2; c < 16 * 256; ++c) m.setFat(c, c + 1000);
  return m;
}

// A read of the cache's two blocks that fails half-way must not leave its block number behind; an entry
// in the block that reads is still given, one in the block that fails (and no other copy) is not.
TEST_F(FatVolume, FailedTableReadLeavesNoBlockCached) {
  TMiniFat m = StampedFat16();
  auto disk = m.disk();
  TFATVolume v(disk.get(), nullptr);
  ASSERT_TRUE(v.mountFAT(false, false, false));
  TFAT* fat = v.getFat();
  const uint32_t inA = 100;  // disk block 1; the cache holds blocks 1 and 2
  const uint32_t inB = 600;  // disk block 3; its read of blocks 3 and 4 fails at block 4
  const uint32_t inC = 800;  // disk block 4
  disk->Failing.insert(4);
  EXPECT_EQ(fat->getFatEntry(inA), inA + 1000);
  disk->SetReadCounter(0);  // the disk has met errors lately: a failing block fails the request
  EXPECT_EQ(fat->getFatEntry(inB), inB + 1000);
  uint32_t entry = 0;
  EXPECT_FALSE(fat->readEntry(inC, entry));
  EXPECT_EQ(fat->getFatEntry(inC), 0u);
  EXPECT_EQ(fat->getFatEntry(inA), inA + 1000);
  EXPECT_EQ(fat->getFatEntry(inA + 1), inA + 1001);
  // An entry no copy gives is nobody's free cluster.
  EXPECT_FALSE(v.isClusterFree(inC));
  EXPECT_TRUE(v.isAllocationBlockUsed(inC));
}

TEST_F(FatVolume, Fat12EntryStraddlingABlockEnd) {
  TMiniFat m;
  m.fatBits = 12;
  m.fatCount = 1;
  m.fatSectors = 4;
  m.rootEntries = 64;
  m.totalSectors = 2000;
  m.format(m.dataOfs() + 8 * 512);
  m.setFat(340, 0x123);
  m.setFat(341, 0xABC);  // bytes 511 and 512 of the table
  m.setFat(342, 0x456);
  auto disk = m.disk();
  TFATVolume v(disk.get(), nullptr);
  ASSERT_TRUE(v.mountFAT(false, false, false));
  EXPECT_EQ(v.getFat()->getFatEntry(341), 0xABCu);
  EXPECT_EQ(v.getFat()->getFatEntry(340), 0x123u);
  EXPECT_EQ(v.getFat()->getFatEntry(342), 0x456u);
}

// FAT12/16 volume whose table starts inside a 4096-byte disk block.
TEST_F(FatVolume, TableAndDataOffBlockBoundariesOn4096ByteBlocks) {
  TMiniFat m;
  m.fatCount = 1;
  m.fatSectors = 17;
  m.rootEntries = 16;
  m.totalSectors = 8000;
  m.format(64 * 4096);
  m.setFat(2, 3);
  m.setFat(3, 5);
  m.setFat(5, 0xFFFF);
  m.entry(m.rootOfs(), "FILE    BIN", 0x20, 2, 3 * 512);
  const std::string a = Blob(512, 1), b = Blob(512, 2), c = Blob(512, 3);
  m.fill(m.clusterOfs(2), a);
  m.fill(m.clusterOfs(3), b);
  m.fill(m.clusterOfs(4), Blob(512, 4));
  m.fill(m.clusterOfs(5), c);
  auto disk = m.disk(4096);
  TFATVolume v(disk.get(), nullptr);
  ASSERT_TRUE(v.mountFAT(true, false, false));
  EXPECT_EQ(v.getFat()->getFatEntry(0), 0xFFF8u);
  std::unique_ptr<TVolumeItem> root(v.getRootItem());
  root->addChildren(0, 0);
  ASSERT_EQ(root->getChildCount(true), 1u);
  EXPECT_EQ(ItemData(root->getChild(0, true)), a + b + c);
  std::string mid(700, '\0');
  ASSERT_EQ(root->getChild(0, true)->readData(400, mid.data(), 700), 700);
  EXPECT_EQ(mid, (a + b + c).substr(400, 700));
}

TEST_F(FatVolume, NoTableCopyReadsContiguously) {
  TMiniFat m = StampedFat16();
  m.fill(m.clusterOfs(10), Blob(1024, 5));
  auto disk = m.disk();
  TFATVolume v(disk.get(), nullptr);
  ASSERT_TRUE(v.mountFAT(false, false, false));
  v.getFat()->useFat = 0;
  EXPECT_EQ(v.getFat()->getFatEntry(77), 78u);
  std::string out(1024, '\0');
  ASSERT_TRUE(v.readFileAt(10, out.data(), 0, 1024, true, 0, 0));
  EXPECT_EQ(out, Blob(1024, 5));
}

TEST_F(FatVolume, UsedClustersAreLinksAndEndsNotBadOrFree) {
  TMiniFat m = StampedFat16();
  m.setFat(20, 0xFFFF);
  m.setFat(21, 0xFFF7);
  m.setFat(22, 0);
  auto disk = m.disk();
  TFATVolume v(disk.get(), nullptr);
  ASSERT_TRUE(v.mountFAT(false, false, false));
  EXPECT_TRUE(v.isAllocationBlockUsed(19));
  EXPECT_TRUE(v.isAllocationBlockUsed(20));
  EXPECT_FALSE(v.isAllocationBlockUsed(21));
  EXPECT_FALSE(v.isAllocationBlockUsed(22));
}

// Root with a live file made before and one made after a deleted file whose clusters run across both.
struct TReverseFixture {
  TMiniFat m;
  std::string deletedData;
  TReverseFixture(bool loopLiveChain) {
    m.fatCount = 1;
    m.totalSectors = 8000;
    m.format(m.dataOfs() + 40 * 512);
    // Deleted file at 5, 4 clusters long; clusters 6 belong to an older live file, 8 to a newer one.
    const uint16_t older = 0x4A21, newer = 0x5A21, mine = 0x5021;
    m.entry(m.rootOfs(), "OLDER   BIN", 0x20, 6, 512);
    m.image[m.rootOfs() + 16] = older & 0xFF, m.image[m.rootOfs() + 17] = older >> 8;
    m.entry(m.rootOfs() + 32, "NEWER   BIN", 0x20, 8, 512);
    m.image[m.rootOfs() + 48] = newer & 0xFF, m.image[m.rootOfs() + 49] = newer >> 8;
    m.entry(m.rootOfs() + 64, "\xE5" "ELETED BIN", 0x20, 5, 4 * 512);
    m.image[m.rootOfs() + 80] = mine & 0xFF, m.image[m.rootOfs() + 81] = mine >> 8;
    m.setFat(6, loopLiveChain ? 7 : 0xFFFF);
    if (loopLiveChain) m.setFat(7, 6);
    m.setFat(8, 0xFFFF);
    for (uint32_t c = 5; c <= 11; ++c) m.fill(m.clusterOfs(c), Blob(512, c));
    // Every cluster a live file holds is stepped over, whenever that file was made: 6 and 8, and 7 as
    // well where the looping chain holds it.
    deletedData = Blob(512, 5) + (loopLiveChain ? Blob(512, 9) + Blob(512, 10) + Blob(512, 11)
                                                : Blob(512, 7) + Blob(512, 9) + Blob(512, 10));
  }
};

TEST_F(FatVolume, DeletedFileStepsOverEveryLiveFile) {
  TReverseFixture f(false);
  auto disk = f.m.disk();
  TFATVolume v(disk.get(), nullptr);
  ASSERT_TRUE(v.mountFAT(true, false, false));
  std::unique_ptr<TVolumeItem> root(v.getRootItem());
  root->addChildren(0, 0);
  ASSERT_EQ(root->getChildCount(true), 3u);
  TVolumeItem* deleted = root->getChild(2, true);
  ASSERT_TRUE(deleted->isDeleted());
  // Its read stepped over live clusters and nothing of its kind confirms the bytes.
  EXPECT_TRUE(deleted->hasFlag(TVolumeItemFlag::DATA_GUESSED));
  EXPECT_FALSE(deleted->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
  EXPECT_EQ(deleted->doubtReason(), TDoubtReason::SteppedOverLive);
  deleted->setChecked(true);  // other flag bits must not switch the read to the chain
  EXPECT_EQ(Sha256(ItemData(deleted)), Sha256(f.deletedData));
}

// A live chain 6 -> 7 -> 6 must not hang the deleted file's read: it steps over both clusters, and the
// live file reads its own.
TEST_F(FatVolume, LoopingLiveChainIsSteppedOverAndEndsItsRead) {
  TReverseFixture f(true);
  auto disk = f.m.disk();
  TFATVolume v(disk.get(), nullptr);
  ASSERT_TRUE(v.mountFAT(true, false, false));
  std::unique_ptr<TVolumeItem> root(v.getRootItem());
  root->addChildren(0, 0);
  TVolumeItem* deleted = root->getChild(2, true);
  EXPECT_EQ(Sha256(ItemData(deleted)), Sha256(f.deletedData));
  EXPECT_EQ(ItemData(root->getChild(0, true)), Blob(512, 6));
}

TEST_F(FatVolume, RootOfEveryTypeListsOnANewRootItem) {
  for (int bits : {12, 16, 32}) {
    SCOPED_TRACE(bits);
    TMiniFat m;
    m.fatBits = bits;
    m.fatCount = 1;
    m.rootEntries = bits == 32 ? 0 : 64;
    m.rootCluster = bits == 32 ? 3 : 0;
    m.totalSectors = bits == 32 ? 70000 : bits == 16 ? 8000 : 2000;
    m.fatSectors = bits == 32 ? 560 : bits == 16 ? 32 : 6;
    m.format(m.dataOfs() + 8 * 512);
    const int64_t dir = bits == 32 ? m.clusterOfs(3) : m.rootOfs();
    if (bits == 32) m.setFat(3, 0x0FFFFFFF);
    m.entry(dir, "A       TXT", 0x20, 0, 0);
    m.entry(dir + 32, "B       TXT", 0x20, 0, 0);
    auto disk = m.disk();
    TFATVolume v(disk.get(), nullptr);
    ASSERT_TRUE(v.mountFAT(true, false, false));
    std::unique_ptr<TVolumeItem> root(v.getRootItem());
    root->addChildren(0, 0);
    ASSERT_EQ(root->getChildCount(true), 2u);
    EXPECT_EQ(root->getChild(0, true)->getName(), "A.TXT");
    EXPECT_EQ(root->getChild(1, true)->getName(), "B.TXT");
  }
}

// A volume three sectors into its disk: whole-cluster runs and partial clusters come from one place.
TEST_F(FatVolume, WholeAndPartialClustersAtANonZeroDiskOffset) {
  TMiniFat m;
  m.fatCount = 1;
  m.secPerClus = 8;
  m.totalSectors = 8000 * 8;
  m.format(m.dataOfs() + 8 * 4096);
  m.entry(m.rootOfs(), "FILE    BIN", 0x20, 2, 3 * 4096 + 100);
  m.setFat(2, 3);
  m.setFat(3, 4);
  m.setFat(4, 5);
  m.setFat(5, 0xFFFF);
  const std::string data = Blob(4 * 4096, 8);
  m.fill(m.clusterOfs(2), data);
  std::vector<uint8_t> shifted(3 * 512, 0);
  shifted.insert(shifted.end(), m.image.begin(), m.image.end());
  m.image = shifted;
  auto disk = m.disk();
  TFATVolume v(disk.get(), nullptr);
  v.setDiskOffset(3 * 512);
  ASSERT_TRUE(v.mountFAT(true, false, false));
  std::unique_ptr<TVolumeItem> root(v.getRootItem());
  root->addChildren(0, 0);
  ASSERT_EQ(root->getChildCount(true), 1u);
  TVolumeItem* file = root->getChild(0, true);
  EXPECT_EQ(ItemData(file), data.substr(0, 3 * 4096 + 100));
  std::string part(5000, '\0');
  ASSERT_EQ(file->readData(4000, part.data(), 5000), 5000);
  EXPECT_EQ(part, data.substr(4000, 5000));
}

// A chain that jumps back and forth (2 3 | 9 | 5 6 7 | 4 | 12): each read of a slice, in any order, gives the
// bytes of the slice, whether it starts where the last read stopped, before it or past it.
TEST_F(FatVolume, FragmentedChainReadsAnySliceInAnyOrder) {
  TMiniFat m;
  m.fatCount = 1;
  m.totalSectors = 8000;
  m.format(m.dataOfs() + 16 * 512);
  const std::vector<uint32_t> chain = {2, 3, 9, 5, 6, 7, 4, 12};
  std::string data;
  for (size_t i = 0; i < chain.size(); ++i) {
    m.setFat(chain[i], i + 1 < chain.size() ? chain[i + 1] : 0xFFFF);
    m.fill(m.clusterOfs(chain[i]), Blob(512, chain[i]));
    data += Blob(512, chain[i]);
  }
  auto disk = m.disk();
  TFATVolume v(disk.get(), nullptr);
  ASSERT_TRUE(v.mountFAT(false, false, false));
  struct TSlice {
    int64_t at;
    uint32_t count;
  };
  // Whole, a cluster at a time forwards and backwards, slices over cluster ends, the same slice twice.
  std::vector<TSlice> slices = {{0, 4096}};
  for (int64_t c = 0; c < 8; ++c) slices.push_back({c * 512, 512});
  for (int64_t c = 7; c >= 0; --c) slices.push_back({c * 512, 512});
  for (const TSlice p : {TSlice{300, 1500}, TSlice{1024, 2048}, TSlice{1024, 2048}, TSlice{1536, 100},
                         TSlice{512, 3584}, TSlice{2047, 2}, TSlice{0, 1024}, TSlice{3000, 1096}})
    slices.push_back(p);
  for (const TSlice& p : slices) {
    SCOPED_TRACE(std::to_string(p.at) + "+" + std::to_string(p.count));
    std::string out(p.count, '\0');
    ASSERT_TRUE(v.readFileAt(2, out.data(), p.at, p.count, true, 0, 0));
    EXPECT_EQ(out, data.substr(size_t(p.at), p.count));
    uint32_t cluster = 0, run = 0;
    ASSERT_TRUE(v.fileRunAt(2, p.at, 8, 0, 0, cluster, run));
    const size_t k = size_t(p.at / 512);
    uint32_t want = 1;
    while (k + want < chain.size() && want < 8 && chain[k + want] == chain[k] + want) ++want;
    EXPECT_EQ(cluster, chain[k]);
    EXPECT_EQ(run, want);
  }
}

}  // namespace fatvolume_test
