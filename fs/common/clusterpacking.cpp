#include "fs/common/clusterpacking.h"

#include <algorithm>

namespace {
// A few neighbours prove the size: with other sizes a file's clusters end right where the next begins only
// by chance.
constexpr int kNeighbours = 3;
}  // namespace

TPacking PackingOf(std::vector<TPackedFile> files, int64_t clusterSize, int64_t ownCluster) {
  if (clusterSize <= 0) return TPacking::Loose;
  std::erase_if(files, [](const TPackedFile& f) { return f.Cluster < 2 || f.Bytes <= 0; });
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.Cluster < b.Cluster; });
  const auto end = [clusterSize](const TPackedFile& f) { return f.Cluster + (f.Bytes + clusterSize - 1) / clusterSize; };
  int neighbours = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    if (ownCluster >= files[i].Cluster && ownCluster < end(files[i])) return TPacking::Overlaps;
    if (i + 1 == files.size()) break;
    if (files[i + 1].Cluster < end(files[i])) return TPacking::Overlaps;
    neighbours += files[i + 1].Cluster == end(files[i]);
  }
  return neighbours >= kNeighbours ? TPacking::Packed : TPacking::Loose;
}
