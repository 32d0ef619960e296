#pragma once
// A FAT12/16/32 volume: mounted from its boot sector, or rebuilt by the FAT scanner without one.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/ranges.h"
#include "engine/volumes.h"
#include "fs/fat/fatchaincheck.h"
#include "fs/fat/fatclaims.h"
#include "fs/fat/fatclustermap.h"
#include "fs/fat/fatitem.h"
#include "fs/fat/fattable.h"

class TFATVolume : public TVolume {
public:
  TFATVolume(TDisk* disk, TScanParams* scanParams, const char* className = "TFATVolume");
  ~TFATVolume() override;

  bool isAllocationBlockUsed(int64_t allocBlock) override;
  int64_t usedAllocationBlockRun(int64_t allocBlock, int64_t count) override;
  bool mount(bool addRootItem) override;
  int64_t getAllocBlockCount() override { return FClusterCount; }
  void addSystemRanges(TRangeCollection& ranges) override;
  // The two tables agree (sampled sectors), every folder reached from the root (a bounded walk) holds
  // sound entries and opens with "." and ".." naming itself and its parent, each file's chain holds
  // exactly the clusters its size needs, and each file whose name gives its kind starts as that kind does.
  TStructureTally checkStructures(bool stopAtFirstDisagree = false) override;
  std::vector<int64_t> deletedFileStarts() override;

  bool mountFAT(bool addRootItem, bool forced, bool rebuilt);
  // Mounts the volume at the same place as a mounted one from the boot sector that one read, without
  // reading it again (its disk may no longer answer).
  bool mountLike(const TFATVolume& mounted, bool addRootItem);
  bool readFileAt(uint32_t firstCluster, void* buffer, int64_t fileOffset, uint32_t count, bool useFat,
                  uint32_t createdTime, uint64_t itemFlags);
  // Where a file's read takes the data at fileOffset from: the cluster, and how many clusters from there
  // on (at most maxClusters) follow it on the disk; the rules of readFileAt.
  bool fileRunAt(uint32_t firstCluster, int64_t fileOffset, uint32_t maxClusters, uint32_t createdTime,
                 uint64_t itemFlags, uint32_t& cluster, uint32_t& run);
  // True when the table marks the cluster free; a cluster outside the data area is never free.
  bool isClusterFree(uint32_t cluster);
  bool isDiskRangeFree(int64_t diskOffset, int64_t count) override;
  bool isDirAtClus(uint32_t cluster, uint32_t& parentCluster);
  void dump();

  // Which clusters the table marks free, read as far as reads and checks reach; null without a table in
  // use (a volume without one reads its files as one run).
  TFATClusterMap* clusterMap();
  // How often the table links to each cluster, for the walk that judges a live chain; null where the
  // table's extent is not known (a volume rebuilt without its boot sector).
  TFATChainCheck* chainCheck();
  // Reads without a live chain step over the clusters live files hold, unless the options switch the
  // look-up off: such reads then go on through them, and the check tells those files possibly damaged.
  bool stepsOverLiveClusters() const;
  // Whether a file's read follows its chain: the entry of its first cluster links on or ends a chain,
  // and the file is neither deleted nor lost. Other files are read from their first cluster on.
  bool readsAlongChain(uint32_t firstCluster, uint64_t itemFlags);

  // Where a read without a live chain takes a file's clusters from, walked as the read walks.
  struct TLinearRead {
    // A live file holds its first cluster: the bytes there are that file's.
    bool FirstHeld = false;
    // Clusters live files hold that the read goes through (only when it does not step over them).
    uint64_t HeldRead = 0;
    // Clusters live files hold that the read stepped over.
    uint64_t SteppedOver = 0;
    // The volume holds as many clusters as the size needs.
    bool Complete = true;
    std::vector<TClusterClaim::TRun> Runs;
    // The read reached the volume's last cluster before its size: the writing went on at the volume's start
    // (allocation wraps there), in these free clusters before the file's first. They are claimed, not read.
    bool Wrapped = false;
    std::vector<TClusterClaim::TRun> WrapRuns;
  };
  // False when the volume has no table to tell held clusters by.
  bool planLinearRead(uint32_t firstCluster, int64_t size, TLinearRead& plan);
  // Deleted files and folders that a scan found where no folder of the tree lists them (directories found
  // in free space), and the disk runs of such directories: they claim clusters as the tree's do.
  void noteFoundDeleted(const std::vector<TFATVolumeItem*>& items);
  void noteFoundListing(int64_t volumeOffset, int64_t bytes);
  // Why this deleted file loses clusters it is read from to other deleted files or deleted folders'
  // listings (None when it loses none): its bytes there are not its kind's, another's bytes prove that file
  // there, every time says another was written later, or nothing tells whose bytes lie there.
  TDoubtReason deletedClaimLoss(TFATVolumeItem* item);
  // The files it loses clusters to, by name, and the one their dates make likelier.
  TDoubtPeers deletedClaimPeers(TFATVolumeItem* item);
  // The claims of the tree gathered, and the item's own among them when it is deleted; false without a
  // table to tell free clusters by.
  bool prepareClaims(TFATVolumeItem* item);
  // After prepareClaims: whether the item may call the cluster its own: no other deleted file or listing
  // claims it, or the item keeps it from them. The wipe of a deleted or lost item writes no other cluster.
  bool keepsClaimedCluster(TFATVolumeItem* item, uint32_t cluster);
  // A wiped item claims nothing any more.
  void dropClaim(TFATVolumeItem* item);
  // Whether a cluster of the runs is claimed by another deleted file or a deleted folder's listing (claims
  // prepared); an item that claims nothing is told so of every claimed cluster.
  bool runsClaimedByOthers(TFATVolumeItem* item, const std::vector<TClusterClaim::TRun>& runs);
  // Where the first cluster of the entry at this disk offset was rebuilt to, when it was; the item's parse
  // and the claims' walk place it alike.
  bool rebuiltFirstCluster(int64_t entryOfs, uint32_t& cluster, TRebuiltFirst& how);
  void noteRebuiltFirstCluster(int64_t entryOfs, uint32_t cluster, TRebuiltFirst how);
  // What the first bytes at a place the first cluster of the entry at this disk offset may lie said of its
  // file (see TFATVolumeItem::lookAtHead), kept so that the placing and the settling read each place once.
  // The looks are those of the entry's file by its extension and the bytes looked at.
  bool headLook(int64_t entryOfs, const std::string& extension, uint32_t bytes, uint32_t cluster, uint8_t& look);
  void noteHeadLook(int64_t entryOfs, const std::string& extension, uint32_t bytes, uint32_t cluster, uint8_t look);
  // Takes over what a volume at the same place of the same disk has read (the analysed volume, for the one a
  // scan mounts again there): its table's pages and its looks at first clusters, read once for both.
  void shareReadsOf(TFATVolume& other);
  // Replaces the table reader (the scanner gives a rebuilt volume the nearest table found).
  void setFat(std::unique_ptr<TFAT> fat);
  TFAT* getFat() const { return FFat.get(); }
  uint32_t clusterSize() const { return FAllocBlockSize; }
  // Byte offset of a cluster in the volume.
  int64_t clusterOffset(uint32_t cluster) const {
    return FVolDataOfs + (static_cast<int64_t>(cluster) - 2) * static_cast<int64_t>(FAllocBlockSize);
  }

  uint32_t FRootDirCluster = 0;
  uint32_t fRootDirSize = 0;
  int64_t FRootDirOfs = 0;
  int64_t FVolDataOfs = 0;
  uint32_t fBlockCount = 0;
  uint32_t FClusterCount = 0;
  bool FParseDeleted = true;
  // On while a file without a live chain is read: the read then steps over the clusters the table does
  // not mark free.
  bool FEnableReverseLot = false;
  // On while a scan judges the files it found: their reads take the bytes asked for beside the disk's read
  // cache (a cache line read for each small read of many scattered files reads the disk many times over).
  bool FReadsBesideCache = false;
  // FReadsBesideCache on for a scope, as it was after it.
  class TBesideCache {
   public:
    explicit TBesideCache(TFATVolume& volume) : FVolume(volume), FWas(volume.FReadsBesideCache) {
      volume.FReadsBesideCache = true;
    }
    ~TBesideCache() { FVolume.FReadsBesideCache = FWas; }
    TBesideCache(const TBesideCache&) = delete;
    TBesideCache& operator=(const TBesideCache&) = delete;

   private:
    TFATVolume& FVolume;
    bool FWas;
  };
  // count bytes at a byte offset of the volume, beside the read cache while FReadsBesideCache is on.
  bool readBytes(int64_t volumeOffset, uint32_t count, uint8_t* buffer) {
    return readFileBytes(volumeOffset, count, buffer, false);
  }
  // Item data and folders are read from more than one thread (the scan, the window, the thumbnail
  // collector); a read uses the shared FAT state, the cluster map, the claims and the work buffer.
  std::recursive_mutex FReadLock;
  int64_t FBootBlock = -1;
  int64_t FBootBCopyLoc = -1;
  uint32_t FBytesPerSector = 512;

  // Where FAT32 keeps the copy of its boot sector, in sectors from the volume's start.
  static constexpr uint32_t kBootSectorCopy = 6;
  // Whether bs holds a FAT32 BPB (no 16-bit table size) that names the sector of its copy within its
  // reserved ones.
  static bool NamesItsCopy(const uint8_t* bs);

private:
  bool mountFAT(bool addRootItem, bool forced, bool rebuilt, const uint8_t* bootSector);
  // The FAT32 boot sector copy into bs (512 bytes), where sector 6 holds one.
  bool ReadBootSectorCopy(uint8_t* bs);
  void compareTableCopies(TStructureTally& tally);
  // The entries of one folder's first bytes; folders met are queued for the walk.
  struct TFolderToCheck {
    uint32_t Cluster;
    uint32_t Parent;
  };
  // What the walk has spent of its budgets.
  struct TFolderWalk {
    uint64_t ChainSteps = 0;
    uint32_t Heads = 0;
  };
  void checkFolderEntries(const uint8_t* entries, size_t length, const TFolderToCheck* folder,
                          std::vector<TFolderToCheck>& queue, TFolderWalk& walk, TStructureTally& tally);
  // The first bytes of the file at cluster first fit the kind its extension names.
  void headFitsName(uint32_t first, uint32_t size, const std::string& extension, TFolderWalk& walk,
                    TStructureTally& tally);
  // The chain from first holds exactly the clusters size needs; steps grows by the entries read.
  bool chainFitsSize(uint32_t first, uint32_t size, uint64_t& steps);
  // Reads a run of whole clusters by byte offset, in whole disk blocks where it is aligned.
  bool readRun(int64_t volumeOffset, uint32_t count, uint8_t* buffer);
  // A file's bytes at a byte offset of the volume: beside the read cache while FReadsBesideCache is on.
  bool readFileBytes(int64_t volumeOffset, uint32_t count, uint8_t* buffer, bool wholeClusters);

  // The claims of every deleted file and deleted folder's listing of the volume: those of the tree, read
  // once when first asked, and those a scan noted.
  // What a deleted file's read needs, kept for the weighing of its bytes once it shares a cluster.
  struct TClaimRead {
    std::string Name;
    uint32_t First = 0;
    int64_t Size = 0;
    uint32_t Created = 0;
    uint32_t Modified = 0;
    uint64_t Flags = 0;
  };
  struct TClaims {
    TDeletedClaims Sweep;
    // The deleted files whose reads were planned for their claims, whether they claim or not.
    std::unordered_set<int64_t> Planned;
    // Claimants whose first cluster no live file holds, by key.
    std::unordered_map<int64_t, TClaimRead> Reads;
    bool TreeWalked = false;
    // First clusters rebuilt from low words, by the disk offset of their entries.
    std::unordered_map<int64_t, std::pair<uint32_t, TRebuiltFirst>> Rebuilt;
  };
  static int64_t claimKey(TFATVolumeItem* item);
  void addFileClaim(TFATVolumeItem* item);
  // Weighs the bytes of the claimants that share clusters and were not weighed yet.
  void weighClaims();
  void addListingClaim(int64_t volumeOffset, uint32_t first, uint32_t count);
  // Walks the folders below the root item (those already listed as they are, the others parsed) for the
  // deleted files and folders they hold.
  void gatherTreeClaims();

  // Which clusters the table copy in use marks used (a link or an end mark; an entry neither copy gives counts
  // as used), a page of the table at a time as a scan first asks of its clusters: it asks of every cluster in
  // turn, and a table's size may claim far more clusters than the disk holds. Made for the table they were
  // read from; asked of another (a table replaced, the other copy taken), the entries are read one by one.
  static constexpr uint32_t kUsedPageShift = TFATTablePages::kShift;
  void makeUsedPages();
  // The page's bits (bit n: cluster page << kUsedPageShift | n), read when first asked.
  const uint64_t* usedPage(uint32_t page);
  // The pages when they were made for the table in use, else false.
  bool usedPagesServe();
  std::unique_ptr<std::atomic<const uint64_t*>[]> FUsedPages;
  std::shared_ptr<TFATTablePages> FUsedTable;
  uint32_t FUsedPageCount = 0;
  std::atomic<bool> FUsedMade{false};
  const TFAT* FUsedOf = nullptr;
  int32_t FUsedCopy = 0;

  // The boot sector the last mount read.
  std::array<uint8_t, 512> FBootSector{};
  bool FBootSectorRead = false;
  std::unique_ptr<TFAT> FFat;
  std::unique_ptr<TFATClusterMap> FClusterMap;
  std::unique_ptr<TFATChainCheck> FChainCheck;
  int32_t FChainCheckCopy = 0;
  // The table copy the map was read from.
  int32_t FClusterMapCopy = 0;
  TClaims FClaims;
  // What the first bytes at the places deleted entries' first clusters may lie said, by the disk offsets of
  // the entries (shared with a volume at the same place; forgotten when a wipe writes).
  struct TEntryLooks {
    std::string Extension;
    uint32_t Bytes = 0;
    std::vector<std::pair<uint32_t, uint8_t>> Looks;
  };
  using THeadLooks = std::unordered_map<int64_t, TEntryLooks>;
  std::shared_ptr<THeadLooks> FHeadLooks = std::make_shared<THeadLooks>();
  bool FGatheringClaims = false;
};
