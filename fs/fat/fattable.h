#pragma once
// The file allocation table of a FAT volume: entries read from the table's pages (TFATTablePages), and the walk
// from a file's first cluster to the cluster that holds an offset, following the chain of a live file,
// or, for a deleted or lost one, from its first cluster on along the clusters the table marks free.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/common.h"
#include "fs/fat/fattablepages.h"
#include "fs/fat/fattypes.h"

class TFATChainCheck;
class TFATClusterMap;
class TFATVolume;

// The value of a cluster's entry at p, where the table's entry for that cluster begins.
uint32_t DecodeFatEntry(TFatType fatType, const uint8_t* p, uint32_t cluster);

class TFAT : public TBaseObject {
public:
  TFAT(TFATVolume* volume, TFatType fatType, int64_t fatOfs, int64_t fatSize, int32_t fatCount);

  // The pages of the copy in use (see TFATTablePages); null without a table copy in use or clusters.
  TFATTablePages* pages() { return sharedPages().get(); }
  std::shared_ptr<TFATTablePages> sharedPages();
  // Reads its entries from the pages of another volume's table when they lie at the same place on the same
  // disk (a volume mounted again at the analysed one's place): that table is read once for both.
  void sharePagesOf(TFAT& other);

  // The entry's value; 0 when no copy of the table gives it (see readEntry).
  uint32_t getFatEntry(uint32_t cluster);
  // The entry as the copy in use holds it or, where that copy cannot be read there, as the other copy
  // holds it; false when neither gives it. Table reads are no file's bytes: they never count as filled.
  bool readEntry(uint32_t cluster, uint32_t& value);
  // Bytes of the table at offset (in the copy in use) read from the other copy; false without one or
  // where it cannot be read either.
  bool readOtherCopy(int64_t offset, uint32_t count, uint8_t* buffer);
  bool getClusterAtOffset(uint32_t firstCluster, int64_t fileOffset, uint32_t& cluster, uint32_t createdTime,
                          uint64_t itemFlags);
  // The cluster that holds fileOffset and how many clusters follow it on disk, up to maxClusters.
  // Keeps its place, so reading a file front to back walks its chain once.
  bool getRunAtOffset(uint32_t firstCluster, int64_t fileOffset, uint32_t maxClusters, uint32_t createdTime,
                      uint64_t itemFlags, uint32_t& cluster, uint32_t& runLength);
  // Byte offset of a cluster's entry in the table copy in use, from the start of the volume.
  int64_t entryOffset(uint32_t cluster) const;
  void dump();
  // Steps the walks of reads have taken from one cluster to the next.
  uint64_t walkSteps() const { return FWalkSteps; }
  // Forgets the walk position kept between reads (the table or its reverse lookup changed).
  void resetCursor() {
    FCursor.valid = false;
    FAhead.valid = false;
    FMarks.clear();
  }
  // What the live chain from first holds for a file of size bytes, walked as its read walks it.
  struct TChainInspection {
    // Links no copy of the table gave (the walk took the next cluster there).
    uint64_t UnreadSteps = 0;
    // The chain comes back to a cluster it passed after this many clusters; -1 when it does not.
    int64_t LoopsAfter = -1;
    // It starts in a cluster another entry links to, or passes one that two entries link to.
    bool Crossed = false;
    // A link names a cluster past the volume's last.
    bool LinksPastVolume = false;
    // Some of the file's bytes lie past the end of the disk.
    bool PastDisk = false;
    // The bytes its read gives before the chain turns back, links past the volume or leaves the disk; -1
    // where it gives its size.
    int64_t ReadableBytes = -1;
  };
  // links (may be null) tells which clusters the table links to more than once; without it no loop is
  // looked for, as none can be where no cluster is linked to twice.
  TChainInspection inspectChain(uint32_t firstCluster, int64_t size, TFATChainCheck* links);

  int32_t useFat = 1;
  TFATVolume* FVolume;
  TFatType fatType;
  int64_t fatOfs;
  int64_t fatSize;
  int32_t fatCount;
  // Lent for a read without a live chain: the walk steps over the clusters it does not mark free.
  TFATClusterMap* FFreeMap = nullptr;
  // The cluster a walk without a chain takes after this one; 0 past the volume's last free cluster.
  uint32_t nextLinear(uint32_t cluster) const;

private:
  // Where a walk through one file stands.
  // Copied at every step of a read: the wide fields first, so that it packs.
  struct TWalk {
    int64_t pos = 0;  // file offset of cluster
    uint64_t steps = 0;
    // Entries of the chain that no copy of the table gave: the walk took the next cluster there.
    uint64_t unreadSteps = 0;
    uint64_t flags = 0;
    const TFATClusterMap* table = nullptr;
    uint32_t first = 0;
    uint32_t createdTime = 0;
    uint32_t cluster = 0;
    bool valid = false;
    bool chain = false;
    bool linear = false;
    bool ended = false;
  };
  TWalk startWalk(uint32_t firstCluster, uint32_t createdTime, uint64_t itemFlags);
  // Moves to the next cluster of the file; false at the end of its chain or at the walk's bound.
  bool advance(TWalk& w, uint32_t* lastEntry = nullptr);
  uint64_t walkBound() const;

  // Walks to the cluster at target, from the kept place when it lies on the way.
  bool walkTo(uint32_t firstCluster, int64_t target, uint32_t createdTime, uint64_t itemFlags, TWalk& w);

  // Reads count bytes at offset soundly: the read succeeded and gave no block as zeros.
  bool readSound(int64_t offset, uint32_t count, uint8_t* buffer);
  // The entry of cluster in table copy `copy` (counted from 1), from that copy's bytes alone.
  bool readEntryOf(int32_t copy, uint32_t cluster, uint32_t& value);

  TWalk FCursor;
  // The step past the cursor that a run's end took to find the next cluster not contiguous: the next read
  // of a fragmented file starts there, so each link is followed once, not twice.
  TWalk FAhead;
  // Places of the walk through the file read last, every FMarkStride clusters, ascending: a read before
  // the cursor (a check stepping back through the file) walks on from the nearest one, not from the file's
  // first cluster. At most kMaxMarks; past that every other one goes and the stride doubles.
  std::vector<TWalk> FMarks;
  uint64_t FWalkSteps = 0;
  uint64_t FMarkStride = kFirstMarkStride;
  static constexpr uint64_t kFirstMarkStride = 64;
  static constexpr size_t kMaxMarks = 4096;
  void noteMark(const TWalk& w);
  std::shared_ptr<TFATTablePages> FPages;
  // The page an entry was last read from: a walk along the table mostly stays in it.
  std::shared_ptr<const TFATTablePages::TPage> FLastPage;
  int32_t FLastPageCopy = 0;
};
