// The scans of an exFAT volume with clusters of 1 MiB, with every reader and the carving registered as
// in the program: the scanners ask for windows of a cluster (NTFS for two, 2 MiB), eight lines of the
// engine's read cache and more than a line and its tail hold, which the cache serves from its sliding run
// of lines. The deleted-file scan finds the deleted files, the lost-file scan rebuilds the live ones on a
// volume whose boot sectors are gone, and the lost-volume scan finds the volume inside a larger disk;
// every file found reads back with the bytes the writer put there.

#include <gtest/gtest.h>

#include <fstream>

#include "readers/registerreaders.h"
#include "engine/recovery.h"
#include "engine/recoverymounter.h"
#include "exfat_fixture.h"
#include "fs/exfat/exfatvolume.h"
#include "storage/imagedisk.h"
#include "storage/partition.h"
#include "tests/support/filedisk.h"

namespace largecluster_test {

constexpr int64_t kVolumeBytes = 32 << 20;

class ExFATLargeClusterScanTest : public ExFATEngineTest {
protected:
  static void SetUpTestSuite() {
    ClearFileSystemKinds();
    RegisterAllReaders();
  }
  void SetUp() override {
    ExFATEngineTest::SetUp();
    Image = MakeExFATImage(Temp, "big.img", kVolumeBytes, "1M", "KVBIG", R"([
      {"op":"file","path":"/live.bin","size":1500000,"seed":61},
      {"op":"mkdir","path":"/docs"},
      {"op":"file","path":"/docs/note.txt","size":3000,"seed":62},
      {"op":"file","path":"/docs/frag.bin","size":2500000,"layout":"fragmented","seed":63},
      {"op":"file","path":"/gone.bin","size":700000,"seed":64},
      {"op":"mkdir","path":"/old"},
      {"op":"file","path":"/old/x.bin","size":200000,"seed":65},
      {"op":"delete","path":"/gone.bin"},{"op":"delete","path":"/old/x.bin"},{"op":"delete","path":"/old"}])");
  }
  // Every item below the engine's result root by name, with its data's SHA-256 (folders: "").
  static std::map<std::string, std::pair<std::string, uint64_t>> Found(TVolumeItem* root) {
    std::map<std::string, TVolumeItem*> items;
    CollectItems(root, items);
    std::map<std::string, std::pair<std::string, uint64_t>> found;
    for (const auto& [path, item] : items)
      found[item->getName()] = {item->isContainer() ? "" : Sha256(ReadChunked(item)), item->status()};
    return found;
  }

  void ExpectFiles(const std::map<std::string, std::pair<std::string, uint64_t>>& found, bool deleted) {
    int expected = 0;
    for (const auto& [path, file] : Image.files) {
      if (file.deleted != deleted) continue;
      ++expected;
      const std::string name = path.substr(path.rfind('/') + 1);
      SCOPED_TRACE(path);
      ASSERT_TRUE(found.count(name));
      EXPECT_EQ(found.at(name).first, file.sha256);
      if (deleted) {
        EXPECT_TRUE(found.at(name).second & TVolumeItemFlag::DELETED);
      }
    }
    EXPECT_EQ(expected, deleted ? 2 : 3);
  }

  TExFATImage Image;
};

#define SKIP_UNLESS(image) \
  if (!(image).error.empty()) GTEST_SKIP() << (image).error

TEST_F(ExFATLargeClusterScanTest, DeletedFileScanFindsTheDeletedFiles) {
  SKIP_UNLESS(Image);
  TImageDisk disk(Image.path);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanDeletedFiles;
  engine.doScan();
  ASSERT_NE(engine.FAnalyseVolume, nullptr);
  ASSERT_EQ(engine.FAnalyseVolume->getAllocBlockSize(), 1u << 20);
  ASSERT_NE(engine.FRootItem, nullptr);
  ExpectFiles(Found(engine.FRootItem), true);
}

TEST_F(ExFATLargeClusterScanTest, LostFileScanRebuildsTheLiveFilesWithoutBootSectors) {
  SKIP_UNLESS(Image);
  ZeroBootSectors(Image.path);
  TExFATScan scan(Image.path, TScanType::scanLostFiles);
  TVolumeItem* rebuilt = scan.Rebuilt("KVBIG");
  ASSERT_NE(rebuilt, nullptr);
  ASSERT_EQ(rebuilt->getVolume()->getAllocBlockSize(), 1u << 20);
  const auto found = Found(rebuilt);
  ExpectFiles(found, false);
  EXPECT_TRUE(found.count("docs"));
}

TEST_F(ExFATLargeClusterScanTest, LostVolumeScanFindsTheVolumeInsideALargerDisk) {
  SKIP_UNLESS(Image);
  constexpr int64_t kBlock = 6145;  // 3 MiB and one block in
  const std::string path = Temp / "disk.img";
  {
    std::ifstream in(Image.path, std::ios::binary);
    std::ofstream out(path, std::ios::binary);
    out.seekp(kBlock * 512);
    out << in.rdbuf();
    out.seekp((4 << 20) - 1, std::ios::cur);
    out.put('\0');
  }
  TImageDisk disk(path);
  {
    TRecovery engine;
    ASSERT_TRUE(engine.setDisk(&disk));
    engine.FScanType = TScanType::scanLostVolumes;
    engine.doScan();
  }
  TPartition* partition = nullptr;
  for (int32_t i = 0; i < disk.GetPartitionCount(); ++i) {
    auto* p = dynamic_cast<TPartition*>(disk.GetPartition(i));
    if (p && p->firstBlock == kBlock) partition = p;
  }
  ASSERT_NE(partition, nullptr);
  EXPECT_TRUE(partition->GetIsLostVolume());
  EXPECT_EQ(partition->GetBlockCount(), kVolumeBytes / 512);
  partition->open(false);
  {
    TExFATVolume volume(partition, nullptr);
    ASSERT_TRUE(volume.mount(true));
    std::unique_ptr<TVolumeItem> root(volume.getRootItem());
    ExpectFiles(Found(root.get()), false);
  }
  partition->close();
}

// A directory is read a piece at a time: mounting a volume of 32 MiB clusters and listing its root
// reads a small part of the root's cluster, which was read whole for the few entries it holds.
TEST_F(ExFATLargeClusterScanTest, MountAndListingReadOnlyThePiecesOfTheRootTheyNeed) {
  const TExFATImage image = MakeExFATImage(Temp, "huge.img", 256 << 20, "32M", "KVHUGE", R"([
    {"op":"file","path":"/a.bin","size":5000,"seed":71}])");
  SKIP_UNLESS(image);
  TFileDisk disk(image.path, 512);
  ASSERT_TRUE(disk.open(false));
  {
    TExFATVolume volume(&disk, nullptr);
    ASSERT_TRUE(volume.mount(true));
    std::unique_ptr<TVolumeItem> root(volume.getRootItem());
    std::map<std::string, TVolumeItem*> items;
    CollectItems(root.get(), items);
    ASSERT_TRUE(items.count("/a.bin"));
    EXPECT_EQ(Sha256(ReadChunked(items["/a.bin"])), image.files.at("/a.bin").sha256);
    EXPECT_LT(disk.BlocksRead, (1 << 20) / 512) << "a directory cluster was read whole";
  }
  disk.close();
}

}  // namespace largecluster_test
