#pragma once
// Where the data of a deleted exFAT file lie. Its chain is followed while the FAT still holds it and its
// clusters are free; where the delete cleared its entries, the free clusters from its first on are taken,
// stepping over the clusters live files hold, as a file written into the free space in order lies there.

#include <cstdint>
#include <vector>

class TExFATVolume;

struct TExFATClusterRun {
  uint32_t first = 0;
  uint32_t count = 0;
};

struct TExFATDeletedWalk {
  std::vector<TExFATClusterRun> runs;
  // Clusters in runs: fewer than asked when the walk found no more on the volume.
  int64_t clusters = 0;
  // Clusters of live files lie between two of its own: where it lies is a guess.
  bool steppedOverLive = false;
  // A cluster a live file holds now is among them.
  bool tookLive = false;
  // Its chain came back to a cluster it had passed.
  bool chainLooped = false;
  // Some of its clusters were taken as the next free ones, no chain naming them: where it lies is a guess.
  bool guessed = false;
  // Such a walk met the volume's end before the file's size: the writing went on at the volume's start.
  bool wrapped = false;

  void add(uint32_t cluster);
};

// The clusters of a deleted file that starts at first and needs clusters clusters; a contiguous one is its
// run. False where the volume's bitmap is not loaded or the first cluster lies off the heap: nothing tells
// free from used there.
bool WalkDeletedFile(TExFATVolume& volume, uint32_t first, int64_t clusters, bool contiguous, TExFATDeletedWalk& walk);

// Notices a chain that comes back to a cluster it passed, in constant memory: the cluster kept is replaced
// after 1, 2, 4, ... steps, so within a loop the walk meets it again after at most twice the loop's length.
class TLoopWatch {
public:
  explicit TLoopWatch(uint32_t start) : FKept(start) {}
  // False when the chain has returned to a cluster it passed.
  bool step(uint32_t next) {
    if (next == FKept) return false;
    if (++FSinceKept == FPower) {
      FKept = next;
      FPower *= 2;
      FSinceKept = 0;
    }
    return true;
  }

private:
  uint32_t FKept;
  uint64_t FPower = 1;
  uint64_t FSinceKept = 0;
};
