// The FAT scanner: table starts, directory checks, volume rebuilding from found directories, lost
// volumes and lost files, run through the engine's own scan on images made at test time.
#include <gtest/gtest.h>

#include <cstring>

#include "readers/registerreaders.h"
#include "core/byteorder.h"
#include "engine/recovery.h"
#include "fs/fat/fatanalyser.h"
#include "fs/fat/fatentry.h"
#include "fs/fat/fatitem.h"
#include "fs/fat/fatvolume.h"
#include "storage/imagedisk.h"
#include "tests/fs/fat/fatfixture.h"
#include "tests/fs/fat/minifat.h"

namespace fatscanner_test {
using namespace fatfixture;

class FatScanner : public FatTest {};

TEST_F(FatScanner, TableStarts) {
  const uint8_t fat16[16] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_TRUE(IsFatTableStart(fat16, FAT16));
  EXPECT_TRUE(IsAnyFatTableStart(fat16));
  const uint8_t fat12[16] = {0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_TRUE(IsFatTableStart(fat12, FAT12));
  const uint8_t badMedia[16] = {0xF1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_FALSE(IsAnyFatTableStart(badMedia));
  uint8_t allOnes[16];
  std::memset(allOnes, 0xFF, sizeof allOnes);
  EXPECT_FALSE(IsAnyFatTableStart(allOnes));  // 0xFF is no media byte
  const uint8_t fat32[16] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
  EXPECT_TRUE(IsFatTableStart(fat32, FAT32));
  const uint8_t mkfsFat32[16] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xF8, 0xFF, 0xFF, 0x0F};
  EXPECT_TRUE(IsFatTableStart(mkfsFat32, FAT32));
  const uint8_t fat32Link[16] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0x03, 0x00, 0x00, 0x00};
  EXPECT_FALSE(IsFatTableStart(fat32Link, FAT32));
  const uint8_t fat16Used[16] = {0xF8, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0xFF, 0xFF};
  EXPECT_FALSE(IsFatTableStart(fat16Used, FAT16));
}

// The scanner takes a FAT by its two reserved entries; what follows is the first clusters' chains.
TEST_F(FatScanner, FatHeads) {
  const struct {
    std::vector<uint8_t> bytes;
    TFatType type;
    bool head;
  } rows[] = {
      {{0xF8, 0xFF, 0xFF, 0x4F, 0x00, 0x05, 0x60, 0x00}, FAT12, true},  // mkfs.fat, then a 2-cluster chain
      {{0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x00}, FAT16, true},  // entry 3 links on
      {{0xF8, 0xFF, 0xFF, 0x7F, 0x03, 0x00, 0x04, 0x00}, FAT16, true},  // clean-shutdown bit cleared
      {{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x07, 0x03, 0x00, 0x00, 0x00}, FAT32, true},  // root of 2 clusters
      {{0xF8, 0xFF, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, FAT16, false},  // entry 1 a link
      {{0xF8, 0xFF, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00}, FAT12, false},
      {{0xF1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, FAT16, false},  // no media byte
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, FAT12, false},
  };
  for (const auto& r : rows) {
    std::vector<uint8_t> b = r.bytes;
    b.resize(16, 0);
    SCOPED_TRACE(testing::Message() << "row " << (&r - rows));
    EXPECT_EQ(IsFatHead(b.data(), r.type), r.head);
    EXPECT_EQ(IsAnyFatHead(b.data()), r.head);
  }
}

// A FAT16 block (not a table start) with the given number of consecutive-link pairs.
std::vector<uint8_t> Fat16Piece(int pairs, bool repeatTarget) {
  std::vector<uint8_t> b(512, 0);
  // Entries 0..pairs hold 1000..1000+pairs: each neighbour pair is a consecutive link.
  for (int i = 0; i <= pairs; ++i) {
    b[2 * i] = uint8_t((1000 + i) & 0xFF);
    b[2 * i + 1] = uint8_t((1000 + i) >> 8);
  }
  if (repeatTarget) b[2 * (pairs + 2)] = uint8_t(1000 & 0xFF), b[2 * (pairs + 2) + 1] = uint8_t(1000 >> 8);
  return b;
}

TEST_F(FatScanner, FatFragmentNeedsMoreThan32Pairs) {
  bool isStart = true;
  TFatType type = FATnone;
  uint32_t maxEntry = 0;
  EXPECT_FALSE(ProbeFatFragment(Fat16Piece(32, false).data(), 512, isStart, type, maxEntry));
  ASSERT_TRUE(ProbeFatFragment(Fat16Piece(33, false).data(), 512, isStart, type, maxEntry));
  EXPECT_EQ(type, FAT16);
  EXPECT_FALSE(isStart);
  EXPECT_EQ(maxEntry, 1033u);
  EXPECT_FALSE(ProbeFatFragment(Fat16Piece(40, true).data(), 512, isStart, type, maxEntry));
}

TEST_F(FatScanner, DirectoryClusterChecks) {
  TMiniFat m;
  m.image.assign(4096, 0);  // only the entry writers are used
  auto at = [&](int i) { return m.image.data() + 1024 + i * 32; };
  EXPECT_EQ(ValidateDirCluster(at(0), 512, 1000), 7);  // empty
  m.entry(1024, ".          ", 0x10, 5, 0);
  m.entry(1024 + 32, "..         ", 0x10, 0, 0);
  m.entry(1024 + 64, "FILE    TXT", 0x20, 7, 10);
  EXPECT_EQ(ValidateDirCluster(at(0), 512, 1000), 0);
  EXPECT_EQ(ValidateDirCluster(at(0), 512, 7), 2 * 256 + 5);  // cluster not below the bound
  m.entry(1024 + 96, "A B     TXT", 0x20, 7, 10);
  EXPECT_EQ(ValidateDirCluster(at(0), 512, 1000), 3 * 256 + 3);
  m.entry(1024 + 96, "AB      TXT", 0x20, 7, 10, uint16_t(0x5A01 | 13 << 5));
  EXPECT_EQ(ValidateDirCluster(at(0), 512, 1000), 3 * 256 + 4);
  m.entry(1024 + 96, "AB      TXT", 0x47, 7, 10);
  EXPECT_EQ(ValidateDirCluster(at(0), 512, 1000), 3 * 256 + 6);
  m.lfn(1024 + 96, 0x41, "name", 0);
  m.put16(1024 + 96 + 26, 9);
  EXPECT_EQ(ValidateDirCluster(at(0), 512, 1000), 3 * 256 + 1);
  m.lfn(1024 + 96, 0x41, "wh?", 0);
  EXPECT_EQ(ValidateDirCluster(at(0), 512, 1000), 3 * 256 + 2);
}

TEST_F(FatScanner, PairingTable) {
  struct Row {
    int64_t blockI;
    uint32_t clusterI;
    int64_t blockJ;
    uint32_t clusterJ;
    bool pairs;
    int64_t bpc, first;
  } rows[] = {
      {1016, 12, 1000, 10, true, 8, 936},
      {1000, 10, 1016, 12, true, 8, 936},
      {1016, 13, 1000, 10, false, 0, 0},
      {1017, 12, 1000, 10, false, 0, 0},  // 17 / 2 is not exact
      {1000, 10, 1000, 10, false, 0, 0},
      {1024, 12, 1000, 10, false, 0, 0},  // 12 blocks per cluster
      {100, 500, 50, 450, true, 1, -398},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.blockI << "/" << r.blockJ << ", " << r.clusterI << "/" << r.clusterJ);
    int64_t bpc = 0, first = 0;
    const bool ok = PairDirectories(r.blockI, r.clusterI, r.blockJ, r.clusterJ, 1 << 20, bpc, first);
    if (r.first < 0) {
      EXPECT_FALSE(ok);  // the first data block would lie before the disk
      continue;
    }
    ASSERT_EQ(ok, r.pairs);
    if (ok) {
      EXPECT_EQ(bpc, r.bpc);
      EXPECT_EQ(first, r.first);
    }
  }
}

// Runs one scan of the engine over a disk and leaves the engine for inspection.
struct TScanRun {
  std::unique_ptr<TRecovery> engine;
  void Run(TDisk* disk, TScanType type, uint64_t options = 0) {
    RegisterAllReaders();
    engine = std::make_unique<TRecovery>();
    ASSERT_TRUE(engine->setDisk(disk));
    engine->FOptions |= options;
    engine->FScanType = type;
    engine->doScan();
  }
  ~TScanRun() {
    if (engine) engine->setDisk(nullptr);
  }
};

std::string Fat32Image(const TTempDir& dir) {
  const std::string img = MakeFat(dir, "v.img", 32, 40 << 20);
  return !img.empty() && Put(dir, img, "::/A.TXT", "a") ? img : std::string();
}

// The image at block N of a larger zero-filled disk.
std::string Embed(const TTempDir& dir, const std::string& img, int64_t atByte, int64_t total) {
  std::string bytes(static_cast<size_t>(total), '\0');
  const std::string inner = ReadWhole(img);
  bytes.replace(static_cast<size_t>(atByte), inner.size(), inner);
  return dir.WriteFile("disk.img", bytes);
}

TEST_F(FatScanner, LostFat32VolumeIsOnePartitionOfItsOwnLength) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy");
  TTempDir dir;
  const std::string img = Fat32Image(dir);
  ASSERT_FALSE(img.empty());
  const int64_t sectors = (40 << 20) / 512;
  const int64_t n = 2048;
  const std::string diskImg = Embed(dir, img, n * 512, 64 << 20);
  for (uint32_t blockSize : {512u, 4096u}) {
    SCOPED_TRACE(blockSize);
    std::unique_ptr<TDisk> disk;
    if (blockSize == 512)
      disk = std::make_unique<TImageDisk>(diskImg);
    else
      disk = LoadFake(diskImg, blockSize);
    TScanRun run;
    run.Run(disk.get(), TScanType::scanLostVolumes);
    const int64_t first = n * 512 / blockSize;
    ASSERT_EQ(disk->GetPartitionCount(), 1);
    TDisk* p = disk->GetPartition(0);
    EXPECT_TRUE(p->GetIsLostVolume());
    EXPECT_EQ(p->GetBlockCount(), sectors * 512 / blockSize);
    EXPECT_EQ(p->GetBlockSize(), blockSize);
    EXPECT_EQ(p->ParentBaseBlock, first);
  }
}

// FAT16 whose first data area follows a full-size (512-entry) root, boot sector zeroed.
std::string LostFat16(const TTempDir& dir) {
  const std::string img = MakeFat(dir, "l.img", 16, 20 << 20, {"-s", "4"});
  if (img.empty()) return {};
  bool ok = Put(dir, img, "::/A.TXT", "first") && Put(dir, img, "::/B.TXT", "second") &&
            Put(dir, img, "::/Root Level File.bin", Blob(100000, 1)) && Mkdir(img, "::/DIR1") &&
            Mkdir(img, "::/DIR2") && Put(dir, img, "::/DIR1/BIG.BIN", Blob(70000, 2)) &&
            Put(dir, img, "::/DIR2/hello there.txt", "hello") && Mkdir(img, "::/DIR1/DEEP") &&
            Put(dir, img, "::/DIR1/DEEP/C.TXT", "deep");
  return ok ? img : std::string();
}

TEST_F(FatScanner, LostFilesOfAVolumeWithoutBootSector) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "fls", "icat");
  TTempDir dir;
  const std::string img = LostFat16(dir);
  ASSERT_FALSE(img.empty());
  const auto fls = Fls(img);
  std::map<std::string, std::string> want;  // name -> hash of every file
  for (const auto& [path, e] : fls)
    if (!e.dir) want[path.substr(path.rfind('/') + 1)] = IcatSha(img, e.inode);
  {
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    const std::string zeros(512, '\0');
    f.write(zeros.data(), 512);
  }
  TImageDisk disk(img);
  TScanRun run;
  run.Run(&disk, TScanType::scanLostFiles);
  const auto tree = Tree(run.engine->FRootItem);
  std::map<std::string, std::string> got;
  for (const auto& [path, item] : tree)
    if (!item->isContainer()) got[item->getName()] = Sha256(ItemData(item));
  EXPECT_EQ(got, want);
  // Root-level files sit in the folder made for cluster 0; folders keep their files.
  const std::string volume = tree.begin()->first;
  EXPECT_EQ(volume.rfind("Block ", 0), 0u);
  EXPECT_TRUE(tree.count(volume + "/OrphanedFolders/Cluster 0/Root Level File.bin"));
  EXPECT_TRUE(tree.count(volume + "/OrphanedFolders/Cluster 0/DIR1/DEEP/C.TXT"));
}

// Volumes whose boot sectors are gone and whose FATs are whole: a live file written into the gap of a
// deleted one and beyond lies in two pieces, and reads along its chain in the lost-file and the
// deleted-file scans (two folders with clusters give the rebuilt volume its geometry). The first
// clusters hold chains longer than one cluster, as on most volumes.
TEST_F(FatScanner, LiveFragmentedFileOfAVolumeWithoutBootSectorFollowsItsChain) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd", "mdel");
  const struct {
    int bits;
    int64_t size;
  } rows[] = {{12, 4 << 20}, {16, 32 << 20}, {32, 64 << 20}};
  const std::map<std::string, std::string> files = {
      {"a.bin", Blob(300000, 1)}, {"c.bin", Blob(300000, 3)}, {"frag.bin", Blob(250000, 4)}};
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "FAT" << r.bits);
    TTempDir dir;
    const std::string img = MakeFat(dir, "v.img", r.bits, r.size);
    ASSERT_FALSE(img.empty());
    ASSERT_TRUE(Mkdir(img, "::/d") && Put(dir, img, "::/d/a.bin", files.at("a.bin")) &&
                Put(dir, img, "::/d/gap.bin", Blob(100000, 2)) && Mkdir(img, "::/d/e") &&
                Put(dir, img, "::/d/e/c.bin", files.at("c.bin")) && Del(img, "::/d/gap.bin") &&
                Put(dir, img, "::/d/frag.bin", files.at("frag.bin")));
    {
      std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
      const std::string zeros(512, '\0');
      f.write(zeros.data(), 512);
      if (r.bits == 32) f.seekp(6 * 512).write(zeros.data(), 512);  // and its backup
    }
    for (TScanType type : {TScanType::scanLostFiles, TScanType::scanDeletedFiles}) {
      SCOPED_TRACE(type == TScanType::scanLostFiles ? "lost-file scan" : "deleted-file scan");
      TImageDisk disk(img);
      TScanRun run;
      run.Run(&disk, type);
      std::map<std::string, std::string> got;
      for (const auto& [path, item] : Tree(run.engine->FRootItem))
        if (!item->isContainer() && !item->isDeleted() && files.count(item->getName()))
          got[item->getName()] = Sha256(ItemData(item));
      for (const auto& [name, bytes] : files) EXPECT_EQ(got[name], Sha256(bytes)) << name;
    }
  }
}

// FAT32 without boot sector; a deleted folder past cluster 0xFFFF whose entry lost its high word.
TEST_F(FatScanner, LostScanRebuildsDeletedFolderHighWordBeforeLinking) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mdeltree");
  TTempDir dir;
  const std::string img = MakeFat(dir, "h.img", 32, 48 << 20, {"-s", "1"});
  ASSERT_TRUE(Put(dir, img, "::/FILL.BIN", std::string(34000000, 'F')));
  ASSERT_TRUE(Mkdir(img, "::/DELDIR"));
  ASSERT_TRUE(Put(dir, img, "::/DELDIR/INSIDE.TXT", "inside"));
  ASSERT_TRUE(Put(dir, img, "::/DELDIR/OTHER.TXT", "other"));
  ASSERT_TRUE(Mkdir(img, "::/KEEPDIR"));
  ASSERT_TRUE(Put(dir, img, "::/KEEPDIR/K.TXT", "k"));
  ASSERT_TRUE(DelTree(img, "::/DELDIR"));
  {
    std::string bytes = ReadWhole(img);
    auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    const int64_t root = (int64_t(LE16(b + 14)) + 2 * int64_t(LE32(b + 36))) * 512 + (int64_t(LE32(b + 44)) - 2) * 512;
    bool patched = false;
    for (int64_t e = root; e < root + 512; e += 32)
      if (bytes.compare(size_t(e), 11, "\xE5" "ELDIR     ") == 0) {
        ASSERT_NE(LE16(b + e + 20), 0) << "the folder must lie past cluster 0xFFFF";
        bytes[size_t(e + 20)] = bytes[size_t(e + 21)] = 0;
        patched = true;
      }
    ASSERT_TRUE(patched);
    std::fill(bytes.begin(), bytes.begin() + 512, '\0');
    bytes.replace(6 * 512, 512, std::string(512, '\0'));  // the backup boot sector too
    std::ofstream(img, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
  }
  TImageDisk disk(img);
  TScanRun run;
  run.Run(&disk, TScanType::scanLostFiles, 0x2);
  const auto tree = Tree(run.engine->FRootItem);
  std::string folder;
  for (const auto& [path, item] : tree)
    if (item->getName() == "_NSIDE.TXT") folder = item->getParent()->getName();
  EXPECT_EQ(folder, "_ELDIR");
}

// mdeltree of a folder holding a subfolder, and mdel of single files: the deleted scan finds the folders'
// directory clusters and lists their files with the data icat reads.
TEST_F(FatScanner, DeletedScanListsTheFilesOfDeletedFolders) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mdeltree", "fls", "icat");
  TTempDir dir;
  const std::string img = MakeFat(dir, "d.img", 16, 20 << 20, {"-s", "2"});
  ASSERT_TRUE(Put(dir, img, "::/KEEP.TXT", "keep"));
  ASSERT_TRUE(Mkdir(img, "::/Gone Folder"));
  ASSERT_TRUE(Mkdir(img, "::/Gone Folder/Inner"));
  ASSERT_TRUE(Put(dir, img, "::/Gone Folder/one.bin", Blob(5000, 1)));
  ASSERT_TRUE(Put(dir, img, "::/Gone Folder/Inner/two.bin", Blob(7000, 2)));
  ASSERT_TRUE(Put(dir, img, "::/Gone Folder/Inner/THREE.TXT", "three"));
  ASSERT_TRUE(Put(dir, img, "::/SINGLE.TXT", "single"));
  ASSERT_TRUE(DelTree(img, "::/Gone Folder"));
  ASSERT_TRUE(Del(img, "::/SINGLE.TXT"));
  // Names without their first character (lost on deletion) and folded to upper case: fls shows 8.3 names
  // in the case their flags ask for, which this reader leaves alone.
  auto key = [](const std::string& name) { return FoldNameAscii(name.substr(1)); };
  std::map<std::string, std::string> want;
  for (const auto& [path, e] : Fls(img, {"-d"}))
    if (!e.dir && path.find('/') != std::string::npos) want[key(path.substr(path.rfind('/') + 1))] = IcatSha(img, e.inode);
  ASSERT_EQ(want.size(), 3u);
  TImageDisk disk(img);
  TScanRun run;
  run.Run(&disk, TScanType::scanDeletedFiles);
  std::map<std::string, std::string> got;
  for (const auto& [path, item] : Tree(run.engine->FRootItem))
    if (!item->isContainer() && want.count(key(item->getName()))) {
      EXPECT_TRUE(item->isDeleted()) << path;
      got[key(item->getName())] = Sha256(ItemData(item));
    }
  EXPECT_EQ(got, want);
}

}  // namespace fatscanner_test
