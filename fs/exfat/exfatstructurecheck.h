#pragma once
// The places of a mounted exFAT volume that tell whether the volume is laid out as its boot sector says
// (what tells a RAID layout that places only the boot region right): the bitmap, the up-case table and the
// root folder with their clusters and chains; every folder reached from the root, each of its entry sets
// on its own (checksum, fields, name hash, the clusters of its data used in the bitmap and chained in the
// FAT as its length needs) and the first bytes of each file whose name gives its kind. Bounded, and safe
// on any bytes.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/volumes.h"

class TExFATVolume;

class TExFATStructureCheck {
public:
  TExFATStructureCheck(TExFATVolume& volume, TStructureTally& tally) : FVolume(volume), FTally(tally) {}
  void run();

private:
  struct TFolder {
    uint32_t cluster = 0;
    bool contiguous = false;
    // 0 for the root, whose length only its chain tells.
    int64_t dataLength = 0;
  };

  void checkSystemFiles();
  // Its clusters and every entry of its listing; folders met are queued.
  void checkFolder(const TFolder& folder, bool root);
  // The listing's clusters in order, as far as the bounds go; false where they are not where the folder's
  // entry (or the root's chain) says: a cluster off the heap or free in the bitmap, a chain that ends early.
  bool folderClusters(const TFolder& folder, std::vector<uint32_t>& clusters);
  // One set of entries entries at set: adds its places; answers whether it is sound.
  bool checkSet(const uint8_t* set, size_t entries);
  // Whether bytes of data from first lie in clusters the bitmap marks used, along the FAT chain (ending
  // there) or in one run; unknown (no place) past the budget of chain steps.
  enum class TFit { Unknown, Fits, DoesNotFit };
  TFit dataFits(uint32_t first, int64_t bytes, bool contiguous);
  void add(bool agrees) { FTally.Add(agrees); }

  TExFATVolume& FVolume;
  TStructureTally& FTally;
  std::vector<TFolder> FFolders;
  std::unordered_set<uint32_t> FSeen;
  int64_t FChainSteps = 0;
  uint32_t FHeads = 0;
};
