#include "fs/fat/fatclustermap.h"

#include <algorithm>
#include <bit>

#include "core/logging.h"
#include "engine/volumes.h"
#include "fs/fat/fattable.h"

using enum TLogLevel;

static_assert(TFATClusterMap::kPageClusters == TFATTablePages::kClusters, "a map page is a page of the table");

TFATClusterMap::TFATClusterMap(TVolume* volume, TFAT* fat, uint32_t lastCluster)
    : TBaseObject("TFATClusterMap"), FVolume(volume), FFat(fat), FLast(lastCluster) {
  const size_t pages = size_t(lastCluster) / kPageClusters + 1;
  FBits.assign(pages * kWordsPerPage, 0);
  FLoaded.assign(pages, false);
}

const uint64_t* TFATClusterMap::page(uint32_t cluster) {
  const uint32_t index = cluster / kPageClusters;
  if (!FLoaded[index]) loadPage(index);
  return FBits.data() + size_t(index) * kWordsPerPage;
}

void TFATClusterMap::loadPage(uint32_t index) {
  FLoaded[index] = true;
  TFATTablePages* pages = FFat ? FFat->pages() : nullptr;
  const std::shared_ptr<const TFATTablePages::TPage> page = pages ? pages->page(index) : nullptr;
  if (!page) return;
  uint64_t* words = FBits.data() + size_t(index) * kWordsPerPage;
  const uint32_t base = index * kPageClusters;
  // Clusters 0 and 1 are no clusters, and entries that could not be read count as held.
  const uint32_t last = std::min<uint32_t>(FLast, page->First + static_cast<uint32_t>(page->Values.size()) - 1);
  for (uint32_t c = std::max<uint32_t>(2, page->First); c <= last; ++c)
    if (page->Values[c - page->First] == 0 && page->gives(c))
      words[(c - base) / 64] |= uint64_t(1) << ((c - base) % 64);
}

bool TFATClusterMap::isFree(uint32_t cluster) {
  if (cluster < 2 || cluster > FLast) return false;
  const uint32_t inPage = cluster % kPageClusters;
  return (page(cluster)[inPage / 64] >> (inPage % 64)) & 1;
}

uint32_t TFATClusterMap::nextFree(uint32_t from) {
  from = std::max<uint32_t>(from, 2);
  // Word by word: a run of held clusters costs one step per 64 of them.
  for (uint64_t c = from; c <= FLast;) {
    const uint32_t inPage = static_cast<uint32_t>(c % kPageClusters);
    const uint64_t word = page(static_cast<uint32_t>(c))[inPage / 64] >> (inPage % 64);
    if (word != 0) {
      const uint64_t found = c + static_cast<uint64_t>(std::countr_zero(word));
      return found <= FLast ? static_cast<uint32_t>(found) : 0;
    }
    c += 64 - inPage % 64;
  }
  return 0;
}

uint32_t TFATClusterMap::nextHeld(uint32_t from) {
  from = std::max<uint32_t>(from, 2);
  for (uint64_t c = from; c <= FLast;) {
    const uint32_t inPage = static_cast<uint32_t>(c % kPageClusters);
    const uint64_t word = ~page(static_cast<uint32_t>(c))[inPage / 64] >> (inPage % 64);
    // The shift brought zeros in at the top: they are no held clusters.
    const uint32_t bitsLeft = 64 - inPage % 64;
    const uint64_t mask = bitsLeft == 64 ? ~uint64_t(0) : (uint64_t(1) << bitsLeft) - 1;
    if ((word & mask) != 0) {
      const uint64_t found = c + static_cast<uint64_t>(std::countr_zero(word & mask));
      return found <= FLast ? static_cast<uint32_t>(found) : FLast + 1;
    }
    c += bitsLeft;
  }
  return FLast + 1;
}
