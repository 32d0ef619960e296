/*
 * Counts how often the table links to each cluster, from the table pages shared with fat; with no
 * pages, every query answers 0 or false.
 */
#include "fs/fat/fatchaincheck.h"

#include "core/logging.h"
#include "fs/fat/fattable.h"

using enum TLogLevel;

TFATChainCheck::TFATChainCheck(TVolume* volume, TFAT* fat, uint32_t lastCluster)
    : TBaseObject("TFATChainCheck"), FLast(lastCluster) {
  // Past this limit FPages stays null, so no table is read for counting.
  if (FLast > kMaxClusters) {
    LogFmt(INFO, "FAT of %d clusters: the links of its chains are not counted", FLast);
    return;
  }
  if (volume && fat && FLast >= 2) FPages = fat->sharedPages();
}

uint32_t TFATChainCheck::linksTo(uint32_t cluster) {
  if (!FPages || cluster < 2 || cluster > FLast) return 0;
  return FPages->linksTo(cluster);
}

bool TFATChainCheck::anyDamage() { return FPages && FPages->linksDamaged(); }

bool TFATChainCheck::allRead() { return FPages && FPages->allRead(); }
