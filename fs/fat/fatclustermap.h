#pragma once
// Which clusters of a FAT volume its table marks free, one bit a cluster. A deleted or lost file, whose
// chain the table no longer keeps, is read from the free clusters that follow its first: any other
// value (a link, an end mark, a bad mark) says that a live file or the volume holds the cluster.
// The bits are those of the table's pages (TFATTablePages), read when a read or a check first reaches
// them, so that a large table costs no more than the parts that are looked at.

#include <cstdint>
#include <memory>

#include "core/common.h"
#include "fs/fat/fattablepages.h"

class TFAT;
class TVolume;

class TFATClusterMap : public TBaseObject {
public:
  // Clusters 2 to lastCluster of the table copy that fat reads.
  TFATClusterMap(TVolume* volume, TFAT* fat, uint32_t lastCluster);

  uint32_t lastCluster() const { return FLast; }
  // A cluster outside 2 .. lastCluster is never free; neither is one whose entry could not be read.
  bool isFree(uint32_t cluster);
  // The first free cluster from `from` on, 0 when none is left before the volume's end.
  uint32_t nextFree(uint32_t from);
  // The first cluster from `from` on that is not free, lastCluster + 1 when every one is.
  uint32_t nextHeld(uint32_t from);

  static constexpr uint32_t kPageClusters = TFATTablePages::kClusters;

private:
  // The free bits of the page that holds the cluster (none free where the table has no pages).
  const uint64_t* page(uint32_t cluster);

  std::shared_ptr<TFATTablePages> FPages;
  uint32_t FLast;
  uint32_t FPageIndex = 0;
  const uint64_t* FPageBits = nullptr;
};
