#pragma once
// Whether a save folder, an image or restore target, or a copy destination lies on the device a
// recovery reads from. Compared by device identity: the physical disks (and image files) beneath each
// side, never by path prefix.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>

class TDisk;

namespace kvplatform {

// What a disk or a path stands on: whole block devices by kernel name ("sdb") and files by identity, and
// the whole disks that hold those files.
struct TPhysicalSet {
  std::set<std::string> Disks;
  std::set<std::pair<uint64_t, uint64_t>> Files;  // (device, inode)
  std::set<std::string> Holders;

  bool Empty() const { return Disks.empty() && Files.empty(); }
  // The same device or the same file: writing a file beside an image file leaves the image alone.
  bool Shares(const TPhysicalSet& other) const;
  // Shares, or one side's disks hold the other side's files: a raw write onto either reaches the other.
  bool Overlaps(const TPhysicalSet& other) const;
};

// A block device name mapped to the whole disks beneath it: a partition to its disk, dm-* and md*
// devices through their slaves. An unknown name maps to itself.
std::set<std::string> WholeDisksOf(const std::string& deviceName);

// The physical disks under a disk: a platform disk through the device tree, a partition or wrapper
// through the disk it lies on, a RAID set through its members, an image file as that file (every
// extent of a VMDK, and its parents) held by the disks under the file, with the loop devices that read
// the file (their volumes are the image's content; the folder beside the image is not).
TPhysicalSet PhysicalSetOfDisk(TDisk* disk);

// The physical disks a path lies on: the block device holding the file system of the path (or of its
// nearest existing parent), and the file itself when the path names an existing file.
TPhysicalSet PhysicalSetOfPath(const std::string& path);

bool PathLiesOnDisk(const std::string& path, TDisk* disk);
// The device number of the file system a path (or its nearest existing parent) lies on, through the
// path step below; false when it cannot be examined. Two paths on one volume share it.
bool PathDeviceNumber(const std::string& path, uint64_t& device);
bool DisksShareDevice(TDisk* a, TDisk* b);
// Whether writing target as a whole (copy, restore, wipe, refresh, clean-up) overwrites what source reads:
// the same device, or a device that holds source's image file, or an image file that lies on source's
// device.
bool TargetHoldsSource(TDisk* target, TDisk* source);

// The step from a path to the device number of its file system; tests replace it (their temporary
// folders all share one device). Answers false when the path cannot be examined.
using TPathDeviceStep = std::function<bool(const std::string& path, uint64_t& device)>;
// nullptr restores stat().
void SetPathDeviceStep(TPathDeviceStep step);

}  // namespace kvplatform
