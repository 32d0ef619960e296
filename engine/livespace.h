#pragma once
// What the volumes that live on a disk now hold: the volume mounted for the scan, or, where the scan reads
// a whole partitioned disk, the volume of each partition and the blocks of the partition table. A file found
// through what an older structure left (folders a quick format orphaned, a volume inside a partition that
// now holds another file system, an old volume's records) is read only where none of them holds anything,
// or it is told.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/common.h"
#include "core/ranges.h"

class TDisk;
class TPartition;
class TScanParams;
class TVolume;
class TVolumeItem;

class TLiveSpace : public TBaseObject {
public:
  // analysed: the volume the scan runs on (a placeholder where the disk mounts as none); the volumes of a
  // partitioned disk's partitions are mounted when first asked about.
  TLiveSpace(TDisk* disk, TVolume* analysed, TScanParams* scanParams);
  ~TLiveSpace() override;

  // Whether a live volume, or the disk's partition table, holds a byte of [diskOffset, diskOffset + count):
  // its boot region, tables, folders or files. A partition whose volume does not mount holds all of it.
  bool holds(int64_t diskOffset, int64_t count);
  // The live volume whose place covers diskOffset (it starts there or before it and its partition, or the
  // disk, goes on past it); null where none does. base gets the disk offset its own offsets count from (its
  // partition's start). A volume found at that place with the same geometry is that volume itself: its own
  // files are no remains.
  TVolume* volumeAt(int64_t diskOffset, int64_t* base = nullptr);
  // Whether a live volume's place (mounted or not) covers diskOffset: only there can it hold anything.
  bool covers(int64_t diskOffset);
  // Whether a live volume's place (mounted or not) or the partition table's blocks lie over any of the
  // place an older volume took: from its start to its last allocation block's end, or to the disk's end
  // where it does not tell its size. An old volume may begin before the partition that now lies over its
  // files.
  bool coversAnyOf(TVolume* old);
  // Marks every file below folder whose read takes bytes a live volume holds (possibly damaged, the volume
  // now at its place holds them); its folders are listed as a user opens them, within a bound. Answers how
  // many it marked.
  int64_t tellFilesBelow(TVolumeItem* folder, const std::function<bool()>& cancelled);

private:
  struct TPlace {
    int64_t Start = 0;  // disk offset of the partition (0 for the analysed volume)
    int64_t End = 0;    // disk offset just past it
    TVolume* Volume = nullptr;
  };
  void gather();

  TDisk* FDisk;
  TVolume* FAnalysed;
  TScanParams* FScanParams;
  bool FGathered = false;
  std::vector<TPlace> FPlaces;
  // Volumes mounted here for the partitions, and the partitions they read through.
  std::vector<std::unique_ptr<TPartition>> FPartitions;
  std::vector<TVolume*> FOwned;
  // Disk blocks of the partition table's structures.
  TRangeCollection FTableBlocks;
};
