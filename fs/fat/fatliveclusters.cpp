#include "fs/fat/fatliveclusters.h"

#include <algorithm>
#include <mutex>

#include "core/byteorder.h"
#include "core/logging.h"
#include "fs/fat/fatentry.h"
#include "fs/fat/fattable.h"
#include "fs/fat/fatvolume.h"

using enum TLogLevel;

// The table's entries from its pages (the pages read last are kept): a chain mostly runs on inside the page
// it is in, and a jump costs a look-up.
class TFATLiveClusters::TTable {
public:
  TTable(TFAT& fat, uint32_t last) : FPages(fat.sharedPages()), FLast(last) {}

  // The page that holds cluster, its clusters first to last; null where no copy of the table gives it.
  const TFATTablePages::TPage* piece(uint32_t cluster, uint32_t& first, uint32_t& last) {
    if (cluster > FLast || !FPages) return nullptr;
    FPage = FPages->page(cluster >> TFATTablePages::kShift);
    if (!FPage || !FPage->gives(cluster)) return nullptr;
    first = FPage->First;
    last = std::min<uint32_t>(FLast, FPage->First + FPage->Count - 1);
    return FPage.get();
  }
  // Whether the page piece() answered last gives the entry of cluster.
  bool gives(uint32_t cluster) const { return FPage && FPage->gives(cluster); }
  // Whether it gives every entry it holds.
  bool readWhole() const { return FPage && FPage->Unread.empty(); }

private:
  std::shared_ptr<TFATTablePages> FPages;
  uint32_t FLast;
  std::shared_ptr<const TFATTablePages::TPage> FPage;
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
  FFirstReserved = FType == FAT32 ? 0x0FFFFFF1u : FType == FAT16 ? 0xFFF1u : 0xFF1u;
  FFiles = TClusterBits(size_t(FLast) / 64 + 1);
  FListings = TClusterBits(FFiles.size());
  walk(volume);
  LogFmt(INFO, "live files hold %d of the %d clusters", FFileClusters, volume.FClusterCount);
}

uint64_t TFATLiveClusters::markChain(TTable& table, uint32_t first, TClusterBits& bits) {
  uint64_t marked = 0;
  uint32_t c = first;
  // Each cluster once: a chain that runs into a marked cluster (its own loop, or chains that meet) ends. The
  // links are read from the piece of the table that holds them; a piece neither copy gives ends the chain.
  while (c >= 2 && c <= FLast) {
    uint32_t from = 0, to = 0;
    const TFATTablePages::TPage* values = table.piece(c, from, to);
    bool onward = false;
    while (true) {
      // A run of links each to the next cluster (a file written in one piece) is marked word by word.
      if (values && table.readWhole()) {
        // Links from the first reserved value on are no plain links (FAT16's bad marks lie among its clusters).
        const uint32_t linkEnd = std::min<uint32_t>(to, FFirstReserved - 1);
        uint32_t end = c;
        while (end < linkEnd && values->value(end) == end + 1) ++end;
        if (end > c) {
          const uint32_t hit = static_cast<uint32_t>(bits.firstSet(c, end));
          bits.setRange(c, hit);
          marked += hit - c;
          if (hit < end) return marked;
          c = end;
        }
      }
      if (bits.test(c)) return marked;
      bits.set(c);
      ++marked;
      if (!values || !table.gives(c)) return marked;
      const uint32_t next = values->value(c);
      if (GetFatEntryClass(FType, next) != TFatEntryClass::Used) return marked;
      c = next;
      // A link to cluster 0 or 1 ends the chain as one past the page does (the outer loop's bounds).
      if (c < from || c > to || c < 2) {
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
      if (!FListings.test(first)) folders.push_back(first);
    } else {
      FFileClusters += markChain(table, first, FFiles);
    }
  }
  return false;
}

void TFATLiveClusters::walk(TFATVolume& volume) {
  TTable table(*volume.getFat(), FLast);
  // The listings lie all over the disk: a cache line read for each of their clusters reads the disk many
  // times over (the scan reads the lines it needs of them in its turn).
  const TFATVolume::TBesideCache beside(volume);
  const uint32_t cs = volume.clusterSize();
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> folders;
  if (volume.FRootDirCluster == 0) {
    // A FAT12 or FAT16 root lies before the data area, outside the clusters.
    bytes.assign(volume.fRootDirSize, 0);
    if (!bytes.empty() && volume.readBytes(volume.FRootDirOfs, static_cast<uint32_t>(bytes.size()), bytes.data()))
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
      if (FListings.test(c)) break;
      FListings.set(c);
      if (!ended)
        ended = !volume.readBytes(volume.clusterOffset(c), cs, bytes.data()) || readListing(table, bytes.data(), cs, folders);
      uint32_t from = 0, to = 0;
      const TFATTablePages::TPage* values = table.piece(c, from, to);
      if (!values || !table.gives(c) || GetFatEntryClass(FType, values->value(c)) != TFatEntryClass::Used) break;
      c = values->value(c);
    }
  }
}
