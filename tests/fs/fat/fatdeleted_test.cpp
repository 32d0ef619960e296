// Deleted files and folders: listing them beside the live ones, rebuilding lost FAT32 high words, and
// wiping their directory entries.
#include <gtest/gtest.h>

#include "readers/registerreaders.h"
#include "core/byteorder.h"
#include "engine/params.h"
#include "fs/fat/fatentry.h"
#include "fs/fat/fatitem.h"
#include "fs/fat/fatvolume.h"
#include "storage/imagedisk.h"
#include "tests/fs/fat/fatfixture.h"
#include "tests/fs/fat/minifat.h"
#include "tests/support/cjpeg.h"
#include "tests/support/wipecheck.h"

namespace fatdeleted_test {
using namespace fatfixture;

class FatDeleted : public FatTest {};

// Disk offset of the entry with this raw name in the first cluster of a folder (0: the root folder), or -1.
int64_t EntryOffset(const std::string& bytes, const std::string& name11, uint32_t folder = 0) {
  auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint32_t bps = LE16(b + 11), spc = b[13], res = LE16(b + 14), nf = b[16];
  const int64_t data = (int64_t(res) + int64_t(nf) * LE32(b + 36)) * bps;
  const int64_t start = data + (int64_t(folder ? folder : LE32(b + 44)) - 2) * spc * bps;
  for (int64_t e = start; e < start + int64_t(spc) * bps; e += 32)
    if (bytes.compare(static_cast<size_t>(e), 11, name11) == 0) return e;
  return -1;
}

// The first cluster of an entry, both words.
uint32_t EntryCluster(const std::string& bytes, int64_t entry) {
  auto* b = reinterpret_cast<const uint8_t*>(bytes.data()) + entry;
  return uint32_t(LE16(b + 20)) << 16 | LE16(b + 26);
}

// Clears the high word of the first cluster of the entry with this raw name, as Windows does on a
// delete; answers the entry's offset or -1.
int64_t ClearHighWord(const std::string& img, const std::string& name11, uint32_t folder = 0) {
  std::string bytes = ReadWhole(img);
  const int64_t e = EntryOffset(bytes, name11, folder);
  if (e < 0) return -1;
  bytes[static_cast<size_t>(e + 20)] = 0;
  bytes[static_cast<size_t>(e + 21)] = 0;
  std::ofstream(img, std::ios::binary | std::ios::trunc) << bytes;
  return e;
}

// FAT32 with 512-byte clusters, a folder past cluster 0xFFFF holding a subfolder, deleted by mdeltree.
std::string DeletedFat32(const TTempDir& dir) {
  const std::string img = MakeFat(dir, "d.img", 32, 48 << 20, {"-s", "1"});
  if (img.empty()) return {};
  const bool ok = Put(dir, img, "::/FILL.BIN", std::string(34000000, 'F')) && Mkdir(img, "::/DELDIR") &&
                  Mkdir(img, "::/DELDIR/Sub Folder") && Put(dir, img, "::/DELDIR/first file.txt", "first") &&
                  Put(dir, img, "::/DELDIR/Sub Folder/INNER.BIN", Blob(70000, 4)) &&
                  Put(dir, img, "::/KEEP.TXT", "keep") && Put(dir, img, "::/GONE.TXT", Blob(3000, 5)) &&
                  Del(img, "::/GONE.TXT") && DelTree(img, "::/DELDIR");
  return ok ? img : std::string();
}

TEST_F(FatDeleted, BrowseListsWhatFlsListsAsDeletedWithRebuiltHighWord) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mdeltree", "fls", "icat");
  TTempDir dir;
  const std::string img = DeletedFat32(dir);
  ASSERT_FALSE(img.empty());
  // The untouched image is the reference; the patched one lost the deleted folder's high word.
  const auto fls = Fls(img, {"-d"});
  std::map<std::string, std::string> icat;
  for (const auto& [path, e] : fls)
    if (!e.dir) icat[path] = IcatSha(img, e.inode);
  ASSERT_GT(ClearHighWord(img, "\xE5" "ELDIR     "), 0);

  TImageDisk disk(img);
  TFATVolume v(&disk, nullptr);
  ASSERT_TRUE(v.mountFAT(true, false, false));
  std::unique_ptr<TVolumeItem> root(v.getRootItem());
  const auto tree = Tree(root.get());
  ASSERT_EQ(fls.size(), 5u);
  for (const auto& [path, e] : fls) {
    auto it = tree.find(path);
    ASSERT_NE(it, tree.end()) << path;
    EXPECT_TRUE(it->second->isDeleted()) << path;
    if (!e.dir) EXPECT_EQ(Sha256(ItemData(it->second)), icat[path]) << path;
  }
  EXPECT_TRUE(tree.at("_ELDIR")->hasFlag(TVolumeItemFlag::FAT_HIGHCLUSRECONSTRUCTED));
  EXPECT_GT(tree.at("_ELDIR")->getFirstDataCluster(), 0xFFFF);
}

// A deleted FAT32 file keeps the high word of the folder it lies in.
TEST_F(FatDeleted, DeletedFat32FileTakesItsFoldersHighWord) {
  TMiniFat m;
  m.fatBits = 32;
  m.fatCount = 1;
  m.rootEntries = 0;
  m.rootCluster = 2;
  m.fatSectors = 4000;  // room for 512000 clusters; the disk holds only the start
  m.totalSectors = 1 + 4000 + 500000;
  m.format(m.dataOfs() + 4 * 512);
  m.setFat(2, 0x0FFFFFFF);
  auto disk = m.disk();
  TFATVolume v(disk.get(), nullptr);
  ASSERT_TRUE(v.mountFAT(false, false, false));
  TFATVolumeItem file("_ILE.TXT", &v, false);
  file.setFlag(TVolumeItemFlag::DELETED, true);
  file.FDataCluster = 0x1234;
  file.FDirCluster = 0x70020;
  file.fixHighCluster();
  EXPECT_EQ(file.FDataCluster, 0x71234u);
  EXPECT_TRUE(file.hasFlag(TVolumeItemFlag::FAT_HIGHCLUSRECONSTRUCTED));
  file.FDataCluster = 0x1234;
  file.fixHighCluster();  // once only
  EXPECT_EQ(file.FDataCluster, 0x1234u);
}

// Deleted files in a folder past cluster 0xFFFF whose entries lost the high word or kept it. Windows
// clears it, Linux and mtools keep it: a file written into a low hole has high word 0 of its own, and
// the folder's high word would point it into another file's clusters. Where one of the two first
// clusters is in use, the free one is the file's; The Sleuth Kit reads the same bytes.
TEST_F(FatDeleted, DeletedFileBelowAHighFolderIsReadFromItsOwnClusters) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd", "mdel", "fls", "icat");
  TTempDir dir;
  const std::string img = MakeFat(dir, "late.img", 32, 48 << 20, {"-s", "1", "-S", "512"});
  ASSERT_FALSE(img.empty());
  // HOLE.BIN keeps the low clusters taken while the two high files are written, then leaves its hole.
  ASSERT_TRUE(Put(dir, img, "::/HOLE.BIN", Blob(10240, 1)));
  ASSERT_TRUE(Put(dir, img, "::/FILL.BIN", Blob(34000000, 2)));
  ASSERT_TRUE(Mkdir(img, "::/LATE"));
  ASSERT_TRUE(Put(dir, img, "::/LATE/HIGHKEEP.BIN", Blob(20000, 3)));
  ASSERT_TRUE(Put(dir, img, "::/LATE/HIGHCLR.BIN", Blob(20000, 4)));
  ASSERT_TRUE(Del(img, "::/HOLE.BIN"));
  {
    // FSInfo's next-free hint unknown, as a check of the volume leaves it: the next file takes the first
    // free clusters, the hole.
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(512 + 492);
    f.write("\xFF\xFF\xFF\xFF", 4);
  }
  ASSERT_TRUE(Put(dir, img, "::/LATE/LOW.BIN", Blob(6000, 5)));
  for (const char* name : {"LOW.BIN", "HIGHKEEP.BIN", "HIGHCLR.BIN"})
    ASSERT_TRUE(Del(img, std::string("::/LATE/") + name));

  const std::string bytes = ReadWhole(img);
  const uint32_t late = EntryCluster(bytes, EntryOffset(bytes, "LATE       "));
  ASSERT_GT(late, 0xFFFFu);
  struct TRow {
    const char* path;  // as fls and the browse list it
    const char* name11;
    bool clearHighWord;
    bool high;  // where the file's clusters lie
  } rows[] = {
      {"LATE/_OW.BIN", "\xE5OW     BIN", false, false},
      {"LATE/_IGHKEEP.BIN", "\xE5IGHKEEPBIN", false, true},
      {"LATE/_IGHCLR.BIN", "\xE5IGHCLR BIN", true, true},
  };
  // The untouched image is the reference.
  const auto fls = Fls(img, {"-d"});
  std::map<std::string, std::string> icat;
  for (const TRow& row : rows) {
    ASSERT_TRUE(fls.count(row.path)) << row.path;
    icat[row.path] = IcatSha(img, fls.at(row.path).inode);
    const uint32_t first = EntryCluster(bytes, EntryOffset(bytes, row.name11, late));
    ASSERT_EQ(first > 0xFFFF, row.high) << row.path;
  }
  for (const TRow& row : rows) {
    if (row.clearHighWord) {
      ASSERT_GT(ClearHighWord(img, row.name11, late), 0) << row.path;
    }
  }

  TImageDisk disk(img);
  TFATVolume v(&disk, nullptr);
  ASSERT_TRUE(v.mountFAT(true, false, false));
  std::unique_ptr<TVolumeItem> root(v.getRootItem());
  const auto tree = Tree(root.get());
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.path);
    auto it = tree.find(row.path);
    ASSERT_NE(it, tree.end());
    EXPECT_TRUE(it->second->isDeleted());
    EXPECT_EQ(it->second->getFirstDataCluster() > 0xFFFF, row.high);
    EXPECT_EQ(Sha256(ItemData(it->second)), icat[row.path]);
  }
}

TVolumeItem* FindChild(TVolumeItem* parent, const std::string& name) {
  if (!parent->hasChildren()) parent->addChildren(0, 0);
  for (uint32_t i = 0; i < parent->getChildCount(true); ++i)
    if (parent->getChild(i, true)->getName() == name) return parent->getChild(i, true);
  return nullptr;
}

struct TWipeRun {
  std::vector<uint8_t> before;
  std::unique_ptr<TFakeDisk> disk;
  std::unique_ptr<TFATVolume> volume;
  std::unique_ptr<TVolumeItem> root;
  int32_t result = -1;
};

// Mounts the image on a writable in-memory disk and wipes the item at path.
void WipeItem(const std::string& img, const std::vector<std::string>& path, TWipeRun& run,
              const std::function<void(TFakeDisk&, TVolumeItem*)>& before = nullptr) {
  run.disk = LoadFake(img, 512);
  run.volume = std::make_unique<TFATVolume>(run.disk.get(), nullptr);
  ASSERT_TRUE(run.volume->mountFAT(true, false, false));
  run.root.reset(run.volume->getRootItem());
  TVolumeItem* item = run.root.get();
  for (const std::string& name : path) {
    item = FindChild(item, name);
    ASSERT_NE(item, nullptr) << name;
  }
  if (before) before(*run.disk, item);
  run.before = run.disk->Data;
  std::vector<uint8_t> buffer(65536);
  TWipeParams params(0, buffer.data(), static_cast<int32_t>(buffer.size()));
  run.result = item->wipe(&params);
}

std::vector<int64_t> ChangedBytes(const TWipeRun& run) {
  std::vector<int64_t> out;
  for (size_t i = 0; i < run.before.size(); ++i)
    if (run.before[i] != run.disk->Data[i]) out.push_back(static_cast<int64_t>(i));
  return out;
}

// The entry of a file in its folder's second cluster, with its long name before it.
TEST_F(FatDeleted, WipeClearsEntryInAFoldersSecondCluster) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mdel");
  TTempDir dir;
  const std::string img = MakeFat(dir, "w.img", 16, 8 << 20, {"-s", "1"});
  ASSERT_TRUE(Mkdir(img, "::/DIR"));
  for (int i = 0; i < 14; ++i) ASSERT_TRUE(Put(dir, img, "::/DIR/F" + std::to_string(i + 10) + ".TXT", "x"));
  ASSERT_TRUE(Put(dir, img, "::/DIR/the long one.txt", "secret"));
  ASSERT_TRUE(Put(dir, img, "::/DIR/LAST.TXT", "last"));
  ASSERT_TRUE(Del(img, "::/DIR/the long one.txt"));
  TWipeRun run;
  int64_t entry = -1;
  uint32_t data = 0;
  WipeItem(img, {"DIR", "the long one.txt"}, run, [&](TFakeDisk&, TVolumeItem* item) {
    entry = item->getFSEntryOffset();
    data = static_cast<uint32_t>(item->getFirstDataCluster());
  });
  EXPECT_EQ(run.result, 0);
  // ".", "..", 14 files: the long name's two entries and its short entry open the second cluster.
  auto* v = run.volume.get();
  const uint32_t first = dynamic_cast<TFATVolumeItem*>(FindChild(run.root.get(), "DIR"))->FDataCluster;
  const int64_t second = v->clusterOffset(v->getFat()->getFatEntry(first));
  EXPECT_EQ(entry, second + 64);
  std::vector<int64_t> want;
  for (int64_t e = second; e <= entry; e += 32)
    for (int64_t b = e + 1; b < e + 32; ++b)
      if (run.before[size_t(b)] != 0) want.push_back(b);
  // The file's one free cluster is overwritten with the pattern (zeros here) as well.
  const int64_t dataOfs = v->clusterOffset(data);
  for (int64_t b = dataOfs; b < dataOfs + 512; ++b)
    if (run.before[size_t(b)] != 0) want.push_back(b);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(std::string(run.before.begin() + dataOfs, run.before.begin() + dataOfs + 6), "secret");
  EXPECT_EQ(ChangedBytes(run), want);
  for (int64_t e = second; e <= entry; e += 32) {
    EXPECT_EQ(run.disk->Data[size_t(e)], 0xE5);
    for (int64_t b = e + 1; b < e + 32; ++b) EXPECT_EQ(run.disk->Data[size_t(b)], 0) << b;
  }
}

// A skipped bad block reads as zeros; writing the window back must not store them on the disk.
TEST_F(FatDeleted, WipeLeavesAnUnreadBlockBeforeTheEntryAlone) {
  TMiniFat m;
  m.fatCount = 1;
  m.totalSectors = 8000;
  m.format(m.dataOfs() + 8 * 512);
  m.entry(m.rootOfs() + 512, "\xE5" "(1)    TXT", 0x20, 0, 0);  // "A(1).TXT" deleted, no long name
  for (int i = 0; i < 16; ++i) m.entry(m.rootOfs() + i * 32, "KEEP" + std::to_string(10 + i) + "  TXT", 0x20, 0, 0);
  const int64_t entryBlock = (m.rootOfs() + 512) / 512;
  const std::string img = [&] {
    static TTempDir d;
    return d.WriteFile("m.img", std::string(m.image.begin(), m.image.end()));
  }();
  TWipeRun run;
  WipeItem(img, {"_(1).TXT"}, run, [&](TFakeDisk& disk, TVolumeItem*) {
    disk.badBlockTable.AddRange(entryBlock - 1, entryBlock - 1);
  });
  EXPECT_EQ(run.result, 0);
  for (int64_t b = (entryBlock - 1) * 512; b < entryBlock * 512; ++b)
    ASSERT_EQ(run.disk->Data[size_t(b)], run.before[size_t(b)]) << "block before the entry changed at " << b;
  EXPECT_EQ(run.disk->Data[size_t(entryBlock * 512)], 0xE5);
  for (int b = 1; b < 32; ++b) EXPECT_EQ(run.disk->Data[size_t(entryBlock * 512 + b)], 0);
  EXPECT_FALSE(ChangedBytes(run).empty());
}

TEST_F(FatDeleted, LiveItemsAreNotWipedThroughTheirEntries) {
  TMiniFat m;
  m.fatCount = 1;
  m.totalSectors = 8000;
  m.format(m.dataOfs() + 8 * 512);
  m.entry(m.rootOfs(), "LIVE    TXT", 0x20, 0, 0);
  static TTempDir d;
  const std::string img = d.WriteFile("live.img", std::string(m.image.begin(), m.image.end()));
  TWipeRun run;
  WipeItem(img, {"LIVE.TXT"}, run);
  EXPECT_NE(run.result, 0);
  EXPECT_TRUE(ChangedBytes(run).empty());
}

// A deleted folder is wiped child by child; its own entry goes last, once it holds nothing, and so does
// its listing: the cluster of names is overwritten where the table marks it free, never where a live
// file took it since. A name the listing holds without an item (a stray long-name piece) goes with it.
TEST_F(FatDeleted, WipeOfADeletedFolderClearsItsChildrenThenItselfAndItsFreeListing) {
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "listing cluster taken by a live file" : "listing cluster free");
    TMiniFat m;
    m.fatCount = 1;
    m.totalSectors = 8000;
    m.format(m.dataOfs() + 8 * 512);
    m.entry(m.rootOfs(), "\xE5" "OLDER     ", 0x10, 3, 0);
    m.dotPair(3, 0);
    m.entry(m.clusterOfs(3) + 64, "\xE5" "NE     TXT", 0x20, 0, 0);
    m.entry(m.clusterOfs(3) + 96, "\xE5" "WO     TXT", 0x20, 0, 0);
    // A piece of a long name whose short entry is gone: "Secret" in UTF-16.
    const int64_t stray = m.clusterOfs(3) + 128;
    m.image[size_t(stray)] = 0xE5;
    m.image[size_t(stray + 11)] = 0x0F;
    const std::string piece = std::string("S\0e\0c\0r\0e\0", 10);
    std::memcpy(m.image.data() + stray + 1, piece.data(), piece.size());
    if (taken) m.setFat(3, 0xFFF8);
    static TTempDir d;
    const std::string img = d.WriteFile(taken ? "taken.img" : "folder.img", std::string(m.image.begin(), m.image.end()));
    TWipeRun run;
    WipeItem(img, {"_OLDER"}, run);
    EXPECT_EQ(run.result, 0);
    const auto at = [&](int64_t ofs) { return run.disk->Data.begin() + ofs; };
    EXPECT_EQ(run.disk->Data[size_t(m.rootOfs())], 0xE5);
    for (int b = 1; b < 32; ++b) EXPECT_EQ(run.disk->Data[size_t(m.rootOfs() + b)], 0) << b;
    const std::vector<uint8_t> listing(at(m.clusterOfs(3)), at(m.clusterOfs(4)));
    if (taken) {
      // The cluster is not overwritten as a whole.
      EXPECT_EQ(run.disk->Data[size_t(m.clusterOfs(3))], '.');
      EXPECT_TRUE(std::equal(at(stray), at(stray + 32), run.before.begin() + stray));
    } else {
      EXPECT_EQ(listing, std::vector<uint8_t>(listing.size(), 0)) << "the listing's names are left on the disk";
    }
    // Nothing outside the entries and the listing changed.
    for (int64_t b : ChangedBytes(run))
      EXPECT_TRUE((b > m.rootOfs() && b < m.rootOfs() + 32) || (b >= m.clusterOfs(3) && b < m.clusterOfs(4))) << b;
  }
}

// A JPEG made by cjpeg from noise: a real picture, which the content search knows by its start.
std::string NoiseJpeg(const TTempDir& dir, int width, int height) {
  return CjpegPhoto(dir, "noise", width, height, Blob(size_t(width) * height * 3, 77), 95);
}

// A deleted JPEG and a deleted file whose first clusters a live file took since: the wipe overwrites the
// JPEG and the free rest of the other, never a live file's cluster, and counts the bytes it wrote.
TEST_F(FatDeleted, WipeOverwritesTheFreeDataOfDeletedFilesAndNoLiveFile) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mdel", "mtype", "cjpeg");
  TTempDir dir;
  const std::string jpeg = NoiseJpeg(dir, 160, 120);
  ASSERT_GT(jpeg.size(), 20000u);
  ASSERT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
  const std::string img = MakeFat(dir, "wd.img", 32, 40 << 20, {"-s", "1"});
  const std::map<std::string, std::string> live = {
      {"BEFORE.BIN", Blob(7000, 1)}, {"TAKER.BIN", Blob(1500, 2)}, {"AFTER.BIN", Blob(9000, 3)}};
  const std::string reused = Blob(6000, 4);
  // REUSED is deleted first, so TAKER (written next) takes its first three clusters: the FSInfo hint of
  // the next free cluster is cleared, as a driver that searches from the start finds them. TAKER's entry
  // goes into a folder of its own, so that REUSED's entry stays.
  ASSERT_TRUE(Mkdir(img, "::/SUB"));
  ASSERT_TRUE(Put(dir, img, "::/BEFORE.BIN", live.at("BEFORE.BIN")));
  ASSERT_TRUE(Put(dir, img, "::/REUSED.BIN", reused));
  ASSERT_TRUE(Put(dir, img, "::/PHOTO.JPG", jpeg));
  ASSERT_TRUE(Put(dir, img, "::/AFTER.BIN", live.at("AFTER.BIN")));
  ASSERT_TRUE(Del(img, "::/REUSED.BIN"));
  {
    std::fstream io(img, std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(512 + 492);
    io.write("\xFF\xFF\xFF\xFF", 4);
  }
  ASSERT_TRUE(Put(dir, img, "::/SUB/TAKER.BIN", live.at("TAKER.BIN")));
  ASSERT_TRUE(Del(img, "::/PHOTO.JPG"));

  auto disk = LoadFake(img, 512);
  TPatternWipe wipe;
  TWipeParams& params = wipe.Params;
  {
    TFATVolume volume(disk.get(), nullptr);
    ASSERT_TRUE(volume.mountFAT(true, false, false));
    std::unique_ptr<TVolumeItem> root(volume.getRootItem());
    TVolumeItem* photo = FindChild(root.get(), "_HOTO.JPG");
    TVolumeItem* gone = FindChild(root.get(), "_EUSED.BIN");
    ASSERT_NE(photo, nullptr);
    ASSERT_NE(gone, nullptr);
    ASSERT_EQ(ItemData(photo), jpeg);
    ASSERT_TRUE(AnyPieceIn(disk->Data, jpeg));

    EXPECT_EQ(photo->wipe(&params), TWipeResult::WipeOk);
    EXPECT_EQ(params.FItemBytesWritten, int64_t(jpeg.size()));
    EXPECT_EQ(params.TotalBytesProcessed, int64_t(jpeg.size()));
    // TAKER holds 1500 bytes: the first three 512-byte clusters of REUSED are its now. REUSED is read
    // from its first cluster (TAKER's) and then from the free clusters after TAKER's three: the wipe
    // overwrites those eleven, never TAKER's.
    EXPECT_TRUE(gone->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
    EXPECT_EQ(gone->doubtReason(), TDoubtReason::NewerFileTook);
    const int64_t readFree = 6000 - 512;
    ExpectWipedInPart(gone, params, readFree, 6000);
    EXPECT_EQ(params.TotalBytesProcessed, int64_t(jpeg.size()) + readFree);
    ASSERT_EQ(params.FInPart.size(), 1u);
  }
  // Nothing of the JPEG, and nothing of the free part of REUSED, is left anywhere on the disk.
  EXPECT_FALSE(AnyPieceIn(disk->Data, jpeg));
  EXPECT_FALSE(AnyPieceIn(disk->Data, reused.substr(3 * 512)));
  // The deleted-files listing no longer finds the JPEG.
  {
    TFATVolume volume(disk.get(), nullptr);
    ASSERT_TRUE(volume.mountFAT(true, false, false));
    std::unique_ptr<TVolumeItem> root(volume.getRootItem());
    for (const auto& [path, item] : Tree(root.get())) {
      EXPECT_EQ(path.find("HOTO"), std::string::npos) << path;
      if (item->isDeleted() && !item->isContainer()) EXPECT_NE(ItemData(item).substr(0, 3), "\xFF\xD8\xFF") << path;
    }
  }
  // Every live file reads as it was written, through mtools.
  const std::string after = dir.WriteFile("after.img", std::string(disk->Data.begin(), disk->Data.end()));
  for (const auto& [name, bytes] : live)
    EXPECT_EQ(Sha256(RunCapture({"mtype", "-i", after, "::/" + std::string(name == "TAKER.BIN" ? "SUB/" : "") + name})),
              Sha256(bytes))
        << name;
}

}  // namespace fatdeleted_test
