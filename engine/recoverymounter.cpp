/*
 * Keeps one registry, guarded by one mutex, that maps each file-system kind to a volume factory
 * and a scanner factory, plus a single carving factory. Mounting runs the same way on both paths:
 * open the disk, build a volume from the registry, mount it inside GuardedMount, then either hand
 * the open to the volume as a lease or discard the volume and close the disk. The static checks
 * build a throwaway mounter with no scan parameters and never keep the trial volume.
 */
#include "engine/recoverymounter.h"

#include <exception>
#include <memory>
#include <mutex>

#include "engine/osvolume.h"
#include "engine/volumes.h"
#include "storage/cacheddisk.h"
#include "storage/disks.h"
#include "storage/partition.h"
#include "storage/partitions.h"
#include "storage/raiddisk.h"

using enum TLogLevel;

namespace {
// Either member may be empty; a kind counts as registered when at least one of them is set.
struct TKindEntry {
  TVolumeFactory volume;
  TAnalyserFactory analyser;
};

struct TKindRegistry {
  std::mutex lock;
  // Indexed by the enum's value; ValidKind is checked before every index, so an out-of-range kind
  // never reaches the array.
  std::array<TKindEntry, FileSystemTypeCount> kinds;
  TCarvingAnalyserFactory carving;
};

TKindRegistry& Registry() {
  // A function-local static is built on first use, so the registry exists before any registration,
  // whatever the order of static initialisation.
  static TKindRegistry registry;
  return registry;
}

bool ValidKind(TFileSystemType fsType) { return static_cast<uint32_t>(fsType) < FileSystemTypeCount; }

// Returns a copy taken under the lock, so the caller runs the factories without holding it. An
// invalid or unregistered kind gives an empty entry.
TKindEntry KindEntry(TFileSystemType fsType) {
  if (!ValidKind(fsType)) return {};
  TKindRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.kinds[static_cast<uint32_t>(fsType)];
}

// A failed volume's root item belongs to no tree yet: free it with the volume.
void DiscardVolume(TVolume* volume) {
  if (!volume) return;
  // The root item is read from the volume, so it is deleted while the volume still exists.
  delete volume->getRootItem();
  delete volume;
}
}  // namespace

void RegisterFileSystemKind(TFileSystemType fsType, TVolumeFactory volumeFactory, TAnalyserFactory analyserFactory) {
  if (!ValidKind(fsType)) return;
  TKindRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.kinds[static_cast<uint32_t>(fsType)] = {std::move(volumeFactory), std::move(analyserFactory)};
}

void RegisterCarvingAnalyser(TCarvingAnalyserFactory factory) {
  TKindRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.carving = std::move(factory);
}

void ClearFileSystemKinds() {
  TKindRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  for (auto& k : r.kinds) k = {};
  r.carving = nullptr;
}

bool IsFileSystemKindRegistered(TFileSystemType fsType) {
  TKindEntry e = KindEntry(fsType);
  return e.volume || e.analyser;
}

void RegisterEngineFileSystemKinds() {
  RegisterFileSystemKind(
      TFileSystemType::OS, [](TDisk* disk, TScanParams* params) -> TVolume* { return new TOSVolume(disk, params); },
      nullptr);
}

TCarvingAnalyser* CreateCarvingAnalyser(TRecovery* engine) {
  TCarvingAnalyserFactory factory;
  {
    TKindRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    factory = r.carving;
  }
  return factory ? factory(engine) : nullptr;
}

TRecoveryMounter::TRecoveryMounter(TScanParams* scanParams) : TBaseObject("TRecoveryMounter"), FScanParams(scanParams) {}

TVolume* TRecoveryMounter::createVolumeInstance(TFileSystemType fsType, TDisk* disk, TScanParams* scanParams) {
  TKindEntry e = KindEntry(fsType);
  if (!e.volume) {
    Logger->LogFmt(DEBUG, "createVolumeInstance: WARNING: not activated or not yet supported (%s)",
                   FileSystemName(fsType));
    return nullptr;
  }
  return e.volume(disk, scanParams);
}

TAbstractAnalyser* TRecoveryMounter::createAnalyserInstance(TFileSystemType fsType, TRecovery* engine) {
  TKindEntry e = KindEntry(fsType);
  if (!e.analyser) {
    Logger->LogFmt(DEBUG, "createAnalyserInstance: WARNING: not activated or not yet supported (%s)",
                   FileSystemName(fsType));
    return nullptr;
  }
  return e.analyser(engine);
}

bool TRecoveryMounter::GuardedMount(TVolume* volume, TFileSystemType fsType, bool addRootItem) {
  // A reader that throws on a damaged structure must not end the search for a file system.
  try {
    // Every exception becomes a false return, which lets automount go on to the next kind.
    return volume->mount(addRootItem);
  } catch (const std::exception& e) {
    LogFmt(ERROR, "mount of fs=%s raised %s: %s", FileSystemName(fsType), ExceptionClassName(e), e.what());
  } catch (...) {
    LogFmt(ERROR, "mount of fs=%s raised an unknown exception", FileSystemName(fsType));
  }
  return false;
}

void TRecoveryMounter::AttachDiskLease(TVolume* volume, TDisk* disk) {
  // Closed once, when the volume goes: no caller has to remember to close for the factory.
  volume->FDiskLease = std::shared_ptr<void>(disk, [](TDisk* d) { d->close(); });
}

bool TRecoveryMounter::mountAs(TDisk* disk, bool addRootItem, TVolume*& volume, TFileSystemType fsType) {
  volume = nullptr;
  if (!disk) {
    Log(ERROR, "disk=nil!");
    return false;
  }
  LogFmt(INFO, "mountAs: disk.name=%s, fs=%s", disk->GetName(), FileSystemName(fsType));
  // The cache is invalidated before the disk is opened, so the mount reads the disk's current
  // bytes.
  InvalidateIfCached(disk);
  if (!disk->open(false)) {
    LogFmt(ERROR, "mountAs: could not open %s", disk->GetName());
    return false;
  }
  TVolume* v = createVolumeInstance(fsType, disk, FScanParams);
  if (v && GuardedMount(v, fsType, addRootItem)) {
    LogFmt(INFO, "mount of %s succeeded. fs=%s", disk->GetName(), FileSystemName(fsType));
    AttachDiskLease(v, disk);
    volume = v;
    return true;
  }
  // DiscardVolume accepts null, which covers a kind with no volume factory; the close balances the
  // open above.
  DiscardVolume(v);
  disk->close();
  return false;
}

bool TRecoveryMounter::automount(TDisk* disk, bool addRootItem, TVolume*& volume, TFileSystemType& fsType) {
  fsType = TFileSystemType::None;
  volume = nullptr;
  if (!disk) {
    Log(ERROR, "disk=nil");
    return false;
  }
  LogFmt(INFO, "automount: disk.name=%s, disk.devicePath=%s, disk.ParentBaseBlock=%d", disk->GetName(),
         disk->GetDisplayPath(), disk->ParentBaseBlock);
  InvalidateIfCached(disk);
  if (!disk->open(false)) {
    LogFmt(ERROR, "automount: could not open %s", disk->GetName());
    return false;
  }
  // The disk is opened once for every attempt. Kinds without a volume factory are skipped, and the
  // first kind that mounts wins. For example, if ExFAT fails and FAT mounts, the result is FAT and
  // the later kinds are never tried.
  for (TFileSystemType kind : AutomountOrder) {
    TVolume* v = createVolumeInstance(kind, disk, FScanParams);
    if (!v) continue;
    LogFmt(DEBUG, "trying to mount fs=%s", FileSystemName(kind));
    if (GuardedMount(v, kind, addRootItem)) {
      LogFmt(INFO, "mount succeeded with fs=%s", FileSystemName(kind));
      AttachDiskLease(v, disk);
      volume = v;
      fsType = kind;
      return true;
    }
    DiscardVolume(v);
  }
  // Reached only when no kind mounted: the single close that balances the open.
  disk->close();
  return false;
}

TLayoutCheck TRecoveryMounter::CheckVolume(TDisk* disk, bool stop) {
  TLayoutCheck check;
  if (!disk) return check;
  TVolume* volume = nullptr;
  try {
    TRecoveryMounter mounter(nullptr);
    TFileSystemType kind = TFileSystemType::None;
    if (!mounter.automount(disk, false, volume, kind)) return check;
    check.Mounts = true;
    // This runs only after a successful mount, so Agree and Disagree stay zero on a disk where
    // nothing mounts.
    const TStructureTally tally = volume->checkStructures(stop);
    check.Agree = tally.Agree;
    check.Disagree = tally.Disagree;
  } catch (const std::exception& e) {
    Logger->LogFmt(WARNING, "CheckLayout: %s", e.what());
  } catch (...) {
    Logger->Log(WARNING, "CheckLayout: unknown failure");
  }
  // Runs on every path, including after an exception; freeing the volume drops its lease and so
  // closes the disk.
  DiscardVolume(volume);
  return check;
}

TLayoutCheck TRecoveryMounter::CheckLayout(TDisk* disk, bool stop) {
  if (!disk) return {};
  // The partition table is parsed only when no file system mounts on the whole disk.
  const TLayoutCheck bare = CheckVolume(disk, stop);
  if (bare.Mounts) return bare;
  // A set that holds a partitioned disk: its table's first blocks read right under many layouts, so
  // only the volumes the table lists tell them apart, each checked as a bare one would be.
  TLayoutCheck check;
  TPartitionTableParser parser;
  try {
    parser.parsePartitionTable(disk);
  } catch (const std::exception& e) {
    Logger->LogFmt(WARNING, "CheckLayout: partition table: %s", e.what());
    return check;
  } catch (...) {
    Logger->Log(WARNING, "CheckLayout: partition table: unknown failure");
    return check;
  }
  size_t looked = 0;
  for (const auto& partition : parser.partitions) {
    // For example, a damaged table that lists 40 entries has only its first 16 volumes checked.
    if (looked++ >= kMaxCheckedPartitions) break;
    const TLayoutCheck one = CheckVolume(partition.get(), stop);
    Logger->LogFmt(INFO, "CheckLayout: %s at block %d: mounts=%d, agree=%d, disagree=%d", partition->GetName(),
                   partition->firstBlock, one.Mounts ? 1 : 0, one.Agree, one.Disagree);
    check.Mounts = check.Mounts || one.Mounts;
    check.Agree += one.Agree;
    check.Disagree += one.Disagree;
    // With stop set, the loop ends after the first partition that reports any disagreement; the
    // totals then cover only the partitions looked at so far.
    if (stop && check.Disagree > 0) break;
  }
  return check;
}

void TRecoveryMounter::AutomountDisk(TDisk* disk) {
  // MountsDirectly catches every failure, so this call never throws; on failure the flag stays as
  // it was.
  if (MountsDirectly(disk)) disk->SetIsPhysical(false);
}

bool TRecoveryMounter::MountsDirectly(TDisk* disk, TFileSystemType* kindOut, std::string* label) {
  if (!disk) return false;
  try {
    TRecoveryMounter mounter(nullptr);
    TVolume* volume = nullptr;
    TFileSystemType kind = TFileSystemType::None;
    if (!mounter.automount(disk, false, volume, kind)) return false;
    if (kindOut) *kindOut = kind;
    if (label) *label = VolumeLabel(*volume);
    // Freeing the trial volume also closes the disk through its lease before the result is
    // returned.
    DiscardVolume(volume);
    return true;
  } catch (const std::exception& e) {
    Logger->LogFmt(WARNING, "AutomountDisk: %s", e.what());
  } catch (...) {
    Logger->Log(WARNING, "AutomountDisk: unknown failure");
  }
  return false;
}
