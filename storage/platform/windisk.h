#pragma once
// The machine's own drives and volumes as disks, and the platform disk manager that lists them. The
// class names are the program's; underneath sit /sys/block, block-device ioctls, exclusive opens and
// SG_IO (devicelayer, sysblock).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "storage/diskmanager.h"
#include "storage/disks.h"
#include "storage/platform/directread.h"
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
  bool flushWritesImpl() override;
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
  // What the device was when it was listed (kvplatform::IdentityOf); "" when the kernel told nothing.
  const std::string& Identity() const { return FIdentity; }
  // The node still holds the disk it was listed as: not removed, nor another disk attached in its place.
  bool StillTheListedDisk();
  void ForgetKeptBytes(int64_t block) override;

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
  // After a failed read: the device is gone when the read said so or its size is 0 or smaller than listed.
  void NoteGoneIfRemoved(int error);

  std::string FDeviceName;
  std::string FDevicePath;
  std::string FProduct;
  std::string FIdentity;
  bool FKernelPartition = false;
  // Where a read through the page cache fails, the sectors are read past it.
  kvplatform::TDirectReader FDirect;
};

class TWinDiskManager : public TDiskManager {
public:
  TWinDiskManager();
  void scanForDisks() override;
  void scanForPartitions() override;
  // A new look at the devices finds what the list holds: the same drives and volumes under the same
  // names, sizes and places, the same partitions.
  bool SameDevicesAsListed() override;
  bool DeviceStillThere(TDisk* disk) override;

  bool fUseIOCTLSCSIForCD = false;

private:
  // The number a drive of that identity has for the whole run (DISK00, DISK01, ...).
  int32_t DriveNumber(const std::string& identity);
  std::map<std::string, int32_t> FDriveNumbers;
  int32_t FNextDriveNumber = 0;

  // What a new look at the devices lists of them, made as this list was made.
  std::unique_ptr<TWinDiskManager> FreshDeviceList();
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

// What a listed disk is, in words that a new look at the devices gives again for the same disk only: a
// device by its kind and identity (kernel name, size, model, serial, the file behind a loop device), a
// table's partition by its place on such a device, any other disk (an image file, a RAID set) by its
// identifier.
std::string DiskIdentity(TDisk* disk);
// The disk or partition of the list that is that disk; nullptr when none is.
TDisk* FindDiskByIdentity(TDiskManager& manager, const std::string& identity);

// The read-only flag of the device a disk lies on (a partition's or a cache's device); false for a disk
// on no device of the machine.
bool DeviceMarkedReadOnly(TDisk* disk);
