// ctest-labels: fat
// The table of a small FAT volume, mounted without its tree: its entries one by one against what its pages
// answer (free, used, runs of used clusters, links counted), chains walked and read as live files' reads
// walk them and inspected as their judging does, walks through the free clusters as deleted files' reads
// take them, and the scanner's table probes on the same bytes. No folder is listed: the tree, its claims
// and the structure check are the fat_volume target's.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fs/fat/fatanalyser.h"
#include "fs/fat/fatchaincheck.h"
#include "fs/fat/fatclustermap.h"
#include "fs/fat/fatitem.h"
#include "fs/fat/fatvolume.h"
#include "fuzz/fatfuzzdisk.h"
#include "fuzz/support/fuzztarget.h"

namespace fat_table_fuzz {

// FAT12 or FAT16 by the first input byte; the table (2 KiB) is the input (LayTableImage).
using namespace smallfat;

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1 << 16)) return 0;
  const bool fat12 = data[0] & 1;
  static std::vector<uint8_t> kept;
  std::vector<uint8_t>& image = LayTableImage(kept, data, size);
  uint8_t* b = image.data();
  TFatFuzzDisk disk(image.data(), image.size());
  TFATVolume volume(&disk, nullptr);
  if (volume.mount(false) && volume.getFat()) {
    TFAT* fat = volume.getFat();
    const uint32_t last = volume.FClusterCount + 1;
    // Each entry as the image's bytes hold it (the table and, past its four sectors, what follows it), and
    // whether it holds its cluster: a link or an end mark, not 0 and not a bad mark.
    const uint8_t* table = b + kFatOfs;
    const auto entryOf = [table, fat12](uint32_t c) -> uint32_t {
      if (!fat12) return table[2 * c] | table[2 * c + 1] << 8;
      const uint32_t w = table[c * 3 / 2] | table[c * 3 / 2 + 1] << 8;
      return c & 1 ? w >> 4 : w & 0xFFF;
    };
    const uint32_t badFirst = fat12 ? 0xFF1 : 0xFFF1;
    const auto heldOf = [&](uint32_t c) {
      const uint32_t e = entryOf(c);
      return e != 0 && (e < badFirst || e > badFirst + 6);
    };
    // The runs a scan steps over at once are those the entries' bytes give: runs of up to 70 (over a word's
    // end) from the volume's first 64 blocks, of up to 16 from its last 24 on past its end (each block past
    // it is read from the disk). The runs from each block are counted back from the window's end.
    // These and the lists below are kept across inputs as the image is.
    static std::vector<uint32_t> usedFrom;
    struct TWindow {
      uint32_t From, To, Run;
    };
    for (const TWindow& w : {TWindow{0, 64, 70}, TWindow{last > 24 ? last - 23 : 0, last + 1, 16}}) {
      usedFrom.assign(w.To - w.From + w.Run + 1, 0);
      for (uint32_t i = w.To - w.From + w.Run; i-- > 0;)
        usedFrom[i] = heldOf(w.From + i) ? std::min(w.Run, usedFrom[i + 1] + 1) : 0;
      for (uint32_t i = 0; i <= w.To - w.From; ++i)
        if (volume.usedAllocationBlockRun(w.From + i, w.Run) != usedFrom[i]) std::abort();
    }
    // The table's pages answer as the entries' bytes do: free where the entry is 0, used where it links or
    // ends a chain; each link counted once where no two entries link to one cluster. The links are counted
    // from the image's bytes, over every entry up to the last that holds a byte of the input (the rest are
    // zeros); the pages are asked at the first 32 clusters some entry links to, the volume's first 64 clusters,
    // where the input's entries end, its last 16 and 32 clusters spread over it (every 37th on a small one):
    // each page and word of them.
    const uint32_t bytesEnd = static_cast<uint32_t>(kDataOfs + std::min<size_t>(size, 64 * 512));
    const uint32_t withBytes = std::min<uint32_t>(last, (bytesEnd - kFatOfs) * 8 / (fat12 ? 12 : 16) + 2);
    static std::vector<uint8_t> linked;
    linked.assign(size_t(last) + 1, 0);
    static std::vector<uint32_t> asked;
    asked.clear();
    bool twice = false;
    // The volume's last cluster lies below the values that mark bad clusters and ends: a link is an entry
    // from 2 to the last, told with one comparison each.
    for (uint32_t c = 2; c <= withBytes; ++c) {
      const uint32_t entry = entryOf(c);
      if (entry - 2 <= last - 2) {
        twice |= linked[entry] > 0;
        if (!linked[entry] && asked.size() < 32) asked.push_back(entry);
        linked[entry] = static_cast<uint8_t>(std::min(linked[entry] + 1, 2));
      }
    }
    const uint32_t given = static_cast<uint32_t>(std::min<size_t>(size - 1, kFatBytes) * 8 / (fat12 ? 12 : 16));
    for (uint32_t c = 2; c <= last && c < 66; ++c) asked.push_back(c);
    for (uint32_t c = std::max<uint32_t>(given, 10) - 8; c <= last && c <= given + 8; ++c) asked.push_back(c);
    for (uint32_t c = last > 16 ? last - 15 : 2; c <= last; ++c) asked.push_back(c);
    for (uint32_t c = 2; c <= last; c += std::max<uint32_t>(37, last / 32)) asked.push_back(c);
    TFATClusterMap* map = volume.clusterMap();
    for (size_t i = 0; i < asked.size(); ++i) {
      const uint32_t c = asked[i];
      uint32_t entry = 0;
      if (!fat->readEntry(c, entry) || entry != entryOf(c)) std::abort();
      const int32_t cls = GetFatEntryClass(fat->fatType, entry);
      if (volume.isClusterFree(c) != (entry == 0)) std::abort();
      if (volume.isAllocationBlockUsed(c) != (cls == TFatEntryClass::Used || cls == TFatEntryClass::Eof)) std::abort();
      // The map's next free and next held cluster from here agree with this one's entry (asked of the first
      // 64: each walks word by word to the next it finds, up to the volume's end).
      if (map && i < 64 && (map->nextFree(c) == c) != (entry == 0)) std::abort();
      if (map && i < 64 && (map->nextHeld(c) == c) == (entry == 0)) std::abort();
    }
    // From clusters 0 and 1 (no clusters) the map looks from cluster 2 on.
    if (map && (map->nextFree(0) != map->nextFree(2) || map->nextHeld(1) != map->nextHeld(2))) std::abort();
    TFATChainCheck* links = volume.chainCheck();
    if (links) {
      for (uint32_t c : asked)
        if (links->linksTo(c) != linked[c]) std::abort();
      if (twice && !links->anyDamage()) std::abort();
    }
    // Sixteen files whose first clusters and sizes come from the input: the live ones' chains inspected
    // and read along as their reads walk them, the deleted ones' reads through the free clusters after
    // their first.
    static std::vector<uint8_t> keptBuffer;
    std::vector<uint8_t>& buffer = ZeroedBuffer(keptBuffer, 64 * 512);
    for (uint32_t i = 0; i < 16; ++i) {
      const auto [first, bytes, deleted] = TableFile(data, size, i);
      const uint64_t flags = deleted ? uint64_t(TVolumeItemFlag::DELETED) : 0;
      if (!deleted && volume.readsAlongChain(first, flags)) {
        const TFAT::TChainInspection chain = fat->inspectChain(first, bytes, links);
        if (chain.ReadableBytes > int64_t(bytes)) std::abort();
      }
      volume.FEnableReverseLot = deleted;
      volume.readFileAt(first, buffer.data(), 0, bytes, true, 0x5000 + i, flags);
      volume.readFileAt(first, buffer.data(), 700, 1000, true, 0x5000 + i, flags);
      volume.FEnableReverseLot = false;
      uint32_t cluster = 0, run = 0;
      volume.fileRunAt(first, bytes / 2, 8, 0x5000 + i, flags, cluster, run);
    }
  }
  bool isStart = false;
  TFatType type = FATnone;
  uint32_t maxEntry = 0;
  static std::vector<uint8_t> keptBlock;
  std::vector<uint8_t>& block = ZeroedBuffer(keptBlock, std::max<size_t>(size, 512));
  std::memcpy(block.data(), data, size);
  IsAnyFatTableStart(block.data());
  IsAnyFatHead(block.data());
  ProbeFatFragment(block.data(), static_cast<uint32_t>(block.size()), isStart, type, maxEntry);
  return 0;
}

}  // namespace fat_table_fuzz
