#pragma once
// How the files a folder lists lie in the clusters of a layout: a driver writes files one after another, each
// in the clusters right after the one before. Only their own cluster size gives that: a smaller one makes
// them overlap, a larger one leaves gaps between them. The folder's own cluster lies outside them.

#include <cstdint>
#include <vector>

struct TPackedFile {
  int64_t Cluster = 0;
  int64_t Bytes = 0;
};

enum class TPacking {
  // Two files share a cluster, or the folder's own cluster lies inside a file: not their layout.
  Overlaps,
  // Nothing against the layout, nothing for it.
  Loose,
  // Several files start right after the last cluster of the one before: their layout.
  Packed,
};

// ownCluster: the folder's own cluster in the layout, -1 where not known.
TPacking PackingOf(std::vector<TPackedFile> files, int64_t clusterSize, int64_t ownCluster = -1);
