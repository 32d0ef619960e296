// ctest-labels: ui-results
// Save destinations: a folder on any volume of the disk under recovery is refused, whatever its name; a
// folder whose name merely begins like the source's mount point is not; the system volume and disk are
// refused only when the settings say so. Runs on a fake /sys and /dev tree with the path-to-device step
// faked, because every temporary folder lies on one real device.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <memory>

#include "storage/cacheddisk.h"
#include "storage/imagedisk.h"
#include "storage/partition.h"
#include "tests/support/capture_sink.h"
#include "tests/support/fakedevices.h"
#include "ui/mainwindow/savedest.h"

namespace savedest_test {
using namespace kvplatform;

namespace fs = std::filesystem;

class SaveDestination : public LoggedTest, public TFakeDevices {
protected:
  void SetUp() override {
    LoggedTest::SetUp();
    // sda holds the system (sda1 mounted as the system volume, sda2 a second volume); sdb is the source
    // with sdb1 and sdb2; sdc1 lies on another disk.
    DiskWithPartitions("sda", 8, 0, 2);
    DiskWithPartitions("sdb", 8, 16, 2);
    DiskWithPartitions("sdc", 8, 32, 1);
  }
};

TEST_F(SaveDestination, RefusalsFollowTheDevicesAndTheSettings) {
  const std::string mediaA = MountOn("media/a", 8, 17);
  const std::string onSdb2 = MountOn("media/b2", 8, 18);
  const std::string mediaAB = MountOn("media/ab", 8, 33);
  const std::string systemRoot = MountOn("root", 8, 1);
  const std::string onSda2 = MountOn("data", 8, 2);
  fs::create_directories(systemRoot + "/home/u");

  auto sda = Platform(TWinDisk::kDrive, "sda");
  auto sda1 = Platform(TWinDisk::kVolume, "sda1", "sda");
  sda->FIsSystem = sda1->FIsSystem = true;
  sda1->mountpoint = systemRoot;
  auto sdb = Platform(TWinDisk::kDrive, "sdb");
  auto sdc = Platform(TWinDisk::kDrive, "sdc");
  const std::vector<TDisk*> entries = {sda.get(), sda1.get(), sdb.get(), sdc.get()};
  // The engine reads the source through its cache.
  TCachedDisk cachedSource(sdb.get(), 1 << 20, 0);

  const std::string refused = "other_cannotsavetovolume", osVol = "other_savetoOSvol_notallowed",
                    osDisk = "other_savetoOSdisk_notallowed";
  struct TRow {
    std::string Path;
    bool AllowVol, AllowDisk;
    std::string Want;
  } rows[] = {
      {mediaA + "/x", true, true, refused},         // a folder still to be made on sdb1
      {onSdb2 + "/x", true, true, refused},         // another volume of the source disk
      {mediaAB + "/x", true, true, ""},             // begins like /media/a, lies on sdc1
      {systemRoot + "/home/u", true, true, ""},     // the system volume, allowed by default
      {systemRoot + "/home/u", false, true, osVol}, // allowOSVolumeSave=0
      {systemRoot + "/home/u", true, false, osDisk},
      {onSda2 + "/x", false, true, ""},             // the system disk, but not its system volume
      {onSda2 + "/x", true, false, osDisk},
      {mediaAB + "/x", false, false, ""},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(SaveTargetRefusal(r.Path, &cachedSource, entries, r.AllowVol, r.AllowDisk), r.Want)
        << r.Path << " vol=" << r.AllowVol << " disk=" << r.AllowDisk;
    EXPECT_EQ(SaveTargetRefusal(r.Path, sdb.get(), entries, r.AllowVol, r.AllowDisk), r.Want) << r.Path;
  }
  // Without a source disk nothing is refused for it.
  EXPECT_TRUE(SavingPathSafe(mediaA + "/x", nullptr));
  // With no system volume in the list, no folder lies on it.
  EXPECT_FALSE(SavingPathOnOSVol(systemRoot, {sdb.get(), sdc.get()}));
}

// Copy, restore, wipe, refresh and clean-up write a disk whole: a target that holds an image file open
// in the disk list, or the copy's source, is refused, also through the device under the image file.
TEST_F(SaveDestination, RawWriteTargetsThatHoldASourceAreRefused) {
  const std::string onSdc1 = MountOn("media/c1", 8, 33);
  const std::string onSdb1 = MountOn("media/b1", 8, 17);
  std::ofstream(onSdc1 + "/source.img", std::ios::binary) << std::string(64 * 512, '\0');
  std::ofstream(onSdb1 + "/copy.img", std::ios::binary) << std::string(64 * 512, '\0');
  TImageDisk image(onSdc1 + "/source.img"), copyTarget(onSdb1 + "/copy.img");
  TPartition inImage("p", &image, 1, 10);
  auto sdb = Platform(TWinDisk::kDrive, "sdb");
  auto sdc = Platform(TWinDisk::kDrive, "sdc");
  auto sdc1 = Platform(TWinDisk::kVolume, "sdc1", "sdc");
  const std::vector<TDisk*> entries = {sdb.get(), sdc.get(), sdc1.get(), &image, &inImage};
  const std::string inUse = "other_writingOnOsDrvNotPossible", sameDisk = "wiz_destdisk_sameDiskError";
  struct TRow {
    const char* What;
    TDisk* Target;
    TDisk* Source;
    std::vector<TDisk*> Entries;
    std::string Want;
  } rows[] = {
      {"wipe the disk under a listed image", sdc.get(), nullptr, entries, inUse},
      {"clean up the partition under a listed image", sdc1.get(), nullptr, entries, inUse},
      {"wipe another disk", sdb.get(), nullptr, entries, ""},
      {"wipe the image itself, a partition found in it listed", &image, nullptr, entries, ""},
      {"copy an image onto the disk under it", sdc.get(), &image, {}, sameDisk},
      {"copy a partition found in an image onto the disk under it", sdc.get(), &inImage, {}, sameDisk},
      {"copy an image onto another disk", sdb.get(), &image, {}, ""},
      {"copy a disk into an image file on it", &copyTarget, sdb.get(), {}, sameDisk},
      {"copy a disk into an image file elsewhere", &copyTarget, sdc.get(), {}, ""},
  };
  for (const auto& r : rows) EXPECT_EQ(WriteTargetRefusal(r.Target, r.Source, r.Entries), r.Want) << r.What;
}

// The proposed folder: the name made valid below the base, and the optional time-stamped subfolder whose
// name begins with a blank.
TEST(DefaultSavePath, Table) {
  struct tm when {};
  when.tm_year = 2012 - 1900;
  when.tm_mon = 4;
  when.tm_mday = 17;
  when.tm_hour = 14;
  when.tm_min = 3;
  when.tm_sec = 9;
  struct TRow {
    std::string Base, Name;
    bool Stamp;
    std::string Format, Want;
  } rows[] = {
      {"/media/card", "recovered", false, "", "/media/card/recovered/"},
      {"/media/card/", "recovered", false, "", "/media/card/recovered/"},
      {"/", "recovered", false, "", "/recovered/"},
      {"/home/u/", "my files: 1/2", false, "", "/home/u/my_files__1_2/"},
      {"/home/u", "..", false, "", "/home/u/__/"},
      {"/media/card", "recovered", true, "MM-DD-YYYY hh-nn-ss", "/media/card/recovered/ 05-17-2012_14-03-09/"},
      {"/media/card", "recovered", true, "yyyy.mm.dd", "/media/card/recovered/ 2012.05.17/"},
      {"/media/card", "recovered", true, "YY/HH:NN", "/media/card/recovered/ 12_14_03/"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(DefaultSavePath(r.Base, r.Name, r.Stamp, r.Format, when), r.Want) << r.Base << " " << r.Format;
  EXPECT_EQ(FormatSaveDateTime("hh:nn:ss (Q)", when), "14:03:09 (Q)");
}

}  // namespace savedest_test
