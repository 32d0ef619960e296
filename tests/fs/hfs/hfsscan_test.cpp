// The HFS+ scanner through the engine's scan loop on in-memory disks: lost volumes, lost files rebuilt
// under the volume of a main or an alternate header, items of an earlier volume, and the record rules.

#include <gtest/gtest.h>

#include "../../support/capture_sink.h"
#include "../../support/tempdir.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/recoverymounter.h"
#include "fs/hfs/hfsanalyser.h"
#include "fs/hfs/hfsregister.h"
#include "hfs_builder.h"
#include "hfs_support.h"
#include "storage/partition.h"

namespace hfsscan_test {
using namespace hfstest;

// Each test runs with only the HFS file system kind registered: the registry is cleared before HFS
// is added and cleared again on teardown, so no registration carries over into other tests.
class HFSScanTest : public LoggedTest {
protected:
  void SetUp() override {
    InstallLogger(TLogLevel::INFO);
    ClearFileSystemKinds();
    RegisterHFSFileSystem();
  }
  void TearDown() override {
    ClearFileSystemKinds();
    LoggedTest::TearDown();
  }
  // Runs one scan of the disk; the engine stays for the result tree.
  std::unique_ptr<TRecovery> Scan(TDisk* disk, TScanType type) {
    // The engine is returned rather than dropped because its FRootItem tree, statistics and
    // partitions are checked after the scan; each test detaches the disk with setDisk(nullptr)
    // before the engine goes.
    auto engine = std::make_unique<TRecovery>();
    EXPECT_TRUE(engine->setDisk(disk));
    engine->FScanType = type;
    engine->doScan();
    return engine;
  }
};

// Root (id 2) holds docs (17) and top.bin (19); docs holds a.txt (18, with a 700-byte resource
// fork) and sub (20), which holds deep.txt (21). So a rebuilt volume root has exactly two
// children.
THFSBuilder Volume() {
  THFSBuilder b;
  b.entries.push_back({"docs", 17, 2, true});
  b.entries.push_back({"a.txt", 18, 17, false, Pattern(5000, 1), Pattern(700, 2)});
  b.entries.push_back({"top.bin", 19, 2, false, Pattern(40000, 3), {}, 10});
  b.entries.push_back({"sub", 20, 17, true});
  b.entries.push_back({"deep.txt", 21, 20, false, Pattern(10, 4)});
  return b;
}

// Walks one name per level from root over children that already exist, adding none; a name missing
// at any level leaves item null, and the loop condition keeps it null to the end. An empty list
// returns root itself.
TVolumeItem* Path(TVolumeItem* root, const std::vector<std::string>& names) {
  TVolumeItem* item = root;
  for (const std::string& n : names) {
    TVolumeItem* next = nullptr;
    for (uint32_t i = 0; item && i < item->getChildCount(true); ++i)
      if (item->getChild(i, true)->getName() == n) next = item->getChild(i, true);
    item = next;
  }
  return item;
}

TEST_F(HFSScanTest, LostVolumeBecomesOnePartition) {
  struct TCase {
    uint32_t diskBlock;
  } cases[] = {{512}, {1024}};
  THFSBuilder b = Volume();
  b.build();
  const int64_t n = 200;  // 512-byte blocks before the volume
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.diskBlock);
    // 64 KiB of zeros follow the volume, so the alternate header at its end is not also the disk's
    // last sector.
    auto disk = DiskWith(b.image, c.diskBlock, n * 512, 64 * 1024);
    auto engine = Scan(disk.get(), TScanType::scanLostVolumes);
    // The alternate header at the volume's end adds nothing.
    ASSERT_EQ(disk->GetPartitionCount(), 1);
    auto* p = dynamic_cast<TPartition*>(disk->GetPartition(0));
    ASSERT_NE(p, nullptr);
    const int64_t first = n * 512 / c.diskBlock;
    EXPECT_EQ(p->firstBlock, first);
    // The volume's blocks are 4096 bytes, so its end in disk blocks is first + totalBlocks * 4096
    // / diskBlock - 1.
    EXPECT_EQ(p->lastBlock, first + int64_t{b.totalBlocks} * 4096 / c.diskBlock - 1);
    EXPECT_TRUE(p->GetIsLostVolume());
    EXPECT_EQ(p->GetName(), "TestVol");
    EXPECT_EQ(engine->FStatistic->TotalDisksFound, 1);
    engine->setDisk(nullptr);
  }
}

TEST_F(HFSScanTest, LostVolumeClaimingBlocksBeyondTheDiskEndsWithTheDisk) {
  THFSBuilder b = Volume();
  b.build();
  // The disk ends 16 KiB before the volume does.
  std::vector<uint8_t> cut(b.image.begin(), b.image.end() - 16384);
  // The volume starts at byte 5120, which is 512-byte block 10; its header still claims 16 KiB
  // more than the disk holds.
  auto disk = DiskWith(cut, 512, 512 * 10);
  auto engine = Scan(disk.get(), TScanType::scanLostVolumes);
  ASSERT_EQ(disk->GetPartitionCount(), 1);
  auto* p = dynamic_cast<TPartition*>(disk->GetPartition(0));
  EXPECT_EQ(p->firstBlock, 10);
  // The partition is clamped to the disk's last block instead of the end the header claims.
  EXPECT_EQ(p->lastBlock, disk->GetBlockCount() - 1);
  engine->setDisk(nullptr);
}

// Lost files of a volume whose main header is gone: they hang under the volume that the alternate
// header makes, with their forks readable through it.
TEST_F(HFSScanTest, LostFilesWithoutMainHeaderHangUnderTheAlternateVolume) {
  THFSBuilder b = Volume();
  b.build();
  // Zeroes the main volume header at byte 1024; only the alternate header near the volume's end is
  // left to find.
  std::memset(b.image.data() + 1024, 0, 512);
  auto disk = DiskWith(b.image, 512, 0, 8192);
  auto engine = Scan(disk.get(), TScanType::scanLostFiles);
  TVolumeItem* volumeRoot = Path(engine->FRootItem, {"Volume 1"});
  ASSERT_NE(volumeRoot, nullptr);
  EXPECT_EQ(volumeRoot->getChildCount(true), 2u);
  TVolumeItem* a = Path(volumeRoot, {"docs", "a.txt"});
  TVolumeItem* top = Path(volumeRoot, {"top.bin"});
  TVolumeItem* deep = Path(volumeRoot, {"docs", "sub", "deep.txt"});
  ASSERT_TRUE(a && top && deep);
  EXPECT_TRUE(a->isLost());
  EXPECT_EQ(ReadAll(a), b.entries[1].data);
  // A 65536-byte chunk reads the 40000-byte file in a single readData call.
  EXPECT_EQ(ReadAll(top, 65536), b.entries[2].data);
  EXPECT_EQ(ReadAll(deep), b.entries[4].data);
  auto* item = dynamic_cast<THFSVolumeItem*>(a);
  ASSERT_NE(item->getVolume(), nullptr);
  EXPECT_EQ(item->getVolume(), volumeRoot->getVolume());
  // Both forks of a lost file read through the volume the alternate header builds, not a volume of
  // their own.
  EXPECT_EQ(item->FResourceFork->FForkVolume, volumeRoot->getVolume());
  // The resource fork saves beside its file.
  TTempDir dir;
  std::vector<uint8_t> buffer(65536);
  // One 64 KiB buffer serves as the copy space for every fork that saveItem writes.
  TSaveParams params(0, buffer.data(), 65536);
  params.FBaseTargetFolder = dir.Path + "/";
  params.FTargetFolder = dir.Path + "/";
  ASSERT_TRUE(a->saveItem(&params));
  std::vector<uint8_t> rsrc(700);
  FILE* f = std::fopen((dir / "a.txt.rsrc").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fread(rsrc.data(), 1, 800, f), 700u);
  std::fclose(f);
  EXPECT_EQ(rsrc, b.entries[1].rsrc);
  engine->setDisk(nullptr);
}

TEST_F(HFSScanTest, LostFilesOfAMainHeaderVolume) {
  THFSBuilder b = Volume();
  b.build();
  // The volume sits 4096 bytes into the disk, with 4096 bytes after it.
  auto disk = DiskWith(b.image, 512, 4096, 4096);
  auto engine = Scan(disk.get(), TScanType::scanLostFiles);
  TVolumeItem* volumeRoot = Path(engine->FRootItem, {"Volume 1"});
  ASSERT_NE(volumeRoot, nullptr);
  EXPECT_EQ(volumeRoot->getVolume()->getDiskOffset(), 4096);
  EXPECT_EQ(ReadAll(Path(volumeRoot, {"top.bin"}), 65536), b.entries[2].data);
  EXPECT_NE(Path(volumeRoot, {"docs", "sub", "deep.txt"}), nullptr);
  // The alternate header of the same volume must not add a second volume.
  EXPECT_EQ(Path(engine->FRootItem, {"Volume 2"}), nullptr);
  engine->setDisk(nullptr);
}

// Catalog ids restart in every volume: a folder 20 of nodes dropped before a main header must not stand
// in for the next volume's folder 20.
TEST_F(HFSScanTest, DroppedItemsDoNotStandInForTheNextVolume) {
  THFSBuilder old;
  old.entries.push_back({"old", 20, 2, true});
  old.entries.push_back({"stale.txt", 22, 20, false, Pattern(10, 5)});
  old.build();
  THFSBuilder next;
  next.entries.push_back({"new", 20, 2, true});
  next.entries.push_back({"f.txt", 21, 20, false, Pattern(3000, 6)});
  next.build();
  // The disk holds 4096 bytes of the old volume's catalog leaf at byte 0, zeros up to 8192, then
  // the next volume, whose main header comes after those stale records.
  std::vector<uint8_t> image(old.image.begin() + old.catalogNode(1), old.image.begin() + old.catalogNode(1) + 4096);
  image.resize(8192, 0);
  image.insert(image.end(), next.image.begin(), next.image.end());
  auto disk = DiskWith(image, 512, 0, 4096);
  auto engine = Scan(disk.get(), TScanType::scanLostFiles);
  // The two records of the old volume, folder 20 and stale.txt, are reported as unassigned rather
  // than merged into the next volume.
  EXPECT_TRUE(Capture->Contains("cannot assign 2 items (no volume header found!)"));
  TVolumeItem* volumeRoot = Path(engine->FRootItem, {"Volume 1"});
  ASSERT_NE(volumeRoot, nullptr);
  TVolumeItem* f = Path(volumeRoot, {"new", "f.txt"});
  ASSERT_NE(f, nullptr);
  // f.txt must hang under the next volume's own folder 20 ("new") and read its 3000 bytes.
  EXPECT_EQ(ReadAll(f), next.entries[1].data);
  engine->setDisk(nullptr);
}

TEST_F(HFSScanTest, ItemsWithoutTheirFolderOrInsideTheirOwnSubtreeStillHang) {
  THFSBuilder b;
  // Folder 17 has no record: its children go to a "CNID 17" folder below "OrphanedFolders".
  b.entries.push_back({"a.txt", 18, 17, false, Pattern(10, 1)});
  b.entries.push_back({"b.txt", 19, 17, false, Pattern(20, 2)});
  // x lies in y and y in x: the one whose parent is already below it goes to the root.
  b.entries.push_back({"x", 30, 31, true});
  b.entries.push_back({"y", 31, 30, true});
  b.entries.push_back({"in.txt", 32, 30, false, Pattern(30, 3)});
  b.entries.push_back({"iny.txt", 33, 31, false, Pattern(40, 4)});
  b.entries.push_back({"top.txt", 34, 2, false, Pattern(50, 5)});
  b.build();
  auto disk = DiskWith(b.image, 512, 0, 4096);
  auto engine = Scan(disk.get(), TScanType::scanLostFiles);
  TVolumeItem* volumeRoot = Path(engine->FRootItem, {"Volume 1"});
  ASSERT_NE(volumeRoot, nullptr);
  TVolumeItem* cnid = Path(volumeRoot, {"OrphanedFolders", "CNID 17"});
  ASSERT_NE(cnid, nullptr);
  EXPECT_EQ(cnid->getChildCount(true), 2u);
  EXPECT_EQ(ReadAll(Path(cnid, {"b.txt"})), b.entries[1].data);
  EXPECT_NE(Path(volumeRoot, {"x", "in.txt"}), nullptr);
  EXPECT_EQ(ReadAll(Path(volumeRoot, {"x", "y", "iny.txt"})), b.entries[5].data);
  EXPECT_NE(Path(volumeRoot, {"top.txt"}), nullptr);
  // The root ends with OrphanedFolders, x and top.txt; y sits inside x, so the x/y cycle adds just
  // one root entry.
  EXPECT_EQ(volumeRoot->getChildCount(true), 3u);
  engine->setDisk(nullptr);
}

TEST_F(HFSScanTest, RecordNearTheNodeEndInsideAScanWindow) {
  THFSBuilder b = Volume();
  b.build();
  // The record added near the end of a leaf must not appear as an item, while the volume's regular
  // records still do, even with the main header zeroed.
  b.addRecordNearLeafEnd();
  std::memset(b.image.data() + 1024, 0, 512);
  auto disk = DiskWith(b.image, 512, 0, 4096);
  auto engine = Scan(disk.get(), TScanType::scanLostFiles);
  TVolumeItem* volumeRoot = Path(engine->FRootItem, {"Volume 1"});
  ASSERT_NE(volumeRoot, nullptr);
  EXPECT_NE(Path(volumeRoot, {"top.bin"}), nullptr);
  EXPECT_EQ(Path(volumeRoot, {"zzz"}), nullptr);
  engine->setDisk(nullptr);
}

TEST_F(HFSScanTest, HeaderWithABlockSizeNoVolumeTakesIsNotProbed) {
  InstallLogger(TLogLevel::DEBUG);
  struct TCase {
    uint32_t blockSize;
    bool probed;
  } cases[] = {{0x79000000, false}, {131072, false}, {4096, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.blockSize);
    Capture->Clear();
    std::vector<uint8_t> image(8192, 0);
    PutBE16(image, 1024, 0x482B);
    PutBE32(image, 1024 + 40, c.blockSize);
    auto disk = DiskWith(image);
    auto engine = Scan(disk.get(), TScanType::scanLostVolumes);
    EXPECT_EQ(Capture->Contains("potential hfs volume header"), c.probed);
    EXPECT_EQ(disk->GetPartitionCount(), 0);
    engine->setDisk(nullptr);
  }
}

// A leaf node of catalog records, written on its own.
std::vector<uint8_t> Leaf(const std::vector<std::tuple<uint32_t, std::string, uint16_t, uint32_t>>& records) {
  // Builds one node-sized image holding a single leaf at node 0. Each record is a catalog key for
  // (parent, name) followed by a data block with the type at offset 0 and the id at offset 8.
  THFSBuilder b;
  b.image.assign(b.nodeSize, 0);
  std::vector<std::vector<uint8_t>> recs;
  for (const auto& [parent, name, type, id] : records) {
    std::vector<uint8_t> r = THFSBuilder::CatalogKey(parent, name);
    // Type 1 (a folder record) gets 88 bytes of data; every other type gets 248, the size of a
    // file record with both fork records.
    std::vector<uint8_t> data(type == 1 ? 88 : 248, 0);
    PutBE16(data, 0, type);
    PutBE32(data, 8, id);
    r.insert(r.end(), data.begin(), data.end());
    recs.push_back(r);
  }
  b.WriteNode(0, -1, 1, 0, 0, recs);
  return b.image;
}

// Items are keyed by folder id and by file key (parent plus name): a file seen again with the same
// key counts once, while a new name or a new parent counts as a new item. Reserved ids below 16,
// empty names and thread records (type 3) add no item.
TEST_F(HFSScanTest, RecordsToItemsKeepsOneItemPerFolderIdAndPerFileKey) {
  struct TCase {
    const char* name;
    std::vector<std::tuple<uint32_t, std::string, uint16_t, uint32_t>> first, second;
    uint32_t items;
  } cases[] = {
      {"reserved folder id 15", {{2, "sys", 1, 15}}, {}, 0},
      // 16 is the first id of a user's file: tools give it to the first file they write.
      {"folder id 16", {{2, "first", 1, 16}}, {}, 1},
      {"file id 17", {{2, "f", 2, 17}}, {}, 1},
      {"same file twice", {{2, "a", 2, 30}}, {{2, "a", 2, 30}}, 1},
      {"same file id, new name", {{2, "a", 2, 30}}, {{2, "b", 2, 30}}, 2},
      {"same file id, new parent", {{2, "a", 2, 30}}, {{40, "a", 2, 30}}, 2},
      {"folder id again under a new name", {{2, "d", 1, 50}}, {{2, "e", 1, 50}}, 1},
      {"empty name", {{2, "", 2, 60}}, {}, 0},
      {"thread record", {{2, "t", 3, 61}}, {}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh analyser per case; the records of both nodes go into the same FFoundItems, so the
    // second node is checked against the items the first one left.
    THFSAnalyser analyser(nullptr);
    for (const auto* recs : {&c.first, &c.second}) {
      if (recs->empty()) continue;
      std::vector<uint8_t> node = Leaf(*recs);
      std::vector<TKeyedRecord> records;
      // The record offsets are read from the end of the 4096-byte node built by Leaf.
      ASSERT_TRUE(THFSAnalyser::parseNodeRecords(node.data(), 4096, records));
      analyser.recordsToItems(node.data(), 4096, records);
    }
    EXPECT_EQ(analyser.FFoundItems.Count(), c.items);
  }
}

// A node of kind 0xFF with two records is a leaf only when the offset table ends at a power-of-two
// size; units is that size in 512-byte units, e.g. 4096 gives 8, while 1536 is rejected.
TEST_F(HFSScanTest, LeafNodeSizeMustBeAPowerOfTwo) {
  struct TCase {
    uint32_t sizeWord;  // where the first record's offset 14 stands
    bool leaf;
    uint32_t units;
  } cases[] = {{1024, true, 2}, {1536, false, 0}, {4096, true, 8}, {512, true, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.sizeWord);
    std::vector<uint8_t> buffer(8192, 0);
    buffer[8] = 0xFF;
    PutBE16(buffer, 10, 2);
    // The first record's offset (14) and the second's (100) are stored from the node's end
    // backwards, so their place tells the node size.
    PutBE16(buffer, c.sizeWord - 2, 14);
    PutBE16(buffer, c.sizeWord - 4, 100);
    uint32_t units = 0;
    EXPECT_EQ(THFSAnalyser::isCatalogLeafNode(buffer.data(), 8192, units), c.leaf);
    if (c.leaf) EXPECT_EQ(units, c.units);
  }
}

}  // namespace hfsscan_test
