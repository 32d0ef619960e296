// The ext2/ext3 scanner: where a found superblock puts its volume, deleted inodes against debugfs lsdel,
// lost volumes and rebuilt trees of an image placed inside a larger disk.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "fs/ext2/ext2analyser.h"
#include "storage/partition.h"
#include "tests/fs/ext2/ext2_support.h"
#include "tests/support/cjpeg.h"
#include "tests/support/fakedisk.h"
#include "tests/support/sparsecopy.h"

namespace ext2scan_test {

TEST(Ext2Scan, VolumeOffsetTable) {
  const int64_t x = 5000LL * 1024 * 1024;
  const struct {
    const char* what;
    int64_t diskOfs;
    uint16_t group;
    uint32_t firstDataBlock, blocksPerGroup, blockSize;
    int64_t expected;
  } cases[] = {
      {"4 KiB, copy in group 1", x, 1, 0, 32768, 4096, x - 32768LL * 4096},
      {"4 KiB, primary", x + 1024, 0, 0, 32768, 4096, x},
      {"1 KiB, copy in group 1", x, 1, 1, 8192, 1024, x - 8193LL * 1024},
      {"1 KiB, copy in group 3", x, 3, 1, 8192, 1024, x - (1 + 3 * 8192LL) * 1024},
      {"1 KiB, primary", x + 1024, 0, 1, 8192, 1024, x},
      {"primary at byte 1024", 1024, 0, 1, 8192, 1024, 0},
      {"primary before the disk", 512, 0, 1, 8192, 1024, -1},
      {"copy before the disk", 8192LL * 1024, 1, 1, 8192, 1024, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EXT2VolumeOffset(c.diskOfs, c.group, c.firstDataBlock, c.blocksPerGroup, c.blockSize), c.expected)
        << c.what;
}

class Ext2ScanImage : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HaveTool("mke2fs") || !HaveTool("debugfs")) GTEST_SKIP() << "mke2fs/debugfs (e2fsprogs) not installed";
    source = tmp / "src";
    MakeSourceTree(source, false);
  }
  // The image's bytes placed at 512-byte block n of a disk that ends with the volume.
  std::unique_ptr<TFakeDisk> PlaceAt(const std::string& image, int64_t n, bool zeroPrimary) {
    const std::string bytes = ReadWholeFile(image);
    auto disk = std::make_unique<TFakeDisk>(n + static_cast<int64_t>(bytes.size() / 512), 512);
    std::memset(disk->Data.data(), 0, static_cast<size_t>(n) * 512);
    std::memcpy(disk->Data.data() + n * 512, bytes.data(), bytes.size());
    if (zeroPrimary) std::memset(disk->Data.data() + n * 512 + 1024, 0, 1024);
    disk->open(false);
    return disk;
  }
  TTempDir tmp;
  std::string source;
};

// Inode numbers and the data that debugfs lsdel and dump give for the deleted inodes of an image.
std::map<uint32_t, std::string> LsdelShas(const std::string& image, const TTempDir& tmp) {
  std::istringstream lines(RunCapture({"debugfs", "-R", "lsdel", image}));
  std::string line;
  std::vector<std::string> inodes;
  while (std::getline(lines, line)) {
    unsigned inode = 0, owner = 0, mode = 0;
    if (std::sscanf(line.c_str(), " %u %u %o", &inode, &owner, &mode) == 3 && inode > 0)
      inodes.push_back("<" + std::to_string(inode) + ">");
  }
  std::map<uint32_t, std::string> out;
  for (const auto& [what, sha] : DebugfsDumpShas(image, inodes, tmp))
    out[static_cast<uint32_t>(std::stoul(what.substr(1)))] = sha;
  return out;
}

// The deleted items below folder with their paths, wherever the scan placed them.
void DeletedItems(TVolumeItem* folder, const std::string& prefix, std::map<std::string, TEXT2VolumeItem*>& out) {
  for (uint32_t i = 0; i < folder->getChildCount(true); ++i) {
    TVolumeItem* child = folder->getChild(i, true);
    const std::string path = prefix + "/" + child->getName();
    auto* item = dynamic_cast<TEXT2VolumeItem*>(child);
    if (item && item->isDeleted()) out[path] = item;
    if (child->isContainer()) DeletedItems(child, path, out);
  }
}

// Paths of the deleted names `fls -rpd` lists, with their inodes.
std::map<std::string, uint32_t> FlsDeleted(const std::string& image) {
  std::map<std::string, uint32_t> out;
  std::istringstream lines(RunCapture({"fls", "-rpd", image}));
  for (std::string line; std::getline(lines, line);) {
    unsigned inode = 0;
    const size_t tab = line.find(":\t");
    if (tab == std::string::npos || std::sscanf(line.c_str(), "%*s * %u", &inode) != 1) continue;
    out["/" + line.substr(tab + 2)] = inode;
  }
  return out;
}

std::map<uint32_t, std::string> DeletedScan(const std::string& image) {
  TImageDisk disk(image);
  TEngineScan scan(&disk, TScanType::scanDeletedFiles);
  std::map<uint32_t, std::string> out;
  if (!scan.ok) return out;
  // Each under the path fls gives it, or as "inode N" where no folder holds its name.
  std::map<uint32_t, std::string> named;
  if (HaveTool("fls"))
    for (const auto& [path, inode] : FlsDeleted(image)) named.emplace(inode, path);
  std::map<std::string, TEXT2VolumeItem*> items;
  DeletedItems(scan.engine.FRootItem, "", items);
  for (const auto& [path, item] : items) {
    if (named.count(item->FInodeNumber)) {
      EXPECT_EQ(path, named[item->FInodeNumber]);
    } else if (HaveTool("fls")) {
      EXPECT_EQ(path, "/inode " + std::to_string(item->FInodeNumber));
    }
    out[item->FInodeNumber] = Sha256Hex(ReadAll(item));
  }
  return out;
}

TEST_F(Ext2ScanImage, DeletedInodesMatchLsdelAndSymlinksStayLive) {
  for (int i = 0; i < 5; ++i) std::filesystem::create_symlink("target/elsewhere", source + "/l" + std::to_string(i));
  const std::string image = tmp / "d.img";
  ASSERT_TRUE(MakeExtImage(image, {"-t", "ext2", "-b", "1024"}, source, "16M"));
  RunCapture({"debugfs", "-w", "-R", "rm /sub/b.bin", image});
  RunCapture({"debugfs", "-w", "-R", "rm /a.txt", image});
  const auto expected = LsdelShas(image, tmp);
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(DeletedScan(image), expected);
}

TEST_F(Ext2ScanImage, Ext3DeletionsClearPointersAndListNothing) {
  const std::string image = tmp / "d3.img";
  ASSERT_TRUE(MakeExtImage(image, {"-t", "ext3", "-b", "1024"}, source, "16M"));
  const std::string stat = RunCapture({"debugfs", "-R", "stat /sub/b.bin", image});
  unsigned inode = 0;
  std::sscanf(stat.c_str(), "Inode: %u", &inode);
  ASSERT_GT(inode, 0u);
  RunCapture({"debugfs", "-w", "-R", "rm /sub/b.bin", image});
  EXPECT_EQ(DeletedScan(image).count(inode), 1u);
  // ext3 zeroes the block pointers of a deleted inode; debugfs does not, so do it as the journal would. The
  // pointers past the twelve direct ones are named by their tree.
  std::string commands;
  for (int i = 0; i < 12; ++i) commands += Sprintf("sif <%d> block[%d] 0\n", inode, i);
  for (const char* tree : {"IND", "DIND", "TIND"}) commands += Sprintf("sif <%d> block[%s] 0\n", inode, tree);
  RunCapture({"debugfs", "-w", "-f", tmp.WriteFile("commands", commands), image});
  const std::string cleared = RunCapture({"debugfs", "-R", Sprintf("stat <%d>", inode), image});
  ASSERT_EQ(cleared.find("(IND)"), std::string::npos) << cleared;
  EXPECT_TRUE(DeletedScan(image).empty());
}

TEST_F(Ext2ScanImage, DevicesAndSocketsAreNotFolders) {
  std::filesystem::create_directories(source + "/sockdir");
  std::ofstream(source + "/sockdir/inner.txt") << "hidden\n";
  const std::string image = tmp / "s.img";
  ASSERT_TRUE(MakeExtImage(image, {"-t", "ext2", "-b", "1024"}, source, "16M"));
  RunCapture({"debugfs", "-w", "-R", "mknod dev0 b 8 1", image});
  // A folder whose type says socket: its blocks still hold entries that must not be listed.
  RunCapture({"debugfs", "-w", "-R", "sif /sockdir mode 0140755", image});
  TImageDisk disk(image);
  TEngineScan scan(&disk, TScanType::scanLostFiles);
  ASSERT_TRUE(scan.ok);
  std::map<std::string, std::string> tree;
  WalkTree(scan.engine.FRootItem, "", tree);
  bool sawDevice = false;
  for (const auto& [path, sha] : tree) {
    EXPECT_EQ(path.find("inner.txt"), std::string::npos) << path;
    if (path.size() >= 5 && path.compare(path.size() - 5, 5, "/dev0") == 0) {
      sawDevice = true;
      EXPECT_NE(sha, "dir");
    }
  }
  EXPECT_TRUE(sawDevice);
}

TEST_F(Ext2ScanImage, LostVolumeFromABackupSuperblockEndsOnTheLastBlock) {
  const std::string image = tmp / "v.img";
  ASSERT_TRUE(MakeExtImage(image, {"-t", "ext2", "-b", "1024"}, source, "40M"));
  const int64_t n = 777;
  auto disk = PlaceAt(image, n, true);
  const int64_t blocks = 40 * 1024;
  {
    TEngineScan scan(disk.get(), TScanType::scanLostVolumes);
    ASSERT_TRUE(scan.ok);
  }
  // The copies in groups 1 and 3 name the same volume: one partition.
  ASSERT_EQ(disk->GetPartitionCount(), 1);
  auto* partition = dynamic_cast<TPartition*>(disk->GetPartition(0));
  ASSERT_TRUE(partition);
  EXPECT_EQ(partition->firstBlock, n);
  EXPECT_EQ(partition->lastBlock, n + 2 * blocks - 1);
  EXPECT_EQ(partition->lastBlock, disk->GetBlockCount() - 1);
  EXPECT_TRUE(partition->GetIsLostVolume());
  EXPECT_EQ(partition->GetStartBlock(), 8193 * 1024);
  // Mounted, the partition reads its superblock copy and lists the original tree.
  partition->open(false);
  TEXT2Volume volume(partition, nullptr);
  ASSERT_TRUE(volume.mount(true));
  std::map<std::string, std::string> ours, original;
  WalkTree(volume.getRootItem(), "", ours);
  delete volume.getRootItem();
  partition->close();
  TMountedExt2 m(image);
  ASSERT_TRUE(m.mounted);
  WalkTree(m.volume.getRootItem(), "", original);
  EXPECT_EQ(ours, original);
}

TEST_F(Ext2ScanImage, LostFilesRebuildTheTreeOnce) {
  const std::string image = tmp / "f.img";
  ASSERT_TRUE(MakeExtImage(image, {"-t", "ext2", "-b", "1024"}, source, "40M"));
  std::map<std::string, std::string> original;
  {
    TMountedExt2 m(image);
    ASSERT_TRUE(m.mounted);
    WalkTree(m.volume.getRootItem(), "", original);
  }
  for (bool zeroPrimary : {false, true}) {
    auto disk = PlaceAt(image, 333, zeroPrimary);
    TEngineScan scan(disk.get(), TScanType::scanLostFiles);
    ASSERT_TRUE(scan.ok);
    // The primary and its copies make one volume.
    ASSERT_EQ(scan.engine.FVolumes.Count(), 1u) << zeroPrimary;
    TVolumeItem* root = scan.engine.FRootItem->getChild(0, true);
    std::map<std::string, std::string> rebuilt;
    WalkTree(root, "", rebuilt);
    EXPECT_EQ(rebuilt, original) << zeroPrimary;
    EXPECT_EQ(root->getVolume()->getDiskOffset(), 333 * 512);
  }
}

TEST_F(Ext2ScanImage, OrphanedEntriesGoUnderTheirParentsInodeFolder) {
  const std::string image = tmp / "o.img";
  ASSERT_TRUE(MakeExtImage(image, {"-t", "ext2", "-b", "1024"}, source, "16M"));
  // Unlinking "sub" from the root leaves its inode and entries: they become an orphaned folder.
  const std::string stat = RunCapture({"debugfs", "-R", "stat /sub/deep", image});
  unsigned deep = 0;
  std::sscanf(stat.c_str(), "Inode: %u", &deep);
  ASSERT_GT(deep, 0u);
  RunCapture({"debugfs", "-w", "-R", "unlink /sub", image});
  auto disk = PlaceAt(image, 0, false);
  TEngineScan scan(disk.get(), TScanType::scanLostFiles);
  ASSERT_TRUE(scan.ok);
  std::map<std::string, std::string> tree;
  WalkTree(scan.engine.FRootItem->getChild(0, true), "", tree);
  EXPECT_EQ(tree.count("/a.txt"), 1u);
  EXPECT_EQ(tree.count("/sub"), 0u);
  bool found = false;
  for (const auto& [path, sha] : tree)
    if (path.rfind("/OrphanedFolders/inode ", 0) == 0 && path.size() > 5 && path.compare(path.size() - 6, 6, "/b.bin") == 0)
      found = true;
  EXPECT_TRUE(found);
}

// What a deleted-file scan lists of one deleted inode: its marks and the SHA-256 of what a save reads.
struct TListedDeleted {
  uint64_t Doubt = 0;  // POSSIBLY_DAMAGED and DATA_GUESSED as set
  TDoubtReason Why = TDoubtReason::None;
  std::string Sha;
  bool operator==(const TListedDeleted&) const = default;
};
std::ostream& operator<<(std::ostream& out, const TListedDeleted& l) {
  return out << "{doubt " << l.Doubt << ", reason " << static_cast<int>(l.Why) << ", " << l.Sha.substr(0, 12) << "}";
}

std::map<uint32_t, TListedDeleted> ListedDeleted(const std::string& image) {
  TImageDisk disk(image);
  TEngineScan scan(&disk, TScanType::scanDeletedFiles);
  std::map<uint32_t, TListedDeleted> out;
  EXPECT_TRUE(scan.ok);
  if (!scan.ok) return out;
  std::map<std::string, TEXT2VolumeItem*> items;
  DeletedItems(scan.engine.FRootItem, "", items);
  for (const auto& [path, item] : items)
    out[item->FInodeNumber] = {item->status() & (TVolumeItemFlag::POSSIBLY_DAMAGED | TVolumeItemFlag::DATA_GUESSED),
                               item->doubtReason(), Sha256Hex(ReadAll(item))};
  return out;
}

// A deleted file of 41 blocks whose blocks a newer file takes, live or deleted since: before it is listed
// its blocks are checked against the block bitmap and against the other deleted inodes. What a save reads
// is what icat reads of the inode, and the marks say where that may hold another file's bytes: blocks two
// deleted inodes share mark both, whatever their deletion times.
TEST_F(Ext2ScanImage, DeletedInodesAreCheckedAgainstTheBitmapAndEachOther) {
  if (!HaveTool("icat")) GTEST_SKIP() << "icat (The Sleuth Kit) not installed";
  enum TNewer { None, Live, DeletedLater, DeletedSameTime };
  struct TCase {
    const char* What;
    TNewer Newer;
    bool MiddleBlockInUse;
    TListedDeleted Old, New;  // the expected marks; the data are icat's
  };
  constexpr uint64_t kDamaged = TVolumeItemFlag::POSSIBLY_DAMAGED;
  const TCase cases[] = {
      {"nothing took its blocks", None, false, {}, {}},
      {"a newer live file took its first blocks", Live, false, {kDamaged, TDoubtReason::NewerFileTook}, {}},
      {"a block in its middle is in use again", None, true, {kDamaged, TDoubtReason::NewerFileTook}, {}},
      // A deletion time is a clock: it does not tell whose bytes the blocks hold.
      {"a newer file took its first blocks and was deleted later", DeletedLater, false,
       {kDamaged, TDoubtReason::SharedOrderUnknown}, {kDamaged, TDoubtReason::SharedOrderUnknown}},
      {"a newer file took its first blocks and both were deleted at one time", DeletedSameTime, false,
       {kDamaged, TDoubtReason::SharedOrderUnknown}, {kDamaged, TDoubtReason::SharedOrderUnknown}},
  };
  const std::string own = tmp / "own";
  std::filesystem::create_directories(own);
  std::ofstream(own + "/early.bin", std::ios::binary) << Pattern(20000, 1);
  std::ofstream(own + "/old.bin", std::ios::binary) << Pattern(40000, 2);
  std::ofstream(own + "/late.bin", std::ios::binary) << Pattern(3000, 3);
  const std::string newer = tmp.WriteFile("new.bin", Pattern(5000, 4));
  const std::string made = tmp / "made.img";
  ASSERT_TRUE(MakeExtImage(made, {"-t", "ext2", "-b", "1024"}, own, "4M"));
  unsigned old = 0;
  std::sscanf(RunCapture({"debugfs", "-R", "stat /old.bin", made}).c_str(), "Inode: %u", &old);
  ASSERT_GT(old, 0u);
  std::vector<uint32_t> oldBlocks;
  {
    std::istringstream words(RunCapture({"debugfs", "-R", "blocks /old.bin", made}));
    for (uint32_t b = 0; words >> b;) oldBlocks.push_back(b);
  }
  ASSERT_EQ(oldBlocks.size(), 41u) << "40 data blocks and one pointer block";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string image = tmp / "case.img";
    CopyImage(made, image);
    std::string commands = "rm /old.bin\n";
    if (c.Newer != None) {
      // Its inode is kept from the newer file, which takes the lowest free blocks: the old file's first.
      commands += Sprintf("seti <%d>\nwrite %s new.bin\nfreei <%d>\n", old, newer, old);
    }
    if (c.MiddleBlockInUse) commands += Sprintf("setb %d\n", oldBlocks[20]);
    RunCapture({"debugfs", "-w", "-f", tmp.WriteFile("commands", commands), image});
    unsigned inew = 0;
    std::vector<uint32_t> newBlocks;
    if (c.Newer != None) {
      std::sscanf(RunCapture({"debugfs", "-R", "stat /new.bin", image}).c_str(), "Inode: %u", &inew);
      ASSERT_GT(inew, 0u);
      ASSERT_NE(inew, old);
      std::istringstream words(RunCapture({"debugfs", "-R", "blocks /new.bin", image}));
      for (uint32_t b = 0; words >> b;) newBlocks.push_back(b);
      ASSERT_EQ(newBlocks, std::vector<uint32_t>(oldBlocks.begin(), oldBlocks.begin() + 5)) << "first fit";
    }
    if (c.Newer == DeletedLater || c.Newer == DeletedSameTime) {
      const uint32_t later = c.Newer == DeletedLater ? 1700000000 : 1600000000;
      commands = "rm /new.bin\n" + Sprintf("sif <%d> dtime 1600000000\nsif <%d> ctime 1500000000\n", old, old) +
                 Sprintf("sif <%d> dtime %d\nsif <%d> ctime 1500000000\n", inew, later, inew);
      RunCapture({"debugfs", "-w", "-f", tmp.WriteFile("commands", commands), image});
    }
    std::map<uint32_t, TListedDeleted> expected;
    expected[old] = c.Old;
    expected[old].Sha = Sha256Hex(RunCapture({"icat", image, std::to_string(old)}));
    if (c.Newer == DeletedLater || c.Newer == DeletedSameTime) {
      expected[inew] = c.New;
      expected[inew].Sha = Sha256Hex(RunCapture({"icat", image, std::to_string(inew)}));
      EXPECT_EQ(expected[inew].Sha, Sha256Hex(Pattern(5000, 4)));
    }
    if (c.Newer == None && !c.MiddleBlockInUse) EXPECT_EQ(expected[old].Sha, Sha256Hex(Pattern(40000, 2)));
    EXPECT_EQ(ListedDeleted(image), expected);
  }
}

// A photo deleted, and a smaller one written into its first blocks and deleted too: the blocks are shared,
// the smaller photo's check proves its bytes and the larger one's breaks where the smaller ends. The proven
// one keeps the blocks, whole and untold; the broken one is told, as the kinds their names give say.
TEST_F(Ext2ScanImage, APhotoWhoseCheckProvesItsBytesKeepsTheBlocksItSharesWithABrokenOne) {
  if (!HaveTool("icat") || !HaveTool("cjpeg")) GTEST_SKIP() << "icat (The Sleuth Kit) or cjpeg not installed";
  const std::string own = tmp / "photos";
  std::filesystem::create_directories(own);
  const std::string older = CjpegPhoto(tmp, "older", 320, 240, GradientNoise(320, 240, 1, 1, 25), 92);
  const std::string newer = CjpegPhoto(tmp, "newer", 120, 90, GradientNoise(120, 90, 2, 1, 25), 92);
  ASSERT_FALSE(older.empty());
  ASSERT_GT(older.size(), 3 * newer.size());
  std::ofstream(own + "/early.bin", std::ios::binary) << Pattern(20000, 1);
  std::ofstream(own + "/old.jpg", std::ios::binary) << older;
  std::ofstream(own + "/late.bin", std::ios::binary) << Pattern(3000, 3);
  const std::string image = tmp / "photos.img";
  ASSERT_TRUE(MakeExtImage(image, {"-t", "ext2", "-b", "1024"}, own, "4M"));
  unsigned old = 0, inew = 0;
  std::sscanf(RunCapture({"debugfs", "-R", "stat /old.jpg", image}).c_str(), "Inode: %u", &old);
  ASSERT_GT(old, 0u);
  // The old photo's inode is kept from the new one, which takes the lowest free blocks: the old one's first.
  const std::string newFile = tmp.WriteFile("new.jpg", newer);
  RunCapture({"debugfs", "-w", "-f",
              tmp.WriteFile("commands", Sprintf("rm /old.jpg\nseti <%d>\nwrite %s new.jpg\nfreei <%d>\n", old, newFile, old)),
              image});
  std::sscanf(RunCapture({"debugfs", "-R", "stat /new.jpg", image}).c_str(), "Inode: %u", &inew);
  ASSERT_GT(inew, 0u);
  ASSERT_NE(inew, old);
  RunCapture({"debugfs", "-w", "-R", "rm /new.jpg", image});

  std::map<uint32_t, TListedDeleted> expected;
  expected[inew] = {0, TDoubtReason::None, Sha256Hex(newer)};
  expected[old] = {TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::SharedNotItsKind,
                   Sha256Hex(RunCapture({"icat", image, std::to_string(old)}))};
  EXPECT_EQ(Sha256Hex(RunCapture({"icat", image, std::to_string(inew)})), Sha256Hex(newer));
  EXPECT_NE(expected[old].Sha, Sha256Hex(older)) << "the new photo did not take the old one's blocks";
  EXPECT_EQ(ListedDeleted(image), expected);
}

// Files deleted as older drivers delete them (debugfs kill_file + unlink keeps the size and the block
// pointers) whose data begin after a hole: their first pointer is 0. Each is listed under the path fls -rpd
// gives it and reads as icat and the original read, holes as zeros (the triple-indirect file as debugfs
// dumps it: icat takes a quarter of a minute over its holes).
TEST_F(Ext2ScanImage, DeletedFilesWhoseDataBeginAfterAHoleAreListedByName) {
  if (!HaveTool("fls") || !HaveTool("icat")) GTEST_SKIP() << "fls/icat (The Sleuth Kit) not installed";
  struct TRow {
    const char* path;
    int64_t size, at;  // a sparse file of size bytes whose data begin at byte at
    bool icat;         // else debugfs is the peer
  };
  // 1 KiB blocks: 12 direct pointers, 256 per pointer block.
  const TRow rows[] = {
      {"sub/late.bin", 16384 + 5000, 16384, true},                       // from 16 KiB, in the single-indirect tree
      {"dind.bin", 300 * 1024, 280 * 1024, true},                       // only in the double-indirect tree
      {"sub/deep/tind.bin", 70 * 1024 * 1024, 69 * 1024 * 1024, false},  // only in the triple-indirect tree
      {"whole.txt", 5000, 0, true},                                      // no hole: its first pointer is kept
  };
  const std::string src = tmp / "holes";
  std::map<std::string, std::string> original;
  uint32_t seed = 10;
  for (const TRow& row : rows) {
    const std::string file = src + "/" + row.path;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    const std::string data = Pattern(static_cast<size_t>(row.size - row.at), seed++);
    { std::ofstream(file, std::ios::binary); }
    std::filesystem::resize_file(file, static_cast<uintmax_t>(row.size));
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(row.at);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    f.close();
    original["/" + std::string(row.path)] = Sha256Hex(std::string(static_cast<size_t>(row.at), '\0') + data);
  }
  std::ofstream(src + "/kept.txt") << "kept\n";
  const std::string image = tmp / "holes.img";
  ASSERT_TRUE(MakeExtImage(image, {"-t", "ext2", "-b", "1024"}, src, "16M"));
  std::string commands;
  for (const TRow& row : rows) commands += Sprintf("kill_file /%s\nunlink /%s\n", row.path, row.path);
  RunCapture({"debugfs", "-w", "-f", tmp.WriteFile("commands", commands), image});

  const std::map<std::string, uint32_t> theirs = FlsDeleted(image);
  ASSERT_EQ(theirs.size(), std::size(rows));
  TImageDisk disk(image);
  TEngineScan scan(&disk, TScanType::scanDeletedFiles);
  ASSERT_TRUE(scan.ok);
  std::map<std::string, TEXT2VolumeItem*> ours;
  DeletedItems(scan.engine.FRootItem, "", ours);
  for (const TRow& row : rows) {
    const std::string path = "/" + std::string(row.path);
    SCOPED_TRACE(path);
    ASSERT_EQ(theirs.count(path), 1u);
    const std::string inode = std::to_string(theirs.at(path));
    const std::string peer = row.icat ? Sha256Hex(RunCapture({"icat", image, inode}))
                                      : DebugfsDumpSha(image, "<" + inode + ">", tmp);
    EXPECT_EQ(peer, original[path]);
    ASSERT_EQ(ours.count(path), 1u) << "listed under the name its folder holds";
    TEXT2VolumeItem* item = ours[path];
    EXPECT_EQ(item->FInodeNumber, theirs.at(path));
    EXPECT_EQ(item->getSize(), row.size);
    EXPECT_FALSE(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
    EXPECT_EQ(Sha256Hex(ReadAll(item)), original[path]);
  }
  EXPECT_EQ(ours.size(), std::size(rows)) << "nothing else is deleted";
}

}  // namespace ext2scan_test
