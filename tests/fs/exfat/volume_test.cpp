// Mounted exFAT volumes made by mkfs.exfat and filled by the writer: browse against The Sleuth Kit and
// dump.exfat, the allocation bitmap, the second FAT, damaged chains and failing reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "engine/params.h"
#include "engine/recoverymounter.h"
#include "exfat_fixture.h"
#include "fs/exfat/exfatitem.h"
#include "fs/exfat/exfatregister.h"
#include "fs/exfat/exfatvolume.h"
#include "storage/imagedisk.h"
#include "tests/support/sparsecopy.h"

namespace volume_test {

// A listing of a card keeps an item for each of its files: its own members stay this small (x86-64,
// libstdc++); a deleted file's walked runs, a short valid length and a cut read's end are made only where set.
static_assert(sizeof(TExFATVolumeItem) <= 184);

namespace fs = std::filesystem;

// The browse fixture: ten empty files, a NoFatChain folder filled to its last slot with a folder right
// after it, a fragmented file, and two contiguous files deleted afterwards.
const char* const kBrowseOps = R"([
 {"op":"mkdir","path":"/full","nofatchain":true},
 {"op":"mkdir","path":"/after"},
 {"op":"file","path":"/after/x.bin","size":100,"seed":9},
 {"op":"fill","path":"/full"},
 {"op":"file","path":"/empty0"},{"op":"file","path":"/empty1"},{"op":"file","path":"/empty2"},
 {"op":"file","path":"/empty3"},{"op":"file","path":"/empty4"},{"op":"file","path":"/empty5"},
 {"op":"file","path":"/empty6"},{"op":"file","path":"/empty7"},{"op":"file","path":"/empty8"},
 {"op":"file","path":"/empty9"},
 {"op":"file","path":"/frag.bin","size":200000,"layout":"fragmented","seed":1},
 {"op":"file","path":"/c1.bin","size":90000,"layout":"nofatchain","seed":2},
 {"op":"file","path":"/c2.bin","size":70000,"layout":"contiguous","seed":3},
 {"op":"mkdir","path":"/sub"},
 {"op":"file","path":"/sub/a name with blanks and more than thirty characters.txt","size":33333,"seed":5},
 {"op":"file","path":"/z.txt","size":12,"seed":6},
 {"op":"delete","path":"/c1.bin"},
 {"op":"delete","path":"/c2.bin"}
])";

struct TFlsEntry {
  std::string inode;
  bool deleted = false;
  bool folder = false;
};

// fls -r -p: "r/r * 399:\tpath"; system files and the label are left out.
std::map<std::string, TFlsEntry> FlsListing(const std::string& image) {
  std::map<std::string, TFlsEntry> out;
  std::istringstream lines(RunCapture({"fls", "-r", "-p", "-f", "exfat", image}));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || line.rfind("v/v", 0) == 0 || line.rfind("V/V", 0) == 0) continue;
    const std::string path = "/" + line.substr(tab + 1);
    if (path.find("/$") != std::string::npos || path.find("(Volume Label Entry)") != std::string::npos) continue;
    TFlsEntry e;
    e.folder = line[0] == 'd';
    e.deleted = line.find(" * ") != std::string::npos;
    const size_t colon = line.rfind(':', tab);
    const size_t space = line.rfind(' ', colon);
    e.inode = line.substr(space + 1, colon - space - 1);
    out[path] = e;
  }
  return out;
}

std::map<std::string, std::string> DumpFields(const std::string& image) {
  std::map<std::string, std::string> out;
  std::istringstream lines(RunCapture({"dump.exfat", image}));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    out[line.substr(0, colon)] = value;
  }
  return out;
}

class ExFATVolumeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterExFATFileSystem(); }

  TExFATImage Make(const std::string& name, int64_t bytes, const std::string& cluster, const std::string& ops) {
    TExFATImage image = MakeExFATImage(Temp, name, bytes, cluster, "KVTEST", ops);
    return image;
  }

  // A mount of the volume at the start of a disk, through the volume class itself.
  static std::unique_ptr<TExFATVolume> Mount(TDisk* disk) {
    disk->open(false);
    auto volume = std::make_unique<TExFATVolume>(disk, nullptr);
    EXPECT_TRUE(volume->mount(true));
    disk->close();
    return volume;
  }

  TTempDir Temp;
};

#define SKIP_UNLESS(image) \
  if (!(image).error.empty()) GTEST_SKIP() << (image).error

TEST_F(ExFATVolumeTest, BrowseGivesTheNamesAndDataOfTheSleuthKit) {
  if (!ToolRuns({"fls", "-V"})) GTEST_SKIP() << "fls (The Sleuth Kit) is not available";
  for (const std::string cluster : {"4K", "32K"}) {
    SCOPED_TRACE(cluster);
    const TExFATImage image = Make("browse" + cluster + ".img", 16 << 20, cluster, kBrowseOps);
    SKIP_UNLESS(image);
    int rc = -1;
    RunCapture({"fsck.exfat", "-n", image.path}, &rc);
    EXPECT_EQ(rc, 0) << "fsck.exfat -n does not accept the fixture";

    TImageDisk disk(image.path);
    TScanParams params(0);
    TRecoveryMounter mounter(&params);
    TVolume* mounted = nullptr;
    TFileSystemType kind = TFileSystemType::None;
    ASSERT_TRUE(mounter.automount(&disk, true, mounted, kind));
    std::unique_ptr<TVolume> owner(mounted);
    std::unique_ptr<TVolumeItem> root(mounted->getRootItem());
    ASSERT_EQ(kind, TFileSystemType::ExFAT);
    auto* volume = static_cast<TExFATVolume*>(mounted);
    EXPECT_EQ(volume->FName, "KVTEST");

    std::map<std::string, TVolumeItem*> items;
    CollectItems(root.get(), items);
    const auto fls = FlsListing(image.path);
    std::set<std::string> ours, theirs;
    for (const auto& [path, item] : items) ours.insert(path + (item->isDeleted() ? " (deleted)" : ""));
    for (const auto& [path, e] : fls) theirs.insert(path + (e.deleted ? " (deleted)" : ""));
    EXPECT_EQ(ours, theirs);

    for (const auto& [path, e] : fls) {
      if (e.folder || !items.count(path)) continue;
      SCOPED_TRACE(path);
      const std::string data = ReadChunked(items[path]);
      if (!data.empty()) EXPECT_EQ(Sha256(data), Sha256(RunCapture({"icat", "-f", "exfat", image.path, e.inode})));
      ASSERT_TRUE(image.files.count(path));
      EXPECT_EQ(Sha256(data), image.files.at(path).sha256);
    }
    // The filled folder lists its own sets and nothing of the folder after it.
    size_t inFull = 0;
    for (const auto& [path, f] : image.files) inFull += path.rfind("/full/", 0) == 0;
    EXPECT_EQ(items["/full"]->getChildCount(true), inFull);
    EXPECT_TRUE(items["/full"]->hasFlag(TVolumeItemFlag::DATA_CONTIGUOUS));

    auto dump = DumpFields(image.path);
    const TExFATSuperBlock& sb = *volume->superBlock;
    EXPECT_EQ(std::to_string(sb.fatblockstart), dump["FAT Offset(sector offset)"]);
    EXPECT_EQ(std::to_string(sb.fatblockcount), dump["FAT Length(sectors)"]);
    EXPECT_EQ(std::to_string(sb.clusterblockstart), dump["Cluster Heap Offset (sector offset)"]);
    EXPECT_EQ(std::to_string(sb.clustercount), dump["Cluster Count"]);
    EXPECT_EQ(std::to_string(sb.rootdircluster), dump["Root Cluster (cluster offset)"]);
    EXPECT_EQ(std::to_string(volume->bitmapClus), dump["Bitmap start cluster"]);
    EXPECT_EQ(std::to_string(volume->upcaseClus), dump["Upcase table start cluster"]);
  }
}

TEST_F(ExFATVolumeTest, AllocationBlocksAreClustersOfTheHeap) {
  const TExFATImage image = Make("alloc.img", 16 << 20, "4K", kBrowseOps);
  SKIP_UNLESS(image);
  // The same answers whatever block size the disk has.
  for (uint32_t blockSize : {512u, 4096u}) {
    SCOPED_TRACE(blockSize);
    auto disk = LoadFakeDisk(image.path, blockSize);
    auto volume = Mount(disk.get());
    std::unique_ptr<TVolumeItem> root(volume->getRootItem());
    const TExFATSuperBlock& sb = *volume->superBlock;
    EXPECT_EQ(volume->FFirstAllocBlockOfs, sb.clusterblockstart << sb.blockbits);
    EXPECT_EQ(volume->getAllocBlockSize(), sb.clustersize);

    std::map<std::string, TVolumeItem*> items;
    CollectItems(root.get(), items);
    int64_t lastUsed = 0;
    for (const auto& [path, item] : items) {
      auto* x = static_cast<TExFATVolumeItem*>(item);
      if (x->cluster < 2) continue;
      SCOPED_TRACE(path);
      // The allocation block holding the item's first byte.
      const int64_t block = (volume->clusterOffset(x->cluster) - volume->FFirstAllocBlockOfs) / sb.clustersize;
      EXPECT_EQ(volume->isAllocationBlockUsed(block), !x->isDeleted());
      lastUsed = std::max(lastUsed, block + (x->getSize() + sb.clustersize - 1) / sb.clustersize);
    }
    EXPECT_FALSE(volume->isAllocationBlockUsed(lastUsed + 1));
    EXPECT_FALSE(volume->isAllocationBlockUsed(sb.clustercount));
    EXPECT_TRUE(volume->isAllocationBlockUsed(volume->bitmapClus - 2));
  }
}

TEST_F(ExFATVolumeTest, SecondFATInUseHoldsTheOnlyChain) {
  const TExFATImage image = Make("twofat.img", 8 << 20, "4K", R"([
    {"op":"file","path":"/frag.bin","size":60000,"layout":"fragmented","seed":11},
    {"op":"secondfat","path":"/frag.bin"}])");
  SKIP_UNLESS(image);
  auto disk = LoadFakeDisk(image.path, 512);
  auto volume = Mount(disk.get());
  std::unique_ptr<TVolumeItem> root(volume->getRootItem());
  EXPECT_EQ(volume->superBlock->fatcount, 2);
  std::map<std::string, TVolumeItem*> items;
  CollectItems(root.get(), items);
  ASSERT_TRUE(items.count("/frag.bin"));
  EXPECT_EQ(Sha256(ReadChunked(items["/frag.bin"])), image.files.at("/frag.bin").sha256);
}

TEST_F(ExFATVolumeTest, LoopingDirectoryChainListsEachEntryOnce) {
  const TExFATImage image = Make("loop.img", 8 << 20, "4K", R"([
    {"op":"mkdir","path":"/loop"},{"op":"fill","path":"/loop"}])");
  SKIP_UNLESS(image);
  auto disk = LoadFakeDisk(image.path, 512);
  uint32_t loopCluster = 0;
  {
    auto volume = Mount(disk.get());
    std::unique_ptr<TVolumeItem> root(volume->getRootItem());
    std::map<std::string, TVolumeItem*> items;
    CollectItems(root.get(), items);
    loopCluster = static_cast<TExFATVolumeItem*>(items.at("/loop"))->cluster;
    // The folder's only cluster now names itself as the next one.
    const int64_t entry = volume->fatEntryDiskOffset(loopCluster);
    std::memcpy(disk->Data.data() + entry, &loopCluster, 4);
  }
  auto volume = Mount(disk.get());
  std::unique_ptr<TVolumeItem> root(volume->getRootItem());
  std::map<std::string, TVolumeItem*> items;
  CollectItems(root.get(), items);
  size_t expected = 0;
  for (const auto& [path, f] : image.files) expected += path.rfind("/loop/", 0) == 0;
  EXPECT_GT(expected, 40u);
  EXPECT_EQ(items.at("/loop")->getChildCount(true), expected);
}

// The root is parsed without a data length, so when its one cluster is full (no end-of-folder entry) only
// the seen-cluster check ends a chain that returns to that cluster.
TEST_F(ExFATVolumeTest, FullRootWhoseChainLoopsToItsFirstClusterListsEachEntryOnce) {
  const TExFATImage image = Make("rootloop.img", 8 << 20, "4K", R"([
    {"op":"file","path":"/a.bin","size":10,"seed":21},{"op":"fill","path":"/"}])");
  SKIP_UNLESS(image);
  auto disk = LoadFakeDisk(image.path, 512);
  {
    auto volume = Mount(disk.get());
    std::unique_ptr<TVolumeItem> rootItem(volume->getRootItem());
    const auto root = static_cast<uint32_t>(volume->superBlock->rootdircluster);
    std::memcpy(disk->Data.data() + volume->fatEntryDiskOffset(root), &root, 4);
  }
  auto volume = Mount(disk.get());
  std::unique_ptr<TVolumeItem> root(volume->getRootItem());
  ASSERT_NE(root, nullptr);
  root->addChildren(0, 0);
  std::vector<std::string> names, expected;
  for (uint32_t i = 0; i < root->getChildCount(true); ++i) names.push_back(root->getChild(i, true)->getName());
  for (const auto& [path, f] : image.files) expected.push_back(path.substr(1));
  std::sort(names.begin(), names.end());
  EXPECT_GT(expected.size(), 20u);
  EXPECT_EQ(names, expected);
}

TEST_F(ExFATVolumeTest, FailingReadsEndAChainedReadShort) {
  const TExFATImage image = Make("fail.img", 8 << 20, "4K", R"([
    {"op":"file","path":"/frag.bin","size":40000,"layout":"fragmented","seed":12}])");
  SKIP_UNLESS(image);
  auto disk = LoadFakeDisk(image.path, 4096);
  auto volume = Mount(disk.get());
  std::unique_ptr<TVolumeItem> root(volume->getRootItem());
  std::map<std::string, TVolumeItem*> items;
  CollectItems(root.get(), items);
  auto* item = static_cast<TExFATVolumeItem*>(items.at("/frag.bin"));
  std::vector<char> buffer(40000);
  disk->open(false);
  ASSERT_EQ(item->readData(0, buffer.data(), 40000), 40000);

  // Reads that fail answer false here instead of being zero-filled and recorded as bad blocks.
  disk->autoSkipBadBlocks = false;
  disk->autoAddBadBlocks = false;
  disk->SetReadCounter(0);
  // A data block of the third cluster fails: the bytes before it, and no more.
  const uint32_t third = volume->getNextFatCluster(volume->getNextFatCluster(item->cluster));
  disk->Failing = {volume->clusterDiskOffset(third) / 4096};
  EXPECT_EQ(item->readData(0, buffer.data(), 40000), 2 * 4096);

  // The FAT's block fails on a volume that has not read it yet: the chain ends after the first cluster
  // instead of running on.
  disk->Failing = {volume->fatEntryDiskOffset(item->cluster) / 4096};
  disk->close();
  auto again = Mount(disk.get());
  std::unique_ptr<TVolumeItem> againRoot(again->getRootItem());
  disk->open(false);
  disk->SetReadCounter(0);
  EXPECT_EQ(again->getNextFatCluster(item->cluster), TExFATVolume::kEndOfChain);
  auto fresh = std::make_unique<TExFATVolumeItem>("again", again.get(), item->cluster, 40000, false);
  disk->SetReadCounter(0);
  EXPECT_EQ(fresh->readData(0, buffer.data(), 40000), 4096);
  disk->close();
}

// A damaged FAT that links a file's third cluster back to its first: a read ends where the chain would
// repeat itself, and a read far into a file that claims a huge length gives nothing after a few steps
// instead of walking the loop for as many clusters as the volume has.
TEST_F(ExFATVolumeTest, ChainLoopingBackEndsTheReadAtTheLoop) {
  const TExFATImage image = Make("fileloop.img", 8 << 20, "4K", R"([
    {"op":"file","path":"/frag.bin","size":40000,"layout":"fragmented","seed":23}])");
  SKIP_UNLESS(image);
  auto disk = LoadFakeDisk(image.path, 4096);
  uint32_t first = 0;
  std::string expected;
  {
    auto volume = Mount(disk.get());
    std::unique_ptr<TVolumeItem> root(volume->getRootItem());
    std::map<std::string, TVolumeItem*> items;
    CollectItems(root.get(), items);
    first = static_cast<TExFATVolumeItem*>(items.at("/frag.bin"))->cluster;
    disk->open(false);
    expected = ReadChunked(items.at("/frag.bin")).substr(0, 3 * 4096);
    const uint32_t third = volume->getNextFatCluster(volume->getNextFatCluster(first));
    disk->close();
    std::memcpy(disk->Data.data() + volume->fatEntryDiskOffset(third), &first, 4);
  }
  auto volume = Mount(disk.get());
  std::unique_ptr<TVolumeItem> root(volume->getRootItem());
  TExFATVolumeItem item("frag.bin", volume.get(), first, 40000, false);
  disk->open(false);
  std::vector<char> buffer(40000);
  ASSERT_EQ(item.readData(0, buffer.data(), 40000), 3 * 4096);
  EXPECT_EQ(std::string(buffer.data(), 3 * 4096), expected);
  EXPECT_EQ(item.readData(36000, buffer.data(), 4000), 0);

  TExFATVolumeItem huge("huge", volume.get(), first, int64_t{1} << 40, false);
  disk->Reads.clear();
  EXPECT_EQ(huge.readData((int64_t{1} << 40) - 4096, buffer.data(), 4096), 0);
  EXPECT_LT(disk->Reads.size(), 20u);
  disk->close();
}

TEST_F(ExFATVolumeTest, ChunkedReadOfALongChainReadsEachFATBlockOnce) {
  const TExFATImage image = Make("long.img", 80 << 20, "4K", R"([
    {"op":"file","path":"/big.bin","size":67108864,"layout":"contiguous","seed":13}])");
  SKIP_UNLESS(image);
  auto disk = LoadFakeDisk(image.path, 4096);
  auto volume = Mount(disk.get());
  std::unique_ptr<TVolumeItem> root(volume->getRootItem());
  std::map<std::string, TVolumeItem*> items;
  CollectItems(root.get(), items);
  TVolumeItem* big = items.at("/big.bin");
  disk->open(false);
  disk->Reads.clear();
  const std::string data = ReadChunked(big, 4 << 20);
  disk->close();
  EXPECT_EQ(Sha256(data), image.files.at("/big.bin").sha256);
  const TExFATSuperBlock& sb = *volume->superBlock;
  const int64_t fatFirst = (sb.fatblockstart << sb.blockbits) / 4096;
  const int64_t fatLast = ((sb.fatblockstart + sb.fatblockcount) << sb.blockbits) / 4096;
  size_t fatReads = 0;
  for (const auto& [first, count] : disk->Reads) fatReads += first >= fatFirst && first < fatLast;
  const size_t clusters = 67108864 / sb.clustersize, chunks = 16;
  // 4 bytes an entry: one read per 4 KiB block of the FAT, and one more where a chunk starts.
  EXPECT_LE(fatReads, clusters * 4 / 4096 + chunks);
  // Reads behind the last one start the walk again; reads ahead go on from it.
  disk->open(false);
  std::vector<char> piece(6000);
  for (int64_t offset : {int64_t{100}, int64_t{40} << 20, int64_t{8} << 20, int64_t{(64 << 20) - 6000}}) {
    SCOPED_TRACE(offset);
    ASSERT_EQ(big->readData(offset, piece.data(), 6000), 6000);
    EXPECT_EQ(std::memcmp(piece.data(), data.data() + offset, 6000), 0);
  }
  disk->close();
}

// Raises inside the reads of one byte range, as a broken device layer might.
class TThrowingDisk : public TFakeDisk {
 public:
  using TFakeDisk::TFakeDisk;
  bool readBlocks(int64_t first, uint32_t count, void* buffer) override {
    if (first <= ThrowBlock && ThrowBlock < first + count) throw std::runtime_error("device gone");
    return TFakeDisk::readBlocks(first, count, buffer);
  }
  int64_t ThrowBlock = -1;
};

TEST_F(ExFATVolumeTest, RootParseThatRaisesFailsTheMount) {
  const TExFATImage image = Make("throw.img", 8 << 20, "4K", "");
  SKIP_UNLESS(image);
  auto owned = LoadFakeDisk<TThrowingDisk>(image.path, 512);
  TThrowingDisk& disk = *owned;
  {
    auto probe = Mount(&disk);
    std::unique_ptr<TVolumeItem> root(probe->getRootItem());
    disk.ThrowBlock = probe->clusterDiskOffset(probe->superBlock->rootdircluster) / 512;
  }
  disk.open(false);
  TExFATVolume volume(&disk, nullptr);
  bool mounted = true;
  EXPECT_NO_THROW(mounted = volume.mount(true));
  EXPECT_FALSE(mounted);
  EXPECT_EQ(volume.getRootItem(), nullptr);
  disk.close();
}

TEST_F(ExFATVolumeTest, EntryNamedDotDotIsSavedInsideTheTarget) {
  const TExFATImage image = Make("dots.img", 8 << 20, "4K", R"([
    {"op":"file","path":"/..","size":321,"seed":14},{"op":"file","path":"/.","size":123,"seed":15}])");
  SKIP_UNLESS(image);
  auto disk = LoadFakeDisk(image.path, 512);
  auto volume = Mount(disk.get());
  std::unique_ptr<TVolumeItem> root(volume->getRootItem());
  root->addChildren(0, 0);
  ASSERT_EQ(root->getChildCount(true), 2u);
  const std::string save = Temp / "save";
  fs::create_directories(save);
  std::vector<uint8_t> buffer(65536);
  TSaveParams params(0, buffer.data(), static_cast<int32_t>(buffer.size()));
  params.Reset();
  params.FBaseTargetFolder = save;
  TVolumeItemList list;
  list.PushBack(root->getChild(0, true));
  list.PushBack(root->getChild(1, true));
  disk->open(false);
  list.saveItems(&params);
  disk->close();
  std::set<std::string> hashes;
  for (const auto& entry : fs::recursive_directory_iterator(save))
    if (entry.is_regular_file()) hashes.insert(Sha256(TTempDir::ReadFile(entry.path())));
  EXPECT_EQ(hashes, (std::set<std::string>{image.files.at("/..").sha256, image.files.at("/.").sha256}));
  // Nothing landed beside the save folder.
  for (const auto& entry : fs::directory_iterator(Temp.Path))
    EXPECT_TRUE(entry.path() == save || entry.path().string().rfind(Temp / "dots.img", 0) == 0) << entry.path();
}

TEST_F(ExFATVolumeTest, SecondBitmapEntryCountsOnlyWhileTheSecondFATIsActive) {
  const TExFATImage image = Make("twobitmaps.img", 8 << 20, "4K", R"([
    {"op":"file","path":"/f.bin","size":5000,"seed":16},{"op":"secondfat","path":"/f.bin"}])");
  SKIP_UNLESS(image);
  auto disk = LoadFakeDisk(image.path, 512);
  int64_t lastBlock = 0;
  {
    auto volume = Mount(disk.get());
    std::unique_ptr<TVolumeItem> root(volume->getRootItem());
    const TExFATSuperBlock& sb = *volume->superBlock;
    lastBlock = sb.clustercount - 1;
    EXPECT_FALSE(volume->isAllocationBlockUsed(lastBlock));
    EXPECT_FALSE(volume->isAllocationBlockUsed(volume->bitmapSize * 8));
    // A second bitmap in the last cluster, all in use, named by an entry after the root's last set.
    const auto lastCluster = static_cast<uint32_t>(sb.clustercount + 1);
    std::memset(disk->Data.data() + volume->clusterDiskOffset(lastCluster), 0xFF,
                static_cast<size_t>(volume->bitmapSize));
    uint8_t* slot = disk->Data.data() + volume->clusterDiskOffset(sb.rootdircluster);
    while (slot[0] != 0) slot += 32;
    slot[0] = 0x81;
    std::memcpy(slot + 20, &lastCluster, 4);
    std::memcpy(slot + 24, &volume->bitmapSize, 8);
  }
  {
    auto volume = Mount(disk.get());
    std::unique_ptr<TVolumeItem> root(volume->getRootItem());
    EXPECT_TRUE(volume->isAllocationBlockUsed(lastBlock));
  }
  disk->Data[106] &= 0xFE;
  auto volume = Mount(disk.get());
  std::unique_ptr<TVolumeItem> root(volume->getRootItem());
  EXPECT_FALSE(volume->isAllocationBlockUsed(lastBlock));

  TExFATVolume unmounted(disk.get(), nullptr);
  for (int64_t block : {0, 1, 100}) EXPECT_FALSE(unmounted.isAllocationBlockUsed(block));
}

TEST_F(ExFATVolumeTest, ClusterCountPastTheDiskDoesNotLengthenAWalk) {
  const TExFATImage image = Make("short.img", 8 << 20, "4K", "");
  SKIP_UNLESS(image);
  auto disk = LoadFakeDisk(image.path, 4096);
  auto volume = Mount(disk.get());
  std::unique_ptr<TVolumeItem> root(volume->getRootItem());
  // A damaged boot sector claims four billion clusters; the free FAT entries step on cluster by cluster.
  volume->superBlock->clustercount = 4000000000LL;
  TExFATVolumeItem item("huge", volume.get(), 100, 1LL << 40, false);
  std::vector<char> buffer(4096);
  disk->open(false);
  disk->Reads.clear();
  EXPECT_EQ(item.readData((1LL << 40) - 4096, buffer.data(), 4096), 0);
  disk->close();
  EXPECT_LE(disk->Reads.size(), static_cast<size_t>(disk->GetBlockCount()));
}

// A file whose valid data length is below its data length reads zeros past it, whatever its clusters
// still hold there (here the rest of the bytes written), in every layout and deleted too.
TEST_F(ExFATVolumeTest, PastTheValidDataLengthAFileReadsZeros) {
  const TExFATImage image = Make("valid.img", 16 << 20, "4K", R"([
 {"op":"file","path":"/v0.bin","size":20000,"valid":0,"seed":11},
 {"op":"file","path":"/vmid.bin","size":20000,"valid":5000,"seed":12,"layout":"nofatchain"},
 {"op":"file","path":"/vedge.bin","size":20000,"valid":8192,"seed":13,"layout":"fragmented"},
 {"op":"file","path":"/vall.bin","size":20000,"valid":20000,"seed":14},
 {"op":"file","path":"/vdel.bin","size":20000,"valid":3000,"seed":15,"layout":"nofatchain"},
 {"op":"delete","path":"/vdel.bin"}
])");
  SKIP_UNLESS(image);
  TImageDisk disk(image.path);
  TScanParams params(0);
  TRecoveryMounter mounter(&params);
  TVolume* mounted = nullptr;
  TFileSystemType kind = TFileSystemType::None;
  ASSERT_TRUE(mounter.automount(&disk, true, mounted, kind));
  std::unique_ptr<TVolume> owner(mounted);
  std::unique_ptr<TVolumeItem> root(mounted->getRootItem());
  std::map<std::string, TVolumeItem*> items;
  CollectItems(root.get(), items);
  const std::map<std::string, int64_t> valid = {
      {"/v0.bin", 0}, {"/vmid.bin", 5000}, {"/vedge.bin", 8192}, {"/vall.bin", 20000}, {"/vdel.bin", 3000}};
  for (const auto& [path, v] : valid) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(items.count(path));
    TVolumeItem* item = items[path];
    EXPECT_EQ(item->getSize(), 20000);
    EXPECT_EQ(item->isDeleted(), path == "/vdel.bin");
    const std::string data = ReadChunked(item);
    EXPECT_EQ(Sha256(data), image.files.at(path).sha256);
    EXPECT_EQ(data.find_first_not_of('\0', static_cast<size_t>(v)), std::string::npos);
    // Reads that start past the valid length and that straddle it.
    for (int64_t from : {v, v + 1, v > 7 ? v - 7 : int64_t{0}}) {
      if (from >= 20000) continue;
      std::string part(3000, '\x55');
      const int32_t want = static_cast<int32_t>(std::min<int64_t>(3000, 20000 - from));
      ASSERT_EQ(item->readData(from, part.data(), want), want);
      EXPECT_TRUE(part.substr(0, size_t(want)) == data.substr(size_t(from), size_t(want))) << from;
    }
  }
}

// A folder of 500 files whose listing lies in 24 pieces, a live file's clusters between them, deleted as
// rm -r deletes it (the FAT entries zeroed, or kept as the Linux drivers keep them): every file is listed
// under its whole name with its data, also those whose entry set runs from one piece into the next.
TEST_F(ExFATVolumeTest, DeletedFolderInPiecesListsEachFileWhole) {
  constexpr int64_t kCluster = 2048;
  for (const bool keepFat : {false, true}) {
    SCOPED_TRACE(keepFat ? "FAT kept" : "FAT zeroed");
    const TExFATImage image = Make(keepFat ? "pieces-kept.img" : "pieces.img", 16 << 20, "2K", PiecesFolderOps(keepFat));
    SKIP_UNLESS(image);
    auto disk = LoadFakeDisk(image.path, 512);
    auto volume = Mount(disk.get());
    std::unique_ptr<TVolumeItem> root(volume->getRootItem());
    std::map<std::string, TVolumeItem*> items;
    disk->open(false);
    CollectItems(root.get(), items);
    ASSERT_TRUE(items.count("/big"));
    EXPECT_TRUE(items["/big"]->isDeleted());
    int split = 0;
    for (const auto& [path, written] : image.files) {
      if (path.rfind("/big/", 0) != 0) continue;
      SCOPED_TRACE(path);
      if (!items.count(path)) {
        ADD_FAILURE() << "not listed";
        continue;
      }
      auto* item = static_cast<TExFATVolumeItem*>(items[path]);
      EXPECT_TRUE(item->isDeleted());
      EXPECT_EQ(item->getSize(), written.size);
      EXPECT_EQ(Sha256(ReadChunked(item)), written.sha256);
      const int64_t setBytes = 32 * (2 + static_cast<int64_t>(item->getName().size() + 14) / 15);
      split += (item->fileofs - volume->clusterDiskOffset(2)) % kCluster + setBytes > kCluster;
    }
    EXPECT_EQ(items["/big"]->getChildCount(true), 500u);
    EXPECT_GT(split, 10) << "sets run from one piece into the next";
    disk->close();
  }
}

// A folder whose second cluster cannot be read (past the end of a cut image, failing, or in the disk's
// bad-block list) lists the entries of its first cluster and is marked incomplete; one read whole is not.
TEST_F(ExFATVolumeTest, AFolderWhoseClusterCannotBeReadIsMarkedIncomplete) {
  enum class TLoss { None, Cut, Failing, BadBlockList };
  const TExFATImage image = Make("listing.img", 8 << 20, "4K", R"([
    {"op":"mkdir","path":"/dir","clusters":2,"pieces":2,"between":"/between.bin","seed":3},
    {"op":"fill","path":"/dir"}])");
  SKIP_UNLESS(image);
  // Where the folder's second piece lies, and the names the first holds.
  int64_t second = 0;
  std::set<std::string> first;
  {
    auto disk = LoadFakeDisk(image.path, 512);
    auto volume = Mount(disk.get());
    std::unique_ptr<TVolumeItem> root(volume->getRootItem());
    disk->open(false);
    std::map<std::string, TVolumeItem*> items;
    CollectItems(root.get(), items);
    const uint32_t cluster = static_cast<TExFATVolumeItem*>(items.at("/dir"))->cluster;
    second = volume->clusterDiskOffset(volume->getNextFatCluster(cluster));
    // The sets that lie whole in the first cluster; the one running on into the second is lost with it.
    const int64_t firstEnd = volume->clusterDiskOffset(cluster) + volume->superBlock->clustersize;
    for (const auto& [path, item] : items) {
      const int64_t setBytes = 32 * (2 + static_cast<int64_t>(item->getName().size() + 14) / 15);
      if (path.rfind("/dir/", 0) == 0 && static_cast<TExFATVolumeItem*>(item)->fileofs + setBytes <= firstEnd)
        first.insert(item->getName());
    }
    EXPECT_EQ(items.at("/dir")->getChildCount(true), image.files.size() - 1) << "whole, every file is listed";
    EXPECT_FALSE(items.at("/dir")->hasFlag(TVolumeItemFlag::LISTING_INCOMPLETE));
    disk->close();
  }
  ASSERT_GT(first.size(), 40u);
  ASSERT_LT(first.size(), image.files.size() - 1) << "the folder's second cluster holds names too";
  for (const TLoss loss : {TLoss::Cut, TLoss::Failing, TLoss::BadBlockList}) {
    SCOPED_TRACE(static_cast<int>(loss));
    std::unique_ptr<TFakeDisk> disk;
    if (loss == TLoss::Cut) {
      const std::string cut = Temp / "cut.img";
      CopyImage(image.path, cut);
      ASSERT_EQ(truncate(cut.c_str(), second), 0);
      disk = LoadFakeDisk(cut, 512);
    } else {
      disk = LoadFakeDisk(image.path, 512);
      if (loss == TLoss::Failing)
        disk->Failing.insert(second / 512);
      else
        disk->badBlockTable.AddRange(second / 512, second / 512);
    }
    auto volume = Mount(disk.get());
    std::unique_ptr<TVolumeItem> root(volume->getRootItem());
    disk->open(false);
    std::map<std::string, TVolumeItem*> items;
    CollectItems(root.get(), items);
    ASSERT_TRUE(items.count("/dir"));
    std::set<std::string> listed;
    for (uint32_t i = 0; i < items["/dir"]->getChildCount(true); ++i) listed.insert(items["/dir"]->getChild(i, true)->getName());
    EXPECT_EQ(listed, first);
    EXPECT_TRUE(items["/dir"]->hasFlag(TVolumeItemFlag::LISTING_INCOMPLETE));
    EXPECT_FALSE(root->hasFlag(TVolumeItemFlag::LISTING_INCOMPLETE)) << "the root was read whole";
    disk->close();
  }
}

// A deleted file whose first cluster a live file took afterwards: its entry points at that file's data,
// and the FAT entry there is that file's chain. It is listed possibly damaged; read along a chain longer than
// itself it is saved and told possibly damaged, along a shorter one told incomplete. A deleted file whose
// clusters are still free is neither, whether the delete zeroed its FAT entries or kept them.
TEST_F(ExFATVolumeTest, DeletedFileWhoseFirstClusterALiveFileTookIsToldPossiblyDamaged) {
  for (const bool keepFat : {false, true}) {
    for (const int64_t liveSize : {20000, 5000}) {
      SCOPED_TRACE(std::string(keepFat ? "FAT kept, " : "FAT zeroed, ") + std::to_string(liveSize));
      const std::string keep = keepFat ? "true" : "false";
      const TExFATImage image = Make("taken.img", 8 << 20, "4K", R"([
 {"op":"file","path":"/taken.bin","size":10000,"seed":21},
 {"op":"file","path":"/intact.bin","size":10000,"seed":22},
 {"op":"delete","path":"/taken.bin","keepfat":)" + keep + R"(},
 {"op":"file","path":"/new.bin","size":)" + std::to_string(liveSize) + R"(,"seed":23,"layout":"firstfree"},
 {"op":"delete","path":"/intact.bin","keepfat":)" + keep + R"(}
])");
      SKIP_UNLESS(image);
      TImageDisk disk(image.path);
      TRecovery engine;
      ASSERT_TRUE(engine.setDisk(&disk));
      engine.FEnabledFileSystems = FsBit(TFileSystemType::ExFAT);
      engine.FScanType = TScanType::scanBrowse;
      engine.openDiskAsVolume(true);
      ASSERT_NE(engine.FRootItem, nullptr);
      std::map<std::string, TVolumeItem*> items;
      CollectItems(engine.FRootItem, items);
      for (const char* path : {"/taken.bin", "/intact.bin", "/new.bin"}) ASSERT_TRUE(items.count(path)) << path;
      // The live file lies in the deleted one's clusters.
      ASSERT_EQ(static_cast<TExFATVolumeItem*>(items["/new.bin"])->cluster,
                static_cast<TExFATVolumeItem*>(items["/taken.bin"])->cluster);
      EXPECT_TRUE(items["/taken.bin"]->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
      EXPECT_FALSE(items["/intact.bin"]->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
      EXPECT_FALSE(items["/new.bin"]->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));

      const std::string out = Temp / ("saved-" + keep + std::to_string(liveSize));
      fs::create_directories(out);
      TVolumeItemList list;
      list.PushBack(items["/taken.bin"]);
      list.PushBack(items["/intact.bin"]);
      engine.FSavePath = out;
      engine.doSave(list);
      const TSaveParams& p = *engine.FSaveParams;
      if (liveSize > 10000) {
        EXPECT_TRUE(p.FFailures.empty());
        EXPECT_EQ(p.FPossiblyDamaged, (std::vector<TSaveParams::TDoubtNote>{
                                           {out + "/taken.bin", TDoubtReason::NewerFileTook}}));
      } else {
        ASSERT_EQ(p.FFailures.size(), 1u);
        EXPECT_EQ(p.FFailures[0].Path, out + "/taken.bin");
        EXPECT_EQ(p.FFailures[0].Kind, TSaveParams::TFailure::ReadEnded);
      }
      EXPECT_EQ(Sha256(TTempDir::ReadFile(out + "/intact.bin")), image.files.at("/intact.bin").sha256);
      engine.setDisk(nullptr);
    }
  }
}

}  // namespace volume_test
