#pragma once
// The machine's own drives and volumes as disks, and the platform disk manager that lists them. The
// class names are the program's; underneath sit /sys/block, block-device ioctls, exclusive opens and
// SG_IO (devicelayer, sysblock).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/diskmanager.h"
#include "storage/disks.h"
#include "storage/platform/sysblock.h"

class TWinDisk : public TDisk {
public:
  static constexpr int32_t kVolume = 0;
  static constexpr int32_t kDrive = 1;

  // Queries the device once: name, media type, size, block size, mount point.
  TWinDisk(int32_t winKind, int32_t number, const kvplatform::TBlockDevice& device);
  ~TWinDisk() override;

  bool openImpl(bool writable) override;
  void closeImpl() override;
  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override;
  bool writeBlocksImpl(int64_t first, uint32_t count, const void* buffer) override;
  void finishWriteOperationImpl() override;
  bool IsMountedOSVolumeImpl() override;

  // The node that is opened (below the device root) and the kernel's name of the device.
  std::string DevicePath() const { return FDevicePath; }
  const std::string& DeviceName() const { return FDeviceName; }
  // Vendor and model as the device reports them ("ATA Samsung SSD 860"); "" when it reports none.
  const std::string& Product() const { return FProduct; }
  // A partition the kernel lists on its drive (sdb1), not a mapped volume over it.
  bool IsKernelPartition() const { return FKernelPartition; }
  // The system refuses writes to the device: its read-only flag (a write-protect switch, a device
  // attached read-only), asked through a read-only open when the disk is not open.
  bool DeviceReadOnly();

  int FHandle = -1;
  int32_t FWinKind;
  int32_t FNumber;
  bool fUseIOCTLscsi = false;
  bool fAuthorize = false;
  bool fLocked = false;
  bool fMounted = false;
  bool fContainsPageFile = false;
  // Where the operating system mounts the volume; "" when it does not.
  std::string FMountDir;
  // Why the last open failed (the system's text, "Permission denied"); "" after one that worked.
  std::string FOpenError;

private:
  void QueryDevice(const kvplatform::TBlockDevice& device);
  void QueryOpticalSession();
  bool ScsiTransfer(bool read, int64_t first, uint32_t count, uint8_t* buffer);

  std::string FDeviceName;
  std::string FDevicePath;
  std::string FProduct;
  bool FKernelPartition = false;
};

class TWinDiskManager : public TDiskManager {
public:
  TWinDiskManager();
  void scanForDisks() override;
  void scanForPartitions() override;

  bool fUseIOCTLSCSIForCD = false;

private:
  // The listed whole disk of that kernel name, or none.
  TWinDisk* FindDrive(const std::string& name);
  // A drive that lists no partition and whose first block starts a file system gets that volume under it.
  void AddVolumesOfWholeDrives(const std::vector<kvplatform::TBlockDevice>& drives);
};

// The platform disk manager.
std::unique_ptr<TDiskManager> CreateDiskManager();

// The other entry of a partition that its drive lists twice: the kernel's partition (sdb1) and the
// partition table's entry (Part00) at the same place and of the same size; nullptr for none.
TDisk* SamePartitionListedTwice(TDisk* partition);

// Where a listed disk stands, in words that a new look at the devices gives again: the kind and kernel
// name of a device with its size, a table's partition by its place on such a device, any other disk by
// its identifier. The drives' numbers ("DISK02") follow the order of the devices and may change.
std::string PlaceInDiskList(TDisk* disk);
// The disk or partition of the list that stands at that place; nullptr when none does.
TDisk* FindDiskAtPlace(TDiskManager& manager, const std::string& place);

// The read-only flag of the device a disk lies on (a partition's or a cache's device); false for a disk
// on no device of the machine.
bool DeviceMarkedReadOnly(TDisk* disk);
