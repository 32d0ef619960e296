// The exFAT scanner: lost volumes found by their boot sector, lost files rebuilt from the structures
// found on a disk whose boot sectors are gone, and the block tests it makes on the way.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "exfat_fixture.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "fs/exfat/exfatanalyser.h"
#include "fs/exfat/exfatitem.h"
#include "fs/exfat/exfatregister.h"
#include "fs/exfat/exfatvolume.h"
#include "storage/imagedisk.h"
#include "storage/partition.h"

namespace {

class ExFATScannerTest : public ExFATEngineTest {
protected:
  // Copies the image into a zero file at the given block; the file ends tailBytes after the image.
  std::string Embed(const std::string& image, int64_t block, int64_t tailBytes) {
    const std::string path = Temp / "disk.img";
    std::ifstream in(image, std::ios::binary);
    std::ofstream out(path, std::ios::binary);
    out.seekp(block * 512);
    out << in.rdbuf();
    out.seekp(tailBytes - 1, std::ios::cur);
    out.put('\0');
    return path;
  }
};

#define SKIP_UNLESS(image) \
  if (!(image).error.empty()) GTEST_SKIP() << (image).error

}  // namespace

TEST_F(ExFATScannerTest, LostVolumeBecomesAPartitionOfTheVolumeLength) {
  const TExFATImage image = MakeExFATImage(Temp, "vol.img", 8 << 20, "4K", "KVLOST", R"([
    {"op":"file","path":"/first.bin","size":5000,"seed":21},
    {"op":"file","path":"/last.bin","size":12288,"seed":22,"atend":true}])");
  SKIP_UNLESS(image);
  constexpr int64_t kBlock = 2049;
  TImageDisk disk(Embed(image.path, kBlock, 1 << 20));
  {
    TRecovery engine;
    ASSERT_TRUE(engine.setDisk(&disk));
    engine.FScanType = TScanType::scanLostVolumes;
    const int32_t opensBefore = disk.LockCount();
    engine.doScan();
    EXPECT_EQ(disk.LockCount(), opensBefore) << "the scan left the disk open";
  }
  ASSERT_EQ(disk.GetPartitionCount(), 1);
  auto* partition = dynamic_cast<TPartition*>(disk.GetPartition(0));
  ASSERT_NE(partition, nullptr);
  EXPECT_TRUE(partition->GetIsLostVolume());
  EXPECT_EQ(partition->firstBlock, kBlock);
  EXPECT_EQ(partition->GetBlockCount(), (8 << 20) / 512);

  // The volume on the partition reads the file in its last clusters as the peer tool does.
  partition->open(false);
  TExFATVolume volume(partition, nullptr);
  ASSERT_TRUE(volume.mount(true));
  std::unique_ptr<TVolumeItem> root(volume.getRootItem());
  std::map<std::string, TVolumeItem*> items;
  CollectItems(root.get(), items);
  ASSERT_TRUE(items.count("/last.bin"));
  const std::string data = ReadChunked(items["/last.bin"]);
  EXPECT_EQ(Sha256(data), image.files.at("/last.bin").sha256);
  if (ToolRuns({"fls", "-V"})) {
    std::istringstream fls(RunCapture({"fls", "-f", "exfat", image.path}));
    std::string line, inode;
    while (std::getline(fls, line))
      if (line.find("\tlast.bin") != std::string::npos) inode = line.substr(4, line.find(':') - 4);
    EXPECT_EQ(Sha256(data), Sha256(RunCapture({"icat", "-f", "exfat", image.path, inode})));
  }
  root.reset();
  partition->close();
}

TEST_F(ExFATScannerTest, BackupBootSectorAloneGivesThePartitionAtTheVolumeStart) {
  const TExFATImage image = MakeExFATImage(Temp, "backup.img", 8 << 20, "4K", "KVLOST", "");
  SKIP_UNLESS(image);
  {
    std::fstream f(image.path, std::ios::in | std::ios::out | std::ios::binary);
    const std::string zeros(512, '\0');
    f.write(zeros.data(), 512);
  }
  constexpr int64_t kBlock = 4096;
  TImageDisk disk(Embed(image.path, kBlock, 4096));
  {
    TRecovery engine;
    ASSERT_TRUE(engine.setDisk(&disk));
    engine.FScanType = TScanType::scanLostVolumes;
    engine.doScan();
  }
  ASSERT_EQ(disk.GetPartitionCount(), 1);
  auto* partition = dynamic_cast<TPartition*>(disk.GetPartition(0));
  ASSERT_NE(partition, nullptr);
  EXPECT_EQ(partition->firstBlock, kBlock);
  EXPECT_EQ(partition->GetBlockCount(), (8 << 20) / 512);
}

TEST_F(ExFATScannerTest, EachRebuiltVolumeTakesTheGeometryOfItsOwnBootSector) {
  // Two volumes one after the other, their files in the root, one of them in pieces along its FAT chain:
  // every boot sector of the disk is met, and only a volume's own places its root directory.
  const char* const ops = R"([
    {"op":"file","path":"/a.bin","size":30000,"layout":"nofatchain","seed":51},
    {"op":"file","path":"/frag.bin","size":70000,"layout":"fragmented","seed":52}])";
  const TExFATImage first = MakeExFATImage(Temp, "first.img", 8 << 20, "4K", "KVONE", ops);
  SKIP_UNLESS(first);
  const TExFATImage second = MakeExFATImage(Temp, "second.img", 8 << 20, "16K", "KVTWO", ops);
  SKIP_UNLESS(second);
  const std::string path = Temp / "two.img";
  {
    std::ofstream out(path, std::ios::binary);
    out << std::ifstream(first.path, std::ios::binary).rdbuf() << std::ifstream(second.path, std::ios::binary).rdbuf();
  }
  TImageDisk disk(path);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanLostFiles;
  engine.doScan();
  ASSERT_NE(engine.FRootItem, nullptr);
  for (const TExFATImage* image : {&first, &second}) {
    const std::string label = image == &first ? "KVONE" : "KVTWO";
    SCOPED_TRACE(label);
    TVolumeItem* rebuilt = RootChildNamed(engine.FRootItem, label);
    ASSERT_NE(rebuilt, nullptr);
    auto* volume = dynamic_cast<TExFATVolume*>(rebuilt->getVolume());
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->getDiskOffset(), image == &first ? 0 : 8 << 20);
    EXPECT_EQ(volume->superBlock->clustersize, image == &first ? 4096u : 16384u);
    std::map<std::string, TVolumeItem*> items;
    CollectItems(rebuilt, items);
    for (const auto& [file, written] : image->files) {
      SCOPED_TRACE(file);
      ASSERT_TRUE(items.count(file));
      EXPECT_EQ(Sha256(ReadChunked(items[file])), written.sha256);
    }
  }
}

TEST_F(ExFATScannerTest, LostFilesAreRebuiltWithoutBootSectors) {
  const TExFATImage image = MakeExFATImage(Temp, "lost.img", 16 << 20, "32K", "KVLOST", R"([
    {"op":"mkdir","path":"/docs"},
    {"op":"file","path":"/docs/a.txt","size":3000,"seed":31},
    {"op":"mkdir","path":"/docs/sub"},
    {"op":"file","path":"/docs/sub/b.bin","size":70000,"seed":32},
    {"op":"file","path":"/c.bin","size":100000,"layout":"nofatchain","seed":33},
    {"op":"file","path":"/frag.bin","size":150000,"layout":"fragmented","seed":34},
    {"op":"file","path":"/empty.txt"}])");
  SKIP_UNLESS(image);
  ZeroBootSectors(image.path);
  TExFATScan scan(image.path, TScanType::scanLostFiles);
  TVolumeItem* rebuilt = scan.Rebuilt("KVLOST");
  ASSERT_NE(rebuilt, nullptr);
  std::map<std::string, TVolumeItem*> items;
  CollectItems(rebuilt, items);
  for (const auto& [path, file] : image.files) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(items.count(path));
    EXPECT_EQ(Sha256(ReadChunked(items[path])), file.sha256);
  }
  EXPECT_EQ(items.size(), image.files.size() + 2);  // and the two folders
}

// With its boot regions gone and no FAT of its own to be found (zeroed, only the FAT start of an earlier
// format with other cluster chains before it, or a stale table at the FAT's place whose up-case chain fits
// but whose bitmap chain does not), a rebuilt volume knows of a live file kept in a FAT chain only its first
// cluster: the read ends there, it never goes on into the next file's clusters. Files written in one run
// without a chain read whole; a deleted file with a chain is read as one run, saved whole and told a guess.
TEST_F(ExFATScannerTest, ChainedFileWithoutItsFATEndsAfterItsFirstCluster) {
  struct TRow {
    const char* what;
    int64_t bytes;
    // FAT entries from entry 0 on, written at this sector (-1: at the FAT's own place).
    std::vector<uint32_t> stale;
    int64_t staleSector;
  };
  constexpr uint32_t kEnd = 0xFFFFFFFF;
  const TRow rows[] = {
      {"FAT zeroed", 16 << 20, {}, 0},
      // Bitmap, upcase table and root directory in one cluster each, as a format with larger clusters
      // leaves them; here the bitmap and the upcase table take two clusters each.
      {"the FAT start of an earlier format before it", 16 << 20, {0xFFFFFFF8, kEnd, kEnd, kEnd, kEnd}, 64},
      // 256 MiB of 4 KiB clusters: the bitmap takes clusters 2-3, the upcase table 4-5. The stale table
      // chains the upcase table as this format does, the bitmap in one cluster.
      {"a stale table at the FAT's place, its bitmap chain too short", 256 << 20,
       {0xFFFFFFF8, kEnd, kEnd, kEnd, 5, kEnd, kEnd}, -1},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.what);
    const TExFATImage image = MakeExFATImage(Temp, "nofat.img", row.bytes, "4K", "KVNOFAT", R"([
      {"op":"file","path":"/a.bin","size":30000,"layout":"nofatchain","seed":71},
      {"op":"file","path":"/frag.bin","size":30000,"layout":"fragmented","seed":72},
      {"op":"file","path":"/b.bin","size":30000,"layout":"nofatchain","seed":73},
      {"op":"file","path":"/gone.bin","size":30000,"seed":74},
      {"op":"delete","path":"/gone.bin"}])");
    SKIP_UNLESS(image);
    {
      std::fstream f(image.path, std::ios::in | std::ios::out | std::ios::binary);
      uint32_t fat[2] = {0, 0};
      f.seekg(80);
      f.read(reinterpret_cast<char*>(fat), sizeof fat);
      const std::string zeros(static_cast<size_t>(fat[1]) * 512, '\0');
      f.seekp(int64_t{fat[0]} * 512);
      f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
      if (!row.stale.empty()) {
        f.seekp((row.staleSector < 0 ? int64_t{fat[0]} : row.staleSector) * 512);
        f.write(reinterpret_cast<const char*>(row.stale.data()), static_cast<std::streamsize>(4 * row.stale.size()));
      }
    }
    ZeroBootSectors(image.path);
    TExFATScan scan(image.path, TScanType::scanLostFiles);
    TVolumeItem* rebuilt = scan.Rebuilt("KVNOFAT");
    ASSERT_NE(rebuilt, nullptr);
    auto* volume = dynamic_cast<TExFATVolume*>(rebuilt->getVolume());
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->superBlock->clustersize, 4096u);
    std::map<std::string, TVolumeItem*> items;
    CollectItems(rebuilt, items);
    for (const auto& [path, written] : image.files) {
      SCOPED_TRACE(path);
      ASSERT_TRUE(items.count(path));
      const std::string data = ReadChunked(items[path]);
      // Only the deleted file is read where its data most likely lie.
      EXPECT_EQ(items[path]->hasFlag(TVolumeItemFlag::DATA_GUESSED), path == "/gone.bin");
      if (path == "/frag.bin") {
        ASSERT_EQ(data.size(), 4096u);
        std::vector<char> whole(30000);
        EXPECT_EQ(items[path]->readData(0, whole.data(), 30000), 4096);
        EXPECT_EQ(items[path]->readData(4096, whole.data(), 100), 0);
        EXPECT_EQ(items[path]->readData(4000, whole.data(), 200), 96);
      } else {
        EXPECT_EQ(Sha256(data), written.sha256);
      }
    }
    // The bytes of the first cluster are the file's own.
    auto* frag = dynamic_cast<TExFATVolumeItem*>(items["/frag.bin"]);
    ASSERT_NE(frag, nullptr);
    std::string first(4096, '\0');
    std::ifstream in(image.path, std::ios::binary);
    in.seekg(volume->clusterDiskOffset(frag->cluster));
    in.read(first.data(), 4096);
    EXPECT_EQ(ReadChunked(frag), first);

    // Saved, it is told incomplete, with what was read; the others are saved whole, the deleted one told
    // a guess.
    const std::string out = Temp / ("saved-" + std::to_string(&row - rows));
    std::filesystem::create_directories(out);
    TVolumeItemList list;
    for (const char* path : {"/a.bin", "/frag.bin", "/b.bin", "/gone.bin"}) list.PushBack(items[path]);
    scan.Engine.FSavePath = out;
    scan.Engine.doSave(list);
    const TSaveParams& p = *scan.Engine.FSaveParams;
    EXPECT_EQ(scan.Engine.FItemsProcessed, 3);
    ASSERT_EQ(p.FFailures.size(), 1u);
    EXPECT_EQ(std::filesystem::path(p.FFailures[0].Path).filename(), "frag.bin");
    EXPECT_EQ(p.FFailures[0].Kind, TSaveParams::TFailure::ReadEnded);
    EXPECT_EQ(p.FFailures[0].Done, 4096);
    EXPECT_EQ(TTempDir::ReadFile(out + "/frag.bin"), first);
    EXPECT_EQ(Sha256(TTempDir::ReadFile(out + "/a.bin")), image.files.at("/a.bin").sha256);
    EXPECT_EQ(Sha256(TTempDir::ReadFile(out + "/gone.bin")), image.files.at("/gone.bin").sha256);
    ASSERT_EQ(p.FGuessedFiles.size(), 1u);
    EXPECT_EQ(p.FGuessedFileCount, 1);
    EXPECT_EQ(std::filesystem::path(p.FGuessedFiles[0].Path).filename(), "gone.bin");
    EXPECT_EQ(p.FGuessedFiles[0].Why, TDoubtReason::ChainLost);
  }
}

TEST_F(ExFATScannerTest, DeletedScanPassingOverUsedClustersReadsTheLiveRootAndFindsADeletedFolder) {
  const TExFATImage image = MakeExFATImage(Temp, "deleted.img", 16 << 20, "4K", "KVDEL", R"([
    {"op":"file","path":"/keep.bin","size":9000,"seed":41},
    {"op":"mkdir","path":"/gone"},
    {"op":"file","path":"/gone/a.bin","size":9000,"seed":42},
    {"op":"file","path":"/gone/b.txt","size":100,"seed":43},
    {"op":"delete","path":"/gone/a.bin"},{"op":"delete","path":"/gone/b.txt"},{"op":"delete","path":"/gone"}])");
  SKIP_UNLESS(image);
  TImageDisk disk(image.path);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanDeletedFiles;
  engine.scanParams->skipUsedAllocBlocks = TTriState::Yes;
  engine.doScan();
  ASSERT_NE(engine.FRootItem, nullptr);
  std::map<std::string, TVolumeItem*> items;
  CollectItems(engine.FRootItem, items);
  std::map<std::string, uint64_t> found;
  for (const auto& [path, item] : items) found[item->getName()] = item->status();
  // The freed folder cluster was read, and so was the root directory's (in use): a live folder's listing
  // keeps the entries of what was deleted from it. Its live file is listed as the live file it is.
  ASSERT_TRUE(found.count("a.bin"));
  ASSERT_TRUE(found.count("b.txt"));
  EXPECT_TRUE(found["a.bin"] & TVolumeItemFlag::DELETED);
  ASSERT_TRUE(found.count("keep.bin"));
  EXPECT_FALSE(found["keep.bin"] & TVolumeItemFlag::DELETED);
}

// A folder of 500 files whose listing lies in 24 pieces, deleted with rm -r (its FAT entries zeroed, or kept
// as the Linux drivers keep them), then the deleted-files scan as the window runs it: each file is listed
// once, under its folder, with its data; no piece of the listing is listed again on its own. Every file
// The Sleuth Kit lists there is among them.
TEST_F(ExFATScannerTest, DeletedFolderInPiecesIsListedOnceUnderItsFolder) {
  const bool haveFls = ToolRuns({"fls", "-V"});
  for (const bool keepFat : {false, true}) {
    SCOPED_TRACE(keepFat ? "FAT kept" : "FAT zeroed");
    const TExFATImage image = MakeExFATImage(Temp, "pieces.img", 16 << 20, "2K", "KVPIECES", PiecesFolderOps(keepFat));
    SKIP_UNLESS(image);
    TImageDisk disk(image.path);
    TRecovery engine;
    ASSERT_TRUE(engine.setDisk(&disk));
    engine.FScanType = TScanType::scanDeletedFiles;
    engine.doScan();
    ASSERT_NE(engine.FRootItem, nullptr);
    TVolumeItem* volumeRoot = RootChildNamed(engine.FRootItem, "KVPIECES");
    ASSERT_NE(volumeRoot, nullptr);
    std::map<std::string, TVolumeItem*> items;
    CollectItems(volumeRoot, items);
    std::map<std::string, std::vector<std::string>> byName;
    for (const auto& [path, item] : items) byName[item->getName()].push_back(path);

    size_t written = 0;
    for (const auto& [path, file] : image.files) {
      if (path.rfind("/big/", 0) != 0) continue;
      ++written;
      SCOPED_TRACE(path);
      const std::vector<std::string>& where = byName[path.substr(5)];
      EXPECT_EQ(where, std::vector<std::string>{path});
      if (!items.count(path)) continue;
      TVolumeItem* item = items[path];
      EXPECT_TRUE(item->isDeleted());
      EXPECT_EQ(item->getSize(), file.size);
      EXPECT_EQ(Sha256(ReadChunked(item)), file.sha256);
    }
    EXPECT_EQ(written, 500u);
    ASSERT_TRUE(items.count("/big"));
    EXPECT_EQ(items["/big"]->getChildCount(true), 500u);
    EXPECT_EQ(RootChildNamed(volumeRoot, engine.getText("OrphanedFolders")), nullptr) << "no piece is listed on its own";

    if (!haveFls) continue;
    std::istringstream fls(RunCapture({"fls", "-r", "-d", "-p", "-f", "exfat", image.path}));
    std::string line;
    size_t theirs = 0, cut = 0;
    while (std::getline(fls, line)) {
      const size_t tab = line.find('\t');
      if (tab == std::string::npos || line.compare(tab + 1, 4, "big/") != 0) continue;
      ++theirs;
      const std::string path = "/" + line.substr(tab + 1);
      if (items.count(path)) continue;
      // The Sleuth Kit ends a name whose entries run on into the next piece at the piece's end.
      const auto longer = items.lower_bound(path);
      EXPECT_TRUE(longer != items.end() && longer->first.rfind(path, 0) == 0) << line;
      ++cut;
    }
    EXPECT_GT(theirs, 450u);
    EXPECT_LT(cut, 24u);
  }
}

// A folder whose listing fills its cluster to the end, the next cluster on the disk another live folder's
// listing: the scan finds both listings as one run of entries. The Formatted volume scan lists the second
// folder's files and its subfolder where they live, each once, and lists no orphaned folders (the live
// folder and its files were listed again under "OrphanedFolders").
TEST_F(ExFATScannerTest, AListingRunningOnIntoTheNextFoldersClusterIsListedWhereItLives) {
  const TExFATImage image = MakeExFATImage(Temp, "adjacent.img", 64 << 20, "", "KVSTICK", R"([
    {"op": "mkdir", "path": "/A"}, {"op": "mkdir", "path": "/B"}, {"op": "mkdir", "path": "/B/C"},
    {"op": "file", "path": "/B/b1.bin", "size": 5000, "seed": 1}, {"op": "file", "path": "/B/C/c1.bin", "size": 5000, "seed": 2},
    {"op": "fill", "path": "/A"}])");
  SKIP_UNLESS(image);
  for (const TScanType scan : {TScanType::scanLostFiles, TScanType::scanDeletedFiles}) {
    SCOPED_TRACE(ScanTypeName(scan));
    TImageDisk disk(image.path);
    TRecovery engine;
    ASSERT_TRUE(engine.setDisk(&disk));
    engine.FScanType = scan;
    engine.doScan();
    ASSERT_NE(engine.FRootItem, nullptr);
    std::map<std::string, TVolumeItem*> items;
    CollectItems(engine.FRootItem, items);
    std::map<std::string, std::vector<std::string>> byName;
    for (const auto& [path, item] : items) byName[item->getName()].push_back(path);
    for (const char* name : {"b1.bin", "C", "c1.bin"}) {
      ASSERT_EQ(byName[name].size(), 1u) << name << " listed " << byName[name].size() << " times";
      EXPECT_EQ(byName[name][0].find("OrphanedFolders"), std::string::npos) << byName[name][0];
      EXPECT_FALSE(items[byName[name][0]]->hasFlag(TVolumeItemFlag::LOST)) << byName[name][0];
    }
    EXPECT_NE(byName["c1.bin"][0].find("/B/C/c1.bin"), std::string::npos) << byName["c1.bin"][0];
    for (const auto& [path, item] : items) EXPECT_EQ(path.find("OrphanedFolders"), std::string::npos) << path;
  }
}

namespace {
std::vector<uint8_t> FatBlock(const std::vector<uint32_t>& tail) {
  std::vector<uint32_t> entries = {0xFFFFFFF8, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  entries.insert(entries.end(), tail.begin(), tail.end());
  entries.resize(128, 0);
  std::vector<uint8_t> block(512);
  std::memcpy(block.data(), entries.data(), 512);
  return block;
}
}  // namespace

TEST_F(ExFATScannerTest, FATStartTable) {
  TRecovery engine;
  TexFATAnalyser scanner(&engine);
  // A 512-byte block: entries 5 .. 127 follow the reserved ones; the shares count against 127.
  const auto run = [](uint32_t from, int n, uint32_t step) {
    std::vector<uint32_t> v;
    for (int i = 0; i < n; ++i) v.push_back(from + step * static_cast<uint32_t>(i));
    return v;
  };
  const auto join = [](std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct TRow {
    const char* what;
    std::vector<uint32_t> tail;
    bool match;
  } rows[] = {
      {"all free after the reserved entries", {}, true},
      {"one end of chain among scattered links", join(run(1000, 60, 7), {0xFFFFFFFF}), true},
      {"one bad cluster among scattered links", join(run(1000, 60, 7), {0xFFFFFFF7}), true},
      {"about 70% free pairs, 27% sequential links", run(100, 35, 1), true},
      {"about 60% free pairs, 11% sequential links", join(run(100, 15, 1), run(1000, 30, 7)), false},
      {"scattered links only", run(1000, 123, 7), false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.what);
    const auto block = FatBlock(row.tail);
    EXPECT_EQ(scanner.findFATStart(block.data(), 512, 4096) == 4096, row.match);
  }
  // Entries 2 to 4 hold the bitmap, upcase table and root directory in a row: a two-cluster bitmap
  // (2 -> 3) or upcase table (3 -> 4) of a volume with small clusters still starts a FAT; a link
  // elsewhere does not.
  for (const auto& [index, value, match] : {std::tuple{2, 3u, true}, std::tuple{3, 4u, true},
                                            std::tuple{2, 9u, false}, std::tuple{4, 4u, false},
                                            std::tuple{1, 2u, false}}) {
    SCOPED_TRACE("entry " + std::to_string(index) + " = " + std::to_string(value));
    auto chained = FatBlock({});
    std::memcpy(chained.data() + 4 * index, &value, 4);
    EXPECT_EQ(scanner.findFATStart(chained.data(), 512, 0) == 0, match);
  }
}

TEST_F(ExFATScannerTest, BitmapUpcaseAndBootSectorTests) {
  TRecovery engine;
  TexFATAnalyser scanner(&engine);
  std::vector<uint8_t> block(512, 0xFF);
  EXPECT_EQ(scanner.findBitmap(block.data(), 512), 512u);
  block[300] = 0x7F;
  EXPECT_EQ(scanner.findBitmap(block.data(), 512), 300u);
  EXPECT_EQ(scanner.findBitmap(block.data(), 256), 0u);

  std::vector<uint8_t> upcase(512, 0);
  for (uint16_t i = 0; i < 256; ++i) {
    const uint16_t v = (i >= 97 && i <= 122) ? i - 32 : i;
    std::memcpy(upcase.data() + 2 * i, &v, 2);
  }
  EXPECT_TRUE(scanner.isUpcaseTable(upcase.data(), 512));
  upcase[2 * 97] = 97;
  EXPECT_FALSE(scanner.isUpcaseTable(upcase.data(), 512));

  // One 512-byte boot sector is enough: the scan hands over one disk block.
  std::vector<uint8_t> boot(512, 0);
  std::memcpy(boot.data() + 3, "EXFAT   ", 8);
  boot[105] = 1;
  boot[108] = 9;
  boot[110] = 1;
  boot[510] = 0x55;
  boot[511] = 0xAA;
  EXPECT_TRUE(scanner.isBootSector(boot.data(), 512));
  EXPECT_FALSE(scanner.isBootSector(boot.data(), 511));
}

TEST_F(ExFATScannerTest, EstimatedClusterSizeIsTheSmallestDistance) {
  TRecovery engine;
  TexFATAnalyser scanner(&engine);
  TFakeDisk disk(1024);
  disk.open(false);
  TExFATVolume volume(&disk, nullptr);
  for (int64_t ofs : {65536, 65536 + 4096, 65536 + 8192, 65536 + 8192 + 12288}) {
    auto seq = std::make_unique<TDirEntriesSeq>();
    seq->startOfs = ofs;
    volume.addEntrySequence(std::move(seq));
  }
  uint32_t size = 0;
  scanner.CalcClusterSize(&volume, size);
  EXPECT_EQ(size, 4096u);
  disk.close();
}

// The root folder a scan finds is listed as what it is: the mounted volume's own root as a live folder
// named as the volume names it (its label, else "Root"), the root of a volume that no longer mounts as
// a lost one. The deleted file is listed below it either way.
TEST_F(ExFATScannerTest, TheMountedVolumesRootIsListedLiveAndOnlyAVolumeThatNoLongerMountsLost) {
  struct TRow {
    const char* what;
    const char* label;
    bool bootSectorsGone;
    TScanType scan;
    const char* name;
    bool lost;
  };
  const std::vector<TRow> rows = {
      {"a stick without a label", "", false, TScanType::scanDeletedFiles, "Root", false},
      {"a labelled stick", "STICK", false, TScanType::scanDeletedFiles, "STICK", false},
      {"a labelled stick, scanned for lost files", "STICK", false, TScanType::scanLostFiles, "STICK", false},
      {"a stick whose boot sectors are gone", "STICK", true, TScanType::scanLostFiles, "STICK", true},
      {"a stick without a label whose boot sectors are gone", "", true, TScanType::scanLostFiles, "exFAT Lost", true},
  };
  int n = 0;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.what);
    const TExFATImage image = MakeExFATImage(Temp, "root" + std::to_string(n++) + ".img", 8 << 20, "4K", row.label, R"([
      {"op":"file","path":"/note.txt","size":1500,"seed":5},
      {"op":"file","path":"/gone.txt","size":3000,"seed":6},
      {"op":"delete","path":"/gone.txt"}])");
    SKIP_UNLESS(image);
    if (row.bootSectorsGone) ZeroBootSectors(image.path);
    TExFATScan scan(image.path, row.scan);
    ASSERT_TRUE(scan.Ready);
    ASSERT_NE(scan.Engine.FRootItem, nullptr);
    std::vector<TVolumeItem*> roots;
    for (uint32_t i = 0; i < scan.Engine.FRootItem->getChildCount(true); ++i)
      if (TVolumeItem* v = scan.Engine.FRootItem->getChild(i, true); v->hasFlag(TVolumeItemFlag::IS_FS_ROOT)) roots.push_back(v);
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0]->getName(), row.name);
    EXPECT_EQ(roots[0]->isLost(), row.lost);
    EXPECT_NE(RootChildNamed(roots[0], "gone.txt"), nullptr) << "the deleted file is not listed below the root";
  }
}
