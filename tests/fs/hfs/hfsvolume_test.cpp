// The HFS+ volume and items on volumes written byte by byte: mount, listing, forks, the extents-overflow
// lookups and the damaged trees that must end cleanly.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../../support/capture_sink.h"
#include "../../support/tempdir.h"
#include "engine/params.h"
#include "engine/recoverymounter.h"
#include "fs/hfs/hfsregister.h"
#include "hfs_builder.h"
#include "hfs_support.h"
#include "storage/imagedisk.h"
#include "tests/support/tempdir.h"

namespace hfsvolume_test {
using namespace hfstest;

// This fixture adds nothing to LoggedTest: each test supplies its own image, and only
// FactoryAutomountsTheKind touches the file-system registry.
class HFSVolumeTest : public LoggedTest {};

// Folder 2 is the HFS+ root. docs (17) holds a.txt, empty and sub (21), sub holds deep.txt, and
// top.bin sits in the root with a data fork, a resource fork and flags 0x000B.
THFSBuilder SmallVolume() {
  THFSBuilder b;
  b.entries.push_back({"docs", 17, 2, true});
  b.entries.push_back({"a.txt", 18, 17, false, Pattern(5000, 1)});
  TEntry top{"top.bin", 19, 2, false, Pattern(100000, 2), Pattern(3000, 3), 3};
  // These three flag bits are what the attributes text checked below reports: locked, thread
  // record, security data.
  top.flags = 0x000B;
  b.entries.push_back(top);
  b.entries.push_back({"empty", 20, 17, false});
  b.entries.push_back({"sub", 21, 17, true});
  b.entries.push_back({"deep.txt", 22, 21, false, Pattern(10, 4)});
  return b;
}

// Going by the cases, a block size is valid only when it is a power of two of at least 512, no
// smaller than the disk block, and at most 65536. 1536 is rejected as not a power of two, 1024 on
// a 2048-byte disk as too small, and 256 and 0 outright. Node sizes run from 512 to 32768 in
// powers of two.
TEST(HFSBlockSize, Table) {
  struct TCase {
    uint32_t size, diskBlock;
    bool valid;
  } cases[] = {{4096, 512, true},   {512, 512, true},  {1536, 1024, false}, {131072, 512, false},
               {65536, 512, true},  {256, 256, false}, {1024, 2048, false}, {0, 512, false}};
  for (const TCase& c : cases) {
    TFakeDisk disk(4, c.diskBlock);
    EXPECT_EQ(validHFSBlockSize(c.size, &disk), c.valid) << c.size << " on " << c.diskBlock;
  }
  for (uint32_t n : {512u, 1024u, 4096u, 32768u}) EXPECT_TRUE(validHFSNodeSize(n)) << n;
  for (uint32_t n : {0u, 256u, 1536u, 65536u}) EXPECT_FALSE(validHFSNodeSize(n)) << n;
}

// The parameter is recordsPerLeaf: 0 builds the catalog as a single leaf, and 3 splits it over
// several leaves under an index node.
class HFSLeafLayout : public HFSVolumeTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(HFSLeafLayout, MountsAndListsTheCatalogWithForksAndTimes) {
  THFSBuilder b = SmallVolume();
  b.recordsPerLeaf = GetParam();
  auto m = Mount(b.build());
  ASSERT_TRUE(m->mounted);
  EXPECT_TRUE(m->volume->FVolumeNameFound);
  EXPECT_EQ(m->volume->FName, "TestVol");
  EXPECT_EQ(m->volume->getAllocBlockSize(), 4096u);
  EXPECT_EQ(m->volume->FAllocBlockCount, b.totalBlocks);
  EXPECT_EQ(ChildNames(m->root()), (std::vector<std::string>{"docs", "top.bin"}));
  TVolumeItem* docs = Child(m->root(), "docs");
  ASSERT_NE(docs, nullptr);
  EXPECT_EQ(ChildNames(docs), (std::vector<std::string>{"a.txt", "empty", "sub"}));
  EXPECT_EQ(ChildNames(Child(docs, "sub")), (std::vector<std::string>{"deep.txt"}));

  auto* top = dynamic_cast<THFSVolumeItem*>(Child(m->root(), "top.bin"));
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->getSize(), 100000);
  EXPECT_EQ(Sha256Hex(ReadAll(top)), Sha256Hex(b.entries[2].data));
  std::vector<uint8_t> rsrc(3000);
  EXPECT_EQ(top->readResourceFork(0, rsrc.data(), 3000), 3000);
  EXPECT_EQ(rsrc, b.entries[2].rsrc);
  EXPECT_EQ(Sha256Hex(ReadAll(Child(docs, "a.txt"), 4096)), Sha256Hex(b.entries[1].data));
  EXPECT_EQ(Child(docs, "empty")->getSize(), 0);

  std::string text;
  top->getStreamInfoText(text);
  EXPECT_EQ(text, "Data fork (100000 bytes), Resource fork (3000 bytes)");
  top->getAttributesText(text);
  EXPECT_EQ(text, "file is locked and cannot be written to, a file thread record exists, object has security data (ACLs)");
  // HFS+ dates count seconds from 1904, and subtracting 2082844800 turns them into Unix time. The
  // four successive values show that each date field reaches its own getter.
  EXPECT_EQ(top->getCreatedTime(), kDates - 2082844800u);
  EXPECT_EQ(top->getLastWriteTime(), kDates + 1 - 2082844800u);
  EXPECT_EQ(top->getModifiedTime(), kDates + 2 - 2082844800u);
  EXPECT_EQ(top->getLastAccessTime(), kDates + 3 - 2082844800u);

  // The bitmap answers for the file's extents and the gaps between them.
  const TExtent first = b.dataExtents[19][0];
  EXPECT_TRUE(m->volume->isAllocationBlockUsed(first.start));
  // The block just past the first extent is a gap that the builder leaves free, so the bitmap must
  // report it unused.
  EXPECT_FALSE(m->volume->isAllocationBlockUsed(first.start + first.count));
  // An index beyond the bitmap answers false and logs the range error checked on the next line.
  EXPECT_FALSE(m->volume->isAllocationBlockUsed(int64_t{8} * 4096 * 8));
  EXPECT_TRUE(Capture->Contains("isAllocationBlockUsed error: index out of range!"));
}

INSTANTIATE_TEST_SUITE_P(Leaves, HFSLeafLayout, ::testing::Values(0u, 3u),
                         [](const auto& info) { return info.param ? "UnderIndexNode" : "OneLeaf"; });

// The fixture leaves the registry alone, so this test registers HFS itself and clears the registry
// at the end. It also deletes the root item and the volume that automount handed over.
TEST_F(HFSVolumeTest, FactoryAutomountsTheKind) {
  ClearFileSystemKinds();
  RegisterHFSFileSystem();
  THFSBuilder b = SmallVolume();
  auto disk = DiskWith(b.build());
  TRecoveryMounter mounter(nullptr);
  TVolume* volume = nullptr;
  TFileSystemType kind = TFileSystemType::None;
  ASSERT_TRUE(mounter.automount(disk.get(), true, volume, kind));
  EXPECT_EQ(kind, TFileSystemType::HFS);
  EXPECT_EQ(volume->getRootItem()->getName(), "TestVol");
  EXPECT_TRUE(volume->hasFlag(TVolumeFlag::flag_mountSuccess));
  delete volume->getRootItem();
  delete volume;
  ClearFileSystemKinds();
}

// Sixteen one-block extents: the ninth starts at fork block N = 8 and its overflow record covers 8..15.
THFSBuilder FragmentedVolume() {
  THFSBuilder b;
  // frag.bin has 16 data extents and 9 resource extents, so both forks need an overflow record
  // starting at block 8. other.bin (file 18) also has 9 extents, giving it its own overflow
  // record.
  b.entries.push_back({"frag.bin", 17, 2, false, Pattern(16 * 4096 - 100, 5), Pattern(9 * 4096, 6), 16, 9});
  b.entries.push_back({"other.bin", 18, 2, false, Pattern(9 * 4096, 7), {}, 9});
  return b;
}

TEST_F(HFSVolumeTest, OverflowLookupsFindTheRecordAtItsStartAndInsideIt) {
  THFSBuilder b = FragmentedVolume();
  auto m = Mount(b.build());
  ASSERT_TRUE(m->mounted);
  TVolumeItem* frag = Child(m->root(), "frag.bin");
  ASSERT_NE(frag, nullptr);
  const std::vector<uint8_t>& want = b.entries[0].data;
  struct TCase {
    int64_t block;
    int32_t count;
  } cases[] = {{8, 4096}, {13, 4096}, {7, 8192}, {15, 4096 - 100}};
  for (const TCase& c : cases) {
    std::vector<uint8_t> got(c.count);
    ASSERT_EQ(frag->readData(c.block * 4096, got.data(), c.count), c.count) << c.block;
    EXPECT_EQ(0, std::memcmp(got.data(), want.data() + c.block * 4096, c.count)) << c.block;
  }
  // A full read has to chain all sixteen extents in order.
  EXPECT_EQ(ReadAll(frag, 65536), want);
  // Another file afterwards starts its lookups at the root again.
  EXPECT_EQ(ReadAll(Child(m->root(), "other.bin"), 65536), b.entries[1].data);
  auto* item = dynamic_cast<THFSVolumeItem*>(frag);
  std::vector<uint8_t> rsrc(9 * 4096);
  EXPECT_EQ(item->readResourceFork(0, rsrc.data(), static_cast<int32_t>(rsrc.size())), static_cast<int32_t>(rsrc.size()));
  EXPECT_EQ(rsrc, b.entries[0].rsrc);
}

// Overflow keys are (file id, fork type, start block), with 0 for the data fork and 255 for the
// resource fork. When the exact record is gone, the lookup lands on a neighbour, which must be
// rejected unless its file, fork and start block all match.
TEST_F(HFSVolumeTest, OverflowRecordOfAnotherFileOrForkIsNotRead) {
  struct TCase {
    const char* name;
    std::tuple<uint32_t, uint32_t, uint32_t> dropped;
    const char* item;
    bool resourceFork;
  } cases[] = {
      // (18, 0, 8) is gone: the highest record below it is (17, 0, 8), which covers fork block 8.
      {"lower file id", {18, 0, 8}, "other.bin", false},
      {"missing record", {17, 0, 8}, "frag.bin", false},
      // (17, 255, 8) is gone: the highest record below it is the data fork's (17, 0, 8).
      {"other fork", {17, 255, 8}, "frag.bin", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    THFSBuilder b = FragmentedVolume();
    b.dropOverflow = {c.dropped};
    auto m = Mount(b.build());
    ASSERT_TRUE(m->mounted);
    auto* item = dynamic_cast<THFSVolumeItem*>(Child(m->root(), c.item));
    ASSERT_NE(item, nullptr);
    std::vector<uint8_t> got(4096);
    const int32_t n = c.resourceFork ? item->readResourceFork(8 * 4096, got.data(), 4096)
                                     : item->readData(8 * 4096, got.data(), 4096);
    // With the record rejected, the read at block 8 returns nothing instead of another fork's
    // bytes.
    EXPECT_EQ(n, 0);
    // The blocks before the dropped record still read.
    EXPECT_EQ(c.resourceFork ? item->readResourceFork(0, got.data(), 4096) : item->readData(0, got.data(), 4096), 4096);
  }
}

// A small volume of 512-byte blocks and nodes: frag.bin in nine one-block extents, the ninth named by the
// one overflow record, which is then cut to 40 bytes (five extents) and moved to the leaf node's end.
THFSBuilder ShortOverflowRecordVolume() {
  THFSBuilder b;
  b.blockSize = 512;
  b.nodeSize = 512;
  b.entries.push_back({"frag.bin", 17, 2, false, Pattern(9 * 512 - 100, 5), {}, 9});
  b.build();
  // This is the offset of the extents tree's leaf node. Its last two bytes hold the offset of
  // record 0, as in every B-tree node's offset table.
  const size_t node = b.extentsNode(1);
  const uint32_t first = GetBE16(b.image, node + 512 - 2);
  // The record kept is the 12-byte key plus 40 bytes of extents, which is five 8-byte descriptors
  // instead of the full eight.
  std::vector<uint8_t> record(b.image.begin() + node + first, b.image.begin() + node + first + 12 + 40);
  // The record is placed so that it ends right at the offset table: 512 - 2 - 52 = 458.
  const uint32_t at = 512 - 2 - static_cast<uint32_t>(record.size());
  // Everything after the 14-byte node descriptor is cleared before the record is put back.
  std::fill(b.image.begin() + node + 14, b.image.begin() + node + 512, 0);
  std::memcpy(b.image.data() + node + at, record.data(), record.size());
  PutBE16(b.image, node + 512 - 2, at);  // the free-space word stays 0: the record runs to the table
  return b;
}

// An overflow record shorter than eight extents is not used. Block 7 still reads from the eighth
// inline extent, but block 8 returns 0 bytes.
TEST_F(HFSVolumeTest, OverflowRecordShorterThanEightExtentsIsNotRead) {
  THFSBuilder b = ShortOverflowRecordVolume();
  auto m = Mount(b.image);
  ASSERT_TRUE(m->mounted);
  TVolumeItem* frag = Child(m->root(), "frag.bin");
  ASSERT_NE(frag, nullptr);
  std::vector<uint8_t> got(512);
  EXPECT_EQ(frag->readData(7 * 512, got.data(), 512), 512);
  EXPECT_EQ(0, std::memcmp(got.data(), b.entries[0].data.data() + 7 * 512, 512));
  EXPECT_EQ(frag->readData(8 * 512, got.data(), 100), 0);
}

// The forward link is the first four bytes of a node. Writing 1 there makes a single leaf link to
// itself, or the last of several leaves link back to the first, and each name must still be listed
// once.
TEST_F(HFSVolumeTest, LeafWhoseForwardLinkLoopsIsListedOnce) {
  struct TCase {
    const char* name;
    uint32_t recordsPerLeaf;
    bool lastLeafToFirst;  // else the leaf links to itself
  } cases[] = {{"leaf links to itself", 0, false}, {"last leaf links back to the first", 3, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    THFSBuilder b = SmallVolume();
    // Folder 30's records come last in the catalog: listing it runs into the leaf's forward link.
    b.entries.push_back({"last", 30, 2, true});
    b.entries.push_back({"tail.txt", 25, 30, false, Pattern(20, 8)});
    b.recordsPerLeaf = c.recordsPerLeaf;
    b.build();
    // With recordsPerLeaf 0 the only leaf is node 1, and with 3 the last leaf is node leafCount.
    const uint32_t leaf = c.lastLeafToFirst ? b.leafCount : 1;
    PutBE32(b.image, b.catalogNode(leaf), 1);
    auto m = Mount(b.image);
    ASSERT_TRUE(m->mounted);
    EXPECT_EQ(m->volume->FName, "TestVol");
    EXPECT_EQ(ChildNames(m->root()), (std::vector<std::string>{"docs", "last", "top.bin"}));
    EXPECT_EQ(ChildNames(Child(m->root(), "docs")), (std::vector<std::string>{"a.txt", "empty", "sub"}));
    EXPECT_EQ(ChildNames(Child(m->root(), "last")), (std::vector<std::string>{"tail.txt"}));
  }
}

TEST_F(HFSVolumeTest, RecordNearTheNodeEndIsSkipped) {
  THFSBuilder b = SmallVolume();
  b.build();
  b.addRecordNearLeafEnd();
  auto m = Mount(b.image);
  ASSERT_TRUE(m->mounted);
  // The root still lists exactly its two children, so the record near the end of the leaf adds no
  // entry.
  EXPECT_EQ(ChildNames(m->root()), (std::vector<std::string>{"docs", "top.bin"}));
}

// The volume header starts at byte 1024, with the block size 40 bytes in. Each damaged field must
// refuse the mount and log its own line.
TEST_F(HFSVolumeTest, DamagedHeadersRefuseTheMount) {
  struct TCase {
    const char* name;
    size_t offset;
    uint32_t value;
    const char* line;
  } cases[] = {{"block size 1000", 1024 + 40, 1000, "invalid allocBlockSize"},
               {"block size 131072", 1024 + 40, 131072, "invalid allocBlockSize"},
               {"signature", 1024, 0x41424344, "not an HFS volume"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Capture->Clear();
    THFSBuilder b = SmallVolume();
    b.build();
    PutBE32(b.image, c.offset, c.value);
    auto m = Mount(b.image);
    EXPECT_FALSE(m->mounted);
    EXPECT_FALSE(m->volume->hasFlag(TVolumeFlag::flag_mountSuccess));
    EXPECT_TRUE(Capture->Contains(c.line));
  }
  // A disk that ends inside the header.
  THFSBuilder b = SmallVolume();
  // Keeping only 1000 bytes ends the disk before the header at 1024 even starts.
  std::vector<uint8_t> cut(b.build().begin(), b.build().begin() + 1000);
  EXPECT_FALSE(Mount(cut)->mounted);
}

// In each case the mount still succeeds but the volume name is not found, so it falls back to
// "Unknown". The listing must then return without hanging or crashing.
TEST_F(HFSVolumeTest, CatalogTreeDamageEndsTheListingCleanly) {
  struct TCase {
    const char* name;
    std::function<void(THFSBuilder&)> damage;
  } cases[] = {
      {"node size 1000", [](THFSBuilder& b) { PutBE16(b.image, b.catalogNode(0) + 32, 1000); }},
      {"root node past the tree", [](THFSBuilder& b) { PutBE32(b.image, b.catalogNode(0) + 16, 5000); }},
      {"record offset past the node", [](THFSBuilder& b) { PutBE16(b.image, b.catalogNode(1) + b.nodeSize - 2, 60000); }},
      {"65535 records", [](THFSBuilder& b) { PutBE16(b.image, b.catalogNode(1) + 10, 65535); }},
      {"key length past the node", [](THFSBuilder& b) { PutBE16(b.image, b.catalogNode(1) + 14, 0xFFFF); }},
      {"catalog extents zero", [](THFSBuilder& b) { std::memset(b.image.data() + 1024 + 272, 0, 80); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    THFSBuilder b = SmallVolume();
    b.build();
    c.damage(b);
    auto m = Mount(b.image);
    ASSERT_TRUE(m->mounted);
    EXPECT_FALSE(m->volume->FVolumeNameFound);
    EXPECT_EQ(m->volume->FName, "Unknown");
    // The result is discarded: only finishing the walk matters.
    ChildNames(m->root());
  }
}

TEST_F(HFSVolumeTest, WrapperMountsTheEmbeddedVolume) {
  THFSBuilder b = SmallVolume();
  b.build();
  // Allocation block 0 of the wrapper at sector 16, the embedded volume at its block 1: E = 8192 + 4096.
  std::vector<uint8_t> image(12288, 0);
  // This is an HFS master directory block: 100 allocation blocks of 4096 bytes starting at sector
  // 16, with an embedded HFS+ volume signalled at block 1.
  PutBE16(image, 1024, 0x4244);
  PutBE16(image, 1024 + 14, 3);
  PutBE16(image, 1024 + 18, 100);
  PutBE32(image, 1024 + 20, 4096);
  PutBE16(image, 1024 + 28, 16);
  PutBE16(image, 1024 + 124, 0x482B);
  PutBE16(image, 1024 + 126, 1);
  // The HFS+ image is appended exactly at E = 12288, so both the volume's disk offset and its
  // first allocation block offset must equal E.
  image.insert(image.end(), b.image.begin(), b.image.end());
  auto m = Mount(image);
  ASSERT_TRUE(m->mounted);
  EXPECT_EQ(m->volume->getDiskOffset(), 12288);
  EXPECT_EQ(m->volume->FFirstAllocBlockOfs, 12288);
  EXPECT_EQ(m->volume->FName, "TestVol");
  EXPECT_EQ(ReadAll(Child(m->root(), "top.bin")), b.entries[2].data);
}

TEST_F(HFSVolumeTest, WrapperPlacesAnEmbeddedVolumeBeyondFourGiB) {
  THFSBuilder b = SmallVolume();
  b.build();
  // drEmbedExtent.startBlock is 16 bits: the largest start block and sector offset with 64 KiB
  // allocation blocks put E past 2^32, where a 32-bit E would wrap round.
  TTempDir dir;
  const std::string path = dir / "wrapper.img";
  const int64_t start = 65535;
  const int64_t alBlSt = 65535;
  // E works out to 65535 × 512 + 65535 × 65536 = 33553920 + 4294901760 = 4328455680, which is past
  // 2^32 = 4294967296.
  const int64_t e = alBlSt * 512 + start * 65536;
  ASSERT_GT(e, int64_t{1} << 32);
  {
    std::vector<uint8_t> mdb(512, 0);
    PutBE16(mdb, 0, 0x4244);
    PutBE16(mdb, 18, 0xFFFF);
    PutBE32(mdb, 20, 65536);
    PutBE16(mdb, 28, static_cast<uint32_t>(alBlSt));
    PutBE16(mdb, 124, 0x482B);
    PutBE16(mdb, 126, static_cast<uint32_t>(start));
    std::ofstream out(path, std::ios::binary);
    out.seekp(1024);
    out.write(reinterpret_cast<const char*>(mdb.data()), 512);
    // Seeking past the end before writing leaves zeros in front, so the file only reaches E where
    // the volume is written.
    out.seekp(e);
    out.write(reinterpret_cast<const char*>(b.image.data()), static_cast<std::streamsize>(b.image.size()));
  }
  TImageDisk disk(path);
  ASSERT_TRUE(disk.open(false));
  // The volume is mounted directly, without the automounter, so no registration is needed.
  THFSVolume volume(&disk, nullptr);
  ASSERT_TRUE(volume.mount(true));
  EXPECT_EQ(volume.getDiskOffset(), e);
  EXPECT_EQ(volume.FName, "TestVol");
  EXPECT_EQ(ReadAll(Child(volume.getRootItem(), "top.bin")), b.entries[2].data);
  delete volume.getRootItem();
  disk.close();
}

// One 9 MiB extent must come back whole even though the disk returns it in several reads.
TEST_F(HFSVolumeTest, ExtentLongerThanOneDiskReadIsReadInPieces) {
  // One extent of 9 MiB: more than the disk hands out in one byte-range read.
  THFSBuilder b;
  b.entries.push_back({"large.bin", 17, 2, false, Pattern(9 << 20, 31)});
  auto m = Mount(b.build());
  ASSERT_TRUE(m->mounted);
  TVolumeItem* large = Child(m->root(), "large.bin");
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(ReadAll(large, 9 << 20), b.entries[0].data);
}

// Saves one item below a fresh folder through the engine's save walk.
struct TSaveRun {
  TTempDir dir;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(65536);
  // params is built from buffer, which works only because buffer is declared first and so is
  // constructed first.
  TSaveParams params{0, buffer.data(), 65536};
  std::string target() const { return dir.Path + "/out/"; }
  // The target folder is created before each save and is both the base and the current folder, so
  // items land directly in out/.
  bool save(TVolumeItem* item) {
    std::filesystem::create_directories(target());
    params.FBaseTargetFolder = target();
    params.FTargetFolder = target();
    return item->saveItem(&params);
  }
};

// This converts the string that TTempDir::ReadFile returns into bytes, for comparison with the
// builder's vectors.
std::vector<uint8_t> FileBytes(const std::string& path) {
  const std::string bytes = TTempDir::ReadFile(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST_F(HFSVolumeTest, SavedFileGetsItsResourceForkBesideIt) {
  THFSBuilder b = SmallVolume();
  auto m = Mount(b.build());
  ASSERT_TRUE(m->mounted);
  TSaveRun run;
  // The data fork is saved under the item's name, and the resource fork goes beside it with
  // ".rsrc" appended.
  ASSERT_TRUE(run.save(Child(m->root(), "top.bin")));
  EXPECT_EQ(FileBytes(run.target() + "top.bin"), b.entries[2].data);
  EXPECT_EQ(FileBytes(run.target() + "top.bin.rsrc"), b.entries[2].rsrc);
  // A file without a resource fork gets no sibling.
  ASSERT_TRUE(run.save(Child(Child(m->root(), "docs"), "a.txt")));
  EXPECT_TRUE(std::filesystem::exists(run.target() + "a.txt"));
  EXPECT_FALSE(std::filesystem::exists(run.target() + "a.txt.rsrc"));
}

// The test calls PreSave and PostSave around a hand-written target file. These are the hooks
// around the data write that decide where the resource fork goes.
TEST_F(HFSVolumeTest, ResourceForkNeverReplacesAStrangerOrFollowsALink) {
  THFSBuilder b = SmallVolume();
  auto m = Mount(b.build());
  ASSERT_TRUE(m->mounted);
  auto* top = dynamic_cast<THFSVolumeItem*>(Child(m->root(), "top.bin"));
  TTempDir dir;
  const std::string target = dir / "top.bin";
  const std::string outside = dir / "outside.txt";
  std::ofstream(outside) << "keep";

  // A sibling already there while the saved file is new: the fork goes under a new name.
  std::ofstream(target + ".rsrc") << "stranger";
  ASSERT_TRUE(top->PreSave(target));
  std::ofstream(target) << "data";
  top->PostSave(target);
  // The stranger's file keeps its bytes, and the fork goes to "top.bin0.rsrc".
  EXPECT_EQ(FileBytes(target + ".rsrc"), std::vector<uint8_t>({'s', 't', 'r', 'a', 'n', 'g', 'e', 'r'}));
  EXPECT_EQ(FileBytes(dir / "top.bin0.rsrc"), b.entries[2].rsrc);

  // The saved file replaced an existing one: its old sibling is replaced with it.
  ASSERT_TRUE(top->PreSave(target));
  top->PostSave(target);
  EXPECT_EQ(FileBytes(target + ".rsrc"), b.entries[2].rsrc);

  // A link in the sibling's place is not followed.
  std::filesystem::remove(target + ".rsrc");
  std::filesystem::create_symlink(outside, target + ".rsrc");
  ASSERT_TRUE(top->PreSave(target));
  top->PostSave(target);
  // The symlink's target keeps "keep", and the link itself is still in place.
  EXPECT_EQ(FileBytes(outside), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
  EXPECT_TRUE(std::filesystem::is_symlink(target + ".rsrc"));
}

// A folder named ".." must not lead the save out of the target folder: every file written must
// have the target path as its prefix. The two files expected are x.txt and its ".rsrc" sibling.
TEST_F(HFSVolumeTest, EntryNamedDotDotIsSavedInsideTheTarget) {
  THFSBuilder b;
  b.entries.push_back({"..", 17, 2, true});
  b.entries.push_back({"x.txt", 18, 17, false, Pattern(300, 9), Pattern(50, 10)});
  auto m = Mount(b.build());
  ASSERT_TRUE(m->mounted);
  TVolumeItem* dots = Child(m->root(), "..");
  ASSERT_NE(dots, nullptr);
  TSaveRun run;
  // The return value is not checked. Only where the files land matters.
  run.save(dots);
  int found = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(run.dir.Path)) {
    if (!e.is_regular_file()) continue;
    ++found;
    EXPECT_EQ(e.path().string().rfind(run.target(), 0), 0u) << e.path();
  }
  EXPECT_EQ(found, 2);
}

// A folder whose catalog leaf cannot be read (failing, or in the disk's bad-block list) lists without
// the records of that leaf and is marked incomplete; listed whole it is not.
TEST_F(HFSVolumeTest, FolderWhoseCatalogLeafCannotBeReadIsMarkedIncomplete) {
  // None is the control case: the same volume listed whole must not be flagged.
  enum class TLoss { None, Failing, BadBlockList };
  for (const TLoss loss : {TLoss::None, TLoss::Failing, TLoss::BadBlockList}) {
    SCOPED_TRACE(static_cast<int>(loss));
    THFSBuilder b = SmallVolume();
    // Folder 30's records come last in the catalog, in its last leaf.
    b.entries.push_back({"last", 30, 2, true});
    b.entries.push_back({"tail.txt", 25, 30, false, Pattern(20, 8)});
    b.recordsPerLeaf = 3;
    b.build();
    auto m = Mount(b.image);
    ASSERT_TRUE(m->mounted);
    // The byte offset of the last leaf, divided by 512, gives the first disk sector of that leaf,
    // and losing that one sector makes the leaf unreadable.
    const int64_t leaf = static_cast<int64_t>(b.catalogNode(b.leafCount) / 512);
    if (loss == TLoss::Failing) m->disk->Failing = {leaf};
    if (loss == TLoss::BadBlockList) m->disk->badBlockTable.AddRange(leaf, leaf);
    TVolumeItem* last = Child(m->root(), "last");
    ASSERT_NE(last, nullptr);
    const std::vector<std::string> names = ChildNames(last);
    // The folder is flagged incomplete only when its leaf was lost, and then tail.txt is missing
    // from the listing.
    EXPECT_EQ(last->hasFlag(TVolumeItemFlag::LISTING_INCOMPLETE), loss != TLoss::None);
    EXPECT_EQ(names, loss == TLoss::None ? std::vector<std::string>{"tail.txt"} : std::vector<std::string>{});
  }
}

}  // namespace hfsvolume_test
