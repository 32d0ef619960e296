#include "fs/ext2/ext2analyser.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/byteorder.h"
#include "core/printf.h"
#include "engine/deletedclaims.h"
#include "engine/recovery.h"
#include "fs/ext2/ext2deletednames.h"
#include "fs/ext2/ext2volume.h"
#include "storage/cacheddisk.h"
#include "storage/partition.h"

using enum TLogLevel;

int64_t EXT2VolumeOffset(int64_t diskOfs, uint16_t groupNo, uint32_t firstDataBlock, uint32_t blocksPerGroup,
                         uint32_t blockSize) {
  // The primary superblock lies at byte 1024 of the volume, a copy at the first block of its group.
  const int64_t start =
      groupNo == 0 ? 1024
                   : static_cast<int64_t>((uint64_t{firstDataBlock} + uint64_t{groupNo} * blocksPerGroup) * blockSize);
  return diskOfs >= start ? diskOfs - start : -1;
}

TEXT2Analyser::TEXT2Analyser(TRecovery* engine) : TAbstractAnalyser(engine, "TEXT2Analyser") {}

void TEXT2Analyser::scanBegin() {
  FLastBlockCount = 0;
  FLastGroupNo = 0;
  FDeletedDone = false;
  FFoundVolumes.clear();
}

void TEXT2Analyser::scanEnd() { FFoundVolumes.clear(); }

bool TEXT2Analyser::canSkipBlock(int64_t, bool used) {
  if (FEngine->FScanType == TScanType::scanDeletedFiles && !FDeletedDone &&
      dynamic_cast<TEXT2Volume*>(FEngine->FAnalyseVolume))
    return false;
  return used;
}

uint32_t TEXT2Analyser::getPreferredAnalyseSize() {
  return FEngine->FAnalyseVolume ? FEngine->FAnalyseVolume->getAllocBlockSize() : 0;
}

bool TEXT2Analyser::probeSuperblock(TDisk* disk, TScanParams* scanParams, int64_t diskOfs, const uint8_t* buffer,
                                    uint32_t length, TEXT2Probe& probe) {
  if (length < 80 || LE16(buffer + 56) != 0xEF53 || LE32(buffer + 76) != 1) return false;
  TEXT2Volume volume(disk, scanParams);
  uint8_t superblock[1024];
  if (!disk || !disk->read(diskOfs, sizeof superblock, superblock)) return false;
  if (!volume.checkSuperblock(superblock, sizeof superblock)) return false;
  probe.blockCount = volume.FBlockCount;
  probe.groupNo = volume.FBlockGroupNo;
  probe.blockSize = volume.getAllocBlockSize();
  probe.blocksPerGroup = volume.FBlocksPerGroup;
  probe.volumeOffset =
      EXT2VolumeOffset(diskOfs, probe.groupNo, volume.FFirstDataBlock, probe.blocksPerGroup, probe.blockSize);
  probe.label = TEXT2Volume::SuperblockLabel(superblock);
  return probe.volumeOffset >= 0;
}

void TEXT2Analyser::scan() {
  TRecovery* e = FEngine;
  const uint32_t length = static_cast<uint32_t>(e->FScanBuffer.getSize());
  if (length < 512) {
    Log(DEBUG, "EXT2Analyser: dunno, we need at least some data...");
    return;
  }
  if (e->FScanType == TScanType::scanDeletedFiles) {
    if (FDeletedDone) return;
    if (auto* volume = dynamic_cast<TEXT2Volume*>(e->FAnalyseVolume)) {
      recoverDeleted(volume, e->FRootItem);
      e->fireItemChanged(e->FRootItem);
    }
    FDeletedDone = true;
    return;
  }
  if (e->FScanType != TScanType::scanLostVolumes && e->FScanType != TScanType::scanLostFiles) return;
  TEXT2Probe probe;
  if (!probeSuperblock(e->FDisk, e->scanParams.get(), e->scanDiskOfs, e->FScanBuffer.data(), length, probe)) return;
  LogFmt(INFO, "superblock found at block %d (blockcount=%d, blockgroupno=%d, blocksize=%d, blockspergroup=%d, volofs=%d)",
         e->scanDiskBlock, probe.blockCount, probe.groupNo, probe.blockSize, probe.blocksPerGroup, probe.volumeOffset);
  FLastBlockCount = probe.blockCount;
  FLastGroupNo = probe.groupNo;
  if (e->FScanType == TScanType::scanLostVolumes)
    addLostPartition(probe);
  else
    addLostVolume(probe);
}

uint32_t TEXT2Analyser::quietBlocks(const TQuietRun& run) {
  const TScanType type = FEngine->FScanType;
  if ((type != TScanType::scanLostVolumes && type != TScanType::scanLostFiles) || run.Window < 512) return 0;
  uint32_t i = 0;
  for (const uint8_t* b = run.Data; i < run.Count; ++i, b += run.Step)
    if (LE16(b + 56) == 0xEF53 && LE32(b + 76) == 1) break;
  return i;
}

namespace {
// The inclusive disk-block range of a found volume, or false when it does not lie on the disk.
bool volumeRange(TDisk* disk, const TEXT2Probe& probe, int64_t& first, int64_t& last) {
  const uint32_t diskBlockSize = disk->GetBlockSize();
  if (probe.volumeOffset % diskBlockSize != 0) return false;
  first = probe.volumeOffset / diskBlockSize;
  const uint64_t bytes = uint64_t{probe.blockCount} * probe.blockSize;
  if (bytes < diskBlockSize) return false;
  last = first + static_cast<int64_t>(bytes / diskBlockSize) - 1;
  return first < disk->GetBlockCount() && last < disk->GetBlockCount();
}
}  // namespace

void TEXT2Analyser::addLostPartition(const TEXT2Probe& probe) {
  TRecovery* e = FEngine;
  int64_t first = 0, last = 0;
  if (!volumeRange(e->FDisk, probe, first, last)) return;
  // Named by its label as the other kinds' found volumes are; "EXT2" where it has none.
  addLostVolumePartition(probe.label.empty() ? "EXT2" : probe.label, first, last, e->scanDiskOfs - probe.volumeOffset);
}

void TEXT2Analyser::addLostVolume(const TEXT2Probe& probe) {
  TRecovery* e = FEngine;
  int64_t first = 0, last = 0;
  if (!volumeRange(e->FDisk, probe, first, last)) return;
  for (TEXT2Volume* v : FFoundVolumes)
    if (v->getDiskOffset() == probe.volumeOffset && v->FBlockCount == probe.blockCount &&
        v->getAllocBlockSize() == probe.blockSize)
      return;
  auto* volume = dynamic_cast<TEXT2Volume*>(e->addVolume(TFileSystemType::EXT2, new TEXT2Volume(e->FDisk, e->scanParams.get())));
  if (!volume) return;
  volume->setDiskOffset(probe.volumeOffset);
  volume->FSuperblockOfs = e->scanDiskOfs - probe.volumeOffset;
  volume->FDescGroup = probe.groupNo;
  if (volume->mount(false)) recoverTree(volume, volume->getRootItem());
  e->fireItemChanged(e->FRootItem);
  found(volume);
  FFoundVolumes.push_back(volume);
}

void TEXT2Analyser::recoverTree(TEXT2Volume* volume, TVolumeItem* root) {
  TRecovery* e = FEngine;
  Log(INFO, "recovertree");
  std::map<uint32_t, TVolumeItem*> folders;
  // Folders whose listing ended before their end: their rebuilt folders are marked so.
  std::vector<uint32_t> incomplete;
  std::vector<std::pair<TEXT2VolumeItem*, uint32_t>> items;
  for (uint32_t n = 1; n <= volume->FInodesCount && n != 0; ++n) {
    if (n % 10000 == 0)
      LogFmt(INFO, "recovertree %.2f%%", static_cast<double>(n) / volume->FInodesCount * 100.0);
    if (!e->fireProgressEvent(-1.0, false)) {
      Log(INFO, "recovertree scan canceled");
      break;
    }
    std::unique_ptr<TEXT2Inode> inode(volume->getInode(n));
    if (!inode || !inode->isDirectory()) continue;
    found(inode.get());
    std::vector<TEXT2VolumeItem*> entries;
    if (!inode->readDirectory(entries)) incomplete.push_back(n);
    for (TEXT2VolumeItem* item : entries) {
      items.emplace_back(item, n);
      if (item->isContainer()) folders[item->FInodeNumber] = item;
      // A file whose read will stop short is told here as in every list.
      else item->judgeBlocksEnd();
      found(item);
    }
  }
  Log(INFO, "merging items");
  int64_t orphaned = 0, nonOrphaned = 0;
  for (auto& [item, parentInode] : items) {
    e->fireProgressEvent(-1.0, false);
    item->setVolume(volume);
    item->setFlag(TVolumeItemFlag::LOST, true);
    TVolumeItem* parent = nullptr;
    auto it = folders.find(parentInode);
    if (it != folders.end()) {
      parent = it->second;
      if (parent->isInParentChain(item)) parent = root;
      ++nonOrphaned;
    } else if (parentInode != 2) {
      ++orphaned;
      TVolumeItem* orphans = root->findOrCreateFolder("OrphanedFolders");
      auto* folder = new TEXT2VolumeItem(Sprintf("inode %d", parentInode), volume, true, parentInode);
      folder->setFlag(TVolumeItemFlag::LOST, true);
      orphans->addChild(folder);
      folders[parentInode] = folder;
      parent = folder;
    } else {
      parent = root;
      ++nonOrphaned;
    }
    // A folder whose entry sits in its own subtree: the chain check of addChild refuses it, the root takes it.
    if (!parent->addChild(item) && !root->addChild(item)) delete item;
  }
  for (const uint32_t n : incomplete) {
    auto it = folders.find(n);
    TVolumeItem* folder = it != folders.end() ? it->second : n == 2 ? root : nullptr;
    if (folder) folder->setFlag(TVolumeItemFlag::LISTING_INCOMPLETE, true);
  }
  LogFmt(INFO, "nonOrphanedItemCount: %d", nonOrphaned);
  LogFmt(INFO, "orphanedItemCount:    %d", orphaned);
  Log(INFO, "done!");
}

namespace {

// A deleted inode listed under one of the names its folders hold, and how that name is told.
struct TPlacedName {
  std::vector<std::string> Path;  // empty: listed as "inode N"
  size_t Index = 0;               // the inode's place among those listed
  TDoubtReason Why = TDoubtReason::None;
  TDoubtPeers Peers;
};

// A deleted inode that will be listed, with what the check of its blocks found.
struct TDeletedInode {
  uint32_t inode = 0;
  uint16_t mode = 0;
  bool folder = false;
  bool liveTook = false;
};

// A free inode that still says where its data lay: a size and a block pointer. A file whose data begin
// after a hole keeps its first pointer 0; the time of its deletion tells it from an inode never used.
bool keepsData(const TEXT2Inode& inode, uint32_t blockCount) {
  if (inode.fileSize() == 0 || inode.isFastSymlink() || inode.hasNoData()) return false;
  const uint32_t first = inode.blockWord(0);
  if (first != 0) return first < blockCount;
  if (inode.dtime() == 0) return false;
  for (uint32_t i = 1; i < 15; ++i)
    if (inode.blockWord(i) != 0) return true;
  return false;
}

TEXT2VolumeItem* childOfInode(TVolumeItem* parent, uint32_t inode, const std::string& name) {
  for (uint32_t i = 0; i < parent->getChildCount(true); ++i)
    if (auto* child = dynamic_cast<TEXT2VolumeItem*>(parent->getChild(i, true));
        child && child->FInodeNumber == inode && child->getName() == name)
      return child;
  return nullptr;
}

// The folder below parent of that name, made when missing; a file of the name is no folder.
TVolumeItem* folderNamed(TVolumeItem* parent, const std::string& name) {
  for (uint32_t i = 0; i < parent->getChildCount(true); ++i) {
    TVolumeItem* child = parent->getChild(i, true);
    if (child->isContainer() && child->getName() == name) return child;
  }
  auto* folder = new TDummyVolumeItem(name, parent->getVolume(), true);
  if (parent->addChild(folder)) return folder;
  delete folder;
  return nullptr;
}

// Copies of what listing the deleted files reads once the walk is over: the inode-table blocks of the
// files met and of the folders, the folders' pointer and listing blocks and their groups' inode bitmaps. A
// card that goes later in the walk still gives the files met before, with their folders and sizes.
class TKeptStructures {
public:
  explicit TKeptStructures(TEXT2Volume* volume) : FVolume(volume), FDisk(volume->getDisk()) {}

  void inode(uint32_t inodeNo) {
    const TEXT2BlockGroup* g = group(inodeNo);
    if (!g) return;
    const uint64_t at = uint64_t{g->FDescriptor.inodeTable} * FVolume->blockSize() +
                        uint64_t{(inodeNo - 1) % FVolume->FInodesPerGroup} * FVolume->FInodeSize;
    const uint64_t block = at / FVolume->blockSize();
    // Inodes come in ascending order: their table block is kept once.
    if (block == FLastTableBlock) return;
    FLastTableBlock = block;
    keep(block, 1);
  }

  void folder(TEXT2Inode& folder) {
    inode(folder.FInodeNo);
    const uint32_t groupNo = FVolume->getGroupOfInode(folder.FInodeNo);
    if (const TEXT2BlockGroup* g = group(folder.FInodeNo); g && FBitmapsKept.insert(groupNo).second)
      keep(g->FDescriptor.inodeBitmap, 1);
    std::vector<TEXT2BlockRun> runs;
    folder.claimedBlocks(FVolume->FBlockCount, TDeletedClaims::kMaxRuns, runs);
    for (const TEXT2BlockRun& run : runs) keep(run.first, run.count);
  }

private:
  const TEXT2BlockGroup* group(uint32_t inodeNo) {
    if (!FDisk || FDisk->IsGone()) return nullptr;
    return FVolume->getBlockGroup(FVolume->getGroupOfInode(inodeNo));
  }
  void keep(uint64_t first, uint64_t count) {
    const uint32_t blockSize = FVolume->blockSize();
    if (first == 0 || first >= FVolume->FBlockCount) return;
    count = std::min<uint64_t>(count, FVolume->FBlockCount - first);
    // In pieces a read can take.
    const uint64_t perRead = TDisk::kMaxReadSize / blockSize;
    for (uint64_t done = 0; done < count; done += perRead) {
      const uint64_t n = std::min(perRead, count - done);
      FDisk->KeepBytes(FVolume->getDiskOffset() + static_cast<int64_t>((first + done) * blockSize),
                       static_cast<uint32_t>(n * blockSize));
    }
  }

  TEXT2Volume* FVolume;
  TDisk* FDisk;
  uint64_t FLastTableBlock = UINT64_MAX;
  std::set<uint32_t> FBitmapsKept;
};

// The time a folder last changed; 0 where its inode does not read.
uint32_t folderTime(TEXT2Volume* volume, uint32_t folder) {
  std::unique_ptr<TEXT2Inode> inode(volume->getInode(folder));
  return inode ? inode->mtime() : 0;
}

// The names that lead to one deleted file's record, each told: a record holds one file's bytes at most. A
// name whose entry type, kind or folder time does not fit the record is most likely an earlier file's; the
// others share it. A lone name of another type than the record's is an earlier file's.
std::vector<TPlacedName> judgeNames(TEXT2Volume* volume, uint32_t inodeNo, std::vector<TEXT2DeletedName> found) {
  std::unique_ptr<TEXT2Inode> inode(volume->getInode(inodeNo));
  const uint32_t deletedAt = inode ? inode->dtime() : 0;
  const size_t count = found.size();
  // A name fits the record where its entry's type fits the record's mode and the record's bytes fit the
  // kind its name gives (their start, their structure up to the record's size).
  std::vector<bool> fits(count, true), timely(count, true);
  for (size_t k = 0; k < count; ++k) {
    const std::string& name = found[k].Path.back();
    fits[k] = found[k].TypeFits;
    if (fits[k]) {
      TEXT2VolumeItem probe(name, volume, false, inodeNo);
      probe.setFlag(TVolumeItemFlag::DELETED, true);
      fits[k] = !WeighClaimBytes(name, probe.getSize(), volume->blockSize(), probe.getModifiedTime(),
                                 [&probe](int64_t ofs, void* b, int32_t n) { return probe.readData(ofs, b, n); })
                     .notItsOwn();
    }
    // Unlinking a name changes its folder: a folder last changed before the record was freed lost that
    // name before the record's last file was deleted.
    const uint32_t changed = folderTime(volume, found[k].Folder);
    timely[k] = deletedAt == 0 || changed == 0 || changed >= deletedAt;
  }
  // A time tells a name apart only where another name's folder fits the time.
  const bool timeTells = std::find(timely.begin(), timely.end(), true) != timely.end() &&
                         std::find(timely.begin(), timely.end(), false) != timely.end();
  std::vector<bool> matches(count);
  size_t matching = 0, only = 0;
  for (size_t k = 0; k < count; ++k) {
    matches[k] = fits[k] && (!timeTells || timely[k]);
    if (matches[k]) {
      ++matching;
      only = k;
    }
  }
  std::vector<std::string> leaves;
  for (const TEXT2DeletedName& name : found) leaves.push_back(name.Path.back());
  std::vector<TPlacedName> out;
  for (size_t k = 0; k < count; ++k) {
    TPlacedName placed;
    placed.Why = matches[k] ? TDoubtReason::SharedOrderUnknown : TDoubtReason::NameOfReusedRecord;
    for (size_t o = 0; o < count; ++o) {
      if (o == k) continue;
      if (placed.Peers.Names.size() < TDoubtPeers::kNamed)
        placed.Peers.Names.push_back(leaves[o]);
      else
        placed.Peers.More = true;
    }
    // The one name that fits the record is the likelier to own its bytes; that proves nothing.
    if (matching == 1) {
      if (only == k)
        placed.Peers.LikelierSelf = true;
      else
        placed.Peers.Likelier = leaves[only];
    }
    volume->LogFmt(INFO, "recoverdeleted: inode %d is named %s as well as by %d other names; %s", inodeNo, leaves[k],
                   count - 1, matches[k] ? "the name fits it" : "the name does not fit it");
    placed.Path = std::move(found[k].Path);
    out.push_back(std::move(placed));
  }
  return out;
}

}  // namespace

void TEXT2Analyser::recoverDeleted(TEXT2Volume* volume, TVolumeItem* root) {
  TRecovery* e = FEngine;
  Log(INFO, "recoverdeleted");
  std::vector<TDeletedInode> inodes;
  // Free blocks two deleted inodes claim belong to one of them at most: only their bytes tell; otherwise both
  // are told, the deletion and change times naming the likelier one. Keyed by the place in inodes.
  TDeletedClaims claims;
  std::vector<TEXT2BlockRun> runs;
  TKeptStructures kept(volume);
  uint32_t groupAsked = UINT32_MAX;
  for (uint32_t n = 1; n <= volume->FInodesCount && n != 0; ++n) {
    if (n % 10000 == 0)
      LogFmt(INFO, "recoverdeleted %.2f%%", static_cast<double>(n) / volume->FInodesCount * 100.0);
    if (!e->fireProgressEvent(-1.0, false)) {
      Log(INFO, "recovertree scan canceled");
      break;
    }
    const uint64_t filledBefore = ReadBlocksFilled;
    std::unique_ptr<TEXT2Inode> inode(volume->getInode(n));
    if (!inode || ReadBlocksFilled != filledBefore) {
      // Whether the disk still answers, asked once a group: the walk does not read on through a card that
      // stopped, and the folders kept name what it met.
      const uint32_t group = volume->getGroupOfInode(n);
      if (group != groupAsked) {
        groupAsked = group;
        if (e->diskStoppedAnswering(e->scanDiskBlock)) {
          LogFmt(WARNING, "recoverdeleted: the disk stopped answering at inode %d", n);
          break;
        }
      }
      continue;
    }
    const bool keeps = keepsData(*inode, volume->FBlockCount);
    const bool folder = inode->isDirectory();
    // The bitmap is asked only of what is kept or listed: most inodes of a volume are neither.
    if (!keeps && !folder) continue;
    const bool used = volume->isInodeUsed(n);
    if (folder && (used || keeps)) kept.folder(*inode);
    if (!keeps || used) continue;
    // Every block a save of it would read: no file holds more blocks than the volume has, and a block list
    // in more pieces than the check keeps in memory is no file's either.
    if (!inode->claimedBlocks(volume->FBlockCount, TDeletedClaims::kMaxRuns, runs)) {
      LogFmt(WARNING, "recoverdeleted: inode %d maps more blocks than a file can hold; not listed", n);
      continue;
    }
    TDeletedInode deleted;
    deleted.inode = n;
    deleted.mode = inode->mode();
    deleted.folder = inode->isDirectory();
    TDeletedClaimant claim;
    claim.Key = static_cast<int64_t>(inodes.size());
    claim.Name = Sprintf("inode %d", n);
    claim.Written = TWrittenRank::Of(inode->dtime(), inode->ctime());
    for (const TEXT2BlockRun& run : runs) {
      // Split into the stretches that the block bitmap calls free; a used block is a live file's now.
      uint64_t freeFrom = run.first;
      const uint64_t end = uint64_t{run.first} + run.count;
      for (uint64_t b = run.first; b <= end; ++b) {
        const bool used = b < end && volume->isAllocationBlockUsed(static_cast<int64_t>(b));
        if (b < end && !used) continue;
        if (used) deleted.liveTook = true;
        if (b > freeFrom) claim.Runs.push_back({freeFrom, b - freeFrom});
        freeFrom = b + 1;
      }
    }
    if (!claims.add(std::move(claim))) {
      LogFmt(WARNING, "recoverdeleted: too many deleted blocks to check; inode %d and those after it are not listed", n);
      break;
    }
    inodes.push_back(deleted);
    kept.inode(n);
  }
  // Each under the name and in the folders its folder still holds for it, where one does.
  std::map<uint32_t, uint16_t> wanted;
  for (const TDeletedInode& deleted : inodes) wanted[deleted.inode] = deleted.mode;
  const TEXT2DeletedNames names(volume, wanted, [e] { return !e->fireProgressEvent(-1.0, false); });
  // Files that share blocks are weighed by their bytes, read as a save reads them, as the kind their names
  // give; one whose blocks a live file holds now reads that file's bytes there.
  for (const int64_t key : claims.toWeigh()) {
    const TDeletedInode& deleted = inodes[static_cast<size_t>(key)];
    TClaimBytes bytes;
    if (!deleted.folder && !deleted.liveTook) {
      const std::vector<TEXT2DeletedName> found = names.namesOf(deleted.inode);
      // Weighed as the kind of a name whose entry fits the record, where one does.
      auto fits = std::find_if(found.begin(), found.end(), [](const TEXT2DeletedName& n) { return n.TypeFits; });
      if (fits == found.end()) fits = found.begin();
      const std::vector<std::string>* path = fits == found.end() ? nullptr : &fits->Path;
      TEXT2VolumeItem probe(!path || path->empty() ? Sprintf("inode %d", deleted.inode) : path->back(), volume, false,
                            deleted.inode);
      probe.setFlag(TVolumeItemFlag::DELETED, true);
      bytes = WeighClaimBytes(probe.getName(), probe.getSize(), volume->blockSize(), probe.getModifiedTime(),
                              [&probe](int64_t ofs, void* b, int32_t n) { return probe.readData(ofs, b, n); });
    }
    claims.weigh(key, bytes);
  }
  // Each under every name its folders still hold for it, where one does.
  std::vector<TPlacedName> placed;
  for (size_t i = 0; i < inodes.size(); ++i) {
    std::vector<TEXT2DeletedName> found = names.namesOf(inodes[i].inode);
    // One name whose entry is of the record's type is simply its name.
    if (inodes[i].folder || found.empty() || (found.size() == 1 && found.front().TypeFits)) {
      TPlacedName one;
      if (!found.empty()) one.Path = std::move(found.front().Path);
      one.Index = i;
      placed.push_back(std::move(one));
      continue;
    }
    for (TPlacedName& name : judgeNames(volume, inodes[i].inode, std::move(found))) {
      name.Index = i;
      placed.push_back(std::move(name));
    }
  }
  // Folders before the files in them, so that a deleted folder's item is the folder its files go to.
  std::stable_sort(placed.begin(), placed.end(), [&inodes](const TPlacedName& a, const TPlacedName& b) {
    const bool fa = inodes[a.Index].folder, fb = inodes[b.Index].folder;
    return fa != fb ? fa : a.Path.size() < b.Path.size();
  });
  for (const TPlacedName& at : placed) {
    const std::vector<std::string>& path = at.Path;
    const size_t i = at.Index;
    const TDeletedInode& deleted = inodes[i];
    const std::string name = path.empty() ? Sprintf("inode %d", deleted.inode) : path.back();
    auto* item = new TEXT2VolumeItem(name, volume, deleted.folder, deleted.inode);
    item->setVolume(volume);
    item->setFlag(TVolumeItemFlag::DELETED, true);
    // Where several names lead to one record, it holds one file's bytes at most: each name is told.
    if (at.Why != TDoubtReason::None) item->markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, at.Why, at.Peers);
    item->judgeBlocksEnd();
    // A folder is read for its names, which its own checks judge; a file's bytes are told doubtful here.
    if (!deleted.folder && deleted.liveTook) item->markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::NewerFileTook);
    if (const TDoubtReason lost = claims.lossReason(static_cast<int64_t>(i)); !deleted.folder && lost != TDoubtReason::None)
      item->markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, lost, claims.peersOf(static_cast<int64_t>(i)));
    item->addChildren(0, 0);
    TVolumeItem* parent = root;
    for (size_t k = 0; parent && k + 1 < path.size(); ++k) parent = folderNamed(parent, path[k]);
    if (TEXT2VolumeItem* listed = parent ? childOfInode(parent, deleted.inode, name) : nullptr) {
      // A deleted folder whose entries were kept lists it already: that item is this one.
      listed->setFlag(TVolumeItemFlag::DELETED, true);
      if (item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) {
        if (const TDoubtPeers* peers = item->doubtPeers())
          listed->markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, item->doubtReason(), *peers);
        else
          listed->markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, item->doubtReason());
      }
      delete item;
      continue;
    }
    if (!parent || !parent->addChild(item)) {
      delete item;
      continue;
    }
    found(item);
  }
  Log(INFO, "done!");
}
