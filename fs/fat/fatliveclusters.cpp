#include "fs/fat/fatliveclusters.h"

#include <algorithm>
#include <mutex>

#include "core/byteorder.h"
#include "core/logging.h"
#include "fs/fat/fatentry.h"
#include "fs/fat/fattable.h"
#include "fs/fat/fatvolume.h"

using enum TLogLevel;

// The table's entries from its pages, the last few pages held: a chain mostly runs on inside the page it is
// in, and a jump costs a look-up (the pages are read once for every reader of the table).
class TFATLiveClusters::TTable {
public:
  TTable(TFAT& fat, uint32_t last) : FPages(fat.pages()), FLast(last) {}

  // The entries of the page that holds cluster, from *first on; null where no copy of the table gives it.
  const uint32_t* piece(uint32_t cluster, uint32_t& first, uint32_t& last) {
    if (cluster > FLast || !FPages) return nullptr;
    const uint32_t index = cluster >> TFATTablePages::kShift;
    std::shared_ptr<const TFATTablePages::TPage>& slot = FHeld[index % kSlots];
    if (!slot || slot->First != index << TFATTablePages::kShift) slot = FPages->page(index);
    if (!slot || !slot->gives(cluster)) return nullptr;
    first = slot->First;
    last = std::min<uint32_t>(FLast, slot->First + static_cast<uint32_t>(slot->Values.size()) - 1);
    FUnread = slot->Unread.empty() ? nullptr : slot->Unread.data();
    return slot->Values.data();
  }
  // Whether the entry of cluster in the piece piece() answered last was read.
  bool gives(uint32_t cluster, uint32_t first) const { return !FUnread || !FUnread[cluster - first]; }

private:
  static constexpr uint32_t kSlots = 8;
  TFATTablePages* FPages;
  uint32_t FLast;
  std::shared_ptr<const TFATTablePages::TPage> FHeld[kSlots];
  const uint8_t* FUnread = nullptr;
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
  // Each cluster once: a chain that runs into a marked cluster (its own loop, or chains that meet) ends. The
  // links are read from the piece of the table that holds them; a piece neither copy gives ends the chain.
  while (c >= 2 && c <= FLast) {
    uint32_t from = 0, to = 0;
    const uint32_t* values = table.piece(c, from, to);
    bool onward = false;
    while (true) {
      const uint64_t bit = uint64_t(1) << (c % 64);
      if (bits[c / 64] & bit) return marked;
      bits[c / 64] |= bit;
      ++marked;
      if (!values || !table.gives(c, from)) return marked;
      const uint32_t next = values[c - from];
      if (GetFatEntryClass(FType, next) != TFatEntryClass::Used) return marked;
      c = next;
      if (c < from || c > to) {
        onward = true;
        break;
      }
    }
    if (!onward) break;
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
  TTable table(*volume.getFat(), FLast);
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
      uint32_t from = 0, to = 0;
      const uint32_t* values = table.piece(c, from, to);
      if (!values || !table.gives(c, from) || GetFatEntryClass(FType, values[c - from]) != TFatEntryClass::Used) break;
      c = values[c - from];
    }
  }
}
