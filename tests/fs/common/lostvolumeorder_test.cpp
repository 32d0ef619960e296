// ctest-labels: fat;exfat;ext2;ntfs
// The lost-volume scan of a disk whose partition table is gone lists the volumes that start where
// partitions usually start (every MiB here) and those that start just past a volume found there first,
// before it has read the disk through, and then the volumes at other places as the scan reaches them: each
// volume once, with its place, size and kind. A volume whose first sector is destroyed is told by the copy
// of its boot sector.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/recovery.h"
#include "fs/fat/fatvolume.h"
#include "fs/ntfs/ntfsvolume.h"
#include "readers/registerreaders.h"
#include "storage/diskmanager.h"
#include "storage/partition.h"
#include "tests/support/capture_sink.h"
#include "tests/support/filedisk.h"
#include "tests/support/fs_tools.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

namespace lostvolumeorder_test {

class TImageList : public TDiskManager {
public:
  void scanForPartitions() override {}
};

struct TVolumeMade {
  int64_t FirstSector;
  int64_t Sectors;
  const char* Kind;  // the engine's key of the file system
  std::vector<std::string> Mkfs;  // the tool and its options; the volume's file is appended
  bool Destroyed = false;  // its first sector zeroed once it is made: only its boot sector copy tells it
};

using TFound = std::tuple<int64_t, int64_t, std::string>;

bool Made(const TTempDir& dir, const std::string& image, const TVolumeMade& v) {
  const std::string part = dir / "part.img";
  std::filesystem::remove(part);
  { std::ofstream(part, std::ios::binary); }
  std::filesystem::resize_file(part, static_cast<uintmax_t>(v.Sectors) * 512);
  std::vector<std::string> args = v.Mkfs;
  args.push_back(part);
  int rc = -1;
  RunCapture(args, &rc);
  if (rc != 0) return false;
  std::string bytes = TTempDir::ReadFile(part);
  if (v.Destroyed) std::fill_n(bytes.begin(), std::min<size_t>(512, bytes.size()), '\0');
  std::fstream out(image, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(v.FirstSector * 512);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bool(out);
}

struct TOrderCase {
  const char* Name;
  std::vector<TVolumeMade> Volumes;  // in the order of the disk
  std::vector<TFound> Expected;      // in the order listed
  size_t Early;                      // how many of them, first, are listed before the scan reads its first block
};

using LostVolumeOrder = LoggedTest;

TEST_F(LostVolumeOrder, VolumesAtUsualStartsAreListedFirstThenTheOthers) {
  for (const char* tool : {"mkfs.fat", "mkfs.exfat", "mke2fs", "mkfs.ntfs"})
    if (!HaveTool(tool)) GTEST_SKIP() << "tool missing: " << tool;
  const std::vector<TOrderCase> cases = {
      // Two of them start at no usual place: found as the read through reaches them.
      {"usual and odd starts",
       {
           {777, 16384, "fat", {"mkfs.fat", "-F", "16", "-s", "1", "-n", "ODDFAT"}},
           {40960, 16384, "exfat", {"mkfs.exfat", "-n", "MIBEXFAT"}},
           {65536, 16384, "ext2", {"mke2fs", "-q", "-F", "-t", "ext2", "-L", "MIBEXT2"}},
           {90112, 16384, "ntfs", {"mkfs.ntfs", "-q", "-F", "-Q", "-L", "MIBNTFS", "-p", "90112"}},
           {120003, 8192, "fat", {"mkfs.fat", "-F", "12", "-n", "ODDFAT12"}},
       },
       {{40960, 16384, "exfat"}, {65536, 16384, "ext2"}, {90112, 16384, "ntfs"}, {777, 16384, "fat"},
        {120003, 8192, "fat"}},
       3},
      // Each starts where the one before ends, none but the first at a usual place; the FAT volume stops a few
      // sectors short of where the next begins.
      {"each where the one before ends",
       {
           {2048, 16391, "fat", {"mkfs.fat", "-F", "16", "-s", "1", "-n", "FIRSTFAT"}},
           {18439, 16405, "exfat", {"mkfs.exfat", "-n", "NEXTEXFAT"}},
           {34844, 16419, "ntfs", {"mkfs.ntfs", "-q", "-F", "-Q", "-L", "NEXTNTFS", "-p", "34844"}},
           {51263, 16433, "ext2", {"mke2fs", "-q", "-F", "-t", "ext2", "-L", "NEXTEXT2"}},
       },
       {{2048, 0, "fat"}, {18439, 0, "exfat"}, {34844, 0, "ntfs"}, {51263, 0, "ext2"}},
       4},
      // First sectors destroyed: each volume is told by the copy of its boot sector (FAT32: sector 6, exFAT:
      // sector 12, NTFS: the sector after its counted ones, its last), listed at its own start before the read
      // through, and the FAT32 and NTFS ones open.
      {"first sectors destroyed",
       {
           {2048, 70000, "fat", {"mkfs.fat", "-F", "32", "-s", "1", "-n", "COPYFAT32"}, true},
           {73728, 16384, "exfat", {"mkfs.exfat", "-n", "COPYEXFAT"}, true},
           {90112, 16384, "ntfs", {"mkfs.ntfs", "-q", "-F", "-Q", "-L", "COPYNTFS", "-p", "90112"}, true},
           // Up to the disk's end: its copy is the disk's last sector.
           {114688, 16384, "ntfs", {"mkfs.ntfs", "-q", "-F", "-Q", "-L", "LASTNTFS", "-p", "114688"}, true},
       },
       {{2048, 0, "fat"}, {73728, 0, "exfat"}, {90112, 16384, "ntfs"}, {114688, 16384, "ntfs"}},
       4},
  };
  RegisterAllReaders();
  for (const TOrderCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    const std::string image = dir / "disk.img";
    { std::ofstream(image, std::ios::binary); }
    std::filesystem::resize_file(image, 131072 * 512);
    for (const TVolumeMade& v : c.Volumes) ASSERT_TRUE(Made(dir, image, v)) << v.Kind << " at " << v.FirstSector;

    TImageList disks;
    TDisk* disk = disks.addImageDisk(image, false, true);
    ASSERT_NE(disk, nullptr);
    auto engine = std::make_unique<TRecovery>();
    ASSERT_TRUE(engine->setDisk(disk));
    engine->FScanType = TScanType::scanLostVolumes;
    engine->FEnabledFileSystems = FsBit(TFileSystemType::FAT) | FsBit(TFileSystemType::ExFAT) |
                                  FsBit(TFileSystemType::NTFS) | FsBit(TFileSystemType::HFS) |
                                  FsBit(TFileSystemType::ISO) | FsBit(TFileSystemType::EXT2);
    std::vector<TFound> found;
    // How much the scan had read through from its start when each volume was reported.
    std::vector<int64_t> scannedBefore;
    engine->FOnLostVolume = [&](TDisk* partition, TFileSystemType kind) {
      auto* p = dynamic_cast<TPartition*>(partition);
      ASSERT_NE(p, nullptr);
      found.emplace_back(p->firstBlock, p->GetBlockCount(), FileSystemKey(kind));
      scannedBefore.push_back(engine->FScannedBytes);
    };
    engine->doScan();

    std::string listed;
    for (const TFound& f : found) listed += " " + std::to_string(std::get<0>(f)) + ":" + std::get<2>(f);
    ASSERT_EQ(found.size(), c.Expected.size()) << "listed:" << listed;
    for (size_t i = 0; i < found.size(); ++i) {
      const TFound& want = c.Expected[i];
      EXPECT_EQ(std::get<0>(found[i]), std::get<0>(want)) << i;
      EXPECT_EQ(std::get<2>(found[i]), std::get<2>(want)) << i;
      // A volume may stop short of its partition (the file systems round their sizes down), never past it.
      if (std::get<1>(want) != 0) {
        EXPECT_EQ(std::get<1>(found[i]), std::get<1>(want)) << i;
      } else {
        const auto made = std::find_if(c.Volumes.begin(), c.Volumes.end(),
                                       [&](const TVolumeMade& v) { return v.FirstSector == std::get<0>(want); });
        ASSERT_NE(made, c.Volumes.end());
        EXPECT_LE(std::get<1>(found[i]), made->Sectors) << i;
        EXPECT_GT(std::get<1>(found[i]), made->Sectors - 64) << i;
      }
      // The first ones were reported before the scan read its first block; the others as it reached them.
      EXPECT_EQ(scannedBefore[i] == 0, i < c.Early) << std::get<0>(want);
    }
    for (const TVolumeMade& v : c.Volumes) {
      if (!v.Destroyed || std::string(v.Kind) != "ntfs") continue;
      // Opened as the window opens a listed volume: on its partition, whose last sector holds the copy.
      TDisk* partition = nullptr;
      for (int32_t i = 0; i < disk->GetPartitionCount(); ++i)
        if (auto* p = dynamic_cast<TPartition*>(disk->GetPartition(i)); p && p->firstBlock == v.FirstSector)
          partition = p;
      ASSERT_NE(partition, nullptr) << v.FirstSector;
      TNTFSVolume volume(partition, engine->scanParams.get());
      EXPECT_TRUE(volume.mount(false)) << "the volume at " << v.FirstSector << " opens from its boot sector copy";
      EXPECT_EQ(volume.Label, v.Mkfs[5]);
    }
    for (const TVolumeMade& v : c.Volumes) {
      if (!v.Destroyed || std::string(v.Kind) != "fat") continue;
      TFATVolume volume(disk, engine->scanParams.get());
      volume.setDiskOffset(v.FirstSector * 512);
      EXPECT_TRUE(volume.mount(false)) << "the volume at " << v.FirstSector << " opens from its boot sector copy";
      EXPECT_EQ(volume.FName, v.Mkfs.back());
    }
    engine->setDisk(nullptr);
  }
}

// Partitioning tools leave a MiB or two between partitions: the volume past such a gap is looked for just past
// the end of the one before, not after every usual start inside that one.
TEST_F(LostVolumeOrder, TheVolumePastAGapIsFoundFromTheEndOfTheOneBefore) {
  for (const char* tool : {"mkfs.fat", "mke2fs"})
    if (!HaveTool(tool)) GTEST_SKIP() << "tool missing: " << tool;
  RegisterAllReaders();
  TTempDir dir;
  const std::string image = dir / "disk.img";
  { std::ofstream(image, std::ios::binary); }
  std::filesystem::resize_file(image, int64_t(240) << 20);
  // 200 MiB from 1 MiB on, then 2 MiB free, then the next.
  const TVolumeMade first = {2048, 409600, "ext2", {"mke2fs", "-q", "-F", "-t", "ext2", "-L", "BEFORE"}};
  const TVolumeMade next = {2048 + 409600 + 4096, 32768, "fat", {"mkfs.fat", "-F", "16", "-n", "PASTGAP"}};
  ASSERT_TRUE(Made(dir, image, first));
  ASSERT_TRUE(Made(dir, image, next));

  TFileDisk disk(image, 512);
  auto engine = std::make_unique<TRecovery>();
  ASSERT_TRUE(engine->setDisk(&disk));
  engine->FScanType = TScanType::scanLostVolumes;
  engine->FEnabledFileSystems = FsBit(TFileSystemType::FAT) | FsBit(TFileSystemType::EXT2);
  std::vector<int64_t> at, readsBefore;
  engine->FOnLostVolume = [&](TDisk* partition, TFileSystemType) {
    auto* p = dynamic_cast<TPartition*>(partition);
    ASSERT_NE(p, nullptr);
    at.push_back(p->firstBlock);
    readsBefore.push_back(disk.ReadCalls);
  };
  engine->doScan();
  engine->setDisk(nullptr);
  ASSERT_EQ(at, (std::vector<int64_t>{first.FirstSector, next.FirstSector}));
  // The usual starts inside the first volume are 200 and more; looked at first, each costs a read or two.
  EXPECT_LT(readsBefore[1] - readsBefore[0], 300) << "reads between the two volumes' announcements";
}

// A damaged disk holding a chain of 100 small FAT volumes, each where the one before ends, from 4 MiB on: the
// chain is followed volume by volume, each listed before the read through, and the places looked at past the
// volumes' ends stay a few thousand (following each end of 100 volumes would look at over 7,000).
TEST_F(LostVolumeOrder, AChainOfVolumesIsFollowedAndThePlacesPastTheirEndsAreBounded) {
  if (!HaveTool("mkfs.fat")) GTEST_SKIP() << "tool missing: mkfs.fat";
  InstallLogger(TLogLevel::WARNING);
  RegisterAllReaders();
  constexpr int kVolumes = 100;
  constexpr int64_t kSectors = 128;  // 64 KiB each
  TTempDir dir;
  const std::string image = dir / "disk.img";
  { std::ofstream(image, std::ios::binary); }
  std::filesystem::resize_file(image, int64_t(32) << 20);
  for (int k = 0; k < kVolumes; ++k) {
    char label[8];
    std::snprintf(label, sizeof label, "V%03d", k);
    const TVolumeMade v = {8192 + k * kSectors, kSectors, "fat", {"mkfs.fat", "-F", "12", "-n", label}};
    ASSERT_TRUE(Made(dir, image, v)) << k;
  }
  TFileDisk disk(image, 512);
  auto engine = std::make_unique<TRecovery>();
  ASSERT_TRUE(engine->setDisk(&disk));
  engine->FScanType = TScanType::scanLostVolumes;
  engine->FEnabledFileSystems = FsBit(TFileSystemType::FAT);
  std::vector<int64_t> at;
  int early = 0;
  engine->FOnLostVolume = [&](TDisk* partition, TFileSystemType) {
    auto* p = dynamic_cast<TPartition*>(partition);
    ASSERT_NE(p, nullptr);
    at.push_back(p->firstBlock);
    early += engine->FScannedBytes == 0;
  };
  engine->doScan();
  engine->setDisk(nullptr);
  std::vector<int64_t> expected;
  for (int k = 0; k < kVolumes; ++k) expected.push_back(8192 + k * kSectors);
  EXPECT_EQ(at, expected);
  EXPECT_EQ(early, kVolumes);
  int64_t places = -1;
  for (const std::string& line : Capture->Snapshot()) {
    long long n = 0;
    if (std::sscanf(line.c_str(), "TRecovery > looked for volumes at %lld places", &n) == 1) places = n;
  }
  ASSERT_GE(places, kVolumes);
  EXPECT_LE(places, 5000) << "places looked at before the read through";
}

}  // namespace lostvolumeorder_test
