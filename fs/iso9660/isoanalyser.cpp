/*
 * Finds ISO 9660 data a disk has lost, in two scan modes. For lost volumes, probeVolume mounts a
 * volume at each primary descriptor found and works out where it starts and where its extents
 * count from, and scanLostVolume then adds it as a partition. For lost files, each sector opening
 * with a "."/".." pair is parsed as a directory. Directories that imply the same disc start share
 * one TISOVolume. Their items wait in FItems and FExtentMap, and mergeItems hangs them under their
 * folders when the disc start changes or the scan ends.
 */
#include "fs/iso9660/isoanalyser.h"

#include <cstring>
#include <memory>

#include "engine/recovery.h"
#include "fs/iso9660/isovolume.h"
#include "storage/cacheddisk.h"
#include "storage/partition.h"

using enum TLogLevel;

namespace {
constexpr int64_t kDescriptorArea = 16 * int64_t{kISOSectorSize};

// Whether the directory at byte offset ofs of the disk starts with a "."/".." pair naming extent.
bool rootDirAt(TDisk* disk, int64_t ofs, uint32_t extent) {
  uint8_t block[kISOSectorSize];
  if (ofs < 0 || ofs + kISOSectorSize > disk->GetSize() || !disk->read(ofs, kISOSectorSize, block)) return false;
  uint32_t dot = 0, dotdot = 0;
  return TISOAnalyserRoutines::IsDotDotRecordPair(block, kISOSectorSize, dot, dotdot) && dot == extent;
}
}  // namespace

TISOAnalyser::TISOAnalyser(TRecovery* engine) : TAbstractAnalyser(engine, "TISOAnalyser") {}

TISOAnalyser::~TISOAnalyser() { dropItems(); }

void TISOAnalyser::dropItems() {
  // Items with a parent now belong to the volume tree; only unattached ones are freed here, and
  // map entries point at items owned by one or the other.
  for (auto& [item, extent] : FItems)
    if (!item->getParent()) delete item;
  FItems.clear();
  FExtentMap.clear();
}

void TISOAnalyser::scanBegin() {
  // Clearing FDiscStart to -1 makes the first directory of a scan start a new volume.
  FCurVolume = nullptr;
  FDiscStart = -1;
  dropItems();
}

void TISOAnalyser::scanEnd() {
  if (FEngine->FScanType == TScanType::scanLostFiles) mergeItems();
  dropItems();
}

uint32_t TISOAnalyser::getPreferredAnalyseSize() {
  return FEngine->FAnalyseVolume ? FEngine->FAnalyseVolume->getAllocBlockSize() : 0;
}

void TISOAnalyser::scan() {
  if (FEngine->FScanType == TScanType::scanLostVolumes)
    scanLostVolume();
  else if (FEngine->FScanType == TScanType::scanLostFiles)
    scanLostFiles();
}

bool TISOAnalyser::probeVolume(int64_t descOfs, const uint8_t* buffer, uint32_t size, TProbe& probe) {
  if (size < 6 || buffer[0] != 1 || std::memcmp(buffer + 1, "CD001", 5) != 0) return false;
  // Descriptor 16 of a volume lies 32768 bytes after its start.
  const int64_t start = descOfs - kDescriptorArea;
  if (start < 0) return false;
  TDisk* disk = FEngine->FDisk;
  // A stack volume, used only to check that the descriptor mounts and to read its root extent.
  TISOVolume volume(disk, FEngine->scanParams.get());
  LogFmt(DEBUG, "potential ISO volume at block %d", FEngine->scanDiskBlock);
  volume.setDiskOffset(start);
  if (!volume.mount(false)) return false;
  const uint32_t rootExtent = static_cast<uint32_t>(volume.FRootExtent);
  probe.volumeStart = start;
  probe.extentBase = start;
  // volumeStart falls back to 0 only when the root directory is missing where start-relative
  // extents put it and present where disk-relative ones put it; every other case keeps start.
  if (!rootDirAt(disk, start + volume.extentOfs(rootExtent), rootExtent) &&
      rootDirAt(disk, volume.extentOfs(rootExtent), rootExtent)) {
    // Extents count from the disk's start (a later session): the volume is read from byte 0.
    probe.volumeStart = 0;
  } else {
    Log(DEBUG, "ISO root dir seems to be correct");
  }
  LogFmt(DEBUG, "firstDiscBlock %d", probe.volumeStart / FEngine->FDisk->GetBlockSize());
  return true;
}

void TISOAnalyser::scanLostVolume() {
  TRecovery* e = FEngine;
  const uint32_t length = static_cast<uint32_t>(e->FScanBuffer.getSize());
  TProbe probe;
  if (!probeVolume(e->scanDiskOfs, e->FScanBuffer.data(), length, probe)) return;
  LogFmt(DEBUG, "ISO volume found at block %d", e->scanDiskBlock);
  TISOVolume volume(e->FDisk, e->scanParams.get());
  volume.setDiskOffset(probe.extentBase);
  if (!volume.mount(false)) return;
  const int64_t diskBlock = e->FDisk->GetBlockSize();
  // Example with 512-byte disk blocks: volumeStart and extentBase 1048576 with FVolSpaceSize 1000
  // give end 3096576, first block 2048 and last 2048 + 4000 - 1 = 6047.
  const int64_t end = probe.extentBase + volume.FVolSpaceSize * kISOSectorSize;
  if (probe.volumeStart % diskBlock != 0 || end <= probe.volumeStart) return;
  const int64_t first = probe.volumeStart / diskBlock;
  const int64_t last = first + (end - probe.volumeStart) / diskBlock - 1;
  if (last < first || last >= e->FDisk->GetBlockCount()) {
    LogFmt(DEBUG, "ISO volume at block %d reaches past the disk", e->scanDiskBlock);
    return;
  }
  // The last argument is how far the extent base lies past the partition start: 0 for a volume at
  // its own start, start for a later session.
  addLostVolumePartition(volume.FName, first, last, probe.extentBase - probe.volumeStart);
}

void TISOAnalyser::scanLostFiles() {
  TRecovery* e = FEngine;
  const uint32_t length = static_cast<uint32_t>(e->FScanBuffer.getSize());
  uint32_t dot = 0, dotdot = 0;
  if (!TISOAnalyserRoutines::IsDotDotRecordPair(e->FScanBuffer.data(), length, dot, dotdot)) return;
  // Example: a directory at disk byte 1089536 whose "." names extent 20 gives disc start 1089536 -
  // 40960 = 1048576.
  const int64_t discStart = e->scanDiskOfs - int64_t{dot} * kISOSectorSize;
  // A "." extent beyond its own position cannot be one of this disk's directories.
  if (discStart < 0) return;
  LogFmt(DEBUG, "ISO dir (%lld) found at block %d (firstDiscBlock=%d, parentDirBlock=%d)", dot, e->scanDiskBlock,
         discStart / e->FDisk->GetBlockSize(), dotdot);
  // A new disc start ends the current volume: its items are merged into it before a new volume
  // takes over.
  if (discStart != FDiscStart) {
    mergeItems();
    auto* volume = new TISOVolume(e->FDisk, e->scanParams.get());
    // When the engine refuses the volume, FDiscStart stays as it was, so the next directory of
    // this disc tries again.
    if (!e->addVolume(TFileSystemType::ISO, volume)) {
      delete volume;
      return;
    }
    volume->setDiskOffset(discStart);
    volume->FGuessNames = true;
    volume->mount(false);
    FCurVolume = volume;
    FDiscStart = discStart;
    e->fireItemChanged(e->FRootItem);
    found(volume);
  }
  std::vector<TISOVolumeItem*> list;
  TDisk* disk = e->FDisk;
  const TISOReader read = [disk](int64_t offset, uint32_t count, void* buffer) {
    return offset >= 0 && offset + count <= disk->GetSize() && disk->read(offset, count, buffer);
  };
  TISOAnalyserRoutines::parseDir(read, e->scanDiskOfs, list, 0, TISONameMode::Guess);
  for (TISOVolumeItem* item : list) {
    // Folders are keyed by their own extent and every item is kept with its directory's "."
    // extent; mergeItems matches the two.
    if (item->isContainer()) FExtentMap[static_cast<uint64_t>(item->FExtent)] = item;
    FItems.emplace_back(item, dot);
  }
}

void TISOAnalyser::mergeItems() {
  if (FItems.empty() || !FCurVolume) {
    dropItems();
    return;
  }
  TRecovery* e = FEngine;
  LogFmt(INFO, "merging %d items...", FItems.size());
  TVolumeItem* root = FCurVolume->getRootItem();
  int64_t orphaned = 0, nonOrphaned = 0;
  for (auto& [item, dirExtent] : FItems) {
    item->setVolume(FCurVolume);
    e->fireProgressEvent(-1.0, false);
    TVolumeItem* parent = nullptr;
    auto it = FExtentMap.find(static_cast<uint64_t>(dirExtent));
    if (it != FExtentMap.end()) {
      parent = it->second;
      // When isInParentChain reports item for the chosen parent, the item goes to the root
      // instead, keeping a folder from ending up beneath itself.
      if (parent->isInParentChain(item)) parent = root;
      ++nonOrphaned;
    } else {
      ++orphaned;
      // A directory whose own folder record was never found gets a placeholder, e.g. "Extent 37",
      // under the orphaned-folders folder; registering it makes later items of that directory join
      // it.
      TVolumeItem* orphans = root->findOrCreateFolder(e->getText("OrphanedFolders"));
      auto* folder = new TISOVolumeItem(Sprintf("Extent %d", dirExtent), FCurVolume, 0, 0, true);
      orphans->addChild(folder);
      FExtentMap[static_cast<uint64_t>(dirExtent)] = folder;
      parent = folder;
    }
    if (!parent->addChild(item) && !root->addChild(item)) delete item;
  }
  LogFmt(INFO, "nonOrphanedItemCount: %d", nonOrphaned);
  LogFmt(INFO, "orphanedItemCount: %d", orphaned);
  // The items now belong to the tree, so the lists are cleared without deleting.
  FItems.clear();
  FExtentMap.clear();
  e->fireItemChanged(e->FRootItem);
  Log(INFO, "done!");
}
