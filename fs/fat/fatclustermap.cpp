#include "fs/fat/fatclustermap.h"

#include <algorithm>
#include <bit>

#include "core/byteorder.h"
#include "core/logging.h"
#include "engine/volumes.h"
#include "fs/fat/fattable.h"
#include "storage/disks.h"

using enum TLogLevel;

namespace {
// A page that cannot be read whole is read again in pieces this large, so that one bad sector holds back
// only the entries it carries.
constexpr uint32_t kPieceBytes = 512;
}  // namespace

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

void ReadTableEntries(TVolume* volume, TFAT* fat, uint32_t first, uint32_t last, std::vector<uint32_t>& values,
                      std::vector<uint8_t>& unread) {
  values.clear();
  unread.clear();
  if (!volume || !fat || first > last) return;
  values.assign(size_t(last - first) + 1, 0);
  // first is even or 2 in every caller: a FAT12 entry pair never straddles two reads.
  const uint32_t width = fat->fatType == FAT32 ? 4 : 2;
  // Whole sectors, so that a sector that cannot be read holds back its own entries only.
  const int64_t from = fat->entryOffset(first) / kPieceBytes * kPieceBytes;
  const int64_t to = (fat->entryOffset(last) + width + kPieceBytes - 1) / kPieceBytes * kPieceBytes;
  if (from < 0 || to <= from) {
    unread.assign(values.size(), 1);
    return;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(to - from), 0);
  std::vector<uint8_t> bad;
  // Table reads are no file's bytes: a save that reads the table on its way counts no zeros of it.
  const uint64_t filledBefore = ReadBlocksFilled;
  if (!volume->read(from, static_cast<uint32_t>(bytes.size()), bytes.data()) || ReadBlocksFilled != filledBefore) {
    if (Logger) Logger->LogFmt(WARNING, "FAT entries of clusters %d to %d not read in one piece; read again by sector", first, last);
    for (size_t at = 0; at < bytes.size(); at += kPieceBytes) {
      const uint64_t before = ReadBlocksFilled;
      if (volume->read(from + int64_t(at), kPieceBytes, bytes.data() + at) && ReadBlocksFilled == before) continue;
      // The other copy of the table, where it has one that can be read there.
      if (fat->readOtherCopy(from + int64_t(at), kPieceBytes, bytes.data() + at)) continue;
      if (bad.empty()) bad.assign(bytes.size(), 0);
      std::fill(bad.begin() + at, bad.begin() + at + kPieceBytes, 1);
    }
  }
  ReadBlocksFilled = filledBefore;
  if (fat->fatType == FAT32) {
    const uint8_t* p = bytes.data() + (fat->entryOffset(first) - from);
    for (size_t i = 0; i < values.size(); ++i, p += 4) values[i] = LE32(p) & 0x0FFFFFFF;
  } else {
    for (uint32_t c = first; c <= last; ++c)
      values[c - first] = DecodeFatEntry(fat->fatType, bytes.data() + (fat->entryOffset(c) - from), c);
  }
  if (bad.empty()) return;
  unread.assign(values.size(), 0);
  for (uint32_t c = first; c <= last; ++c) {
    const size_t at = static_cast<size_t>(fat->entryOffset(c) - from);
    unread[c - first] = bad[at] || bad[at + width - 1];
  }
}

void TFATClusterMap::loadPage(uint32_t index) {
  FLoaded[index] = true;
  const uint32_t first = std::max<uint32_t>(2, index * kPageClusters);
  const uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(FLast, uint64_t(index) * kPageClusters + kPageClusters - 1));
  std::vector<uint32_t> values;
  std::vector<uint8_t> unread;
  // The first page starts at cluster 2, an even cluster; the others at multiples of the page.
  ReadTableEntries(FVolume, FFat, first, last, values, unread);
  uint64_t* words = FBits.data() + size_t(index) * kWordsPerPage;
  const uint32_t base = index * kPageClusters;
  // Entries that could not be read count as held.
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i] == 0 && (unread.empty() || !unread[i])) {
      const uint32_t c = first + static_cast<uint32_t>(i);
      words[(c - base) / 64] |= uint64_t(1) << ((c - base) % 64);
    }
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
