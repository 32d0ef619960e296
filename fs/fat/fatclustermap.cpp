#include "fs/fat/fatclustermap.h"

#include <algorithm>
#include <bit>

#include "core/logging.h"
#include "fs/fat/fattable.h"

using enum TLogLevel;

namespace {
// The bits of a page where the table gives none: no cluster free.
constexpr uint64_t kNoneFree[TFATTablePages::kWords] = {};
}  // namespace

TFATClusterMap::TFATClusterMap(TVolume*, TFAT* fat, uint32_t lastCluster)
    : TBaseObject("TFATClusterMap"), FPages(fat ? fat->sharedPages() : nullptr), FLast(lastCluster) {}

const uint64_t* TFATClusterMap::page(uint32_t cluster) {
  const uint32_t index = cluster / kPageClusters;
  // A page's bits stay where they are once drawn: the walks over many words ask the pages once each.
  if (index != FPageIndex || !FPageBits) {
    const uint64_t* bits = FPages ? FPages->freeBits(index) : nullptr;
    FPageIndex = index;
    FPageBits = bits ? bits : kNoneFree;
  }
  return FPageBits;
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
