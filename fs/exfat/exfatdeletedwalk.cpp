/*
 * Finds where a deleted file's clusters lie and records them as merged runs. A contiguous file
 * takes consecutive clusters from its first. Otherwise the FAT chain is followed while it holds,
 * and the next free cluster is guessed where it does not. Flags on the walk record guesses, loops,
 * wraparound and any cluster a live file holds.
 */
#include "fs/exfat/exfatdeletedwalk.h"

#include <algorithm>

#include "fs/exfat/exfatvolume.h"

void TExFATDeletedWalk::add(uint32_t cluster) {
  // Adjacent clusters extend the last run: runs {10,3} plus cluster 13 give {10,4}. A run whose
  // count is already UINT32_MAX starts a new one.
  if (!runs.empty() && runs.back().first + runs.back().count == cluster && runs.back().count < UINT32_MAX)
    ++runs.back().count;
  else
    runs.push_back({cluster, 1});
  ++clusters;
}

bool WalkDeletedFile(TExFATVolume& volume, uint32_t first, int64_t clusters, bool contiguous, TExFATDeletedWalk& walk) {
  walk = TExFATDeletedWalk{};
  if (!volume.bitmapLoaded || !volume.isReadableCluster(first) || clusters <= 0) return false;
  // A chain never holds more clusters than the volume.
  clusters = std::min<int64_t>(clusters, volume.superBlock->clustercount);
  if (contiguous) {
    // Cluster numbers start at 2, so clustercount+1 is the highest cluster.
    const int64_t last = std::min<int64_t>(int64_t{first} + clusters - 1, volume.superBlock->clustercount + 1);
    for (int64_t c = first; c <= last && volume.isReadableCluster(c); ++c) {
      if (!volume.isClusterFree(c)) walk.tookLive = true;
      walk.add(static_cast<uint32_t>(c));
    }
    return true;
  }
  if (!volume.isClusterFree(first)) walk.tookLive = true;
  walk.add(first);
  uint32_t current = first;
  TLoopWatch watch(first);
  // With no FAT on the volume, every step after the first is a guess.
  bool chainKept = volume.superBlock->fatcount != 0;
  for (int64_t k = 1; k < clusters; ++k) {
    uint32_t next = 0;
    // The entry of a cluster still free is the deleted chain's; a live file's cluster holds its own.
    if (chainKept && volume.isClusterFree(current)) {
      const uint32_t entry = volume.getNextFatCluster(current);
      if (volume.isValidCluster(entry)) {
        if (watch.step(entry)) {
          next = entry;
        } else {
          walk.chainLooped = true;
          chainKept = false;
        }
      }
    }
    if (next == 0) {
      // A result of 0 means no free cluster remains after current.
      next = volume.nextFreeCluster(current + 1);
      walk.guessed = true;
      if (next == 0) {
        walk.wrapped = true;
        break;
      }
      // A gap means clusters of live files were passed over.
      if (next != current + 1) walk.steppedOverLive = true;
    }
    if (!volume.isReadableCluster(next)) break;
    if (!volume.isClusterFree(next)) walk.tookLive = true;
    walk.add(next);
    current = next;
  }
  return true;
}
