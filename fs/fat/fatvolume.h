#pragma once
// A FAT12/16/32 volume: mounted from its boot sector, or rebuilt by the FAT scanner without one.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/ranges.h"
#include "engine/volumes.h"
#include "fs/fat/fattable.h"

class TFATVolume : public TVolume {
public:
  TFATVolume(TDisk* disk, TScanParams* scanParams, const char* className = "TFATVolume");
  ~TFATVolume() override;

  bool isAllocationBlockUsed(int64_t allocBlock) override;
  bool mount(bool addRootItem) override;
  int64_t getAllocBlockCount() override { return FClusterCount; }
  void addSystemRanges(TRangeCollection& ranges) override;
  // The two tables agree (sampled sectors), every folder reached from the root (a bounded walk) holds
  // sound entries and opens with "." and ".." naming itself and its parent, each file's chain holds
  // exactly the clusters its size needs, and each file whose name gives its kind starts as that kind does.
  TStructureTally checkStructures(bool stopAtFirstDisagree = false) override;

  bool mountFAT(bool addRootItem, bool forced, bool rebuilt);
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
  void CreateReverseLookupTable();
  void freeReverseLookupTable() { FReverseLookupTable.reset(); }
  void dump();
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
  bool FEnableReverseLot = false;
  // Item data and folders are read from more than one thread (the scan, the window, the thumbnail
  // collector); a read uses the shared FAT state, the reverse table and the work buffer.
  std::recursive_mutex FReadLock;
  int64_t FBootBlock = -1;
  int64_t FBootBCopyLoc = -1;
  uint32_t FBytesPerSector = 512;
  std::vector<uint8_t> FWorkBuf;

private:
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

  std::unique_ptr<TFAT> FFat;
  std::unique_ptr<TRangeCollection> FReverseLookupTable;
  bool FBuildingReverseLot = false;
};
