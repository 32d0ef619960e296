#include "storage/platform/windisk.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/utils.h"
#include "storage/partition.h"
#include "storage/platform/devicelayer.h"
#include "storage/platform/scsicommands.h"

using enum TLogLevel;
using namespace kvplatform;

namespace {
constexpr uint32_t kScsiPieceBytes = 65536;
}  // namespace

// ---------------------------------------------------------------------------------------------------
// TWinDisk

TWinDisk::TWinDisk(int32_t winKind, int32_t number, const TBlockDevice& device)
    : TDisk("TWinDisk"), FWinKind(winKind), FNumber(number), FDeviceName(device.Name),
      FKernelPartition(winKind == kVolume && device.IsPartition) {
  SetPhysicalBlockSize(512);
  FDevicePath = PlatformRoots().Dev + "/" + device.Name;
  devicePath = "/dev/" + device.Name;
  mountpoint = devicePath;
  FIsPhysical = winKind == kDrive;
  FIdentity = CurrentIdentityOf(PlatformRoots(), device.Name);
  QueryDevice(device);
}

TWinDisk::~TWinDisk() { releaseDevice(); }

void TWinDisk::QueryDevice(const TBlockDevice& device) {
  const TPlatformRoots& roots = PlatformRoots();
  FProduct = Trim(device.Vendor + " " + device.Model);
  if (FWinKind == kVolume) {
    const std::string label = LabelOf(roots, FDeviceName);
    FName = FDeviceName + (label.empty() ? "" : " (" + label + ")");
  } else {
    FName = Sprintf("DISK%.2d", FNumber);
    if (!FProduct.empty()) FName += " (" + FProduct + ")";
  }
  FMediaType = MediaTypeOf(device);

  if (!open(false)) {
    Logger->LogFmt(ERROR, "Error: Cannot open %s", devicePath);
    return;
  }
  int64_t size = 0;
  uint32_t logical = 0;
  // Sized by the device itself: the file system's own total leaves out its metadata and would cut the
  // volume's tail off.
  if (!DeviceOps().DeviceSize(FHandle, size, logical)) {
    Logger->LogFmt(WARNING, "Error: Cannot get drive geometry %s, ctlcode=%s", devicePath, "BLKGETSIZE64");
  } else {
    SetPhysicalBlockSize(logical);
    FBlockCount = size / GetBlockSize();
    Logger->LogFmt(DEBUG, "physicalBlockSize=%d, BlockSize=%d, BlockCount=%d, Size=%d", FPhysicalBlockSize,
                   GetBlockSize(), FBlockCount, size);
  }
  if (FMediaType == 2) QueryOpticalSession();
  if (FWinKind == kVolume) {
    const std::vector<TMountEntry> mounts = ReadMountInfo(roots);
    FMountDir = MountPointOf(roots, mounts, FDeviceName);
    if (!FMountDir.empty()) mountpoint = FMountDir;
    FIsSystem = SystemDevices(roots, mounts).count(FDeviceName) > 0;
    fContainsPageFile = HoldsSwap(roots, mounts, FDeviceName);
  }
  close();
}

void TWinDisk::QueryOpticalSession() {
  uint8_t sense[32] = {};
  uint8_t inquiry[36] = {};
  TScsiRequest r;
  r.Cdb = kInquiryCdb.data();
  r.CdbLength = static_cast<uint8_t>(kInquiryCdb.size());
  r.Data = inquiry;
  r.DataLength = sizeof inquiry;
  r.Sense = sense;
  r.SenseLength = sizeof sense;
  if (DeviceOps().Scsi(FHandle, r) == kScsiSuccess)
    Logger->LogHexDump("SCSI inquiry", inquiry, sizeof inquiry);
  else
    Logger->Log(ERROR, "SCSI inquiry failed!");
  uint8_t toc[12] = {};
  TScsiRequest t;
  t.Cdb = kReadTocCdb.data();
  t.CdbLength = static_cast<uint8_t>(kReadTocCdb.size());
  t.Data = toc;
  t.DataLength = sizeof toc;
  t.Sense = sense;
  t.SenseLength = sizeof sense;
  if (DeviceOps().Scsi(FHandle, t) == kScsiSuccess && t.Transferred >= 12) {
    Logger->LogHexDump("SCSI TOC", toc, sizeof toc);
    const uint32_t lba = (uint32_t(toc[8]) << 24) | (uint32_t(toc[9]) << 16) | (uint32_t(toc[10]) << 8) | toc[11];
    Logger->LogFmt(DEBUG, "lastSessionStartLBA=%d", lba);
    SetStartBlock(static_cast<int64_t>(GetBlockSize()) * lba);
  } else {
    Logger->Log(WARNING, "SCSI TOC failed!");
  }
}

bool TWinDisk::StillTheListedDisk() {
  return FIdentity.empty() || CurrentIdentityOf(PlatformRoots(), FDeviceName) == FIdentity;
}

bool TWinDisk::openImpl(bool writable) {
  FWritable = writable;
  fAuthorize = true;
  // The list named a disk; the node may hold another one by now (a card swapped, a loop device attached
  // to another file). That one is neither read under the listed name nor written.
  if (!StillTheListedDisk()) {
    FOpenError = kOtherDiskText;
    SetOpenFailure(FOpenError);
    LogFmt(ERROR, "Error opening %s: the device no longer holds the disk listed as %s", devicePath, FName);
    FWritable = false;
    return false;
  }
  // The exclusive open fails with EBUSY while the device or one of its partitions is mounted or held,
  // so a raw write never lands under a mounted file system.
  int flags = writable ? (O_RDWR | O_EXCL) : O_RDONLY;
  if (!writable && fUseIOCTLscsi) flags = O_RDWR | O_NONBLOCK;
  LogFmt(DEBUG, "open path=%s, access=%s", FDevicePath, writable ? "read,write,exclusive" : "read");
  int fd = DeviceOps().Open(FDevicePath, flags);
  if (fd < 0) {
    const int error = errno;
    FOpenError = std::strerror(error);
    SetOpenFailure(FOpenError);
    if (writable && error == EBUSY)
      LogFmt(ERROR, "Error opening %s for writing: it or one of its partitions is mounted or in use", devicePath);
    else
      Logger->LogFmt(ERROR, "Error opening %s (%s)", devicePath, std::strerror(error));
    FWritable = false;
    return false;
  }
  // A read-only device opens for writing all the same and refuses every write: told at the open.
  if (writable && DeviceOps().ReadOnly(fd)) {
    DeviceOps().Close(fd);
    SetOpenFailure(kReadOnlyDeviceText);
    LogFmt(ERROR, "Error opening %s for writing: the device is read-only", devicePath);
    FWritable = false;
    return false;
  }
  FHandle = fd;
  FOpenError.clear();
  fLocked = writable;
  fMounted = true;
  LogFmt(INFO, "openImpl on %s (writable=%d, fMounted=%d, fLocked=%d)", devicePath, writable ? 1 : 0, 1,
         fLocked ? 1 : 0);
  return true;
}

void TWinDisk::closeImpl() {
  FDirect.Close(DeviceOps());
  if (FHandle >= 0) DeviceOps().Close(FHandle);
  FHandle = -1;
  fLocked = false;
  FWritable = false;
}

void TWinDisk::finishWriteOperationImpl() {
  LogFmt(INFO, "finishWriteOperationImpl on %s (fMounted=%d, fLocked=%d)", devicePath, fMounted ? 1 : 0,
         fLocked ? 1 : 0);
  if (FHandle < 0) return;
  if (DeviceOps().Fsync(FHandle) != 0) LogFmt(ERROR, "flushing %s failed", devicePath);
  DeviceOps().FlushBuffers(FHandle);
  if (FWinKind == kDrive && FWritable && !DeviceOps().RereadPartitionTable(FHandle))
    LogFmt(WARNING, "re-reading the partition table of %s failed", devicePath);
}

bool TWinDisk::flushWritesImpl() {
  if (FHandle < 0 || !FWritable) return true;
  if (DeviceOps().Fsync(FHandle) != 0) {
    const std::string why = std::strerror(errno != 0 ? errno : EIO);
    SetWriteFailure(why);
    LogFmt(ERROR, "flushing %s failed: %s", devicePath, why);
    return false;
  }
  // The buffers of the device are dropped too, so that the next read comes from the device itself.
  DeviceOps().FlushBuffers(FHandle);
  return true;
}

bool TWinDisk::ScsiTransfer(bool read, int64_t first, uint32_t count, uint8_t* buffer) {
  const uint32_t bs = GetBlockSize();
  const uint32_t piece = std::max<uint32_t>(1, kScsiPieceBytes / bs);
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = std::min(piece, count - done);
    const auto cdb = read ? Read10Cdb(static_cast<uint32_t>(first + done), n)
                          : Write10Cdb(static_cast<uint32_t>(first + done), n);
    uint8_t sense[32] = {0x70, 0, 0, 0, 0, 0, 0, 0x0A};
    TScsiRequest r;
    r.Cdb = cdb.data();
    r.CdbLength = static_cast<uint8_t>(cdb.size());
    r.DataIn = read;
    r.Data = buffer + static_cast<size_t>(done) * bs;
    r.DataLength = n * bs;
    r.Sense = sense;
    r.SenseLength = sizeof sense;
    const uint32_t status = DeviceOps().Scsi(FHandle, r);
    if (status != kScsiSuccess || r.Transferred != r.DataLength) {
      LogFmt(DEBUG, "ScsiStatus Error %x at block %d", status, first + done);
      return false;
    }
    done += n;
  }
  return true;
}

bool TWinDisk::readBlocksImpl(int64_t first, uint32_t count, void* buffer) {
  if (FHandle < 0) return false;
  if (fUseIOCTLscsi) return ScsiTransfer(true, first, count, static_cast<uint8_t*>(buffer));
  const size_t bytes = static_cast<size_t>(count) * FPhysicalBlockSize;
  // A short read would hand out stale buffer bytes as data.
  errno = 0;
  if (!FDirect.Read(DeviceOps(), FHandle, FDevicePath, buffer, bytes, first * FPhysicalBlockSize, FPhysicalBlockSize)) {
    const int error = errno;
    IncReadErrorCount(1);
    NoteGoneIfRemoved(error);
    return false;
  }
  return true;
}

void TWinDisk::NoteGoneIfRemoved(int error) {
  if (FHandle < 0) return;
  // A removed device answers ENODEV or ENXIO; a loop device whose file was cut, or a card reader whose
  // card was pulled, answers with a size of 0 (or smaller than the disk was listed with).
  int64_t size = 0;
  uint32_t logical = 0;
  const bool sized = DeviceOps().DeviceSize(FHandle, size, logical);
  const int64_t listed = FBlockCount * static_cast<int64_t>(GetBlockSize());
  if (error == ENODEV || error == ENXIO || !sized || size <= 0 || size < listed) NoteGone(kDiskRemovedText);
}

void TWinDisk::ForgetKeptBytes(int64_t block) {
  if (FHandle < 0) return;
  const int64_t unit = FPhysicalBlockSize ? FPhysicalBlockSize : FBlockSize;
  DeviceOps().ForgetCached(FHandle, block * unit, unit + physicalBlockOfs);
}

bool TWinDisk::writeBlocksImpl(int64_t first, uint32_t count, const void* buffer) {
  if (FHandle < 0) return false;
  try {
    if (fUseIOCTLscsi)
      return ScsiTransfer(false, first, count, static_cast<uint8_t*>(const_cast<void*>(buffer)));
    const size_t bytes = static_cast<size_t>(count) * FPhysicalBlockSize;
    if (!PwriteExact(DeviceOps(), FHandle, buffer, bytes, first * FPhysicalBlockSize)) {
      const std::string why = std::strerror(errno != 0 ? errno : EIO);
      SetWriteFailure(why);
      LogFmt(ERROR, "writeFile error (writing %d bytes at ofs=%d): %s", static_cast<int64_t>(bytes),
             first * FPhysicalBlockSize, why);
      IncReadErrorCount(1);
      return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TWinDisk::IsMountedOSVolumeImpl() { return FWinKind == kVolume && !FMountDir.empty(); }

// ---------------------------------------------------------------------------------------------------
// TWinDiskManager

TWinDiskManager::TWinDiskManager() : TDiskManager("TWinDiskManager") {}

TWinDisk* TWinDiskManager::FindDrive(const std::string& name) {
  for (int32_t i = 0; i < getDiskCount(); ++i) {
    auto* d = dynamic_cast<TWinDisk*>(GetDisk(i));
    if (d && d->FWinKind == TWinDisk::kDrive && d->DeviceName() == name) return d;
  }
  return nullptr;
}

int32_t TWinDiskManager::DriveNumber(const std::string& identity) {
  const auto [at, added] = FDriveNumbers.try_emplace(identity, FNextDriveNumber);
  if (added) ++FNextDriveNumber;
  return at->second;
}

void TWinDiskManager::scanForDisks() {
  TDiskManager::scanForDisks();
  Log(DEBUG, "TWinDiskManager.scanForDisks");
  // A drive keeps its number for the whole run, whatever comes and goes before it; one found anew takes
  // the next. The list follows the numbers, so the drives listed before keep their places.
  std::vector<std::pair<int32_t, TBlockDevice>> numbered;
  for (const TBlockDevice& device : ListDrives(PlatformRoots()))
    numbered.emplace_back(DriveNumber(CurrentIdentityOf(PlatformRoots(), device.Name)), device);
  std::stable_sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [number, device] : numbered) {
    Logger->LogFmt(DEBUG, "valid handle disk: /dev/%s", device.Name);
    auto disk = std::make_unique<TWinDisk>(TWinDisk::kDrive, number, device);
    if (disk->GetMediaType() == 2) disk->fUseIOCTLscsi = fUseIOCTLSCSIForCD;
    if (fScanPartitionTables) disk->scanPartitionTable();
    NameTablePartitions(disk.get());
    addDisk(std::move(disk));
  }
}

void TWinDiskManager::scanForPartitions() {
  Log(DEBUG, "scanForPartitions - entered -------------");
  const TPlatformRoots& roots = PlatformRoots();
  struct TCandidate {
    TBlockDevice Device;
    std::string Disk;        // the drive it attaches to, "" for a standalone volume
    int64_t Start512 = 0;
  };
  std::vector<TCandidate> candidates;
  const std::vector<TBlockDevice> drives = ListDrives(roots);
  for (const TBlockDevice& drive : drives)
    for (const TBlockDevice& part : ListPartitions(roots, drive.Name)) candidates.push_back({part, drive.Name, part.Start512});
  for (const TBlockDevice& mapped : ListMappedVolumes(roots)) {
    TCandidate c{mapped, "", 0};
    // Over exactly one partition it belongs to that partition's disk; over several disks (or
    // partitions of several) it stands on its own, since a partition list owns its entries.
    TBlockDevice slave;
    if (mapped.Slaves.size() == 1 && FindPartition(roots, mapped.Slaves[0], slave)) {
      c.Disk = slave.Disk;
      c.Start512 = slave.Start512;
    }
    candidates.push_back(std::move(c));
  }
  if (fAllowScanFloppy) {
    for (int i = 0; i < 8; ++i) {
      const std::string name = "fd" + std::to_string(i);
      if (!kvplatform::ReadSmallFile(roots.Sys + "/block/" + name + "/size").empty() ||
          ::access((roots.Dev + "/" + name).c_str(), F_OK) == 0) {
        TBlockDevice floppy;
        floppy.Name = name;
        floppy.Removable = true;
        candidates.push_back({floppy, "", 0});
      }
    }
  }
  int32_t number = 0;
  for (TCandidate& c : candidates) {
    Logger->LogFmt(DEBUG, "trying open /dev/%s", c.Device.Name);
    auto volume = std::make_unique<TWinDisk>(TWinDisk::kVolume, number++, c.Device);
    volume->SetIsPhysical(false);
    if (volume->GetMediaType() == 2) volume->fUseIOCTLscsi = fUseIOCTLSCSIForCD;
    if (volume->GetSize() == 0) {
      LogFmt(ERROR, "%s has zero size. Freeing disk.", volume->GetName());
      continue;
    }
    TWinDisk* drive = (!c.Disk.empty() && fAssignLogVolToPhysDisk) ? FindDrive(c.Disk) : nullptr;
    LogFmt(DEBUG, "disk.PhysicalDiskExtents.NumberOfDiskExtents=%d. fAssignLogVolToPhysDisk=%d.", c.Disk.empty() ? 0 : 1,
           fAssignLogVolToPhysDisk ? 1 : 0);
    if (drive) {
      LogFmt(DEBUG, "adding %s (%s) as logical partition to physDisk %s", volume->GetName(), volume->GetID(),
             drive->GetName());
      volume->ParentBaseBlock = c.Start512 * 512 / volume->GetBlockSize();
      drive->addPartition(std::move(volume));
    } else {
      LogFmt(DEBUG, "adding %s (%s) as a physical disk to global list", volume->GetName(), volume->GetID());
      addDisk(std::move(volume));
    }
  }
  AddVolumesOfWholeDrives(drives);
  Log(DEBUG, "scanForPartitions - done ---------");
}

void TWinDiskManager::AddVolumesOfWholeDrives(const std::vector<TBlockDevice>& drives) {
  if (!FVolumeAtStartProbe) return;
  int32_t number = 0;
  for (const TBlockDevice& device : drives) {
    TWinDisk* drive = FindDrive(device.Name);
    // A disc's drive is browsed as it is; a drive with partitions lists them.
    if (!drive || drive->GetPartitionCount() > 0 || drive->GetMediaType() == 2 || drive->GetSize() == 0) continue;
    // The kernel's view of a stick formatted without partitions: the drive itself is the volume.
    TBlockDevice whole = device;
    whole.Disk = device.Name;
    auto volume = std::make_unique<TWinDisk>(TWinDisk::kVolume, number++, whole);
    volume->SetIsPhysical(false);
    // Mounted by the system, the device holds a file system the kernel knows, read or not by ours. Where
    // ours reads it, the volume is named by its label and kind, not by the device the drive row names.
    if (volume->GetSize() == 0) continue;
    const std::string name = FVolumeAtStartProbe(volume.get());
    if (volume->FMountDir.empty() && name.empty()) continue;
    if (!name.empty()) volume->SetName(name);
    LogFmt(DEBUG, "adding %s (%s) as the volume that fills physDisk %s", volume->GetName(), volume->GetID(), drive->GetName());
    drive->addPartition(std::move(volume));
  }
}

namespace {
// What the disk list shows of a disk and of each partition under it, one line each.
void DescribeListed(TDisk* disk, int depth, std::vector<std::string>& out) {
  out.push_back(Sprintf("%d|%s|%s|%d|%d|%d|%d|%d|%s", depth, DiskIdentity(disk), disk->GetName(), disk->GetMediaType(),
                        disk->GetSize(), disk->GetIsPhysical() ? 1 : 0, disk->FIsSystem ? 1 : 0,
                        disk->GetIsLostVolume() ? 1 : 0, disk->GetPath()));
  for (int32_t i = 0; i < disk->GetPartitionCount(); ++i)
    if (TDisk* partition = disk->GetPartition(i)) DescribeListed(partition, depth + 1, out);
}
}  // namespace

std::unique_ptr<TWinDiskManager> TWinDiskManager::FreshDeviceList() {
  auto fresh = std::make_unique<TWinDiskManager>();
  fresh->FDevicesOnly = true;
  fresh->fScanPartitionTables = fScanPartitionTables;
  fresh->fAllowScanFloppy = fAllowScanFloppy;
  fresh->fAllowOSVolume = fAllowOSVolume;
  fresh->fAllowOSDisk = fAllowOSDisk;
  fresh->fAssignLogVolToPhysDisk = fAssignLogVolToPhysDisk;
  fresh->fUseIOCTLSCSIForCD = fUseIOCTLSCSIForCD;
  fresh->FVolumeAtStartProbe = FVolumeAtStartProbe;
  fresh->FDriveNumbers = FDriveNumbers;
  fresh->FNextDriveNumber = FNextDriveNumber;
  fresh->scanForDisks();
  fresh->scanForPartitions();
  fresh->RemoveSystemDisks();
  return fresh;
}

bool TWinDiskManager::SameDevicesAsListed() {
  const std::unique_ptr<TWinDiskManager> fresh = FreshDeviceList();
  std::vector<std::string> listed, found;
  for (int32_t i = 0; i < getDiskCount(); ++i)
    if (dynamic_cast<TWinDisk*>(GetDisk(i))) DescribeListed(GetDisk(i), 0, listed);
  for (int32_t i = 0; i < fresh->getDiskCount(); ++i) DescribeListed(fresh->GetDisk(i), 0, found);
  return listed == found;
}

bool TWinDiskManager::DeviceStillThere(TDisk* disk) {
  // A partition or volume lies on the drive at the top of its parents.
  TDisk* drive = disk;
  while (drive && drive->ParentDisk() && drive->ParentDisk() != drive) drive = drive->ParentDisk();
  if (!dynamic_cast<TWinDisk*>(drive)) return true;
  const std::unique_ptr<TWinDiskManager> fresh = FreshDeviceList();
  return FindDiskByIdentity(*fresh, DiskIdentity(drive)) != nullptr;
}

std::unique_ptr<TDiskManager> CreateDiskManager() { return std::make_unique<TWinDiskManager>(); }

namespace {
// Which of the two lists an entry of a drive comes from: the kernel's partitions or the partition table.
enum class TPartitionSource { None, Kernel, Table };
TPartitionSource SourceOf(TDisk* p) {
  if (auto* device = dynamic_cast<TWinDisk*>(p)) return device->IsKernelPartition() ? TPartitionSource::Kernel : TPartitionSource::None;
  // A volume a scan found is no entry of the table, whatever its place.
  if (dynamic_cast<TPartition*>(p) && !p->GetIsLostVolume()) return TPartitionSource::Table;
  return TPartitionSource::None;
}
}  // namespace

TDisk* SamePartitionListedTwice(TDisk* partition) {
  const TPartitionSource source = partition ? SourceOf(partition) : TPartitionSource::None;
  TDisk* drive = partition ? partition->ParentDisk() : nullptr;
  if (source == TPartitionSource::None || !drive || drive == partition) return nullptr;
  const int64_t start = partition->ParentBaseBlock * partition->GetBlockSize();
  for (int32_t i = 0; i < drive->GetPartitionCount(); ++i) {
    TDisk* other = drive->GetPartition(i);
    if (!other || other == partition || SourceOf(other) == TPartitionSource::None || SourceOf(other) == source) continue;
    if (other->ParentBaseBlock * other->GetBlockSize() == start && other->GetSize() == partition->GetSize()) return other;
  }
  return nullptr;
}

std::string DiskIdentity(TDisk* disk) {
  if (!disk) return "";
  if (auto* device = dynamic_cast<TWinDisk*>(disk))
    return Sprintf("device:%d:%s:%d:%s", device->FWinKind, device->DeviceName(), device->GetSize(), device->Identity());
  auto* partition = dynamic_cast<TPartition*>(disk);
  TDisk* parent = partition ? partition->ParentDisk() : nullptr;
  if (parent && parent != disk && dynamic_cast<TWinDisk*>(parent))
    return Sprintf("%s/%s:%d-%d", DiskIdentity(parent), partition->GetName(), partition->firstBlock, partition->lastBlock);
  return "id:" + disk->GetID();
}

TDisk* FindDiskByIdentity(TDiskManager& manager, const std::string& identity) {
  if (identity.empty()) return nullptr;
  return manager.IterateDisks([&identity](TDisk* d, void*) { return DiskIdentity(d) != identity; }, nullptr);
}

bool TWinDisk::DeviceReadOnly() {
  if (FHandle >= 0) return DeviceOps().ReadOnly(FHandle);
  const int fd = DeviceOps().Open(FDevicePath, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  const bool readOnly = DeviceOps().ReadOnly(fd);
  DeviceOps().Close(fd);
  return readOnly;
}

bool DeviceMarkedReadOnly(TDisk* disk) {
  for (int depth = 0; disk && depth < 64; ++depth) {
    if (auto* device = dynamic_cast<TWinDisk*>(disk)) return device->DeviceReadOnly();
    TDisk* below = disk->InnerDisk() ? disk->InnerDisk() : disk->ParentDisk();
    if (below == disk) break;
    disk = below;
  }
  return false;
}
