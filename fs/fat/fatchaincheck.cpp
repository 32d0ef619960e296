#include "fs/fat/fatchaincheck.h"

#include <algorithm>

#include "core/logging.h"
#include "engine/volumes.h"
#include "fs/fat/fattable.h"
#include "fs/fat/fattypes.h"

using enum TLogLevel;

TFATChainCheck::TFATChainCheck(TVolume* volume, TFAT* fat, uint32_t lastCluster)
    : TBaseObject("TFATChainCheck"), FVolume(volume), FFat(fat), FLast(lastCluster) {}

uint32_t TFATChainCheck::linksTo(uint32_t cluster) {
  if (!FLoaded) load();
  if (cluster < 2 || cluster > FLast || size_t(cluster / 64) >= FOnce.size()) return 0;
  const uint64_t bit = uint64_t(1) << (cluster % 64);
  if (FTwice[cluster / 64] & bit) return 2;
  return (FOnce[cluster / 64] & bit) ? 1 : 0;
}

bool TFATChainCheck::anyDamage() {
  if (!FLoaded) load();
  return FDamage;
}

bool TFATChainCheck::allRead() {
  if (!FLoaded) load();
  return FAllRead;
}

void TFATChainCheck::load() {
  FLoaded = true;
  if (!FVolume || !FFat || FLast < 2 || FLast > kMaxClusters) {
    if (FLast > kMaxClusters) LogFmt(INFO, "FAT of %d clusters: the links of its chains are not counted", FLast);
    return;
  }
  FOnce.assign(size_t(FLast) / 64 + 1, 0);
  FAllRead = true;
  FTwice.assign(FOnce.size(), 0);
  TFATTablePages* pages = FFat->pages();
  if (!pages) {
    FAllRead = false;
    return;
  }
  for (uint32_t index = 0; index < pages->pageCount(); ++index) {
    const std::shared_ptr<const TFATTablePages::TPage> page = pages->page(index);
    if (!page) continue;
    const uint32_t last = std::min<uint32_t>(FLast, page->First + static_cast<uint32_t>(page->Values.size()) - 1);
    for (uint32_t c = std::max<uint32_t>(2, page->First); c <= last; ++c) {
      // An entry neither copy gives is not counted.
      if (!page->gives(c)) {
        FAllRead = false;
        continue;
      }
      const uint32_t value = page->value(c);
      if (GetFatEntryClass(FFat->fatType, value) != TFatEntryClass::Used) continue;
      if (value < 2 || value > FLast) {
        FDamage = true;
        continue;
      }
      const uint64_t bit = uint64_t(1) << (value % 64);
      if (FOnce[value / 64] & bit) {
        FTwice[value / 64] |= bit;
        FDamage = true;
      }
      FOnce[value / 64] |= bit;
    }
  }
}
