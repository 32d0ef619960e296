#pragma once
// Which clusters of a FAT volume the data of its live files hold: the chains, in the table copy in use,
// that start at the entries its live folders list from the root down. A scan for deleted files may pass
// over those clusters; it must read the rest: the folders' listings (they keep the entries of the files
// deleted from them) and any cluster the table links while no live entry reaches it (a lost chain, which
// may hold a deleted folder's listing or a file's bytes).

#include <cstdint>
#include <vector>

#include "core/common.h"
#include "core/utils.h"
#include "fs/fat/fattablepages.h"
#include "fs/fat/fattypes.h"

class TFATVolume;

class TFATLiveClusters : public TBaseObject {
public:
  // Walks the live tree of the volume at once. What cannot be read (a listing, a part of the table) is
  // walked no further: the clusters it would have reached count as no live file's.
  explicit TFATLiveClusters(TFATVolume& volume);

  // A live file's chain holds the cluster, and no live folder's listing does.
  bool holdsFileDataOnly(uint32_t cluster) const {
    return FFiles.test(cluster) && !FListings.test(cluster);
  }
  // How many clusters from first on, at most count, hold live files' data only, one after another.
  uint64_t fileDataRun(uint64_t first, uint64_t count) const {
    return SetBitRun(FFiles.data(), FFiles.size(), FListings.data(), FListings.size(), first, count);
  }
  // Clusters the walk gave to live files' data.
  uint64_t fileClusters() const { return FFileClusters; }

  // Volumes with more clusters are not walked: the bits would take too much memory; none of their clusters
  // counts as a live file's.
  static constexpr uint32_t kMaxClusters = uint32_t{1} << 27;

private:
  class TTable;
  void walk(TFATVolume& volume);
  // Marks the chain from first in bits; answers the clusters marked.
  uint64_t markChain(TTable& table, uint32_t first, TClusterBits& bits);
  // The live entries of one listing: files' chains marked, folders queued. True where its end mark was met.
  bool readListing(TTable& table, const uint8_t* entries, size_t length, std::vector<uint32_t>& folders);

  uint32_t FLast = 0;
  TFatType FType = FATnone;
  // The first value past the links (the bad marks' first).
  uint32_t FFirstReserved = 0;
  TClusterBits FFiles;
  TClusterBits FListings;
  uint64_t FFileClusters = 0;
};
