/*
 * Recognises HFS+ structures in the engine's scan buffer. In a lost-volume scan, a buffer holding
 * a volume header at its main place becomes a lost partition. In a lost-file scan, a main header
 * first files the items queued so far and then opens a new current volume, and an alternate header
 * closes the current one. Catalog leaf nodes found in between are split into records, and each new
 * file or folder record becomes a lost item, queued with its parent id in FFoundItems. assignItems
 * hangs the queued items under found folders, the root or per-CNID orphan folders; it runs at each
 * header and at scanEnd.
 */
#include "fs/hfs/hfsanalyser.h"

#include <algorithm>
#include <memory>

#include "core/byteorder.h"
#include "engine/recovery.h"
#include "fs/hfs/hfsvolume.h"
#include "fs/hfs/hfsvolumeitem.h"
#include "storage/cacheddisk.h"
#include "storage/partition.h"

using enum TLogLevel;

namespace {
// Catalog node ids below 16 are the file system's own; 16 is the first user file or folder.
constexpr uint32_t kLastReservedID = 15;
// The analyse window in a lost-file scan is 64 units of 512 bytes. That is the largest node
// isCatalogLeafNode accepts, so a whole leaf node fits in one buffer.
constexpr uint32_t kLostFilesWindow = 32768;
}  // namespace

THFSAnalyser::THFSAnalyser(TRecovery* engine, const char* className) : TAbstractAnalyser(engine, className) {}

THFSAnalyser::~THFSAnalyser() { dropFoundItems(); }

void THFSAnalyser::dropFoundItems() {
  // Only the queued items are deleted. FFolders and FFiles point at those same items, so the maps
  // are just cleared and nothing is freed twice.
  for (uint32_t i = 0; i < FFoundItems.Count(); ++i) delete FFoundItems.Get(i);
  FFoundItems.Clear();
  FFolders.Clear();
  FFiles.Clear();
}

void THFSAnalyser::scanBegin() {
  // Both are reset per scan, so items met before any header have no volume, and the first node
  // logs its size.
  FNodeSize = 0;
  FCurrentVolume = nullptr;
}

void THFSAnalyser::scanEnd() {
  // Items still queued at the end go to the current volume. Other scan types never queue items.
  if (FEngine->FScanType == TScanType::scanLostFiles) assignItems();
}

uint32_t THFSAnalyser::getPreferredAnalyseSize() {
  if (FEngine->FScanType == TScanType::scanLostFiles) return kLostFilesWindow;
  // Analysing one known volume reads one of its allocation blocks at a time; otherwise the disk
  // block size is used, or 512 when there is no disk.
  if (FEngine->FAnalyseVolume) return FEngine->FAnalyseVolume->getAllocBlockSize();
  return FEngine->FDisk ? FEngine->FDisk->GetBlockSize() : 512;
}

uint64_t THFSAnalyser::FileKey(const std::string& name, uint64_t fileID, uint64_t parentID) {
  uint64_t h = 0;
  // The name is hashed as a base-132 polynomial that wraps on overflow. Then the id is added,
  // shifted to the high half, and the parent is added. Example: "ab" gives 97*132+98 = 12902; with
  // id 20 and parent 2 the key is 12902 + 20*2^32 + 2.
  for (unsigned char c : name) h = h * 132 + c;
  return h + (fileID << 32) + parentID;
}

bool THFSAnalyser::probeVolume(int64_t volumeOffset, int64_t headerOffset, bool complete, int64_t& probedOffset) {
  // The probe is a local volume that is never added to the engine and is destroyed on return.
  THFSVolume probe(FEngine->FDisk, FEngine->scanParams.get());
  probe.setDiskOffset(volumeOffset);
  probe.FVolumeHeaderOfs = headerOffset;
  probedOffset = probe.getDiskOffset();
  // A place off the disk is refused by the volume, which would then probe byte 0 instead.
  if (probedOffset != volumeOffset && volumeOffset >= 0) return false;
  // In either mode, a volume that mounts but yields no catalog file or no allocation file contents
  // is refused.
  if (!probe.mount(false) || !probe.FCatalogFile || probe.FAllocFileContents.empty()) return false;
  return !complete || (validHFSNodeSize(probe.FCatalogFile->FHeader.nodeSize) && probe.FVolumeNameFound);
}

bool THFSAnalyser::checkVolumeHeader(int64_t diskOfs, const uint8_t* buffer, int64_t length, int64_t& volumeOffset,
                                     int64_t& headerOffset) {
  // Fields up to byte 48 are read below; a buffer under 512 bytes is refused.
  if (length < 512) return false;
  const uint16_t sig = BE16(buffer);
  if (sig != kHFSPlusSigWord && sig != kHFSXSigWord) return false;
  const uint32_t bs = BE32(buffer + 40);
  // No probe mounts a block size the volume refuses; without this bound the alternate search below
  // would try up to 2^23 places for a block size near 2^32.
  if (bs < 512 || bs > 65536 || bs % 512 != 0) return false;
  TDisk* disk = FEngine->FDisk;
  const uint32_t diskBlock = disk->GetBlockSize();
  LogFmt(DEBUG, "potential hfs volume header at ofs %d (block %d)", diskOfs, diskOfs / diskBlock);

  int64_t probed = 0;
  // The main header lies kHFSVolumeHeaderOfs bytes into its volume, so the volume would start that
  // far before diskOfs. probed receives the offset the probe actually took.
  bool valid = probeVolume(diskOfs - kHFSVolumeHeaderOfs, kHFSVolumeHeaderOfs, true, probed);
  volumeOffset = probed;
  headerOffset = kHFSVolumeHeaderOfs;
  if (!valid) {
    // The alternate header 1024 bytes before the end of a volume: every reference of the header is
    // then wrong at the main place, so the main probe fails in any way, not only by its name.
    Log(DEBUG, "invalid catalog node size or no volume name found => checking for alternate volume header...");
    // totalBlocks is the volume's allocation block count from byte 44. With bs it gives the volume
    // length used to place the candidate volume starts.
    const int64_t totalBlocks = BE32(buffer + 44);
    for (int64_t k = 2 * static_cast<int64_t>(bs); k > 0 && !valid; k -= diskBlock) {
      // Candidates cover a 2*bs span of volume starts in disk-block steps. Example: bs=4096,
      // totalBlocks=1000, diskBlock=512, diskOfs=10000000. The first k=8192 gives c=5910144 and
      // header offset 4089856; then k falls by 512 for 16 tries in all.
      const int64_t c = diskOfs + k - totalBlocks * bs - bs / 2;
      if (c < 0) continue;
      LogFmt(DEBUG, "trying diskOfs=%d, volumeHeaderOfs=%d...", c, diskOfs - c);
      // probed == c also rejects a probe whose volume moved the asked offset.
      if (probeVolume(c, diskOfs - c, true, probed) && probed == c) {
        LogFmt(DEBUG, "found diskOfs=%d", c);
        volumeOffset = c;
        headerOffset = diskOfs - c;
        valid = true;
      } else {
        Log(DEBUG, "does not look like an alternate volume header");
      }
    }
    if (!valid) return false;
  }
  LogFmt(INFO, "================== seem to be valid volume header ====================");
  LogFmt(INFO, "volOfs:         %d", volumeOffset);
  LogFmt(INFO, "volHdrOfs:      %d", headerOffset);
  LogFmt(INFO, "signature:      $%x", sig);
  LogFmt(INFO, "folderCount:    %d", BE32(buffer + 36));
  LogFmt(INFO, "fileCount:      %d", BE32(buffer + 32));
  LogFmt(INFO, "allocBlockSize: %d", bs);
  return true;
}

bool THFSAnalyser::isCatalogLeafNode(const uint8_t* buffer, int64_t length, uint32_t& units) {
  // The kind byte at 8 must mark a leaf and the record count at 10 must be nonzero.
  if (length < 512 || static_cast<int8_t>(buffer[8]) != kHFSLeafNode) return false;
  const uint16_t numRecords = BE16(buffer + 10);
  if (numRecords == 0) return false;
  uint32_t u = 1;
  // The first record begins right after the descriptor, so the last two bytes of a node hold
  // kHFSNodeDescriptorSize. The first 512-byte boundary where this holds is taken as the node end.
  for (;; ++u) {
    if (static_cast<int64_t>(u) * 512 > length) return false;
    if (BE16(buffer + u * 512 - 2) == kHFSNodeDescriptorSize) break;
  }
  // Only 1, 2, 4 … 64 units pass, which is 512 to 32768 bytes, the sizes validHFSNodeSize accepts.
  if (u > 64 || (u & (u - 1)) != 0) return false;
  int64_t pos = static_cast<int64_t>(u) * 512 - 2;
  uint32_t previous = 0;
  // The offset table runs backward from the node end, one 2-byte entry per record, and offsets
  // must strictly rise. Bounds are left to SplitHFSNodeRecords.
  for (uint32_t i = 0; i < numRecords; ++i, pos -= 2) {
    if (pos < 0) return false;
    const uint32_t offset = BE16(buffer + pos);
    if (i > 0 && offset <= previous) return false;
    previous = offset;
  }
  units = u;
  return true;
}

bool THFSAnalyser::parseNodeRecords(const uint8_t* buffer, uint32_t nodeSize, std::vector<TKeyedRecord>& records) {
  records.clear();
  if (nodeSize < kHFSNodeDescriptorSize) return false;
  // A fixed key length of 0 makes every leaf key carry its own length.
  return SplitHFSNodeRecords(buffer, nodeSize, BE16(buffer + 10), 0, records);
}

bool THFSAnalyser::recordsToItems(const uint8_t* node, uint32_t nodeSize, const std::vector<TKeyedRecord>& records) {
  // A node view without a tree: the record readers check every field against the record's bounds.
  THFSBTreeNode view(nullptr, 0);
  view.FNodeBuffer.assign(node, node + nodeSize);
  view.FNodeRecords = records;
  bool made = false;
  for (const TKeyedRecord& r : records) {
    // A catalog key starts with the parent id; the data starts with the record type, with the item
    // id at data byte 8. The readers return 0 past a record's bounds, so a short record yields
    // type 0 and is skipped.
    const uint64_t parentID = view.keyU32(r, 0);
    const uint16_t type = view.dataU16(r, 0);
    if (type != kHFSFolderRecord && type != kHFSFileRecord) continue;
    const uint32_t id = view.dataU32(r, 8);
    // Reserved ids, and a 0 read from a short record, never become lost items.
    if (id <= kLastReservedID) continue;
    const std::string name = view.catalogName(r);
    if (name.empty()) continue;
    uint64_t fileKey = 0;
    if (type == kHFSFolderRecord) {
      // Folders are deduplicated by id alone; files by FileKey, so the same file id under another
      // name becomes another item.
      if (FFolders.Contains(id)) continue;
    } else {
      fileKey = FileKey(name, id, parentID);
      if (FFiles.Contains(fileKey)) continue;
    }
    THFSVolumeItem* item = THFSVolumeItem::CreateFromCatalogRecord(view, r, FCurrentVolume);
    if (!item) continue;
    item->setFlag(TVolumeItemFlag::LOST, true);
    if (type == kHFSFolderRecord) {
      FFolders.Put(id, item);
      if (id == 28490 || name == "Users" || name == "Network" || parentID == 2)
        LogFmt(DEBUG, "folder: %s, id=%d  parent=%d", name, id, parentID);
    } else {
      FFiles.Put(fileKey, item);
    }
    // The parent id is kept beside the item for assignItems, which resolves it only once a volume
    // is known.
    FFoundItems.PushBack(item, static_cast<int64_t>(parentID));
    found(item);
    made = true;
  }
  // True when at least one new item was made; scan then skips over the rest of the node.
  return made;
}

void THFSAnalyser::assignItems() {
  if (FFoundItems.IsEmpty()) return;
  if (!FCurrentVolume) {
    LogFmt(WARNING, "cannot assign %d items (no volume header found!)", FFoundItems.Count());
    // Node ids restart in every volume: nothing of the dropped items may answer for the next one.
    dropFoundItems();
    return;
  }
  TVolumeItem* root = FCurrentVolume->getRootItem();
  if (!root) {
    Log(ERROR, "cannot assign items: the current volume has no root item");
    dropFoundItems();
    return;
  }
  LogFmt(INFO, "sorting %d items...", FFoundItems.Count());
  int64_t nonOrphaned = 0, orphaned = 0;
  const std::string orphanFolderName = FEngine->getText("OrphanedFolders");
  for (uint32_t i = 0; i < FFoundItems.Count(); ++i) {
    THFSVolumeItem* item = FFoundItems.Get(i);
    const int64_t parentID = FFoundItems.GetID(i);
    FEngine->fireProgressEvent(-1.0, false);
    item->assignVolume(FCurrentVolume);
    TVolumeItem* parent = nullptr;
    // The parent is resolved in this order: a found folder, then a non-root parent id served by a
    // placeholder "CNID n" folder inside the orphan folder, then the root.
    if (THFSVolumeItem** folder = FFolders.Find(static_cast<uint64_t>(parentID))) {
      parent = *folder;
      // A found folder whose own parent chain holds the item would make the item its own ancestor,
      // so the root takes it instead.
      if (parent->isInParentChain(item)) parent = root;
      ++nonOrphaned;
    } else if (parentID != kHFSRootFolderID) {
      ++orphaned;
      TVolumeItem* orphans = root->findOrCreateFolder(orphanFolderName);
      auto* cnid = new THFSVolumeItem(Sprintf("CNID %d", parentID), FCurrentVolume, true, 0);
      orphans->addChild(cnid);
      // The placeholder is registered, so later items with the same missing parent share one
      // folder. It is not queued itself.
      FFolders.Put(static_cast<uint64_t>(parentID), cnid);
      parent = cnid;
    } else {
      parent = root;
      ++nonOrphaned;
    }
    // When the parent refuses the item, the root is tried. An item refused by both has no owner
    // left and is deleted.
    if (!parent->addChild(item) && !(parent != root && root->addChild(item))) delete item;
  }
  // The tree now owns the placed items, so the queue is cleared without deleting them.
  FFoundItems.Clear();
  Log(INFO, "removing empty folders");
  root->removeEmptyFolders(false);
  Log(INFO, "renaming duplicate names");
  root->makeChildNamesUnique(true, false);
  LogFmt(INFO, "nonOrphanedItemCount: %d", nonOrphaned);
  LogFmt(INFO, "orphanedItemCount:    %d", orphaned);
  // Node ids restart per volume, so the maps are emptied before the next volume's items arrive.
  FFolders.Clear();
  FFiles.Clear();
  Log(INFO, "done!");
}

THFSVolume* THFSAnalyser::addLostFilesVolume(int64_t volumeOffset, int64_t headerOffset) {
  auto* volume = new THFSVolume(FEngine->FDisk, FEngine->scanParams.get());
  // When the engine refuses the volume, it is freed and nullptr returned. The current volume then
  // stays unset, and queued items are later dropped.
  if (!FEngine->addVolume(TFileSystemType::HFS, volume)) {
    delete volume;
    return nullptr;
  }
  found(volume);
  volume->setDiskOffset(volumeOffset);
  volume->FVolumeHeaderOfs = headerOffset;
  volume->mount(false);
  return volume;
}

void THFSAnalyser::addLostVolume(int64_t volumeOffset, int64_t headerOffset) {
  THFSVolume volume(FEngine->FDisk, FEngine->scanParams.get());
  volume.setDiskOffset(volumeOffset);
  volume.FVolumeHeaderOfs = headerOffset;
  volume.mount(false);
  TDisk* base = FEngine->FDisk->GetBaseDisk();
  const int64_t blockSize = base->GetBlockSize();
  // The partition is given in base-disk blocks. Example: offset 1048576, 512-byte blocks and 1000
  // allocation blocks of 4096 give first=2048 and last=2048+8000-1=10047.
  const int64_t first = volume.getDiskOffset() / blockSize;
  int64_t last = first + volume.FAllocBlockCount * volume.getAllocBlockSize() / blockSize - 1;
  // A volume with no allocation blocks gives last = first-1 and adds no partition.
  if (last < first) return;
  if (last >= base->GetBlockCount()) {
    LogFmt(WARNING, "lost volume at block %d claims %d blocks beyond the disk end; cut at the disk end", first,
           last - base->GetBlockCount() + 1);
    last = base->GetBlockCount() - 1;
  }
  addLostVolumePartition(volume.FName, first, last);
}

uint32_t THFSAnalyser::quietBlocks(const TQuietRun& run) {
  // Lost-volume scans skip no block; scans that are neither lost-volume nor lost-file skip the
  // whole run.
  if (run.Window < 512 || FEngine->FScanType == TScanType::scanLostVolumes) return 0;
  if (FEngine->FScanType != TScanType::scanLostFiles) return run.Count;
  uint32_t i = 0;
  // Blocks are counted until the first one that starts with a header signature or holds a catalog
  // leaf node. That block and the rest are left to scan().
  for (const uint8_t* b = run.Data; i < run.Count; ++i, b += run.Step) {
    const uint16_t sig = BE16(b);
    uint32_t units = 0;
    if (sig == kHFSPlusSigWord || sig == kHFSXSigWord || isCatalogLeafNode(b, run.Window, units)) break;
  }
  return i;
}

void THFSAnalyser::scan() {
  const int64_t length = FEngine->FScanBuffer.getSize();
  if (length < 512) RaiseException(Exception("dunno, we need at least some data..."));
  const uint8_t* buffer = FEngine->FScanBuffer.data();
  const int64_t diskOfs = FEngine->scanDiskOfs;
  int64_t volumeOffset = 0, headerOffset = 0;

  if (FEngine->FScanType == TScanType::scanLostVolumes) {
    // Only a header at its main place makes a lost volume, so a volume seen through both its
    // headers is added once.
    if (checkVolumeHeader(diskOfs, buffer, length, volumeOffset, headerOffset) && headerOffset == kHFSVolumeHeaderOfs)
      addLostVolume(volumeOffset, headerOffset);
    return;
  }
  if (FEngine->FScanType != TScanType::scanLostFiles) return;

  if (checkVolumeHeader(diskOfs, buffer, length, volumeOffset, headerOffset)) {
    LogFmt(INFO, "volume header found - volOfs=%d, volHdrOfs=%d", volumeOffset, headerOffset);
    // A volume start earlier than the main-header place means the header found is the alternate
    // one near the volume end.
    if (volumeOffset < diskOfs - kHFSVolumeHeaderOfs) {
      Log(INFO, "it is an alternate volume header");
      // When items were queued with no current volume, the volume described by the alternate
      // header takes them. The current volume is then cleared, so later nodes wait for the next
      // main header.
      if (!FFoundItems.IsEmpty() && !FCurrentVolume) FCurrentVolume = addLostFilesVolume(volumeOffset, headerOffset);
      assignItems();
      FCurrentVolume = nullptr;
    } else {
      // Items queued so far belong to the previous volume and are filed before the new volume
      // becomes current.
      assignItems();
      FCurrentVolume = addLostFilesVolume(volumeOffset, headerOffset);
    }
    if (FCurrentVolume) {
      LogFmt(INFO, "currVolume allocBlockSize = %d", FCurrentVolume->getAllocBlockSize());
      LogFmt(INFO, "currVolume diskOfs        = %d", FCurrentVolume->getDiskOffset());
    }
    FEngine->fireItemChanged(FEngine->FRootItem);
    return;
  }

  uint32_t units = 0;
  if (!isCatalogLeafNode(buffer, length, units)) return;
  const uint32_t nodeSize = units * 512;
  if (nodeSize > length) {
    LogFmt(ERROR, "wrong leaf node size = %d. Exiting.", nodeSize);
    return;
  }
  if (nodeSize != FNodeSize) {
    LogFmt(DEBUG, "node size changed to: %d", nodeSize);
    FNodeSize = nodeSize;
  }
  std::vector<TKeyedRecord> records;
  records.reserve(16);
  if (parseNodeRecords(buffer, nodeSize, records) && recordsToItems(buffer, nodeSize, records)) {
    // The skip target is one engine block short of the node end. Example: an 8192-byte node with
    // 4096-byte engine blocks skips to diskOfs+4096.
    const int64_t target = diskOfs + nodeSize - FEngine->scanEngineBlockSize;
    // A node of one engine block needs no skip: the scan moves on by itself.
    if (target > diskOfs) FEngine->skipScanToOfs(target);
  }
}
