#pragma once
// The file-system factory: which volume class and which scanner class belong to a kind, mounting a
// disk as a given kind, and mounting it by trying the known kinds in a fixed order.
//
// Kinds are registered with explicit calls (RegisterFileSystemKind) from one init function of the
// program; self-registering static objects would be dropped by the linker from a static library.

#include <array>
#include <cstdint>
#include <functional>

#include "core/common.h"
#include "engine/analyser.h"
#include "engine/recoveryutils.h"

class TDisk;
struct TLayoutCheck;
class TRecovery;
class TScanParams;
class TVolume;

using TVolumeFactory = std::function<TVolume*(TDisk* disk, TScanParams* scanParams)>;
using TAnalyserFactory = std::function<TAbstractAnalyser*(TRecovery* engine)>;
using TCarvingAnalyserFactory = std::function<TCarvingAnalyser*(TRecovery* engine)>;

// Either factory may be empty (OS has a volume and no scanner). A second registration replaces the first.
void RegisterFileSystemKind(TFileSystemType fsType, TVolumeFactory volumeFactory, TAnalyserFactory analyserFactory);
void RegisterCarvingAnalyser(TCarvingAnalyserFactory factory);
// Forgets every registration (tests, shutdown).
void ClearFileSystemKinds();
bool IsFileSystemKindRegistered(TFileSystemType fsType);
// The engine's own kind: the volume reached through the operating system.
void RegisterEngineFileSystemKinds();
// The carving scanner for a new engine, or none when no carving layer registered one.
TCarvingAnalyser* CreateCarvingAnalyser(TRecovery* engine);

// Tried in this order; never the registry's order.
constexpr std::array<TFileSystemType, 7> AutomountOrder = {TFileSystemType::ExFAT, TFileSystemType::FAT,
                                                           TFileSystemType::UDF,   TFileSystemType::NTFS,
                                                           TFileSystemType::EXT2,  TFileSystemType::ISO,
                                                           TFileSystemType::HFS};

class TRecoveryMounter : public TBaseObject {
public:
  explicit TRecoveryMounter(TScanParams* scanParams);

  static TVolume* createVolumeInstance(TFileSystemType fsType, TDisk* disk, TScanParams* scanParams);
  static TAbstractAnalyser* createAnalyserInstance(TFileSystemType fsType, TRecovery* engine);

  // On success the volume holds the open made here and closes it when it is destroyed; on failure
  // the disk's open count is what it was before.
  bool mountAs(TDisk* disk, bool addRootItem, TVolume*& volume, TFileSystemType fsType);
  bool automount(TDisk* disk, bool addRootItem, TVolume*& volume, TFileSystemType& fsType);
  // A file system that mounts directly on the disk makes it one volume rather than a partitioned
  // disk: its whole-disk flag is cleared. The trial volume is not kept; failures are only logged.
  static void AutomountDisk(TDisk* disk);
  // Whether a file system mounts directly on the disk; the trial volume is not kept. Where one does, its
  // kind and label (VolumeLabel) when asked for.
  static bool MountsDirectly(TDisk* disk, TFileSystemType* kind = nullptr, std::string* label = nullptr);
  // Whether a file system mounts directly on the disk and what the check of its structures finds there
  // (TVolume::checkStructures, up to the first place that disagrees when stop is set); where none mounts,
  // the same for the volumes of the disk's partition table, added up. No trial volume is kept.
  static TLayoutCheck CheckLayout(TDisk* disk, bool stop = false);
  // The partitions of one table whose volumes CheckLayout looks at: a bound on a damaged table's cost.
  static constexpr size_t kMaxCheckedPartitions = 16;

private:
  // One volume mounted on the disk and its structures checked.
  static TLayoutCheck CheckVolume(TDisk* disk, bool stop);
  // Runs the volume's mount; an exception counts as a failed mount.
  bool GuardedMount(TVolume* volume, TFileSystemType fsType, bool addRootItem);
  // Hands the open of this mount to the volume.
  static void AttachDiskLease(TVolume* volume, TDisk* disk);

  TScanParams* FScanParams;
};
