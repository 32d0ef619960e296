#include "fs/fat/fatliveclusters.h"

#include <algorithm>
#include <mutex>

#include "core/byteorder.h"
#include "core/logging.h"
#include "fs/fat/fatentry.h"
#include "fs/fat/fattable.h"
#include "fs/fat/fatvolume.h"
#include "storage/disks.h"

using enum TLogLevel;

// The table's entries in pieces of a few kilobytes, the last few kept: a chain mostly runs on inside the
// piece it is in, and a jump costs one small read.
class TFATLiveClusters::TTable {
public:
  TTable(TFATVolume& volume, TFAT& fat, uint32_t last) : FVolume(volume), FFat(fat), FLast(last) {}

  // False where no copy of the table gives the entry.
  bool entry(uint32_t cluster, uint32_t& value) {
    if (cluster > FLast) return false;
    const uint32_t chunk = cluster / kChunkClusters;
    TSlot& slot = FSlots[chunk % kSlots];
    if (slot.Chunk != int64_t(chunk)) load(slot, chunk);
    if (!slot.Sound) return false;
    value = DecodeFatEntry(FFat.fatType, slot.Bytes.data() + (FFat.entryOffset(cluster) - slot.From), cluster);
    return true;
  }

private:
  // Even, so that a chunk starts at an even cluster: a FAT12 entry pair never straddles two of them.
  static constexpr uint32_t kChunkClusters = 2048;
  static constexpr uint32_t kSlots = 64;
  struct TSlot {
    int64_t Chunk = -1;
    bool Sound = false;
    int64_t From = 0;
    std::vector<uint8_t> Bytes;
  };

  void load(TSlot& slot, uint32_t chunk) {
    slot.Chunk = chunk;
    slot.Sound = false;
    const uint32_t first = chunk * kChunkClusters;
    const uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(FLast, uint64_t(first) + kChunkClusters - 1));
    const uint32_t width = FFat.fatType == FAT32 ? 4 : 2;
    slot.From = FFat.entryOffset(first);
    const int64_t end = FFat.entryOffset(last) + width;
    if (slot.From < 0 || end <= slot.From) return;
    slot.Bytes.resize(static_cast<size_t>(end - slot.From));
    const auto count = static_cast<uint32_t>(slot.Bytes.size());
    // Table reads are no file's bytes: blocks the disk zero-fills are no entries.
    const uint64_t filledBefore = ReadBlocksFilled;
    slot.Sound = FVolume.read(slot.From, count, slot.Bytes.data()) && ReadBlocksFilled == filledBefore;
    if (!slot.Sound) slot.Sound = FFat.readOtherCopy(slot.From, count, slot.Bytes.data());
    ReadBlocksFilled = filledBefore;
  }

  TFATVolume& FVolume;
  TFAT& FFat;
  uint32_t FLast;
  TSlot FSlots[kSlots];
};

TFATLiveClusters::TFATLiveClusters(TFATVolume& volume) : TBaseObject("TFATLiveClusters") {
  std::lock_guard<std::recursive_mutex> guard(volume.FReadLock);
  if (!volume.getFat() || volume.clusterSize() == 0 || volume.FClusterCount == 0) return;
  if (volume.FClusterCount > kMaxClusters) {
    LogFmt(INFO, "FAT of %d clusters: the clusters of its live files are not walked", volume.FClusterCount);
    return;
  }
  FLast = volume.FClusterCount + 1;
  FType = volume.getFat()->fatType;
  FFiles.assign(size_t(FLast) / 64 + 1, 0);
  FListings.assign(FFiles.size(), 0);
  walk(volume);
  LogFmt(INFO, "live files hold %d of the %d clusters", FFileClusters, volume.FClusterCount);
}

uint64_t TFATLiveClusters::markChain(TTable& table, uint32_t first, std::vector<uint64_t>& bits) {
  uint64_t marked = 0;
  uint32_t c = first;
  // Each cluster once: a chain that runs into a marked cluster (its own loop, or chains that meet) ends.
  while (c >= 2 && c <= FLast) {
    const uint64_t bit = uint64_t(1) << (c % 64);
    if (bits[c / 64] & bit) break;
    bits[c / 64] |= bit;
    ++marked;
    uint32_t next = 0;
    if (!table.entry(c, next) || GetFatEntryClass(FType, next) != TFatEntryClass::Used) break;
    c = next;
  }
  return marked;
}

bool TFATLiveClusters::readListing(TTable& table, const uint8_t* entries, size_t length,
                                   std::vector<uint32_t>& folders) {
  const bool fat32 = FType == FAT32;
  for (size_t at = 0; at + FatEntrySize <= length; at += FatEntrySize) {
    const uint8_t* e = entries + at;
    if (e[0] == 0) return true;
    // 0x05 stands for a name whose first byte is 0xE5: only 0xE5 marks a deleted entry.
    if (e[0] == 0xE5 || IsLfnEntry(e) || (EntryAttr(e) & FatAttrVolume) || e[0] == '.') continue;
    const uint32_t first = fat32 ? EntryFirstCluster(e) : LE16(e + 26);
    if (first < 2 || first > FLast) continue;
    if (EntryAttr(e) & FatAttrDirectory) {
      if (!(FListings[first / 64] & (uint64_t(1) << (first % 64)))) folders.push_back(first);
    } else {
      FFileClusters += markChain(table, first, FFiles);
    }
  }
  return false;
}

void TFATLiveClusters::walk(TFATVolume& volume) {
  TTable table(volume, *volume.getFat(), FLast);
  const uint32_t cs = volume.clusterSize();
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> folders;
  if (volume.FRootDirCluster == 0) {
    // A FAT12 or FAT16 root lies before the data area, outside the clusters.
    bytes.assign(volume.fRootDirSize, 0);
    if (!bytes.empty() && volume.read(volume.FRootDirOfs, static_cast<uint32_t>(bytes.size()), bytes.data()))
      readListing(table, bytes.data(), bytes.size(), folders);
  } else {
    folders.push_back(volume.FRootDirCluster);
  }
  bytes.assign(cs, 0);
  while (!folders.empty()) {
    const uint32_t folder = folders.back();
    folders.pop_back();
    // The whole chain is the listing's, also past its end mark; entries are read up to that mark. What an
    // unreadable cluster of it names is not known: those files' clusters are left to the scan.
    bool ended = false;
    for (uint32_t c = folder; c >= 2 && c <= FLast;) {
      const uint64_t bit = uint64_t(1) << (c % 64);
      if (FListings[c / 64] & bit) break;
      FListings[c / 64] |= bit;
      if (!ended) ended = !volume.read(volume.clusterOffset(c), cs, bytes.data()) || readListing(table, bytes.data(), cs, folders);
      uint32_t next = 0;
      if (!table.entry(c, next) || GetFatEntryClass(FType, next) != TFatEntryClass::Used) break;
      c = next;
    }
  }
}
