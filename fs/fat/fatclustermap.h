#pragma once
// Which clusters of a FAT volume its table marks free, one bit a cluster. A deleted or lost file, whose
// chain the table no longer keeps, is read from the free clusters that follow its first: any other
// value (a link, an end mark, a bad mark) says that a live file or the volume holds the cluster.
// The bits are read from the table in pages of many entries, each page once and only when a read or a
// check first reaches it, so that a large table costs no more than the parts that are looked at.

#include <cstdint>
#include <vector>

#include "core/common.h"

class TFAT;
class TVolume;

class TFATClusterMap : public TBaseObject {
public:
  // Clusters 2 to lastCluster of the table copy that fat reads, through volume.
  TFATClusterMap(TVolume* volume, TFAT* fat, uint32_t lastCluster);

  uint32_t lastCluster() const { return FLast; }
  // A cluster outside 2 .. lastCluster is never free; neither is one whose entry could not be read.
  bool isFree(uint32_t cluster);
  // The first free cluster from `from` on, 0 when none is left before the volume's end.
  uint32_t nextFree(uint32_t from);
  // The first cluster from `from` on that is not free, lastCluster + 1 when every one is.
  uint32_t nextHeld(uint32_t from);

  // A page of the table's pages (TFATTablePages).
  static constexpr uint32_t kPageClusters = 32768;

private:
  static constexpr uint32_t kWordsPerPage = kPageClusters / 64;
  // The free bits of the page that holds the cluster, read from the table when first asked for.
  const uint64_t* page(uint32_t cluster);
  void loadPage(uint32_t index);

  TVolume* FVolume;
  TFAT* FFat;
  uint32_t FLast;
  std::vector<uint64_t> FBits;
  std::vector<bool> FLoaded;
};
