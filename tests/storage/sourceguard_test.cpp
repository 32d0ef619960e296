// Whether a target lies on the source device: disks and paths mapped to the physical disks and image
// files beneath them, on a fake /sys, /dev and /proc tree.
// ctest-labels: storage-s3
#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "storage/cacheddisk.h"
#include "storage/imagedisk.h"
#include "storage/partition.h"
#include "storage/platform/devicelayer.h"
#include "storage/platform/sourceguard.h"
#include "storage/platform/windisk.h"
#include "storage/raiddisk.h"
#include "storage/raidsim.h"
#include "storage/vmdkdisk.h"
#include "tests/support/capture_sink.h"
#include "tests/support/fakedevices.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

namespace sourceguard_test {
using namespace kvplatform;

namespace fs = std::filesystem;

class SourceGuard : public LoggedTest, public TFakeDevices {
protected:
  std::string FolderOn(const std::string& name, int major, int minor) { return MountOn(name, major, minor); }
  // sdb (8:16) with partitions sdb1 (8:17) and sdb2 (8:18); sdc (8:32) and sdd (8:48) without.
  void TwoDisks() {
    DiskWithPartitions("sdb", 8, 16, 2);
    DiskWithPartitions("sdc", 8, 32);
    DiskWithPartitions("sdd", 8, 48);
  }
};

TEST_F(SourceGuard, DeviceNamesMapToTheirWholeDisks) {
  TwoDisks();
  Mapped("dm-0", {"sdb2", "sdc"});
  Mapped("md0", {"sdd", "dm-0"});
  Partition("md0", "md0p1", 1, 2048, 1024, 9, 1);
  Mapped("dm-7", {"dm-8"});  // a loop in the slave links
  Mapped("dm-8", {"dm-7"});
  const std::vector<std::pair<std::string, std::set<std::string>>> rows = {
      {"sdb", {"sdb"}},          {"sdb1", {"sdb"}},
      {"dm-0", {"sdb", "sdc"}},  {"md0", {"sdb", "sdc", "sdd"}},
      {"md0p1", {"sdb", "sdc", "sdd"}}, {"nvme9n1", {"nvme9n1"}},
      {"dm-7", {}},
  };
  for (auto& [name, disks] : rows) EXPECT_EQ(WholeDisksOf(name), disks) << name;
}

TEST_F(SourceGuard, CopyDestinationsSharingTheSourcesDiskAreFound) {
  TwoDisks();
  auto source = Platform(TWinDisk::kVolume, "sdb1", "sdb");
  auto sdb = Platform(TWinDisk::kDrive, "sdb");
  auto sdb2 = Platform(TWinDisk::kVolume, "sdb2", "sdb");
  auto sdc = Platform(TWinDisk::kDrive, "sdc");
  EXPECT_TRUE(DisksShareDevice(source.get(), sdb.get()));
  EXPECT_TRUE(DisksShareDevice(source.get(), sdb2.get()));
  EXPECT_FALSE(DisksShareDevice(source.get(), sdc.get()));
  // Wrapped in the engine's cache, a partition found on it, or as a member of a RAID set: still sdb.
  TCachedDisk cached(source.get(), 1 << 20, 0);
  TPartition part("p", sdb.get(), 10, 20);
  TRAIDDisk raid("test");
  raid.setDisk(0, sdc.get());
  raid.setDisk(1, sdb2.get());
  EXPECT_TRUE(DisksShareDevice(&cached, sdb.get()));
  EXPECT_TRUE(DisksShareDevice(&part, source.get()));
  EXPECT_TRUE(DisksShareDevice(&raid, source.get()));
  EXPECT_TRUE(DisksShareDevice(&raid, sdc.get()));
  EXPECT_FALSE(DisksShareDevice(&cached, sdc.get()));
}

TEST_F(SourceGuard, SaveFoldersAreComparedByDeviceNotByName) {
  TwoDisks();
  auto source = Platform(TWinDisk::kVolume, "sdb1", "sdb");
  const std::string onSdb2 = FolderOn("mnt-b2", 8, 18);
  const std::string onSdc = FolderOn("mnt-c", 8, 32);
  EXPECT_TRUE(PathLiesOnDisk(onSdb2, source.get()));
  EXPECT_TRUE(PathLiesOnDisk(onSdb2 + "/not/made/yet", source.get()));  // nearest existing parent
  EXPECT_FALSE(PathLiesOnDisk(onSdc, source.get()));
  EXPECT_FALSE(PathLiesOnDisk(onSdc + "/recovered", source.get()));
}

TEST_F(SourceGuard, MountTableServesWhereTheDeviceNumberIsAnonymous) {
  TwoDisks();
  auto source = Platform(TWinDisk::kVolume, "sdb1", "sdb");
  const std::string mnt = Dir.Path + "/mnt";
  fs::create_directories(mnt + "/data/x");
  fs::create_directories(mnt + "/database");
  fs::create_symlink("../sdb2", Root / "dev/by-label");
  Write("proc/self/mountinfo", "36 1 0:40 / " + mnt + "/data rw - btrfs /dev/by-label rw\n" +
                                   "37 1 8:32 / " + mnt + " rw - ext4 /dev/sdc rw\n");
  EXPECT_TRUE(PathLiesOnDisk(mnt + "/data/x", source.get()));
  EXPECT_FALSE(PathLiesOnDisk(mnt + "/database", source.get()));  // whole components only
}

TEST_F(SourceGuard, ImageDisksLieOnlyOnTheirFile) {
  const std::string image = Dir.Path + "/disk.img";
  {
    std::ofstream f(image, std::ios::binary);
    f << std::string(64 * 512, '\0');
  }
  fs::create_hard_link(image, Dir.Path + "/same.img");
  TImageDisk disk(image);
  TPartition part("p", &disk, 1, 10);
  EXPECT_TRUE(PathLiesOnDisk(image, &disk));
  EXPECT_TRUE(PathLiesOnDisk(Dir.Path + "/same.img", &part));  // the same file under another name
  EXPECT_FALSE(PathLiesOnDisk(Dir.Path, &disk));                 // the folder beside it is no copy target
  EXPECT_FALSE(PathLiesOnDisk(Dir.Path + "/restore.img", &disk));
  // A RAID set simulated on the image reads the image.
  TRAIDSimulator sim(nullptr, &disk, std::make_unique<TRAIDParameters>(TRAIDType::RAID5, 3, 0, 8, TParityRotation::none));
  ASSERT_FALSE(sim.members.empty());
  EXPECT_TRUE(PathLiesOnDisk(image, sim.members[0]));
}

// An image file that a loop device reads: the loop device's volumes are the image's content, so a folder
// on one of them lies on the image; the folder beside the image still does not. A loop device over
// another file, or over a file removed since, is no part of it.
TEST_F(SourceGuard, AnImageLiesOnTheLoopDevicesThatReadIt) {
  const std::string image = Dir.Path + "/card.img", other = Dir.Path + "/other.img";
  for (const std::string& f : {image, other}) std::ofstream(f, std::ios::binary) << std::string(64 * 512, '\0');
  Disk("loop7", 8192, 7, 7);
  Write("sys/block/loop7/loop/backing_file", image + "\n");
  Partition("loop7", "loop7p1", 1, 2048, 4096, 259, 0);
  Disk("loop8", 8192, 7, 8);
  Write("sys/block/loop8/loop/backing_file", other + "\n");
  Disk("loop9", 8192, 7, 9);
  Write("sys/block/loop9/loop/backing_file", image + " (deleted)\n");
  const std::string onVolume = FolderOn("mnt-card", 259, 0), onWhole = FolderOn("mnt-whole", 7, 7),
                    onOther = FolderOn("mnt-other", 7, 8), onRemoved = FolderOn("mnt-removed", 7, 9);
  TImageDisk disk(image);
  const std::vector<std::pair<std::string, bool>> rows = {
      {onVolume, true}, {onVolume + "/home/not/made", true}, {onWhole, true},
      {onOther, false}, {onRemoved, false}, {Dir.Path, false},
  };
  for (const auto& [path, lies] : rows) EXPECT_EQ(PathLiesOnDisk(path, &disk), lies) << path;
  // Writing the loop device writes the image.
  auto loop7 = Platform(TWinDisk::kDrive, "loop7");
  EXPECT_TRUE(TargetHoldsSource(loop7.get(), &disk));
}

TEST_F(SourceGuard, SplitVmdkLiesOnEveryExtent) {
  const std::string raw = Dir.Path + "/src.raw";
  {
    std::ofstream f(raw, std::ios::binary);
    f << std::string(4 << 20, 'x');
  }
  const std::string vmdk = Dir.Path + "/split.vmdk";
  int rc = -1;
  RunCapture({"qemu-img", "convert", "-O", "vmdk", "-o", "subformat=twoGbMaxExtentFlat", raw, vmdk}, &rc);
  ASSERT_EQ(rc, 0) << "qemu-img convert";
  std::string extent;
  for (auto& e : fs::directory_iterator(Dir.Path))
    if (e.path().filename().string().rfind("split-", 0) == 0) extent = e.path().string();
  ASSERT_FALSE(extent.empty());
  TVmdkDisk disk(vmdk);
  EXPECT_TRUE(PathLiesOnDisk(vmdk, &disk));
  EXPECT_TRUE(PathLiesOnDisk(extent, &disk));
  EXPECT_FALSE(PathLiesOnDisk(raw, &disk));
}

// An image file on sdc1 is destroyed by a raw write onto sdc or sdc1, and an image file written on sdb1
// overwrites sdb's free space; writing one image file beside another leaves it alone, and a folder beside
// the image stays a place to save into.
TEST_F(SourceGuard, RawWritesThatReachAnImageThroughTheDeviceUnderIt) {
  DiskWithPartitions("sdb", 8, 16, 2);
  DiskWithPartitions("sdc", 8, 32, 1);
  DiskWithPartitions("sdd", 8, 48);
  const std::string onSdc1 = FolderOn("media/c1", 8, 33);
  const std::string onSdb1 = FolderOn("media/b1", 8, 17);
  auto image = [](const std::string& path) {
    std::ofstream(path, std::ios::binary) << std::string(64 * 512, '\0');
    return std::make_unique<TImageDisk>(path);
  };
  auto source = image(onSdc1 + "/source.img");
  auto besideSource = image(onSdc1 + "/other.img");
  auto onSourceDisk = image(onSdb1 + "/copy.img");
  auto sdb = Platform(TWinDisk::kDrive, "sdb");
  auto sdb2 = Platform(TWinDisk::kVolume, "sdb2", "sdb");
  auto sdc = Platform(TWinDisk::kDrive, "sdc");
  auto sdc1 = Platform(TWinDisk::kVolume, "sdc1", "sdc");
  auto sdd = Platform(TWinDisk::kDrive, "sdd");
  TPartition inImage("p", source.get(), 1, 10);
  TCachedDisk cachedSource(source.get(), 1 << 20, 0);
  struct TRow {
    const char* What;
    TDisk* Target;
    TDisk* Source;
    bool Holds;
  } rows[] = {
      {"the disk under the image", sdc.get(), source.get(), true},
      {"the partition under the image", sdc1.get(), source.get(), true},
      {"the disk under the image, source read through the cache", sdc.get(), &cachedSource, true},
      {"the disk under the image, a partition found in it", sdc.get(), &inImage, true},
      {"another disk", sdd.get(), source.get(), false},
      {"another image on the same partition", besideSource.get(), source.get(), false},
      {"an image file on the source disk", onSourceDisk.get(), sdb2.get(), true},
      {"an image file on another disk", onSourceDisk.get(), sdd.get(), false},
      {"the image itself", source.get(), &inImage, true},
      {"the same disk", sdb.get(), sdb.get(), true},
  };
  for (const auto& r : rows) EXPECT_EQ(TargetHoldsSource(r.Target, r.Source), r.Holds) << r.What;
  // Saving files beside the image does not touch it.
  EXPECT_FALSE(PathLiesOnDisk(onSdc1 + "/recovered", source.get()));
  EXPECT_FALSE(DisksShareDevice(sdc.get(), source.get()));
}

}  // namespace sourceguard_test
