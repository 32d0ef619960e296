#pragma once
// How often the table of a FAT volume links to each cluster: none, once, or twice and more. In a sound
// table every cluster is linked to at most once, and the first cluster of a file never: a cluster linked
// to twice is where two chains meet (files cross-linked, or a chain that runs back into itself), and a
// file whose first cluster is linked to starts inside another chain or a loop. The counts are those of the
// table's pages (TFATTablePages): the whole table is read, once, when first asked.

#include <cstdint>
#include <memory>

#include "core/common.h"
#include "fs/fat/fattablepages.h"

class TFAT;
class TVolume;

class TFATChainCheck : public TBaseObject {
public:
  // Clusters 2 to lastCluster of the table copy that fat reads.
  TFATChainCheck(TVolume* volume, TFAT* fat, uint32_t lastCluster);

  // 0, 1, or 2 for twice and more; 0 outside 2 .. lastCluster and where the table could not be read.
  uint32_t linksTo(uint32_t cluster);
  // Some cluster is linked to twice, or some link names a cluster past the volume's last: only then can a
  // chain meet another or leave the volume, and only then are chains walked cluster by cluster.
  bool anyDamage();
  // Every entry of the table was read (from one copy or the other) and counted.
  bool allRead();

  // Tables larger than this (in clusters) are not read for it: the counts would take too much memory.
  static constexpr uint32_t kMaxClusters = TFATTablePages::kMaxLinkClusters;

private:
  uint32_t FLast;
  // Null for a table too large, or none.
  std::shared_ptr<TFATTablePages> FPages;
};
