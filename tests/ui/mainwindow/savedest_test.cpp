// ctest-labels: ui-results
// Save destinations: a folder on any volume of the disk under recovery is refused, whatever its name; a
// folder whose name merely begins like the source's mount point is not; the system volume and disk are
// refused only when the settings say so. Runs on a fake /sys and /dev tree with the path-to-device step
// faked, because every temporary folder lies on one real device.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>

#include "storage/cacheddisk.h"
#include "tests/support/capture_sink.h"
#include "tests/support/fakedevices.h"
#include "ui/mainwindow/savedest.h"

namespace fs = std::filesystem;
using namespace kvplatform;

namespace {

class SaveDestination : public LoggedTest {
protected:
  void SetUp() override {
    LoggedTest::SetUp();
    Dev = std::make_unique<TFakeDevices>();
    // sda holds the system (sda1 mounted as the system volume, sda2 a second volume); sdb is the source
    // with sdb1 and sdb2; sdc1 lies on another disk.
    Dev->Disk("sda", 8192, 8, 0);
    Dev->Partition("sda", "sda1", 1, 2048, 2048, 8, 1);
    Dev->Partition("sda", "sda2", 2, 4096, 2048, 8, 2);
    Dev->Disk("sdb", 8192, 8, 16);
    Dev->Partition("sdb", "sdb1", 1, 2048, 2048, 8, 17);
    Dev->Partition("sdb", "sdb2", 2, 4096, 2048, 8, 18);
    Dev->Disk("sdc", 8192, 8, 32);
    Dev->Partition("sdc", "sdc1", 1, 2048, 2048, 8, 33);
  }
  void TearDown() override {
    Dev.reset();
    LoggedTest::TearDown();
  }
  std::string MountOn(const std::string& rel, int major, int minor) { return Dev->MountOn(rel, major, minor); }
  static std::unique_ptr<TWinDisk> Platform(int32_t kind, const std::string& name, const std::string& disk = "") {
    return TFakeDevices::Platform(kind, name, disk);
  }
  std::unique_ptr<TFakeDevices> Dev;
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

}  // namespace
