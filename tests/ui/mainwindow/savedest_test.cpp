// ctest-labels: ui-results
// Save destinations: a folder on any volume of the disk under recovery is refused, whatever its name; a
// folder whose name merely begins like the source's mount point is not; the system volume and disk are
// refused only when the settings say so. Runs on a fake /sys and /dev tree with the path-to-device step
// faked, because every temporary folder lies on one real device.
#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "storage/cacheddisk.h"
#include "storage/platform/devicelayer.h"
#include "storage/platform/sourceguard.h"
#include "storage/platform/windisk.h"
#include "tests/support/capture_sink.h"
#include "tests/support/tempdir.h"
#include "ui/mainwindow/savedest.h"

namespace fs = std::filesystem;
using namespace kvplatform;

namespace {

class SaveDestination : public LoggedTest {
protected:
  void SetUp() override {
    LoggedTest::SetUp();
    Saved = PlatformRoots();
    Root = fs::path(Dir.Path) / "tree";
    PlatformRoots() = {(Root / "sys").string(), (Root / "dev").string(), (Root / "proc").string()};
    fs::create_directories(Root / "sys/block");
    fs::create_directories(Root / "sys/dev/block");
    fs::create_directories(Root / "dev");
    Write("proc/self/mountinfo", "");
    SetPathDeviceStep([this](const std::string& path, uint64_t& device) {
      for (auto& [folder, dev] : Devices)
        if (path == folder || path.rfind(folder + "/", 0) == 0) {
          device = dev;
          return true;
        }
      device = makedev(0, 99);
      return true;
    });
    // sda holds the system (sda1 mounted as the system volume, sda2 a second volume); sdb is the source
    // with sdb1 and sdb2; sdc1 lies on another disk.
    Disk("sda", 8192, 8, 0);
    Partition("sda", "sda1", 1, 2048, 2048, 8, 1);
    Partition("sda", "sda2", 2, 4096, 2048, 8, 2);
    Disk("sdb", 8192, 8, 16);
    Partition("sdb", "sdb1", 1, 2048, 2048, 8, 17);
    Partition("sdb", "sdb2", 2, 4096, 2048, 8, 18);
    Disk("sdc", 8192, 8, 32);
    Partition("sdc", "sdc1", 1, 2048, 2048, 8, 33);
  }
  void TearDown() override {
    SetPathDeviceStep(nullptr);
    PlatformRoots() = Saved;
    LoggedTest::TearDown();
  }
  void Write(const std::string& rel, const std::string& text) {
    fs::create_directories((Root / rel).parent_path());
    std::ofstream(Root / rel, std::ios::binary) << text;
  }
  void Node(const std::string& name, int64_t sectors) {
    std::ofstream f(Root / "dev" / name, std::ios::binary);
    f.seekp(sectors * 512 - 1);
    f.put(0);
  }
  void DevLink(int major, int minor, const std::string& target) {
    fs::create_symlink(target, Root / "sys/dev/block" / (std::to_string(major) + ":" + std::to_string(minor)));
  }
  void Disk(const std::string& name, int64_t sectors, int major, int minor) {
    Write("sys/block/" + name + "/size", std::to_string(sectors) + "\n");
    Node(name, sectors);
    DevLink(major, minor, "../../block/" + name);
  }
  void Partition(const std::string& disk, const std::string& name, int number, int64_t start, int64_t sectors,
                 int major, int minor) {
    const std::string b = "sys/block/" + disk + "/" + name;
    Write(b + "/partition", std::to_string(number) + "\n");
    Write(b + "/start", std::to_string(start) + "\n");
    Write(b + "/size", std::to_string(sectors) + "\n");
    Node(name, sectors);
    DevLink(major, minor, "../../block/" + disk + "/" + name);
  }
  // A mounted folder of the test on block device major:minor.
  std::string MountOn(const std::string& rel, int major, int minor) {
    const std::string f = Dir.Path + "/" + rel;
    fs::create_directories(f);
    Devices[f] = makedev(major, minor);
    return f;
  }
  std::unique_ptr<TWinDisk> Platform(int32_t kind, const std::string& name, const std::string& disk = "") {
    TBlockDevice d;
    d.Name = name;
    d.Disk = disk.empty() ? name : disk;
    d.IsPartition = !disk.empty();
    return std::make_unique<TWinDisk>(kind, 1, d);
  }

  TTempDir Dir;
  fs::path Root;
  TPlatformRoots Saved;
  std::map<std::string, uint64_t> Devices;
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

}  // namespace
