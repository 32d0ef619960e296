#pragma once
// What Linux says about block devices: the /sys/block tree, /proc/self/mountinfo and /proc/swaps,
// read below the injectable roots.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "storage/platform/devicelayer.h"

namespace kvplatform {

struct TBlockDevice {
  std::string Name;  // "sda", "sda1", "dm-0"
  std::string Disk;  // a partition's whole disk
  bool IsPartition = false;
  int32_t PartitionNumber = 0;
  int64_t Start512 = 0;  // sysfs counts 512-byte units, also on 4Kn disks
  int64_t Size512 = 0;
  bool Removable = false;
  int32_t ScsiType = -1;
  std::string Vendor;
  std::string Model;
  std::vector<std::string> Slaves;  // the devices under a dm-* or md* device
};

// Whole disks (not dm-*/md*), sorted by name, without ram*, zram* and empty loop* devices.
std::vector<TBlockDevice> ListDrives(const TPlatformRoots& roots);
// dm-* and md* devices with the devices below them.
std::vector<TBlockDevice> ListMappedVolumes(const TPlatformRoots& roots);
// The partitions of a whole disk, by partition number.
std::vector<TBlockDevice> ListPartitions(const TPlatformRoots& roots, const std::string& disk);
// The partition entry of that name on any disk; false when there is none.
bool FindPartition(const TPlatformRoots& roots, const std::string& name, TBlockDevice& out);
bool IsMappedName(const std::string& name);

// 2 optical, 1 removable, 3 fixed.
int32_t MediaTypeOf(const TBlockDevice& device);

struct TMountEntry {
  std::string Source;
  std::string MountPoint;
  std::string FsType;
};
std::vector<TMountEntry> ReadMountInfo(const TPlatformRoots& roots);
// The device name a mount source stands for ("/dev/mapper/x" through its link), "" for none.
std::string DeviceNameOfSource(const TPlatformRoots& roots, const std::string& source);
// The next three take the mount table read once by ReadMountInfo.
// The mount point of a device, "" when it is not mounted.
std::string MountPointOf(const TPlatformRoots& roots, const std::vector<TMountEntry>& mounts,
                         const std::string& deviceName);
// The device that holds "/", and below a dm-* or md* device the devices it is made of.
std::set<std::string> SystemDevices(const TPlatformRoots& roots, const std::vector<TMountEntry>& mounts);
// True when /proc/swaps lists the device itself or a swap file on the volume mounted from it.
bool HoldsSwap(const TPlatformRoots& roots, const std::vector<TMountEntry>& mounts, const std::string& deviceName);
// The label of a device from the by-label links of the device tree, "" when none.
std::string LabelOf(const TPlatformRoots& roots, const std::string& deviceName);

// What the device of that kernel name is now, in words the kernel gives again for the same disk and not
// for another one in its place: its name and size, vendor and model, the serial number or world-wide
// name where the kernel knows one, the file and offset behind a loop device, the identifier and parts of
// a mapped device; a partition by its drive's identity, its name, start and size. "" when it is gone.
std::string CurrentIdentityOf(const TPlatformRoots& roots, const std::string& name);

}  // namespace kvplatform
