// ctest-labels: fat
// A FAT read through the volume: chains of live files, linear reads of deleted ones past live runs,
// the structure check's walk of the chains, the walk that marks the clusters live files hold, the answers
// the table's pages keep (free, used, links counted) beside its entries one by one, and the scanner's table
// probes on the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fs/fat/fatanalyser.h"
#include "fs/fat/fatchaincheck.h"
#include "fs/fat/fatitem.h"
#include "fs/fat/fatliveclusters.h"
#include "fs/fat/fatvolume.h"
#include "fuzz/fatfuzzdisk.h"
#include "fuzz/support/fuzztarget.h"

// FAT12 or FAT16 by the first input byte; the table (2 KiB) is the input; a root of 16 entries names
// files whose first clusters and sizes come from the input too.
using namespace smallfat;

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1 << 16)) return 0;
  const bool fat12 = data[0] & 1;
  static std::vector<uint8_t> kept;
  std::vector<uint8_t>& image = ZeroedBuffer(kept, kDataOfs + 64 * 512);
  uint8_t* b = image.data();
  Lay(b, fat12, data, size);
  for (uint32_t i = 0; i < 16; ++i) {
    PutFileEntry(b, i, i & 1);
    const size_t k = 1 + (i * 3) % std::max<size_t>(1, size - 1);
    Put16(b, kRootOfs + 32 * i + 26, 2 + data[k] % 60);
    Put16(b, kRootOfs + 32 * i + 28, 512u * (1 + data[(k + 1) % size] % 40));
    Put16(b, kRootOfs + 32 * i + 16, 0x5000 + i);  // creation dates differ: the reverse lookup compares them
  }
  std::memcpy(b + kDataOfs, data, std::min<size_t>(size, 64 * 512));
  TFatFuzzDisk disk(image.data(), image.size());
  TFATVolume volume(&disk, nullptr);
  if (volume.mount(true)) {
    std::unique_ptr<TVolumeItem> root(volume.getRootItem());
    volume.checkStructures();
    // A live file's chain holds only clusters of the volume, however the table's links run.
    const TFATLiveClusters live(volume);
    for (uint32_t c : {0u, 1u, volume.FClusterCount + 2, volume.FClusterCount + 100})
      if (live.holdsFileDataOnly(c)) std::abort();
    // The runs a scan steps over at once are those its questions block by block give, to the volume's end
    // and past it.
    // Each block is asked once; the runs from each are counted back from the end.
    constexpr uint32_t kRun = 70;
    const uint32_t lastStart = std::min<uint32_t>(volume.FClusterCount + 3, 300);
    // These and the lists below are kept across inputs as the image is.
    static std::vector<uint32_t> usedFrom, dataFrom;
    usedFrom.assign(lastStart + kRun + 1, 0);
    dataFrom.assign(lastStart + kRun + 1, 0);
    for (uint32_t c = lastStart + kRun; c-- > 0;) {
      usedFrom[c] = volume.isAllocationBlockUsed(c) ? std::min(kRun, usedFrom[c + 1] + 1) : 0;
      dataFrom[c] = live.holdsFileDataOnly(c) ? std::min(kRun, dataFrom[c + 1] + 1) : 0;
    }
    for (uint32_t c = 0; c <= lastStart; ++c)
      if (volume.usedAllocationBlockRun(c, kRun) != usedFrom[c] || live.fileDataRun(c, kRun) != dataFrom[c])
        std::abort();
    // The table's pages answer as its entries one by one do: free where the entry is 0, used where it links
    // or ends a chain; each link counted once where no two entries link to one cluster. The links are
    // counted over every entry; the pages' answers are asked for the entries the input's bytes give, the
    // next 64, the volume's last 64 and every cluster an entry links to, not for all the boot sector claims.
    if (TFAT* fat = volume.getFat()) {
      const uint32_t last = volume.FClusterCount + 1;
      // How often each cluster is linked to, 2 for twice and more.
      static std::vector<uint8_t> linked;
      linked.assign(size_t(last) + 1, 0);
      bool twice = false;
      for (uint32_t c = 2; c <= last; ++c) {
        uint32_t entry = 0;
        if (fat->readEntry(c, entry) && GetFatEntryClass(fat->fatType, entry) == TFatEntryClass::Used && entry >= 2 &&
            entry <= last) {
          twice |= linked[entry] > 0;
          linked[entry] = static_cast<uint8_t>(std::min(linked[entry] + 1, 2));
        }
      }
      const uint32_t given = static_cast<uint32_t>(std::min<size_t>(size - 1, kFatBytes) * 8 / (fat12 ? 12 : 16));
      static std::vector<uint32_t> asked;
      asked.clear();
      for (uint32_t c = 2; c <= last && c <= given + 65; ++c) asked.push_back(c);
      for (uint32_t c = std::max(given + 66, last > 64 ? last - 63 : 2); c <= last; ++c) asked.push_back(c);
      for (uint32_t c = 2; c <= last; ++c)
        if (linked[c]) asked.push_back(c);
      for (uint32_t c : asked) {
        uint32_t entry = 0;
        // An entry no copy gives is used and not free.
        if (!fat->readEntry(c, entry)) {
          if (volume.isClusterFree(c) || !volume.isAllocationBlockUsed(c)) std::abort();
          continue;
        }
        const int32_t cls = GetFatEntryClass(fat->fatType, entry);
        if (volume.isClusterFree(c) != (entry == 0)) std::abort();
        if (volume.isAllocationBlockUsed(c) != (cls == TFatEntryClass::Used || cls == TFatEntryClass::Eof)) std::abort();
      }
      if (TFATChainCheck* links = volume.chainCheck()) {
        for (uint32_t c : asked)
          if (links->linksTo(c) != linked[c]) std::abort();
        if (twice && !links->anyDamage()) std::abort();
      }
    }
    root->addChildren(0, 0);
    static std::vector<uint8_t> keptBuffer;
    std::vector<uint8_t>& buffer = ZeroedBuffer(keptBuffer, 64 * 512);
    for (uint32_t i = 0; i < root->getChildCount(true); ++i) {
      TVolumeItem* item = root->getChild(i, true);
      item->readData(0, buffer.data(), static_cast<int32_t>(std::min<int64_t>(item->getSize(), 64 * 512)));
      item->readData(700, buffer.data(), 1000);
    }
    TFAT* fat = volume.getFat();
    uint32_t run = 0;
    for (uint32_t c = 0; c < 64 && fat; ++c) fat->getContiguousRun(c, 8, run, 0, 0);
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
