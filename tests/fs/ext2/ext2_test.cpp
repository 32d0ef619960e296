// The ext2/ext3 reader: superblock checks, mounting real images, the block mapping, browsing and reading
// files against debugfs and The Sleuth Kit.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "core/byteorder.h"
#include "fs/ext2/ext2deletednames.h"
#include "tests/fs/ext2/ext2_support.h"
#include "tests/support/fakedisk.h"
#include "tests/support/sparsecopy.h"

namespace ext2_test {

// Writes v little-endian, low byte first, which is the byte order of every field in an ext2
// superblock, inode and folder entry that these tests build by hand.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Writes the four bytes of v little-endian, low byte first.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A plausible revision-1 superblock: 8192 blocks of 1 KiB, one group.
std::vector<uint8_t> GoodSuperblock() {
  // All 1024 bytes start at zero, so any field not set below reads as 0. The sizes agree with each
  // other: the 8191 blocks after first data block 1 fit in one group of 8192 blocks, and both free
  // counts stay under their totals.
  std::vector<uint8_t> sb(1024, 0);
  Put32(&sb[0], 2048);   // inodes
  Put32(&sb[4], 8192);   // blocks
  Put32(&sb[12], 100);   // free blocks
  Put32(&sb[16], 100);   // free inodes
  Put32(&sb[20], 1);     // first data block
  Put32(&sb[24], 0);     // log block size
  Put32(&sb[32], 8192);  // blocks per group
  Put32(&sb[40], 2048);  // inodes per group
  // The ext2 magic number at offset 56; the table below changes only this to 0xEF52 to check that
  // the magic is tested.
  Put16(&sb[56], 0xEF53);
  // Revision level 1 (dynamic), the revision where the inode size field at offset 88 counts; the
  // table refuses revision 2.
  Put32(&sb[76], 1);
  // Inode size of 128 bytes. At revision 1 the table accepts 256 and refuses 512 and 0.
  Put16(&sb[88], 128);
  // Incompatible feature word with only 0x2 (filetype) set. Adding 0x4 is still accepted; 0x1,
  // 0x40, 0x80 and 0x200 are refused.
  Put32(&sb[96], 0x2);
  return sb;
}

// One edit to the good superblock: the byte offset, the width written (2 means Put16, anything
// else Put32), the value, and whether checkSuperblock must accept the result.
struct TSuperblockCase {
  const char* what;
  uint32_t offset;
  int width;
  uint32_t value;
  bool accepted;
};

TEST(Ext2Superblock, TableOfChecks) {
  // Worked bounds: a block-size shift of 6 means 1024 << 6 = 64 KiB and is accepted, while 7 is
  // refused. 524288 blocks per group equals the bits in one 64 KiB bitmap block; it is accepted
  // even with 1 KiB blocks, and one more is refused. With 8 blocks per group, the 8191 blocks
  // after the first data block make 1024 groups.
  const TSuperblockCase cases[] = {
      {"as made", 56, 2, 0xEF53, true},
      {"bad magic", 56, 2, 0xEF52, false},
      {"revision 2", 76, 4, 2, false},
      {"64 KiB blocks", 24, 4, 6, true},
      {"128 KiB blocks", 24, 4, 7, false},
      {"shift of 31", 24, 4, 31, false},
      {"shift of 2^32-1", 24, 4, 0xFFFFFFFF, false},
      {"blocks per group 0", 32, 4, 0, false},
      {"blocks per group 524288", 32, 4, 524288, true},
      {"blocks per group 524289", 32, 4, 524289, false},
      {"inodes per group 0", 40, 4, 0, false},
      {"inodes per group 524289", 40, 4, 524289, false},
      {"compression", 96, 4, 0x1, false},
      {"extents", 96, 4, 0x2 | 0x40, false},
      {"64bit", 96, 4, 0x2 | 0x80, false},
      {"flex_bg", 96, 4, 0x2 | 0x200, false},
      {"filetype and needs recovery", 96, 4, 0x2 | 0x4, true},
      {"inode size 256", 88, 2, 256, true},
      {"inode size 512", 88, 2, 512, false},
      {"inode size 0", 88, 2, 0, false},
      {"free blocks above count", 12, 4, 9000, false},
      {"free inodes above count", 16, 4, 3000, false},
      {"first data block past the end", 20, 4, 8192, false},
      {"more groups than a group's descriptor table holds", 32, 4, 8, false},
  };
  // Each case starts from a fresh good superblock, so exactly one field differs from the accepted
  // baseline and a refusal can be traced to that field.
  for (const auto& c : cases) {
    std::vector<uint8_t> sb = GoodSuperblock();
    if (c.width == 2)
      Put16(&sb[c.offset], static_cast<uint16_t>(c.value));
    else
      Put32(&sb[c.offset], c.value);
    // No disk is needed, because checkSuperblock judges only the buffer it is given.
    TEXT2Volume volume(nullptr, nullptr);
    EXPECT_EQ(volume.checkSuperblock(sb.data(), static_cast<uint32_t>(sb.size())), c.accepted) << c.what;
  }
}

// At revision 0 inodes are 128 bytes, so a zero inode size field must not be refused. FInodeSize
// is taken as 128 whatever offset 88 holds.
TEST(Ext2Superblock, RevisionZeroIgnoresTheInodeSizeField) {
  std::vector<uint8_t> sb = GoodSuperblock();
  Put32(&sb[76], 0);
  Put16(&sb[88], 0);
  TEXT2Volume volume(nullptr, nullptr);
  ASSERT_TRUE(volume.checkSuperblock(sb.data(), 1024));
  EXPECT_EQ(volume.FInodeSize, 128u);
}

// The superblock is 1024 bytes, so a buffer one byte short is refused before any field is read.
TEST(Ext2Superblock, ShortBufferAndPerGroupZeroDoNotCrashTheMount) {
  std::vector<uint8_t> sb = GoodSuperblock();
  TEXT2Volume volume(nullptr, nullptr);
  EXPECT_FALSE(volume.checkSuperblock(sb.data(), 1023));
  // A disk whose superblock claims 0 inodes per group must refuse to mount rather than divide by 0.
  TFakeDisk disk(64, 512);
  disk.open(false);
  Put32(&sb[40], 0);
  std::memcpy(disk.Data.data() + 1024, sb.data(), 1024);
  TEXT2Volume zeroes(&disk, nullptr);
  // After the failed mount, the queries that use group sizes must answer "unused" and "no inode"
  // instead of dividing by the zero inodes per group.
  EXPECT_FALSE(zeroes.mount(true));
  EXPECT_FALSE(zeroes.isAllocationBlockUsed(5000));
  EXPECT_EQ(zeroes.getInode(12), nullptr);
  disk.close();
}

// With sparse_super, only groups 0 and 1 and the powers of 3, 5 and 7 hold a superblock copy. For
// example 9 = 3², 125 = 5³ and 343 = 7³ do, while 15 = 3·5 and 35 = 5·7 are not powers and do not.
TEST(Ext2Groups, SparseSuperblockGroups) {
  TEXT2Volume volume(nullptr, nullptr);
  volume.FSparseSuper = 1;
  for (uint32_t g : {0u, 1u, 3u, 5u, 7u, 9u, 25u, 27u, 49u, 81u, 125u, 343u}) EXPECT_TRUE(volume.groupHasSuperblock(g)) << g;
  for (uint32_t g : {2u, 4u, 6u, 8u, 10u, 15u, 21u, 35u}) EXPECT_FALSE(volume.groupHasSuperblock(g)) << g;
  // Without the flag, every group holds a copy, even 6.
  volume.FSparseSuper = 0;
  EXPECT_TRUE(volume.groupHasSuperblock(6));
}

// The entries of a folder block, the unlinked ones read from the room of the entry before them; damaged
// forms in that room are passed over, never read past the block.
TEST(Ext2DeletedEntries, TableOfBlocks) {
  struct TEntry {
    uint32_t at, inode;
    uint16_t recLen;
    std::string name;
    uint8_t type;
  };
  struct TCase {
    const char* what;
    std::vector<TEntry> entries;
    std::vector<std::string> expected;  // "+name" live, "-name" unlinked
  };
  // "." and ".." take 12 bytes each, so the test entries start at byte 24. No expected list names
  // them, so EXT2BlockEntries leaves the dot entries out.
  const std::vector<TEntry> dots = {{0, 2, 12, ".", 2}, {12, 2, 12, "..", 2}};
  auto with = [&dots](std::vector<TEntry> more) {
    std::vector<TEntry> all = dots;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // Worked room: "kept.txt" needs 8 + 8 = 16 bytes, so its record of 1000 bytes leaves room from
  // byte 40 to the block's end, and "gone.bin" is read there. "k" needs 12 bytes (8 + 1 rounded up
  // to 4), which puts "first" at 36 and, after its 16 bytes, "second" at 52.
  const TCase cases[] = {
      {"live entries only", with({{24, 11, 16, "a.txt", 1}, {40, 12, 984, "b.txt", 1}}), {"+a.txt", "+b.txt"}},
      {"one unlinked in the room of the one before",
       with({{24, 11, 1000, "kept.txt", 1}, {40, 12, 984, "gone.bin", 1}}), {"+kept.txt", "-gone.bin"}},
      {"two unlinked in turn", with({{24, 11, 1000, "k", 1}, {36, 12, 16, "first", 1}, {52, 13, 972, "second", 2}}),
       {"+k", "-first", "-second"}},
      {"an unlinked first entry keeps no inode", with({{24, 0, 1000, "zero", 1}, {40, 12, 984, "gone", 1}}),
       {"-gone"}},
      {"a name with a slash", with({{24, 11, 1000, "k", 1}, {36, 12, 988, "a/b", 1}}), {"+k"}},
      {"an inode past the volume's", with({{24, 11, 1000, "k", 1}, {36, 5000, 988, "far", 1}}), {"+k"}},
      {"a name running past the room", with({{24, 11, 1000, "k", 1}, {1012, 12, 12, "longname", 1}}), {"+k"}},
      {"a type no entry has", with({{24, 11, 1000, "k", 1}, {36, 12, 988, "odd", 9}}), {"+k"}},
      {"a damaged live entry ends the block", with({{24, 11, 2000, "k", 1}}), {}},
  };
  // Each case writes its entries into a fresh zeroed block of 1 KiB. Bytes not covered by an entry
  // stay zero.
  for (const TCase& c : cases) {
    std::vector<uint8_t> block(1024, 0);
    for (const TEntry& e : c.entries) {
      uint8_t* p = block.data() + e.at;
      for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(e.inode >> (8 * i));
      p[4] = static_cast<uint8_t>(e.recLen);
      p[5] = static_cast<uint8_t>(e.recLen >> 8);
      p[6] = static_cast<uint8_t>(e.name.size());
      p[7] = e.type;
      // The copy is clipped at the block's end: "longname" at 1012 gets only 1024 − 1012 − 8 = 4
      // bytes. The name length byte still says 8, so the entry would reach byte 1028, and it must
      // be refused.
      std::memcpy(p + 8, e.name.data(), std::min<size_t>(e.name.size(), 1024 - e.at - 8));
    }
    std::vector<TEXT2BlockEntry> found;
    // 1000 is the bound on inode numbers. This is why an entry naming inode 5000 is dropped while
    // 11 to 13 are kept.
    EXT2BlockEntries(block.data(), static_cast<uint32_t>(block.size()), 1000, found);
    std::vector<std::string> got;
    for (const TEXT2BlockEntry& e : found) got.push_back((e.Live ? "+" : "-") + e.Name);
    EXPECT_EQ(got, c.expected) << c.what;
  }
  // Type 0 (unknown) fits any mode; 1 fits a regular mode such as 0x81A4 (0100644) but 2 does not;
  // 7 fits the symlink mode 0xA1FF.
  EXPECT_TRUE(EXT2EntryTypeFits(0, 0x8000));
  EXPECT_TRUE(EXT2EntryTypeFits(1, 0x81A4));
  EXPECT_FALSE(EXT2EntryTypeFits(2, 0x81A4));
  EXPECT_TRUE(EXT2EntryTypeFits(7, 0xA1FF));
}

// 0x81A4 is 33188 in decimal, the value printed as ACL, and its 0644 gives read and write to the
// user and read to the others.
TEST(Ext2Attributes, ModeWords) {
  EXPECT_EQ(EXT2AttributesText(1000, 100, 0x81A4),
            "UID=1000 GID=100, (ACL=33188), regular file, user may: , read, write, group may: , read, other may: , read");
  // 0x4000 | 0x800 | 0x200 | 0x49 = 19017: a folder with set-user-id (0x800), the sticky bit
  // (0x200) and execute for all three classes (0x49 = 0111).
  EXPECT_EQ(EXT2AttributesText(0, 0, 0x4000 | 0x800 | 0x200 | 0x49),
            "UID=0 GID=0, (ACL=19017), directory, user id set, sticky bit set, user may: , execute, group may: , "
            "execute, other may: , execute");
}

class Ext2Image : public ::testing::Test {
protected:
  void SetUp() override {
    // Every image test needs mke2fs and debugfs, and is skipped rather than failed on a machine
    // without them.
    if (!HaveTool("mke2fs") || !HaveTool("debugfs")) GTEST_SKIP() << "mke2fs/debugfs (e2fsprogs) not installed";
    // Only a path. Each test that needs a source tree creates it.
    source = tmp / "src";
  }
  TTempDir tmp;
  std::string source;
};

// The volume is named by the label mke2fs -L gave it, as e2label reads it: up to 16 bytes, UTF-8 kept,
// other bytes taken as Latin-1; a volume without a label keeps the name of a volume without one.
TEST_F(Ext2Image, TheVolumeIsNamedByItsLabel) {
  struct TCase {
    const char* What;
    std::string Label;      // given to mke2fs -L; empty: none
    std::string RawLabel;   // written over the superblock's 16 bytes instead, when not empty
    std::string Expected;
  };
  const TCase cases[] = {
      {"short", "KVEXT", "", "KVEXT"},
      {"sixteen bytes", "ABCDEFGHIJKLMNOP", "", "ABCDEFGHIJKLMNOP"},
      {"UTF-8", "Fotos K\xC3\xB6ln", "", "Fotos K\xC3\xB6ln"},
      {"Latin-1 bytes", "", std::string("Caf\xE9\0\0\0\0\0\0\0\0\0\0\0\0", 16), "Caf\xC3\xA9"},
      {"none", "", "", "Unknown"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The case's index in the table names its image, so no case reuses another case's file.
    const std::string image = tmp / (std::string("label-") + std::to_string(&c - cases) + ".img");
    std::vector<std::string> options = {"-t", "ext2"};
    if (!c.Label.empty()) options.insert(options.end(), {"-L", c.Label});
    ASSERT_TRUE(MakeExtImage(image, options, "", "2M"));
    if (!c.RawLabel.empty()) {
      std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
      // The 16-byte volume name starts at offset 120 of the superblock, which begins at byte 1024
      // of the image.
      f.seekp(1024 + 120);
      f.write(c.RawLabel.data(), 16);
    }
    // The label given is checked against e2label's reading, when that tool exists, so that a
    // failure separates mke2fs from this reader.
    if (!c.Label.empty() && HaveTool("e2label")) {
      int code = -1;
      std::string peer = RunCapture({"e2label", image}, &code);
      while (!peer.empty() && (peer.back() == '\n' || peer.back() == '\r')) peer.pop_back();
      EXPECT_EQ(peer, c.Label) << "e2label reads another label";
    }
    TMountedExt2 m(image);
    ASSERT_TRUE(m.mounted);
    // The Latin-1 byte 0xE9 comes out as the UTF-8 pair C3 A9, and the trailing zero bytes are not
    // part of the name.
    EXPECT_EQ(m.volume.FName, c.Expected);
  }
}

// Browsing gives the names of fls -r and the data of debugfs dump.
void ExpectBrowseMatchesTools(const std::string& image, const TTempDir& tmp) {
  // WalkTree maps each path to the SHA-256 of its data, or to "dir" for a folder.
  TMountedExt2 m(image);
  ASSERT_TRUE(m.mounted);
  std::map<std::string, std::string> tree;
  WalkTree(m.volume.getRootItem(), "", tree);
  const auto fls = FlsTree({"fls", "-r", "-f", "ext2", image});
  // The name sets are compared only where fls is installed. The data is always checked against
  // debugfs.
  if (HaveTool("fls")) {
    std::set<std::string> ours, theirs;
    for (const auto& [path, hash] : tree) ours.insert(path);
    for (const auto& [path, entry] : fls) theirs.insert(path);
    EXPECT_EQ(ours, theirs);
  }
  // Without this, a listing cut short in the 300-entry folder could still pass when fls is
  // missing.
  ASSERT_TRUE(tree.count("/big/f300.txt"));
  std::vector<std::string> files;
  for (const auto& [path, hash] : tree)
    if (hash != "dir" && path != "/link") files.push_back(path);
  const auto dumped = DebugfsDumpShas(image, files, tmp);
  for (const auto& path : files) EXPECT_EQ(tree.at(path), dumped.at(path)) << path;
  EXPECT_EQ(tree.at("/link"), Sha256Hex("a.txt"));
}

TEST_F(Ext2Image, OneKiBBlocksBrowseLikeTheTools) {
  MakeSourceTree(source, true);
  const std::string image = tmp / "e1.img";
  // 80M holds the 70 MiB triple file. With 1 KiB blocks and 256 pointers a block, triple
  // indirection starts at logical block 12 + 256 + 65536 = 65804, and the text at byte 69000000 is
  // in block 67382.
  ASSERT_TRUE(MakeExtImage(image, {"-t", "ext2", "-b", "1024"}, source, "80M"));
  ExpectBrowseMatchesTools(image, tmp);
}

TEST_F(Ext2Image, FourKiBBlocksBrowseLikeTheTools) {
  MakeSourceTree(source, false);
  const std::string image = tmp / "e4.img";
  // 4 KiB blocks with no triple file, so 16M is enough.
  ASSERT_TRUE(MakeExtImage(image, {"-t", "ext2", "-b", "4096"}, source, "16M"));
  ExpectBrowseMatchesTools(image, tmp);
}

TEST_F(Ext2Image, Ext3MountsAndDefaultExt4IsRefused) {
  MakeSourceTree(source, false);
  const std::string ext3 = tmp / "e3.img", ext4 = tmp / "e4.img";
  ASSERT_TRUE(MakeExtImage(ext3, {"-t", "ext3"}, source, "16M"));
  ExpectBrowseMatchesTools(ext3, tmp);
  // mke2fs -t ext4 sets incompatible features such as extents, which the superblock checks above
  // refuse.
  ASSERT_TRUE(MakeExtImage(ext4, {"-t", "ext4"}, source, "16M"));
  TMountedExt2 m(ext4);
  EXPECT_FALSE(m.mounted);
}

TEST_F(Ext2Image, FreshLostAndFoundListsNothing) {
  const std::string image = tmp / "empty.img";
  ASSERT_TRUE(MakeExtImage(image, {"-t", "ext2", "-b", "1024"}, "", "4M"));
  TMountedExt2 m(image);
  ASSERT_TRUE(m.mounted);
  TVolumeItem* root = m.volume.getRootItem();
  // addChildren(0, 0) loads the listing. The root of a fresh volume holds only lost+found, since
  // the dot entries are not listed.
  root->addChildren(0, 0);
  ASSERT_EQ(root->getChildCount(true), 1u);
  TVolumeItem* lostFound = root->getChild(0, true);
  EXPECT_EQ(lostFound->getName(), "lost+found");
  // lost+found owns blocks made ready by mke2fs, but they hold no name, so the listing is empty.
  lostFound->addChildren(0, 0);
  EXPECT_EQ(lostFound->getChildCount(true), 0u);
}

TEST_F(Ext2Image, BackupSuperblockListsAsThePrimaryAndBitmapsMatchTestb) {
  MakeSourceTree(source, false);
  const std::string image = tmp / "e1.img";
  ASSERT_TRUE(MakeExtImage(image, {"-t", "ext2", "-b", "1024"}, source, "20M"));
  std::map<std::string, std::string> primary, backup;
  TMountedExt2 p(image);
  ASSERT_TRUE(p.mounted);
  WalkTree(p.volume.getRootItem(), "", primary);
  // With 1 KiB blocks and 8192 blocks a group, group 1 starts at block 1 + 8192 = 8193, where its
  // backup superblock sits. Descriptor group 1 makes the mount use that group's table.
  TMountedExt2 b(image, 8193 * 1024, 1);
  ASSERT_TRUE(b.mounted);
  EXPECT_EQ(b.volume.FDescGroup, 1u);
  WalkTree(b.volume.getRootItem(), "", backup);
  EXPECT_EQ(primary, backup);

  // debugfs answers "Block N marked in use" or "Block N not in use" for every block of the range.
  const uint32_t count = p.volume.FBlockCount;
  // The range starts at block 1, the first data block with 1 KiB blocks, so it has count − 1
  // blocks.
  std::istringstream lines(RunCapture({"debugfs", "-R", "testb 1 " + std::to_string(count - 1), image}));
  std::string line;
  uint32_t checked = 0;
  while (std::getline(lines, line)) {
    unsigned long block = 0;
    // Lines that are not a block's answer are skipped.
    if (std::sscanf(line.c_str(), "Block %lu", &block) != 1) continue;
    const bool used = line.find("marked in use") != std::string::npos;
    ASSERT_EQ(p.volume.isAllocationBlockUsed(block), used) << line;
    ASSERT_EQ(b.volume.isAllocationBlockUsed(block), used) << line;
    ++checked;
  }
  // Every block of the range must have been answered and checked, so a short debugfs output fails
  // here.
  EXPECT_EQ(checked, count - 1);
}

// Parses debugfs's "Inode: N" line; gives 0 when the line is not found.
uint32_t InodeOf(const std::string& image, const std::string& path) {
  unsigned inode = 0;
  std::sscanf(RunCapture({"debugfs", "-R", "stat " + path, image}).c_str(), "Inode: %u", &inode);
  return inode;
}

TEST_F(Ext2Image, BlockMappingMatchesBmap) {
  MakeSourceTree(source, true);
  const std::string image = tmp / "e1.img";
  ASSERT_TRUE(MakeExtImage(image, {"-t", "ext2", "-b", "1024"}, source, "80M"));
  TMountedExt2 m(image);
  ASSERT_TRUE(m.mounted);
  // Pointers per 1 KiB block is 1024 / 4 = 256. The single-indirect range starts at logical block
  // 12, the double at 268 and the triple at 65804.
  const uint64_t p = 256, single = 12, dbl = 12 + p, triple = 12 + p + p * p;
  const struct {
    const char* path;
    uint64_t logical;
  } cases[] = {{"/sub/b.bin", 0},          {"/sub/b.bin", 11},          {"/sub/b.bin", single},
               {"/sub/b.bin", single + 1}, {"/sub/b.bin", dbl - 1},     {"/sub/b.bin", dbl},
               {"/sub/b.bin", dbl + 20},   {"/sparse", 0},              {"/sparse", 1953},
               {"/sparse", 1000},          {"/sub/triple", triple - 1}, {"/sub/triple", 69000000 / 1024},
               {"/sub/triple", triple + 5}};
  for (const auto& c : cases) {
    unsigned expected = 0;
    const std::string out = RunCapture({"debugfs", "-R", Sprintf("bmap %s %d", c.path, c.logical), image});
    ASSERT_EQ(std::sscanf(out.c_str(), "%u", &expected), 1) << out;
    std::unique_ptr<TEXT2Inode> inode(m.volume.getInode(InodeOf(image, c.path)));
    ASSERT_TRUE(inode);
    uint32_t block = 0;
    const TEXT2BlockMap kind = inode->mapBlock(c.logical, block);
    // Only a Block answer carries a block number. Any other kind is counted as 0, which is what
    // bmap prints for a hole.
    EXPECT_EQ(kind == TEXT2BlockMap::Block ? block : 0u, expected) << c.path << " " << c.logical;
    if (expected == 0) {
      EXPECT_EQ(kind, TEXT2BlockMap::Hole) << c.path << " " << c.logical;
    }
  }
}

TEST_F(Ext2Image, SparseFileReadsItsHolesAsZeros) {
  std::filesystem::create_directories(source);
  const std::string path = source + "/sparse";
  { std::ofstream f(path, std::ios::binary); }
  std::filesystem::resize_file(path, 3 * 1024 * 1024);
  {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(2000000);
    f << "DATA";
  }
  const std::string image = tmp / "s.img";
  ASSERT_TRUE(MakeExtImage(image, {"-t", "ext2", "-b", "1024"}, source, "8M"));
  TMountedExt2 m(image);
  ASSERT_TRUE(m.mounted);
  std::map<std::string, std::string> tree;
  WalkTree(m.volume.getRootItem(), "", tree);
  // The holes must read as zeros, so the hash matches both debugfs's dump and the source file.
  EXPECT_EQ(tree.at("/sparse"), DebugfsDumpSha(image, "/sparse", tmp));
  EXPECT_EQ(tree.at("/sparse"), Sha256Hex(ReadWholeFile(path)));
}

// An inode whose size reaches past the triple-indirect range: the words after i_block are never pointers,
// and a read gives nothing past what the whole volume holds.
TEST_F(Ext2Image, NothingIsReadPastTheTripleIndirectRange) {
  const std::string image = tmp / "x.img";
  ASSERT_TRUE(MakeExtImage(image, {"-t", "ext2", "-b", "1024"}, "", "4M"));
  TMountedExt2 m(image);
  ASSERT_TRUE(m.mounted);
  uint8_t raw[128] = {};
  // Mode 0x8180 is a regular file with mode 0600.
  Put16(raw, 0x8180);
  Put32(raw + 4, 0);
  // Size low word 0 and high word 0x100 give 0x100 << 32 = 2^40 bytes.
  Put32(raw + 108, 0x100);  // i_size_high: 1 TiB
  for (int i = 0; i < 15; ++i) Put32(raw + 40 + 4 * i, 0);
  // Block numbers that would be read if the walk went on past i_block[14].
  Put32(raw + 100, 300);
  Put32(raw + 104, 301);
  Put32(raw + 112, 302);
  TEXT2Inode inode(&m.volume, 20, raw);
  // 12 + 256 + 65536 + 16777216 = 16843020 blocks is the last logical block that i_block can
  // reach, plus one.
  const uint64_t p = 256, end = 12 + p + p * p + p * p * p;
  uint32_t block = 0;
  EXPECT_EQ(inode.mapBlock(end, block), TEXT2BlockMap::End);
  EXPECT_EQ(inode.mapBlock(end + 1000000, block), TEXT2BlockMap::End);
  EXPECT_EQ(inode.mapBlock(end - 1, block), TEXT2BlockMap::Hole);
  std::vector<uint8_t> buffer(4096, 0xAA);
  // Both reads start past the volume's 4096 blocks of 1 KiB, so even the hole at end − 1 gives no
  // bytes.
  EXPECT_EQ(inode.read(end * 1024, 4096, buffer.data()), 0u);
  EXPECT_EQ(inode.read((end - 1) * 1024, 4096, buffer.data()), 0u);
  // Its holes read as zeros up to the volume's size, not a byte further.
  const uint64_t volumeBytes = uint64_t{m.volume.FBlockCount} * 1024;
  // 4096 bytes are asked for, but only the last 1 KiB of the volume is left; it comes back as
  // zeros over the 0xAA fill.
  EXPECT_EQ(inode.read(volumeBytes - 1024, 4096, buffer.data()), 1024u);
  EXPECT_EQ(buffer[0], 0);
}

TEST_F(Ext2Image, FastSymlinkWithAHighSizeWordReadsOnlyItsText) {
  const std::string image = tmp / "fs.img";
  ASSERT_TRUE(MakeExtImage(image, {"-t", "ext2", "-b", "1024"}, "", "4M"));
  TMountedExt2 m(image);
  ASSERT_TRUE(m.mounted);
  uint8_t raw[128] = {};
  // Mode 0xA1FF is a symlink with mode 0777, and its 5-byte text is kept in i_block at offset 40.
  Put16(raw, 0xA1FF);
  Put32(raw + 4, 5);
  Put32(raw + 108, 0xFFFF);  // i_size_high of a damaged inode
  std::memcpy(raw + 40, "a.txt", 5);
  TEXT2Inode inode(&m.volume, 30, raw);
  // The damaged high word would make the size at least 0xFFFF << 32. The fast symlink's size comes
  // from the low word alone, 5.
  EXPECT_EQ(inode.fileSize(), 5u);
  std::vector<char> buffer(65536, 'X');
  ASSERT_EQ(inode.read(0, 65536, buffer.data()), 5u);
  EXPECT_EQ(std::string(buffer.data(), 5), "a.txt");
  // Reading from offset 5 is at the end of the text and gives nothing.
  EXPECT_EQ(inode.read(5, 100, buffer.data()), 0u);
}

// A symlink of 60 bytes or more keeps its text in a block, never in the inode: one that claims 200 bytes
// but owns no block reads no byte of the raw inode (which is only 128 bytes long).
TEST_F(Ext2Image, LongSymlinkWithoutBlocksReadsNothingOutOfTheInode) {
  const std::string image = tmp / "fs.img";
  ASSERT_TRUE(MakeExtImage(image, {"-t", "ext2", "-b", "1024"}, "", "4M"));
  TMountedExt2 m(image);
  ASSERT_TRUE(m.mounted);
  // The 'T' fill covers all 15 words of i_block and the block count stays 0. Any byte copied from
  // the inode's own pointer area would show a 'T', which the last check looks for.
  std::vector<uint8_t> raw(128, 0);
  Put16(raw.data(), 0xA1FF);
  Put32(raw.data() + 4, 200);
  std::memset(raw.data() + 40, 'T', 60);
  TEXT2Inode inode(&m.volume, 31, raw.data());
  // 200 bytes is past the 60 bytes i_block holds, so the symlink is not fast.
  EXPECT_FALSE(inode.isFastSymlink());
  std::vector<char> buffer(256, 'X');
  const uint32_t got = inode.read(0, 256, buffer.data());
  EXPECT_LE(got, 200u);
  EXPECT_EQ(std::string(buffer.data(), got).find('T'), std::string::npos);
}

TEST_F(Ext2Image, RevisionZeroImageMountsWithItsInodeSizeFieldZeroed) {
  const std::string image = tmp / "r0.img";
  // -r 0 makes a revision-0 volume. The inode size field is then zeroed on disk to check that the
  // reader does not rely on it.
  ASSERT_TRUE(MakeExtImage(image, {"-r", "0", "-b", "1024"}, "", "4M"));
  {
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(1024 + 88);
    f.write("\0\0", 2);
  }
  TMountedExt2 m(image);
  ASSERT_TRUE(m.mounted);
  EXPECT_EQ(m.volume.FInodeSize, 128u);
  TVolumeItem* root = m.volume.getRootItem();
  root->addChildren(0, 0);
  ASSERT_EQ(root->getChildCount(true), 1u);
  EXPECT_EQ(root->getChild(0, true)->getName(), "lost+found");
}

TEST_F(Ext2Image, SymlinkSavesItsTargetAndDevicesHaveNoData) {
  MakeSourceTree(source, false);
  const std::string image = tmp / "l.img";
  ASSERT_TRUE(MakeExtImage(image, {"-t", "ext2", "-b", "4096"}, source, "16M"));
  int code = -1;
  // Adds a block device with major 8, minor 1 to the root.
  RunCapture({"debugfs", "-w", "-R", "mknod dev0 b 8 1", image}, &code);
  ASSERT_EQ(code, 0);
  TMountedExt2 m(image);
  ASSERT_TRUE(m.mounted);
  TVolumeItem* root = m.volume.getRootItem();
  root->addChildren(0, 0);
  TVolumeItem *link = nullptr, *device = nullptr;
  for (uint32_t i = 0; i < root->getChildCount(true); ++i) {
    TVolumeItem* c = root->getChild(i, true);
    if (c->getName() == "link") link = c;
    if (c->getName() == "dev0") device = c;
  }
  ASSERT_TRUE(link && device);
  EXPECT_EQ(ReadAll(link), "a.txt");
  // The fast symlink's text is in the inode, so it has no first data block; the device has no size
  // and reads no byte.
  EXPECT_EQ(link->getFirstDataBlock(), 0);
  EXPECT_EQ(device->getSize(), 0);
  char b[16];
  EXPECT_EQ(device->readData(0, b, sizeof b), 0);
}

TEST_F(Ext2Image, EntryNamingAnAncestorFolderEndsTheListing) {
  MakeSourceTree(source, false);
  const std::string image = tmp / "loop.img";
  ASSERT_TRUE(MakeExtImage(image, {"-t", "ext2", "-b", "1024"}, source, "8M"));
  int code = -1;
  // Makes /sub/deep/up a second name of /sub, a loop back to an ancestor folder.
  RunCapture({"debugfs", "-w", "-R", "link /sub /sub/deep/up", image}, &code);
  ASSERT_EQ(code, 0);
  TMountedExt2 m(image);
  ASSERT_TRUE(m.mounted);
  ASSERT_TRUE(m.volume.getRootItem()->addChildren(0, 50));
  std::map<std::string, std::string> tree;
  WalkTree(m.volume.getRootItem(), "", tree);
  // The looping entry is listed as a folder but not entered, so b.bin never shows up a second time
  // below it.
  EXPECT_EQ(tree.at("/sub/deep/up"), "dir");
  EXPECT_EQ(tree.count("/sub/deep/up/b.bin"), 0u);
}

TEST_F(Ext2Image, PostSaveAppliesTimesAndOnlyPermissionBits) {
  std::filesystem::create_directories(source);
  std::ofstream(source + "/s.txt") << "x";
  const std::string image = tmp / "p.img";
  ASSERT_TRUE(MakeExtImage(image, {"-t", "ext2"}, source, "4M"));
  // 0106755 is a regular file with set-user-id, set-group-id and 0755. PostSave must keep only the
  // 0755.
  RunCapture({"debugfs", "-w", "-R", "sif /s.txt mode 0106755", image});
  RunCapture({"debugfs", "-w", "-R", "sif /s.txt mtime 200001020304", image});
  TMountedExt2 m(image);
  ASSERT_TRUE(m.mounted);
  TVolumeItem* root = m.volume.getRootItem();
  root->addChildren(0, 0);
  // The root holds lost+found and s.txt, and s.txt is expected last.
  TVolumeItem* item = root->getChild(root->getChildCount(true) - 1, true);
  ASSERT_EQ(item->getName(), "s.txt");
  const std::string saved = tmp.WriteFile("saved", "x");
  item->PostSave(saved);
  struct stat st {};
  ASSERT_EQ(stat(saved.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(static_cast<uint32_t>(st.st_mtime), item->getModifiedTime());
  EXPECT_NE(item->getModifiedTime(), 0u);
}

// The first folder named so below item, depth first; its listing loaded on the way.
TVolumeItem* FindFolder(TVolumeItem* item, const std::string& name, int depth = 0) {
  // The depth limit of 8 stops the search in a folder that loops back to an ancestor.
  if (!item || depth > 8) return nullptr;
  // Loads the listing before its children are counted.
  item->addChildren(0, 0);
  for (uint32_t i = 0; i < item->getChildCount(true); ++i) {
    TVolumeItem* child = item->getChild(i, true);
    if (!child->isContainer()) continue;
    if (child->getName() == name) return child;
    if (TVolumeItem* below = FindFolder(child, name, depth + 1)) return below;
  }
  return nullptr;
}

// Loads the folder's listing and gives its children's names as a set, so order does not count.
std::set<std::string> ChildNames(TVolumeItem* folder) {
  std::set<std::string> names;
  folder->addChildren(0, 0);
  for (uint32_t i = 0; i < folder->getChildCount(true); ++i) names.insert(folder->getChild(i, true)->getName());
  return names;
}

// The image's bytes on an in-memory disk of 512-byte blocks.
std::unique_ptr<TFakeDisk> DiskOf(const std::string& bytes) {
  // One sector for each 512 bytes of the image.
  auto disk = std::make_unique<TFakeDisk>(static_cast<int64_t>(bytes.size() / 512), 512);
  std::memcpy(disk->Data.data(), bytes.data(), bytes.size());
  return disk;
}

// A folder of 300 names in twelve blocks of 1 KiB whose fifth block is lost: zeroed, failing, in the disk's
// bad-block list, past the end of a cut image, or its pointer in the inode zeroed. The listing goes on after
// that block, so the folder lists what The Sleuth Kit lists of it with the lost blocks zeroed (all but the
// fifth block's 25 names; of a cut image the first four blocks' 100), browsed and rebuilt by a lost-file
// scan alike, and the folder is marked incomplete; read whole it lists all 300 and is not.
TEST_F(Ext2Image, AFolderReadsOnPastABlockItCannotReadAndIsMarkedIncomplete) {
  if (!HaveTool("fls")) GTEST_SKIP() << "fls (The Sleuth Kit) not installed";
  enum class TLoss { None, Zeroed, Cut, Failing, BadBlockList, PointerZeroed };
  std::filesystem::create_directories(source + "/big");
  std::ofstream(source + "/a.txt") << "hello\n";
  for (int i = 1; i <= 300; ++i)
    std::ofstream(source + "/big/" + Sprintf("file-%03d-with-a-longer-name.txt", i)) << i << "\n";
  const std::string image = tmp / "listing.img";
  ASSERT_TRUE(MakeExtImage(image, {"-t", "ext2", "-b", "1024"}, source, "8M"));
  // debugfs prints the folder's data block numbers separated by spaces.
  std::istringstream words(RunCapture({"debugfs", "-R", "blocks /big", image}));
  std::vector<int64_t> blocks;
  for (int64_t b = 0; words >> b;) blocks.push_back(b);
  // Each name is 31 characters, so an entry takes 8 + 31 rounded up to 4 = 40 bytes, 25 fit in 1
  // KiB, and 300 names need 12 blocks. This gives the 275 and 100 expected below.
  ASSERT_EQ(blocks.size(), 12u) << "300 long names take twelve blocks";
  ASSERT_TRUE(std::is_sorted(blocks.begin(), blocks.end())) << "a cut at the fifth block keeps the first four";
  unsigned inode = 0;
  std::sscanf(RunCapture({"debugfs", "-R", "stat /big", image}).c_str(), "Inode: %u", &inode);
  ASSERT_GT(inode, 0u);
  // What fls lists of the folder once the given blocks hold zeros.
  const auto flsNames = [&](const std::vector<int64_t>& zeroed) {
    const std::string copy = tmp / "fls.img";
    CopyImage(image, copy);
    std::fstream f(copy, std::ios::binary | std::ios::in | std::ios::out);
    for (const int64_t b : zeroed) {
      f.seekp(b * 1024);
      f.write(std::string(1024, '\0').data(), 1024);
    }
    f.close();
    std::set<std::string> names;
    for (const auto& [path, entry] : FlsTree({"fls", copy, std::to_string(inode)})) names.insert(path.substr(1));
    return names;
  };
  const std::set<std::string> all = flsNames({});
  const std::set<std::string> withoutFifth = flsNames({blocks[4]});
  // Blocks 4 to 11 are zeroed: everything from the fifth block on, as the cut image loses them.
  const std::set<std::string> firstFour = flsNames(std::vector<int64_t>(blocks.begin() + 4, blocks.end()));
  // The folder's inode without its fifth block pointer, as debugfs writes it.
  const std::string pointerless = tmp / "pointerless.img";
  CopyImage(image, pointerless);
  // block[4] is the fifth pointer of i_block.
  RunCapture({"debugfs", "-w", "-R", "sif /big block[4] 0", pointerless});
  std::set<std::string> withoutPointer;
  for (const auto& [path, entry] : FlsTree({"fls", pointerless, std::to_string(inode)})) withoutPointer.insert(path.substr(1));
  ASSERT_EQ(all.size(), 300u);
  ASSERT_EQ(withoutFifth.size(), 275u);
  ASSERT_EQ(firstFour.size(), 100u);
  ASSERT_EQ(withoutPointer, withoutFifth);
  // Byte offset of the fifth block in the image.
  const int64_t fifth = blocks[4] * 1024;
  const std::string whole = ReadWholeFile(image);
  for (const TLoss loss :
       {TLoss::None, TLoss::Zeroed, TLoss::Cut, TLoss::Failing, TLoss::BadBlockList, TLoss::PointerZeroed}) {
    SCOPED_TRACE(static_cast<int>(loss));
    std::string bytes = loss == TLoss::PointerZeroed ? ReadWholeFile(pointerless) : whole;
    if (loss == TLoss::Zeroed) std::memset(bytes.data() + fifth, 0, 1024);
    // The cut keeps the metadata before the folder's fifth block and loses all from it on.
    if (loss == TLoss::Cut) bytes.resize(static_cast<size_t>(fifth));
    const std::set<std::string>& expected =
        loss == TLoss::None ? all : loss == TLoss::Cut ? firstFour : withoutFifth;
    const auto lose = [&](TFakeDisk& disk) {
      // Both losses name the block's first sector, fifth / 512; the 1 KiB block covers two
      // 512-byte sectors.
      if (loss == TLoss::Failing) disk.Failing = {fifth / 512, fifth / 512 + 1};
      if (loss == TLoss::BadBlockList) disk.badBlockTable.AddRange(fifth / 512, fifth / 512 + 1);
    };
    {
      // Each loss gets a fresh disk built from the same bytes, so no loss carries over to the next
      // case.
      std::unique_ptr<TFakeDisk> disk = DiskOf(bytes);
      lose(*disk);
      disk->open(false);
      TEXT2Volume volume(disk.get(), nullptr);
      ASSERT_TRUE(volume.mount(true));
      // The root item is owned here, not by the volume.
      std::unique_ptr<TVolumeItem> root(volume.getRootItem());
      TVolumeItem* big = FindFolder(root.get(), "big");
      ASSERT_NE(big, nullptr);
      EXPECT_EQ(ChildNames(big), expected);
      EXPECT_EQ(big->hasFlag(TVolumeItemFlag::LISTING_INCOMPLETE), loss != TLoss::None);
      EXPECT_FALSE(root->hasFlag(TVolumeItemFlag::LISTING_INCOMPLETE)) << "the root was read whole";
      disk->close();
    }
    // A cut volume reaches past its disk's end: a lost-file scan rebuilds no volume of it.
    if (loss == TLoss::Cut) continue;
    std::unique_ptr<TFakeDisk> disk = DiskOf(bytes);
    lose(*disk);
    // The scan runs over a disk that was not opened here, with the same loss applied.
    TEngineScan scan(disk.get(), TScanType::scanLostFiles);
    ASSERT_TRUE(scan.ok);
    // The scan's rebuilt tree must show the same names and the same incomplete flag as the mounted
    // volume.
    TVolumeItem* rebuilt = FindFolder(scan.engine.FRootItem, "big");
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(ChildNames(rebuilt), expected) << "rebuilt by the lost-file scan";
    EXPECT_EQ(rebuilt->hasFlag(TVolumeItemFlag::LISTING_INCOMPLETE), loss != TLoss::None) << "rebuilt";
  }
}

}  // namespace ext2_test
