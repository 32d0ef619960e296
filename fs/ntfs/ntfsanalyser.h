#pragma once
// The NTFS scan plug-in: deleted files of a mounted volume, lost volumes found by their boot sectors, and
// lost files: volumes rebuilt from the FILE records, INDX blocks and boot sectors found on the disk.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/analyser.h"
#include "fs/ntfs/ntfsfolderwalk.h"

class THashTable64;
class TFileRecord;
class TNTFSVolume;
class TRangeCollection;
struct TNTFSRecordPools;
class TNTFSVolumeItem;
class TNTFSDeletedList;
class TVolumeItem;
class TDisk;

// A run of clusters [First, First + Count) that Owner's read takes.
struct TOwnedRun {
  uint64_t First = 0, Count = 0;
  const void* Owner = nullptr;
};
// The owners of which a run shares a cluster with a run of another owner.
std::unordered_set<const void*> OwnersSharingClusters(std::vector<TOwnedRun> runs);

class TNTFSAnalyser : public TAbstractAnalyser {
public:
  explicit TNTFSAnalyser(TRecovery* engine);
  ~TNTFSAnalyser() override;

  void scanBegin() override;
  void scan() override;
  // In a lost-file scan, blocks none of whose sectors opens an index block, a file record, an attribute
  // list's body or an NTFS boot sector.
  uint32_t quietBlocks(const TQuietRun& run) override;
  void scanEnd() override;
  uint32_t getPreferredAnalyseSize() override;
  bool canSkipBlock(int64_t allocBlock, bool isUsed) override;
  // The answer is the same for every used block.
  int64_t skippableUsedRun(int64_t allocBlock, int64_t count) override { return canSkipBlock(allocBlock, true) ? count : 0; }

  bool SkipUsedBlocks = false;
  bool scanInternCanceled = false;
  bool MFTScanComplete = false;
  // What the deleted walk found, by record; its tree is made of it when the walk ends.
  std::shared_ptr<TNTFSDeletedList> DeletedList;
  TNTFSVolumeItem* NTFSRootDeleted = nullptr;
  // The next MFT entry the deleted walk examines: every entry is examined once, whatever the pace.
  int64_t NextMFTEntry = 16;
  // Entries read by the deleted walk (each free entry once).
  int64_t EntriesExamined = 0;
  // Free extension records the deleted walk met, by the number of the base record they name: parts of a
  // deleted file that its attribute list may not name.
  std::unordered_map<int64_t, std::vector<int64_t>> FreeExtensions;
  // Free base records that name no file in themselves: their name and data may lie in extension records
  // met later in the walk. Decided at the end of the walk.
  std::vector<std::unique_ptr<TNTFSVolumeItem>> NamelessDeleted;
  // The clusters each deleted file is read from, run by run in the order its read takes them, noted as the walk
  // meets the files: only the files that share a cluster with another are weighed and kept as claims.
  struct TClaimedRun {
    uint64_t First = 0, Count = 0;
    uint32_t Node = 0;
  };
  std::vector<TClaimedRun> ClaimedRuns;
  // Deleted files whose first cluster a live file holds: their bytes there are not theirs to weigh.
  std::unordered_set<int64_t> FirstClusterLive;
  // Deleted files whose parts may lie in extension records: noted once those are adopted.
  std::vector<uint32_t> NotedLater;
  int64_t TakenByLive = 0;

  // Lost-file scan.
  bool SysSeqBroken = false;
  uint32_t SysFileCount = 0;
  int64_t MftRecOfs = 0, MftLcn = 0, MftMirrRecOfs = 0, MftMirrLcn = 0, RootRecOfs = 0;
  // Allocated size of the run's $MFT record: the volume's record size.
  uint32_t MftRecSize = 0;
  TNTFSVolume* PoolVolume = nullptr;
  TNTFSVolume* detectVol = nullptr;
  std::vector<TNTFSVolume*> reconstructedVolumes;
  THashTable64* indexPoolMFTNo = nullptr;
  std::shared_ptr<TNTFSRecordPools> RecordPools;
  std::unique_ptr<TRangeCollection> MftRanges;
  // Base records whose name lies in an extension record not found yet: resolved at the end of the scan.
  std::vector<TFileRecord*> UnnamedBaseRecords;
  // Where the scan saw the body of an attribute list, by the reference of the base record its first entry
  // names: a list's known cluster and its place on the disk tie a volume's clusters to the disk.
  std::unordered_map<uint64_t, std::vector<int64_t>> ListBodies;
  // A $MFT record the scan saw (in its volume's MFT or in the mirror): the runs of the MFT it names, in VCN
  // order (Lcn -1: sparse), the cluster size its data attribute gives (0: none), and the first cluster of
  // the mirror where the $MFTMirr record follows it.
  struct TMftSighting {
    int64_t Ofs = 0;
    uint32_t RecSize = 0;
    uint32_t OwnClusterSize = 0;
    int64_t MirrorLcn = -1;
    std::vector<std::pair<int64_t, int64_t>> Runs;
  };
  std::vector<TMftSighting> MftSightings;

private:
  void FindDeletedBegin();
  void FindDeletedScan();
  void FindDeletedEnd();
  void ExamineEntry(int64_t m);
  // Lists a free base record of the deleted walk.
  void KeepDeleted(TNTFSVolumeItem* item);
  // Keeps the disk's bytes of the records of a deleted item's folders up to the root, while the disk
  // answers: the folders it is listed in are read when the walk ends, and the disk may be gone by then.
  void KeepFolderRecords(int64_t folder);
  NtfsScan::TFolderWalk KeptFolders;
  // Gives the deleted records the parts their free extension records hold, and lists the nameless ones that
  // hold a name or data there.
  void AdoptFreeExtensions();
  // Notes the clusters a deleted file is read from, tells it where a live file ($Bitmap) holds one of them,
  // or where its runs reach past the disk or the volume.
  void NoteClaim(TNTFSVolumeItem* item, uint32_t node);
  // Marks the deleted files of which a file written after them and deleted since (another deleted record of
  // this scan) holds a cluster they are read from.
  void MarkClaimedClusters();
  void FindLostVolumesScan();
  // Mounts the volume whose boot sector (or its copy at backupOfs, -1: none) is at block start and lists it;
  // bytes: what its boot sector counts.
  bool ListLostVolume(int64_t start, int64_t end, int64_t backupOfs, uint64_t bytes);
  // The volumes this scan listed, by the block they start at, and the bytes their boot sectors count: their
  // boot sectors' copies are no other volume.
  std::unordered_map<int64_t, uint64_t> LostVolumeStarts;
  // The folder node of record mftNo found already, or kNone.
  uint32_t FindParent(int64_t mftNo);
  // The folder node of record mftNo (searchTable: found among the nodes where it is there already), hung with
  // the folders above it up to the root; a stand-in "MFT n" where its record is no folder's.
  uint32_t CreateNewParent(int64_t mftNo, bool searchTable);
  // Hangs every deleted item under its folder's item.
  void LinkDeletedItems();
  void HangUnlinkedUnderRoot();
  TNTFSVolume* DeletedVolume() const;

  void FindLostFilesBegin();
  void FindLostFilesScan();
  void FindLostFilesEnd();
  bool DetectAndSaveIndexBlocks();
  bool DetectAndSaveFileRecords();
  bool DetectAndSaveBootSectors();
  void ExamineRecord(const uint8_t* mem, uint32_t size, int64_t ofs);
  void RebuildFromRun(TFileRecord* det);
  // A record without name that may be the $MFT: number 0, in use, an attribute list (unread, or naming
  // a $FILE_NAME elsewhere) and a data run of its own.
  bool MaybeMFTWithList(TFileRecord* det) const;
  void PoolRecord(const uint8_t* mem, uint32_t size, int64_t ofs);
  // Files a valid base record with a parent into the pools.
  void AddToPools(TFileRecord* rec);
  // Resolves the names of base records through their lists; withVolumes, a list that could not be read
  // before any volume was known is read again on the volume that holds the record.
  void ResolveUnnamedBaseRecords(bool withVolumes);
  void ReadListOnItsVolume(TFileRecord* r);
  int FindSameVolume(TNTFSVolume* vol) const;
  bool RunVolumeReadsRoot(TNTFSVolume* vol);
  bool ProbeFolderIndex(TFileRecord* r, int64_t volOfs, uint32_t bpc);
  bool KeepGoing(double percent, bool forced = false);
  void ReconstructVolumes();
  // Notes the attribute-list bodies that start in the current engine block.
  void DetectListBodies();
  // A volume whose boot sector, first records and folders' index records are gone: two records whose
  // attribute lists lie at known clusters, and whose list bodies the scan saw on the disk, give its
  // cluster size and place.
  void ReconstructFromListPlaces();
  void NoteMftSighting(TFileRecord* det, const std::string& name, int64_t ofs);
  // A volume whose boot sector and first records a later format wrote over, with other clusters: its $MFT
  // record, met in its MFT or its mirror, gives its cluster size and its MFT's runs; the records found where
  // those put their numbers prove its place.
  void ReconstructFromMftRecords();
  // A volume for the records that no listed volume takes: where their data lie is not known.
  TNTFSVolume* VolumeForUnplacedRecords();
  void PrepareVolumes();
  void AssignItems();
  // Gives r and the folders above it to v, up to the root or a folder given to v already; answers where the
  // chain is anchored (r, or the parent an orphan is hung under).
  TFileRecord* AssignToRoot(TFileRecord* r, TNTFSVolume* v, bool isRoot);
  // Gives the folder f and every record below it that v takes to v.
  void AssignSubtree(TFileRecord* f, TNTFSVolume* v);
  TFileRecord* AttachOrphan(TFileRecord* r, TNTFSVolume* v);
  // Weighs the found records given to v (of records, those whose volume is v) that claim the same clusters, and
  // tells v's items which of them may hold another's bytes.
  void WeighFoundClaims(TNTFSVolume* v, const std::vector<TFileRecord*>& records);
  // Every data run of r read with v's clusters lies inside v, where no live volume holds anything.
  bool RunsLieFree(TFileRecord* r, TNTFSVolume* v);
  TNTFSVolume* VolumeWithGeometry(int64_t offset, uint32_t bpc, TFileRecord* r);
  void FreeIndexPool();
  void FreeLostFileScan();
  TDisk* ScanDisk() const;

  // Structures are copied here before their fixups are applied: the scan window may be the cache's own memory.
  std::vector<uint8_t> FStructBuf;
  bool FEndCanceled = false;
  // Listed volumes whose cluster size something on the disk proves for the records they take: a folder's
  // index read at that size, the volume's own boot sector or system files.
  std::unordered_set<const TNTFSVolume*> ProvenVolumes;
  // The $MFT blocks of listed volumes that mounted with an empty root: their geometry holds for the records
  // of their own $MFT only, not for older records found elsewhere on them.
  std::unordered_map<const TNTFSVolume*, std::unique_ptr<TRangeCollection>> OwnMft;
  bool GeometryProven(const TNTFSVolume* v, const TFileRecord* r) const;
  // Listed volumes whose cluster size a boot sector that mounts gives (the volume living at that place, or
  // the copy made of it for the records it does not list).
  std::unordered_set<const TNTFSVolume*> BootGeometry;
  bool FDiskReadInBlock = false;
};
