#pragma once
// The order in which a save takes the items of one folder (or of a selection) and the reads it plans for
// the files among them. Taken in the order they are listed, the files of a large folder send the reads
// back and forth over the disk: each file's record lies in another part of the record table and its data
// elsewhere again, so the read cache's lines were read once for every file they served, the same block
// dozens of times. Here the files come first, a batch at a time: the batch's own entries (records) are read
// in the order they lie on the disk, then its files are saved in the order their data lie, and the read
// cache reads exactly the planned bytes, neighbours in one request, each block once. What a file's read
// loaded is let go once the file is saved. Folders keep their listed places; the files take the places of
// the listed files in that order. A folder's save has a plan of its own and puts this one back after.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "storage/cacheddisk.h"

class TDisk;
class TVolumeItem;

class TSaveReadPlan {
public:
  explicit TSaveReadPlan(const std::vector<TVolumeItem*>& items);
  ~TSaveReadPlan();
  TSaveReadPlan(const TSaveReadPlan&) = delete;
  TSaveReadPlan& operator=(const TSaveReadPlan&) = delete;

  // The index (into the items) of the k-th item to save: a folder where it is listed, a file in the place of
  // the k-th listed item when that is a file, taken in the planned order. The first file of a batch plans the
  // batch's reads. An index past the items answers itself: items that came meanwhile are saved as listed.
  uint32_t at(uint32_t k);
  // The k-th item's save is over: a file lets go of what its read loaded.
  void saved(uint32_t k);

  // Files planned at once: their records stay in memory until each is saved.
  static constexpr size_t kBatch = 1024;
  // Larger files are read through the cache's lines as before, after the batch's planned files.
  static constexpr int64_t kLargestPlanned = 16 << 20;
  // Planned ranges closer than this (and than a cluster) are read in one request with what lies between.
  static constexpr int64_t kMergedGap = 16 << 10;

private:
  void planBatch(size_t first);
  // Puts the plan in use on cache (once), or lets it go.
  void usePlan(TCachedDisk* cache);
  void endPlan();

  std::vector<TVolumeItem*> FItems;
  // For each listed place: the place of its file in FFiles, or -1 for a folder.
  std::vector<int64_t> FFileAt;
  // The files' indices into FItems, in the order they are saved.
  std::vector<uint32_t> FFiles;
  // The files before this one are planned; how many were saved.
  size_t FPlanned = 0;
  size_t FSaved = 0;
  // The plan the cache reads from while this folder's files are saved, and the one it read from before.
  std::unique_ptr<TCachedDisk::TReadPlan> FPlan;
  TCachedDisk* FCache = nullptr;
  TCachedDisk::TReadPlan* FBefore = nullptr;
};

// The read cache under disk (through the partitions it lies in) and where the disk's byte 0 lies on it;
// nullptr where no read cache lies under it.
TCachedDisk* ReadCacheUnder(TDisk* disk, int64_t& base);

// Calls look on each of items in the order their own entries (records) lie on the disk, the entries read
// beside the cache's lines from one plan, each block once: a listing that reads every file's record reads
// them as they lie, not once per line for every file they share it with.
void InEntryOrder(const std::vector<TVolumeItem*>& items, const std::function<void(TVolumeItem*)>& look);
