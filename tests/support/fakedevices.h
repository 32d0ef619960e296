#pragma once
// A fake /sys, /dev and /proc tree with disks and partitions, and folders "mounted" on its block devices
// through a faked path-to-device step (every temporary folder of a test lies on one real device). The
// platform roots and the step are restored when the object goes.

#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "storage/platform/devicelayer.h"
#include "storage/platform/sourceguard.h"
#include "storage/platform/windisk.h"
#include "tests/support/tempdir.h"

class TFakeDevices {
public:
  TFakeDevices() {
    namespace fs = std::filesystem;
    Saved = kvplatform::PlatformRoots();
    Root = fs::path(Dir.Path) / "tree";
    kvplatform::PlatformRoots() = {(Root / "sys").string(), (Root / "dev").string(), (Root / "proc").string()};
    for (const char* d : {"sys/block", "sys/dev/block", "dev"}) fs::create_directories(Root / d);
    Write("proc/self/mountinfo", "");
    Write("proc/swaps", "Filename Type Size Used Priority\n");
    kvplatform::SetPathDeviceStep([this](const std::string& path, uint64_t& device) {
      // The longest mounted folder that holds the path decides.
      size_t best = 0;
      device = makedev(0, 99);
      for (auto& [folder, dev] : Devices)
        if ((path == folder || path.rfind(folder + "/", 0) == 0) && folder.size() > best) {
          best = folder.size();
          device = dev;
        }
      return true;
    });
  }
  ~TFakeDevices() {
    kvplatform::SetPathDeviceStep(nullptr);
    kvplatform::PlatformRoots() = Saved;
  }
  TFakeDevices(const TFakeDevices&) = delete;
  TFakeDevices& operator=(const TFakeDevices&) = delete;

  void Write(const std::string& rel, const std::string& text) {
    std::filesystem::create_directories((Root / rel).parent_path());
    std::ofstream(Root / rel, std::ios::binary) << text;
  }
  void Disk(const std::string& name, int64_t sectors, int major, int minor) {
    Write("sys/block/" + name + "/size", std::to_string(sectors) + "\n");
    Node(name, sectors);
    DevLink(major, minor, "../../block/" + name);
  }
  // An sd drive (major 8) whose device reports the vendor KVTEST and the model.
  void Drive(const std::string& name, int64_t sectors, int minor, const std::string& model) {
    Disk(name, sectors, 8, minor);
    Write("sys/block/" + name + "/device/vendor", "KVTEST  \n");
    Write("sys/block/" + name + "/device/model", model + "\n");
  }
  // Writes the bytes at the start of a disk's node.
  void Fill(const std::string& name, const std::string& bytes) {
    std::ofstream(Root / "dev" / name, std::ios::binary | std::ios::in | std::ios::out) << bytes;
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
  // A disk of 8,192 sectors with `partitions` partitions of 2,048 sectors each from sector 2,048 on,
  // named and numbered after it (sdb at 8:16 gives sdb1 at 8:17, sdb2 at 8:18, ...).
  void DiskWithPartitions(const std::string& name, int major, int minor, int partitions = 0) {
    Disk(name, 8192, major, minor);
    for (int i = 1; i <= partitions; ++i)
      Partition(name, name + std::to_string(i), i, 2048 * i, 2048, major, minor + i);
  }
  // A device-mapper or md device over the given slave devices.
  void Mapped(const std::string& name, const std::vector<std::string>& slaves) {
    Write("sys/block/" + name + "/size", "2048\n");
    for (auto& s : slaves) Write("sys/block/" + name + "/slaves/" + s, "");
  }
  // A folder of the test that counts as lying on block device major:minor (and so do its subfolders).
  std::string MountOn(const std::string& rel, int major, int minor) {
    const std::string f = Dir.Path + "/" + rel;
    std::filesystem::create_directories(f);
    Devices[f] = makedev(major, minor);
    return f;
  }
  // A platform disk (kDrive) or volume (kVolume, a partition of disk) of the fake tree.
  static std::unique_ptr<TWinDisk> Platform(int32_t kind, const std::string& name, const std::string& disk = "") {
    kvplatform::TBlockDevice d;
    d.Name = name;
    d.Disk = disk.empty() ? name : disk;
    d.IsPartition = !disk.empty();
    return std::make_unique<TWinDisk>(kind, 1, d);
  }

  TTempDir Dir;
  std::filesystem::path Root;
  kvplatform::TPlatformRoots Saved;
  std::map<std::string, uint64_t> Devices;

private:
  void Node(const std::string& name, int64_t sectors) {
    std::ofstream f(Root / "dev" / name, std::ios::binary);
    f.seekp(sectors * 512 - 1);
    f.put(0);
  }
  void DevLink(int major, int minor, const std::string& target) {
    std::filesystem::create_symlink(target,
                                    Root / "sys/dev/block" / (std::to_string(major) + ":" + std::to_string(minor)));
  }
};
