#pragma once
// An exFAT volume read straight from a disk: boot sector, allocation bitmap, FAT entries and clusters.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/deletedclaims.h"
#include "engine/volumes.h"
#include "fs/exfat/exfatsuperblock.h"

class TDiskStream;
class TExFATSetTails;
class TStream;

// A folder entry met in a found run of directory entries.
struct TContainerInfo {
  uint32_t cluster = 0;
  int64_t fileOfs = 0;
  int64_t dataLength = 0;
  bool noFatChain = false;
};

// One run of directory entries found on the disk by the scanner.
class TDirEntriesSeq : public TBaseObject {
public:
  static constexpr uint32_t seqRoot = 1;
  static constexpr uint32_t seqReferenced = 4;
  static constexpr uint32_t seqProcessed = 8;

  TDirEntriesSeq() : TBaseObject("TDirEntriesSeq") { containers.reserve(16); }

  int64_t startOfs = 0;
  int64_t endOfs = 0;
  uint32_t entryCount = 0;
  uint32_t fileCount = 0;
  uint32_t seqFlags = 0;
  // Disk offsets of the file entries of the first and the last set found in the run.
  int64_t firstSetOfs = 0;
  int64_t lastSetOfs = 0;
  // Sets whose file entry lies before this disk offset are listed by the folder whose listing the run
  // began in: the run lists only those after it (0: all).
  int64_t listFrom = 0;
  std::vector<TContainerInfo> containers;
};

class TExFATVolume : public TVolume {
public:
  static constexpr uint32_t kEndOfChain = 0xFFFFFFFF;
  static constexpr uint32_t kBadCluster = 0xFFFFFFF7;
  static constexpr int64_t kMaxBitmapSize = 0x10000000;

  TExFATVolume(TDisk* disk, TScanParams* scanParams);
  ~TExFATVolume() override;

  bool isAllocationBlockUsed(int64_t block) override;
  bool mount(bool addRootItem) override;
  int64_t getAllocBlockCount() override;
  // The places TExFATStructureCheck reads: the system files, every folder reached from the root (a bounded
  // walk) and each of its entry sets, the clusters and chains of the data, the first bytes of files.
  TStructureTally checkStructures(bool stopAtFirstDisagree = false) override;

  void loadBitmap();
  // True only when the loaded bitmap marks the cluster free and no live entry names it; a cluster the
  // bitmap cannot tell about is not.
  bool isClusterFree(int64_t cluster) const;
  // A cluster the live tree's entries name (its system files, folders and files), whatever the bitmap
  // says; the tree is walked once, when first asked.
  bool heldByLiveEntry(int64_t cluster) const;
  bool isDiskRangeFree(int64_t diskOffset, int64_t count) override;
  // Copies one cluster into the stream and rewinds it; false when not all of it could be read.
  bool readCluster(TStream& stream, uint32_t cluster);
  // The same for count bytes of the cluster from byte from on.
  bool readCluster(TStream& stream, uint32_t cluster, int64_t from, int64_t count);
  // The FAT entry of a cluster; end of chain when it cannot be read or the cluster lies off the heap.
  // Entries come from a cached block of the FAT, so a walk costs one disk read per block, not per cluster.
  uint32_t getNextFatCluster(uint32_t cluster);
  // Disk byte address of a cluster's FAT entry in the FAT in use.
  int64_t fatEntryDiskOffset(uint32_t cluster) const;
  // Byte offset of a cluster from the volume start; numbers below 2 address the heap's first cluster.
  int64_t clusterOffset(int64_t cluster) const;
  int64_t clusterDiskOffset(int64_t cluster) const { return FDiskOffset + clusterOffset(cluster); }
  bool isValidCluster(int64_t cluster) const { return cluster >= 2 && cluster <= superBlock->clustercount + 1; }
  // A cluster number of the heap that also lies on the disk: a damaged cluster count may name far more.
  bool isReadableCluster(int64_t cluster) const;
  // The first cluster from `from` on that the loaded bitmap marks free; 0 when there is none.
  uint32_t nextFreeCluster(uint32_t from);
  // Why the deleted file whose entry set starts at fileOfs loses clusters it shares with other deleted files
  // (None when it loses none). The volume's deleted files are compared once, when the first one is listed.
  TDoubtReason deletedClaimLoss(int64_t fileOfs);
  // The files it loses clusters to, by name, and the one their dates make likelier.
  TDoubtPeers deletedClaimPeers(int64_t fileOfs);
  // Whether the deleted or lost file whose entry set starts at fileOfs may call the cluster its own: no
  // other deleted file claims it, or this one keeps it from them. Its wipe writes no other cluster.
  bool deletedKeepsCluster(int64_t fileOfs, uint32_t cluster);
  // A wiped file claims nothing any more.
  void dropDeletedClaim(int64_t fileOfs);

  // How a deleted file was told where its judging read the disk (its chain in the FAT, its bytes checked by
  // its kind), by the place of its entry set: a listing made again once those reads fail (the card pulled out
  // after the scan, its folders listed again from the kept entry sets) tells the file as it was told then.
  struct TDeletedJudgement {
    uint64_t Marks = 0;  // POSSIBLY_DAMAGED, DATA_GUESSED, DATA_INCOMPLETE
    TDoubtReason Why = TDoubtReason::None;
    int64_t ReadEnd = -1;
  };
  void keepDeletedJudgement(int64_t fileOfs, const TDeletedJudgement& judgement);
  bool keptDeletedJudgement(int64_t fileOfs, TDeletedJudgement& judgement);

  // Sequences are owned by the volume and found again by their start offset.
  void addEntrySequence(std::unique_ptr<TDirEntriesSeq> seq);
  TDirEntriesSeq* findEntrySequence(int64_t startOfs) const;
  int32_t indexOfEntrySequence(int64_t startOfs) const;
  // Takes the sequences at these indexes out of the volume, in their order.
  std::vector<std::unique_ptr<TDirEntriesSeq>> takeEntrySequences(const std::vector<uint32_t>& indexes);
  uint32_t entrySequenceCount() const { return static_cast<uint32_t>(entrySequences.size()); }
  TDirEntriesSeq* entrySequence(uint32_t i) const { return entrySequences[i].get(); }

  TDiskStream* diskStream = nullptr;
  std::unique_ptr<TExFATSuperBlock> superBlock;
  uint32_t upcaseClus = 0;
  uint32_t upcaseChecksum = 0;
  int64_t upcaseSize = 0;
  int64_t upcaseOfs = 0;
  uint32_t bitmapClus = 0;
  int64_t bitmapSize = 0;
  int64_t bitmapOfs = 0;
  std::vector<uint8_t> bitmap;
  bool bitmapLoaded = false;
  TVolumeItem* orphanedFolder = nullptr;
  int64_t endOfs = 0;
  // Where mount reads the boot sector when it is not at the volume start (the backup), -1 for there.
  int64_t bootSectorOfs = -1;
  int64_t labelOfs = 0;
  int64_t rootOfs = 0;
  // Nothing proves where its clusters lie (an older volume's listings whose cluster size and heap no mark
  // on the disk places): its files are listed, never read, saved or wiped.
  bool clustersUnplaced = false;
  // The rests of cut entry sets that the scan met at the start of free clusters; none outside a scan's
  // volumes.
  std::shared_ptr<const TExFATSetTails> setTails;

private:
  static constexpr int64_t kFatBlockBytes = 4096;
  std::vector<std::unique_ptr<TDirEntriesSeq>> entrySequences;
  // A save and a thumbnail reader may walk chains of the same volume at once.
  std::mutex fatBlockLock;
  std::vector<uint8_t> fatBlock;
  int64_t fatBlockOfs = -1;
  std::unordered_map<int64_t, uint32_t> sequenceIndex;
  // The clusters the live entries name, one bit a cluster from cluster 2. The walk that gathers them lists
  // folders, which may ask again (a folder whose clusters the bitmap marks free): it is not waited for then.
  mutable std::recursive_mutex liveLock;
  mutable bool liveGathered = false;
  mutable bool liveGathering = false;
  mutable std::vector<uint64_t> liveBits;
  // Listings of the same volume run on the scan's thread and the window's.
  std::mutex judgementsLock;
  std::unordered_map<int64_t, TDeletedJudgement> judgements;
  // The claims are gathered once, when first asked, and asked from more than one thread.
  std::mutex claimsLock;
  bool claimsGathered = false;
  bool claimsUnread = false;
  // Under claimsLock.
  void gatherClaims();
  TDeletedClaims claims;
};
