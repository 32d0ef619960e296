#include "fs/fat/fatchaincheck.h"

#include <algorithm>

#include "core/logging.h"
#include "engine/volumes.h"
#include "fs/fat/fattable.h"
#include "fs/fat/fattypes.h"
#include "storage/disks.h"

using enum TLogLevel;

namespace {
constexpr uint32_t kPageClusters = 32768;
}  // namespace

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
  const uint32_t width = FFat->fatType == FAT32 ? 4 : 2;
  std::vector<uint8_t> bytes;
  // Table reads are no file's bytes: a save that reaches the check on its way counts no zeros of it.
  const uint64_t filledBefore = ReadBlocksFilled;
  for (uint64_t page = 0; page * kPageClusters <= FLast; ++page) {
    // Pages start at even clusters: a FAT12 entry pair never straddles two of them.
    const auto from = static_cast<uint32_t>(std::max<uint64_t>(2, page * kPageClusters));
    const auto last = static_cast<uint32_t>(std::min<uint64_t>(FLast, page * kPageClusters + kPageClusters - 1));
    const int64_t at = FFat->entryOffset(from);
    const int64_t end = FFat->entryOffset(last) + width;
    if (at < 0 || end <= at) {
      FAllRead = false;
      continue;
    }
    bytes.assign(static_cast<size_t>(end - at), 0);
    const uint64_t before = ReadBlocksFilled;
    if (!FVolume->read(at, static_cast<uint32_t>(bytes.size()), bytes.data()) || ReadBlocksFilled != before) {
      // The other copy where this one cannot be read; a page neither gives is not counted.
      if (!FFat->readOtherCopy(at, static_cast<uint32_t>(bytes.size()), bytes.data())) {
        LogFmt(WARNING, "FAT entries of clusters %d to %d could not be read; their links are not counted", from, last);
        FAllRead = false;
        continue;
      }
    }
    for (uint32_t c = from; c <= last; ++c) {
      const uint32_t value = DecodeFatEntry(FFat->fatType, bytes.data() + (FFat->entryOffset(c) - at), c);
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
  ReadBlocksFilled = filledBefore;
}
