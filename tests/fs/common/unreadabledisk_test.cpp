// ctest-labels: fat;storage
// A FAT32 disk with sectors that cannot be read, as a drive whose reads fail the way a block device's do
// (a read through the page cache fails for the whole folio around a bad sector, a read past the cache only
// for the bad sector's page), and a FAT disk held in a sparse VMDK file cut short: the surface scan lists
// exactly the sectors that do not read, a save zeroes exactly those, and the files whose data lie there are
// told in the list, when they are listed where the disk knows it cannot read them, else when a read meets
// them. Files beside them are listed untold and read whole.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/recovery.h"
#include "engine/recoverydiags.h"
#include "storage/diskmanager.h"
#include "tests/fs/fat/fatfixture.h"
#include "tests/support/failingdrive.h"
#include "tests/support/fs_tools.h"

namespace unreadabledisk_test {

using fatfixture::Blob;
using fatfixture::Sha256;

constexpr int64_t kBigBytes = 40000000;
constexpr int64_t kSmallBytes = 4096;
// As the disk the failure was seen on: two runs inside the large file and a sector past it.
const std::vector<std::pair<int64_t, int64_t>> kBadRuns = {{20000, 20007}, {60000, 60063}, {100000, 100000}};

// A 64 MiB FAT32 volume holding SMALL.TXT and the 40 MB BIG.BIN behind it, made once for the program.
struct TFatImage {
  std::string Bytes;
  int64_t BigFirstSector = -1;
};

const TFatImage& FatImage() {
  static const TFatImage image = [] {
    TFatImage out;
    static TTempDir dir;
    const std::string img = fatfixture::MakeFat(dir, "fat32.img", 32, 64 << 20);
    if (img.empty() || !fatfixture::Put(dir, img, "::/SMALL.TXT", Blob(kSmallBytes, 1)) ||
        !fatfixture::Put(dir, img, "::/BIG.BIN", Blob(kBigBytes, 2)))
      return out;
    out.Bytes = TTempDir::ReadFile(img);
    const std::string big = Blob(kBigBytes, 2);
    const size_t at = out.Bytes.find(big.substr(0, 4096));
    // Written to an empty volume, the file lies in one run.
    if (at != std::string::npos && at % 512 == 0 && out.Bytes.compare(at, big.size(), big) == 0)
      out.BigFirstSector = static_cast<int64_t>(at / 512);
    return out;
  }();
  return image;
}

std::set<int64_t> BadSectors() {
  std::set<int64_t> out;
  for (const auto& [first, last] : kBadRuns)
    for (int64_t s = first; s <= last; ++s) out.insert(s);
  return out;
}

std::vector<std::pair<int64_t, int64_t>> Listed(TDisk& disk) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (int32_t i = 0; i < disk.badBlockTable.Count(); ++i)
    out.emplace_back(disk.badBlockTable.GetEntry(i)->fromBlock, disk.badBlockTable.GetEntry(i)->toBlock);
  std::sort(out.begin(), out.end());
  return out;
}

std::map<std::string, TVolumeItem*> Files(TVolumeItem* root) {
  std::map<std::string, TVolumeItem*> out;
  if (!root) return out;
  root->addChildren(0, 0);
  for (uint32_t i = 0; i < root->getChildCount(true); ++i) {
    TVolumeItem* c = root->getChild(i, true);
    if (c && !c->isContainer()) out[c->getName()] = c;
  }
  return out;
}

// The program's disk list of image files alone.
class TImageList : public TDiskManager {
public:
  void scanForPartitions() override {}
};

// A surface scan of the whole disk to its end; answers the blocks it found unreadable.
int64_t SurfaceScan(TDisk& disk) {
  EXPECT_TRUE(disk.open(false));
  TRecoveryDiags diags;
  diags.SetDisk(&disk);
  diags.InitBlockMap();
  diags.Scan();
  EXPECT_TRUE(diags.FFinished);
  diags.SetDisk(nullptr);
  disk.close();
  return diags.FUnreadableBlocks;
}

// The disk browsed as it is by a new engine, its root's files by name.
std::unique_ptr<TRecovery> Browse(TDisk* disk, std::map<std::string, TVolumeItem*>& files) {
  auto engine = std::make_unique<TRecovery>();
  EXPECT_TRUE(engine->setDisk(disk));
  engine->FScanType = TScanType::scanBrowse;
  engine->openDiskAsVolume(true);
  files = Files(engine->FRootItem);
  return engine;
}

bool Told(TVolumeItem* item) {
  return item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED) && item->doubtReason() == TDoubtReason::Unreadable;
}

class UnreadableDisk : public LoggedTest {
protected:
  void SetUp() override {
    LoggedTest::SetUp();
    FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy");
    ASSERT_FALSE(FatImage().Bytes.empty());
    ASSERT_GE(FatImage().BigFirstSector, 0) << "BIG.BIN does not lie in one run";
    ASSERT_LE(FatImage().BigFirstSector, 20000);
    ASSERT_GT(FatImage().BigFirstSector + kBigBytes / 512, 60063);
    RegisterAllReaders();
  }
};

// The surface scan lists the sectors that do not read, each rounded to its page only: none of the
// readable sectors of the folios around them.
TEST_F(UnreadableDisk, SurfaceScanListsOnlyTheSectorsThatDoNotRead) {
  TFailingDrive drive(FatImage().Bytes);
  drive.Ops.BadSectors = BadSectors();
  EXPECT_EQ(SurfaceScan(*drive.Disk), 80);
  const std::vector<std::pair<int64_t, int64_t>> pages = {{20000, 20007}, {60000, 60063}, {100000, 100007}};
  EXPECT_EQ(Listed(*drive.Disk), pages);
}

// The file saved without any scan holds the disk's bytes everywhere but in the 72 sectors that do not
// read; the save tells it incomplete, and from then on the list tells it too. The small file is whole.
TEST_F(UnreadableDisk, SaveZeroesOnlyTheSectorsThatDoNotReadAndTheListTellsTheFile) {
  TFailingDrive drive(FatImage().Bytes);
  drive.Ops.BadSectors = BadSectors();
  TTempDir out;
  std::map<std::string, TVolumeItem*> files;
  auto engine = Browse(drive.Disk.get(), files);
  ASSERT_TRUE(files.count("BIG.BIN") && files.count("SMALL.TXT"));
  EXPECT_FALSE(Told(files["BIG.BIN"])) << "told before anything showed the disk failing there";

  TVolumeItemList list;
  list.PushBack(files["BIG.BIN"]);
  list.PushBack(files["SMALL.TXT"]);
  engine->FSavePath = out.Path;
  engine->doSave(list);
  const TSaveParams& p = *engine->FSaveParams;
  ASSERT_EQ(p.FFailures.size(), 1u);
  EXPECT_EQ(std::filesystem::path(p.FFailures[0].Path).filename(), "BIG.BIN");
  EXPECT_EQ(p.FFailures[0].Kind, TSaveParams::TFailure::ZeroFilled);
  EXPECT_EQ(p.FFailures[0].Done, 72) << "zero-filled sectors";

  std::string expected = Blob(kBigBytes, 2);
  for (const auto& [first, last] : kBadRuns)
    for (int64_t s = first; s <= last; ++s) {
      const int64_t at = (s - FatImage().BigFirstSector) * 512;
      if (at >= 0 && at < kBigBytes) std::fill_n(expected.begin() + at, std::min<int64_t>(512, kBigBytes - at), '\0');
    }
  EXPECT_EQ(Sha256(TTempDir::ReadFile(out / "BIG.BIN")), Sha256(expected));
  EXPECT_EQ(Sha256(TTempDir::ReadFile(out / "SMALL.TXT")), Sha256(Blob(kSmallBytes, 1)));
  EXPECT_TRUE(Told(files["BIG.BIN"])) << "the list does not tell the file the save found incomplete";
  EXPECT_FALSE(files["SMALL.TXT"]->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
  engine->setDisk(nullptr);
}

// After a surface scan listed the bad sectors, a file over them is told as soon as it is listed.
TEST_F(UnreadableDisk, AFileOverListedBadSectorsIsToldWhenListed) {
  TFailingDrive drive(FatImage().Bytes);
  drive.Ops.BadSectors = BadSectors();
  SurfaceScan(*drive.Disk);
  std::map<std::string, TVolumeItem*> files;
  auto engine = Browse(drive.Disk.get(), files);
  ASSERT_TRUE(files.count("BIG.BIN") && files.count("SMALL.TXT"));
  EXPECT_TRUE(Told(files["BIG.BIN"]));
  EXPECT_FALSE(files["SMALL.TXT"]->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
  engine->setDisk(nullptr);
}

// A FAT16 disk converted to a sparse VMDK by qemu-img, its file cut short inside the grains of the last
// file: that file is told when listed, and its read (as the list hashes it) gives zeros where the grains
// are missing; the file before it is untold and read whole.
TEST_F(UnreadableDisk, FilesOfACutSparseVmdkAreToldWhenListed) {
  FAT_REQUIRE_TOOLS("qemu-img");
  TTempDir dir;
  const std::string img = fatfixture::MakeFat(dir, "fat16.img", 16, 16 << 20);
  ASSERT_FALSE(img.empty());
  ASSERT_TRUE(fatfixture::Put(dir, img, "::/FRONT.BIN", Blob(100000, 3)));
  ASSERT_TRUE(fatfixture::Put(dir, img, "::/BACK.BIN", Blob(3 << 20, 4)));
  const std::string vmdk = dir / "disk.vmdk";
  ASSERT_EQ(fatfixture::Run({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", img, vmdk}), 0);
  // The grains are written in the disk's order: the last megabyte of the file holds BACK.BIN's last grains.
  const auto size = static_cast<off_t>(std::filesystem::file_size(vmdk));
  ASSERT_EQ(::truncate(vmdk.c_str(), size - (1 << 20)), 0);

  TImageList disks;
  TDisk* disk = disks.addImageDisk(vmdk, false, true);
  ASSERT_NE(disk, nullptr);
  std::map<std::string, TVolumeItem*> files;
  auto engine = Browse(disk, files);
  ASSERT_TRUE(files.count("FRONT.BIN") && files.count("BACK.BIN"));
  EXPECT_TRUE(Told(files["BACK.BIN"])) << "not told when listed";
  EXPECT_FALSE(files["FRONT.BIN"]->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
  // Read as the list hashes it: zeros where the grains are missing, the file still told.
  TVolumeItem* back = files["BACK.BIN"];
  std::string data(static_cast<size_t>(back->getSize()), '\0');
  int64_t got = 0;
  while (got < back->getSize()) {
    const int32_t n =
        back->readDataTold(got, data.data() + got, static_cast<int32_t>(std::min<int64_t>(1 << 20, back->getSize() - got)));
    if (n <= 0) break;
    got += n;
  }
  EXPECT_TRUE(Told(back));
  EXPECT_NE(Sha256(data), Sha256(Blob(3 << 20, 4)));
  EXPECT_EQ(Sha256(fatfixture::ItemData(files["FRONT.BIN"])), Sha256(Blob(100000, 3)));
  EXPECT_FALSE(files["FRONT.BIN"]->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
  engine->setDisk(nullptr);
}

}  // namespace unreadabledisk_test
