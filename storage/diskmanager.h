#pragma once
// The one list of disks the program offers: drives with their partitions, volumes, image files and
// RAID sets. The platform class finds the drives; the base keeps the list.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/common.h"
#include "storage/disks.h"
#include "storage/raidtypes.h"

class TRAIDDisk;
class TRAIDSimulator;

class TDiskManager : public TBaseObject {
public:
  using TDiskCallback = std::function<bool(TDisk* item, void* data)>;

  explicit TDiskManager(const char* className = "TDiskManager");
  ~TDiskManager() override;

  virtual void scanForDisks();
  virtual void scanForPartitions() = 0;

  int32_t getDiskCount();
  TDisk* GetDisk(int32_t i);
  TDisk* FindDiskByID(const std::string& id);
  // Takes the disk; a refused one (its identifier is listed already) is destroyed here.
  bool addDisk(std::unique_ptr<TDisk> disk);
  // Answers the listed disk: the new one, or the one already listed for the same file.
  TDisk* addImageDisk(const std::string& fileName, bool scanPartitions, bool byExtension);
  // Takes the set; answers it (also when addDisk refused it as a duplicate).
  TDisk* addRAIDDisk(std::unique_ptr<TRAIDDisk> raidDisk, bool scanPartitions);
  void RemoveSystemDisks();
  void dumpTree();
  TDisk* IterateDisks(const TDiskCallback& callback, void* data);
  void clearDisks();
  // What a new scan would not list again, in list order: the image files and RAID sets added since the
  // last scan (the scan's own test images come back) and the lost volumes found on the other disks.
  std::vector<TDisk*> DisksARescanDrops();
  // A new look at the devices that keeps what it can of the list: the image files added since the last
  // scan, each with the partitions and lost volumes found on it, and the RAID sets built of them alone.
  // They leave the list before the scan and come back after it, as they are.
  std::vector<std::unique_ptr<TDisk>> TakeDisksARescanKeeps();
  void PutBackKeptDisks(std::vector<std::unique_ptr<TDisk>> kept);
  // What even such a scan drops, in list order: the lost volumes found on the devices and the RAID sets
  // built of them.
  std::vector<TDisk*> DisksAKeepingRescanDrops();
  // The disk (or a partition of one) comes through a rescan that keeps what it can.
  bool KeptOverRescan(TDisk* disk);
  // A new look at the machine's devices would list exactly what the list holds of them, so a new list
  // would change nothing; the base knows no devices and answers false.
  virtual bool SameDevicesAsListed() { return false; }
  // A new look at the machine's devices still finds the device the disk lies on, as the same device; a
  // disk on no device (an image file, a RAID set) is kept by every rescan and answers true.
  virtual bool DeviceStillThere(TDisk* /*disk*/) { return true; }

  bool fScanPartitionTables = true;
  bool fAllowScanFloppy = true;
  bool fAllowOSVolume = true;
  bool fAllowOSDisk = true;
  bool fAssignLogVolToPhysDisk = true;
  // A scan lists the machine's devices only, not the test images of KVTESTROOT.
  bool FDevicesOnly = false;

  // The name of the file system that begins at the disk's first block, by its label and kind as the list
  // names a volume ("KVEXT (ext2/3)"); "" where none does (the window asks the file-system readers). A
  // drive without a partition table whose whole space is one volume lists that volume under it. Unset,
  // such a drive lists no volume.
  std::function<std::string(TDisk* disk)> FVolumeAtStartProbe;
  // The partitions a disk's table lists are named by the file system each holds, where the probe knows it
  // ("Part00 FAMILY (NTFS)"), not by the type the table gives them.
  void NameTablePartitions(TDisk* disk);

  // The simulators behind the test RAID sets; rebuilt with the disk list on every scan.
  std::vector<std::unique_ptr<TRAIDSimulator>> FRaidSimulators;

private:
  void RemoveDiskAt(size_t index);
  void AddTestImages(const std::string& imagesPath);
  void AddRaidSimulators();
  void AddTestRaidSet(const char* firstMember, const char* logText, const char* productId, int64_t firstSector,
                      TParityRotation rotation, const char* const members[3], const char* reference);
  // Test images are named without regard to case, as on the system they were made on.
  TDisk* FindDiskByIDNoCase(const std::string& id);

  std::vector<std::unique_ptr<TDisk>> FDisks;
  // Listed by addImageDisk or addRAIDDisk outside a scan; a scan does not find them again.
  std::vector<TDisk*> FAddedOutsideScan;
  bool FScanning = false;
  void NoteAdded(TDisk* disk);
  // The listed disks a rescan keeps, in list order.
  std::vector<TDisk*> DisksKeptOverRescan();
};

// The program's one disk manager; created at start by the window.
extern TDiskManager* DiskManager;
