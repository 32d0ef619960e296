#pragma once
// The NTFS volume: boot-sector parameters, $MFT, cluster bitmap and the cluster reads.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/deletedclaims.h"
#include "engine/volumes.h"
#include "fs/ntfs/filerecord.h"
#include "fs/ntfs/ntfsparams.h"

class THashTable64;

// The record pools that a lost-file scan shares with the volumes it rebuilds.
struct TNTFSRecordPools {
  TNTFSRecordPools();
  ~TNTFSRecordPools();
  THashTable64* PMFTNo;  // by parent MFT number; owns its records
  THashTable64* SMFTNo;  // by own MFT number; same records
  THashTable64* BMFTNo;  // extension records by base MFT number; owns them
  // Pooled records that no table owns (root records, substitute parents of the root).
  std::vector<TFileRecord*> Extra;
  std::recursive_mutex Lock;
};

class TVirtualRec {
public:
  TVirtualRec(int64_t mftNo, int64_t parentMftNo) : MFTNo(mftNo), ParentMFTNo(parentMftNo) {}
  int64_t MFTNo;
  int64_t ParentMFTNo;
};

class TNTFSVolume : public TVolume {
public:
  TNTFSVolume(TDisk* disk, TScanParams* scanParams);
  ~TNTFSVolume() override;

  void setAllocBlockSize(uint32_t size) override;
  bool isAllocationBlockUsed(int64_t cluster) override;
  bool mount(bool addRootItem) override;
  int64_t getAllocBlockCount() override;
  void addSystemRanges(TRangeCollection& ranges) override;
  // Records read in pieces spread over the $MFT carry the "FILE" signature and their own numbers (a
  // record the $MFT's bitmap marks used is nothing else), $MFTMirr holds the $MFT's first records,
  // the boot sector's copy after the volume's end matches it, $UpCase and $AttrDef begin as every
  // formatter writes them, each folder's index begins with its first block, and each file whose name
  // gives its kind starts as that kind does.
  TStructureTally checkStructures(bool stopAtFirstDisagree = false) override;
  // Whether $UpCase reads as every formatter writes it ('a' to 'A', 1 to 1): 1 yes, 0 no, -1 when there
  // is no non-resident $UpCase to read.
  int UpcaseReadsRight();

  bool ReadClusters(int64_t lcn, uint32_t count, void* buf, uint32_t bufSize);
  // count bytes of cluster lcn from byte from on.
  bool ReadClusterBytes(int64_t lcn, uint32_t from, uint32_t count, void* buf);
  void MapMFTToCollection(TRangeCollection& ranges);
  bool CreateMFTandVolumeInfo();
  void ReadClusBitmap();
  // True only when $Bitmap, read on first need, marks the cluster free; one it cannot tell about is not.
  bool isClusterFree(int64_t lcn);
  bool isDiskRangeFree(int64_t diskOffset, int64_t count) override;
  // Whether $Bitmap, read on first need, gives some cluster of [lcn, lcn + count) to a file. Clusters it
  // does not describe count as not given.
  bool anyClusterUsed(int64_t lcn, int64_t count);
  void ReadBadClus();
  void unmount();
  void FreeClusBitmapAndBadClusRecord();
  bool IsRecordOnVolume(const TFileRecord* record) const;
  static bool IsSameFile(TFileRecord* a, TFileRecord* b);
  // Loads the $MFT's bitmap attribute into MFTBitmap and counts the MFT entries.
  bool LoadMFTBitmap();
  // The records in use whose name names folder parent, from one walk over the whole $MFT made on the
  // first call: a folder whose own index cannot be read whole finds its files there. Whole: every record
  // in use but the folder's own was read, and none names the folder by a second name, so the records
  // give the folder's whole listing.
  struct TNamedBy {
    std::vector<int64_t> Records;
    bool Whole = false;
  };
  TNamedBy RecordsNamingParent(int64_t parent);
  // Makes item the root of this volume and remembers that on the item (it may belong to another volume).
  void SetNTFSRoot(class TNTFSVolumeItem* item);
  void ReleaseRoot(TVolumeItem* item) {
    if (FRoot == item) FRoot = nullptr;
  }

  // Item entry points that may load or reload records hold this lock; pooled volumes share their pools' one.
  std::recursive_mutex& RecordLock() { return FPools ? FPools->Lock : FOwnLock; }
  void SetPools(std::shared_ptr<TNTFSRecordPools> pools) { FPools = std::move(pools); }
  TNTFSRecordPools* Pools() const { return FPools.get(); }

  TFileRecord* FbadClusRecord = nullptr;
  std::vector<uint8_t> ClusBitmap;
  uint32_t clusbitmapsize = 0;
  std::vector<uint8_t> MFTBitmap;
  uint32_t MFTBitmapSz = 0;
  uint32_t MFTbitmapszAlloc = 0;
  int64_t MFTEntriesCount = 0;
  TFileRecord* MFT = nullptr;
  // The volume's label as $Volume holds it (empty when it has none).
  std::string Label;
  bool SkipBadMarkedClus = false;
  TNTFSParams* Params = nullptr;
  // Where the copy of the boot sector lies on the disk when the first sector may be destroyed (-1: at the
  // disk's end, looked at only for a volume at the disk's start).
  int64_t BackupBootHint = -1;
  // The clusters the deleted files of the last deleted-file scan are read from, keyed by MFT number: the
  // wipe of a deleted or lost file writes only the clusters it keeps from the others.
  TDeletedClaims DeletedClaims;
  // Of the records the lost-file scan gave this volume, those that may hold another's bytes where they claim the
  // same clusters: why, and whose. Told on the item made from the record.
  struct TFoundDoubt {
    TDoubtReason Why = TDoubtReason::None;
    TDoubtPeers Peers;
  };
  std::unordered_map<const TFileRecord*, TFoundDoubt> FoundDoubts;

protected:
  // Makes the root item (record 5) and frees it again; the item classes provide both.
  void AddRootItem();
  void DropRootItem();

private:
  // Reads the boot sector's copy after the volume's counted sectors into out: true where one is there.
  bool ReadBackupBootSector(uint8_t* out);
  // The walk over $MFT: records by the folder their name names, the records in use it could not read,
  // and the folders that a record names by a name other than its own.
  struct TParentWalk {
    std::unordered_map<int64_t, std::vector<int64_t>> ByParent;
    std::vector<int64_t> Unread;
    std::unordered_map<int64_t, int> OtherNames;
    bool Done = false;
  };
  std::unique_ptr<TParentWalk> FParentWalk;
  std::recursive_mutex FOwnLock;
  std::shared_ptr<TNTFSRecordPools> FPools;
};
