#include "storage/platform/sourceguard.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/logging.h"
#include "storage/imagedisk.h"
#include "storage/platform/sysblock.h"
#include "storage/platform/windisk.h"
#include "storage/raiddisk.h"
#include "storage/raidsim.h"
#include "storage/vmdkdisk.h"

namespace fs = std::filesystem;

namespace kvplatform {

namespace {
// Device trees and disk chains are built by the kernel and the program, but a bound costs nothing.
constexpr int kMaxDepth = 32;

std::mutex StepLock;
TPathDeviceStep PathStep;

bool StatDevice(const std::string& path, uint64_t& device) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  device = st.st_dev;
  return true;
}

bool PathDevice(const std::string& path, uint64_t& device) {
  TPathDeviceStep step;
  {
    std::lock_guard<std::mutex> guard(StepLock);
    step = PathStep;
  }
  return step ? step(path, device) : StatDevice(path, device);
}

void CollectWholeDisks(const std::string& name, int depth, std::set<std::string>& out, std::set<std::string>& seen) {
  if (name.empty() || depth > kMaxDepth || !seen.insert(name).second) return;
  const TPlatformRoots& roots = PlatformRoots();
  std::error_code ec;
  const fs::path own = fs::path(roots.Sys) / "block" / name;
  if (fs::is_directory(own, ec)) {
    // A mapped device (dm, md) stands on the devices listed as its slaves.
    std::vector<std::string> slaves;
    for (const auto& e : fs::directory_iterator(own / "slaves", ec)) slaves.push_back(e.path().filename().string());
    if (slaves.empty()) {
      out.insert(name);
      return;
    }
    for (const std::string& s : slaves) CollectWholeDisks(s, depth + 1, out, seen);
    return;
  }
  TBlockDevice partition;
  if (FindPartition(roots, name, partition) && !partition.Disk.empty()) {
    CollectWholeDisks(partition.Disk, depth + 1, out, seen);
    return;
  }
  out.insert(name);
}

// The kernel's name of block device major:minor, "" when sysfs does not know it.
std::string BlockDeviceName(uint64_t device) {
  const std::string link =
      PlatformRoots().Sys + "/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::error_code ec;
  if (!fs::exists(link, ec)) return "";
  fs::path target = fs::is_symlink(link, ec) ? fs::read_symlink(link, ec) : fs::path(link);
  if (ec) return "";
  return target.lexically_normal().filename().string();
}

// The device of the mount that holds path, matched by whole path components (file systems such as
// btrfs report anonymous device numbers that sysfs does not list).
std::string DeviceOfMountHolding(const std::string& path) {
  const TPlatformRoots& roots = PlatformRoots();
  const fs::path p = fs::path(path).lexically_normal();
  size_t best = 0;
  std::string device;
  for (const TMountEntry& m : ReadMountInfo(roots)) {
    const fs::path mp = fs::path(m.MountPoint).lexically_normal();
    auto mi = mp.begin();
    auto pi = p.begin();
    size_t n = 0;
    for (; mi != mp.end() && pi != p.end() && *mi == *pi; ++mi, ++pi) ++n;
    // A trailing empty component ("/mnt/") matches anything.
    if (mi != mp.end() && !(mi->empty() && std::next(mi) == mp.end())) continue;
    if (n >= best) {
      const std::string name = DeviceNameOfSource(roots, m.Source);
      if (name.empty()) continue;
      best = n;
      device = name;
    }
  }
  return device;
}

void AddDevice(uint64_t device, std::set<std::string>& out) {
  std::string name = BlockDeviceName(device);
  if (name.empty()) return;
  for (const std::string& d : WholeDisksOf(name)) out.insert(d);
}

// A folder still to be made lies where its nearest existing parent lies.
fs::path NearestExisting(fs::path p) {
  std::error_code ec;
  for (int i = 0; i < 4096 && !fs::exists(p, ec) && p.has_relative_path(); ++i) p = p.parent_path();
  return p;
}

// Adds the whole disks under the file system that holds an existing path: through its device number,
// else (when out is still empty) through the mount table.
void AddDisksHolding(const fs::path& existing, std::set<std::string>& out) {
  uint64_t device = 0;
  if (PathDevice(existing.string(), device)) AddDevice(device, out);
  if (!out.empty()) return;
  std::error_code ec;
  const std::string name = DeviceOfMountHolding(fs::weakly_canonical(existing, ec).string());
  if (!name.empty())
    for (const std::string& d : WholeDisksOf(name)) out.insert(d);
}

// The loop devices whose backing file is that file (dev, ino): their content is the file's content, so
// what is written to a volume of one is written into the file.
void AddLoopDevicesBackedBy(const struct stat& file, std::set<std::string>& out) {
  std::error_code ec;
  const fs::path block = fs::path(PlatformRoots().Sys) / "block";
  int seen = 0;
  for (const auto& e : fs::directory_iterator(block, ec)) {
    // A machine has a few hundred loop devices at most; the bound only guards a strange tree.
    if (++seen > 4096) break;
    const std::string name = e.path().filename().string();
    if (name.rfind("loop", 0) != 0) continue;
    std::ifstream in(e.path() / "loop" / "backing_file");
    std::string backing;
    if (!std::getline(in, backing)) continue;
    const std::string deleted = " (deleted)";
    if (backing.size() > deleted.size() && backing.compare(backing.size() - deleted.size(), deleted.size(), deleted) == 0)
      continue;  // a removed file is no file of the set
    struct stat st {};
    if (::stat(backing.c_str(), &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino) out.insert(name);
  }
}

void AddFile(const std::string& fileName, TPhysicalSet& out) {
  struct stat st {};
  if (fileName.empty() || ::stat(fileName.c_str(), &st) != 0) return;
  out.Files.insert({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
  if (S_ISREG(st.st_mode)) AddLoopDevicesBackedBy(st, out.Disks);
  // An "image" that is a device node reads that device; a file is held by the disk under its file system.
  if (S_ISBLK(st.st_mode)) {
    AddDevice(st.st_rdev, out.Disks);
    return;
  }
  std::error_code ec;
  const fs::path p = fs::absolute(fs::path(fileName), ec).lexically_normal();
  std::set<std::string> holders;
  AddDisksHolding(ec ? fs::path(fileName) : p, holders);
  out.Holders.insert(holders.begin(), holders.end());
}

bool Meet(const std::set<std::string>& a, const std::set<std::string>& b) {
  for (const std::string& d : a)
    if (b.count(d)) return true;
  return false;
}

void AddVmdk(TVmdkDisk* disk, int depth, TPhysicalSet& out) {
  for (; disk && depth <= kMaxDepth; disk = disk->parent.get(), ++depth) {
    AddFile(disk->fileName, out);
    if (disk->descriptor)
      for (const auto& extent : disk->descriptor->extents)
        if (extent) AddFile(extent->fileName, out);
  }
}

void CollectDisk(TDisk* disk, int depth, TPhysicalSet& out) {
  if (!disk || depth > kMaxDepth) return;
  if (auto* platform = dynamic_cast<TWinDisk*>(disk)) {
    for (const std::string& d : WholeDisksOf(platform->DeviceName())) out.Disks.insert(d);
    return;
  }
  if (auto* raid = dynamic_cast<TRAIDDisk*>(disk)) {
    for (TDisk* member : raid->members) CollectDisk(member, depth + 1, out);
    return;
  }
  if (auto* simulated = dynamic_cast<TRAIDSimulatorDisk*>(disk)) {
    if (simulated->simulator) CollectDisk(simulated->simulator->sourceDisk, depth + 1, out);
    return;
  }
  if (auto* vmdk = dynamic_cast<TVmdkDisk*>(disk)) {
    AddVmdk(vmdk, depth, out);
    return;
  }
  if (auto* image = dynamic_cast<TImageDisk*>(disk)) {
    AddFile(image->fileName, out);
    return;
  }
  // A cache or filter wrapper reads its inner disk; a partition its parent.
  if (disk->InnerDisk() && disk->InnerDisk() != disk) {
    CollectDisk(disk->InnerDisk(), depth + 1, out);
    return;
  }
  if (disk->ParentDisk() && disk->ParentDisk() != disk) CollectDisk(disk->ParentDisk(), depth + 1, out);
}
}  // namespace

bool TPhysicalSet::Shares(const TPhysicalSet& other) const {
  if (Meet(Disks, other.Disks)) return true;
  for (const auto& f : Files)
    if (other.Files.count(f)) return true;
  return false;
}

bool TPhysicalSet::Overlaps(const TPhysicalSet& other) const {
  return Shares(other) || Meet(Disks, other.Holders) || Meet(Holders, other.Disks);
}

std::set<std::string> WholeDisksOf(const std::string& deviceName) {
  std::set<std::string> out, seen;
  CollectWholeDisks(deviceName, 0, out, seen);
  return out;
}

TPhysicalSet PhysicalSetOfDisk(TDisk* disk) {
  TPhysicalSet out;
  CollectDisk(disk, 0, out);
  return out;
}

bool PathDeviceNumber(const std::string& path, uint64_t& device) {
  if (path.empty()) return false;
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec).lexically_normal();
  if (ec) p = fs::path(path);
  return PathDevice(NearestExisting(p).string(), device);
}

TPhysicalSet PhysicalSetOfPath(const std::string& path) {
  TPhysicalSet out;
  if (path.empty()) return out;
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec).lexically_normal();
  if (ec) p = fs::path(path);
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) AddFile(p.string(), out);
  AddDisksHolding(NearestExisting(p), out.Disks);
  return out;
}

bool PathLiesOnDisk(const std::string& path, TDisk* disk) {
  const TPhysicalSet source = PhysicalSetOfDisk(disk);
  const TPhysicalSet target = PhysicalSetOfPath(path);
  const bool shares = source.Shares(target);
  if (shares && Logger) Logger->LogFmt(TLogLevel::INFO, "\"%s\" lies on the source device", path);
  return shares;
}

bool DisksShareDevice(TDisk* a, TDisk* b) {
  if (!a || !b) return false;
  if (a == b) return true;
  return PhysicalSetOfDisk(a).Shares(PhysicalSetOfDisk(b));
}

bool TargetHoldsSource(TDisk* target, TDisk* source) {
  if (!target || !source) return false;
  if (target == source) return true;
  return PhysicalSetOfDisk(target).Overlaps(PhysicalSetOfDisk(source));
}

void SetPathDeviceStep(TPathDeviceStep step) {
  std::lock_guard<std::mutex> guard(StepLock);
  PathStep = std::move(step);
}

}  // namespace kvplatform
