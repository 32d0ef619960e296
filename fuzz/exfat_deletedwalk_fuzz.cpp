// ctest-labels: exfat
// The input is an exFAT volume's allocation bitmap, its FAT and its root folder's clusters, in that order.
// Every item of the root and of the folders below it is listed (each deleted file walked where its data
// lie and compared with the other deleted files) and read, and its deleted data wiped.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../tests/support/fakedisk.h"
#include "engine/params.h"
#include "engine/volumes.h"
#include "fs/exfat/exfatitem.h"
#include "fs/exfat/exfatvolume.h"
#include "fuzz/support/fuzztarget.h"

namespace exfat_deletedwalk_fuzz {
constexpr uint32_t kClusters = 200;
constexpr size_t kBitmapBytes = (kClusters + 7) / 8;
constexpr size_t kFatBytes = (kClusters + 2) * 4;
constexpr int64_t kFatSector = 8;
constexpr int64_t kHeapSector = 16;

void ReadAndWipe(TVolumeItem* folder, int depth) {
  std::vector<uint8_t> buffer(4096);
  std::vector<uint8_t> pattern(4096, 0);
  for (uint32_t i = 0; i < folder->getChildCount(true); ++i) {
    TVolumeItem* item = folder->getChild(i, true);
    if (item->isContainer()) {
      if (depth < 3) {
        item->addChildren(0, 0);
        ReadAndWipe(item, depth + 1);
      }
      continue;
    }
    const int64_t size = item->getSize();
    item->readData(0, buffer.data(), static_cast<int32_t>(buffer.size()));
    if (size > 5000) item->readData(std::min<int64_t>(size - 100, 1 << 20), buffer.data(), 100);
    TWipeParams params(0, pattern.data(), static_cast<int32_t>(pattern.size()));
    item->wipe(&params);
  }
}

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size < kBitmapBytes + kFatBytes) return 0;
  TFakeDisk disk(kHeapSector + kClusters, 512);
  std::memcpy(disk.Data.data() + kFatSector * 512, data + kBitmapBytes, kFatBytes);
  const size_t listing = std::min(size - kBitmapBytes - kFatBytes, static_cast<size_t>(kClusters) * 512);
  std::memcpy(disk.Data.data() + kHeapSector * 512, data + kBitmapBytes + kFatBytes, listing);
  disk.open(true);
  {
    TExFATVolume volume(&disk, nullptr);
    volume.superBlock->clustercount = kClusters;
    volume.superBlock->clusterblockstart = kHeapSector;
    volume.superBlock->fatblockstart = kFatSector;
    volume.superBlock->fatcount = 1;
    volume.superBlock->rootdircluster = 2;
    volume.superBlock->setClusterSize(512);
    volume.bitmap.assign(data, data + kBitmapBytes);
    volume.bitmapSize = kBitmapBytes;
    volume.bitmapLoaded = true;
    TExFATVolumeItem root("Root", &volume, 2, 0, true);
    root.addChildren(0, 0);
    ReadAndWipe(&root, 0);
  }
  disk.close();
  return 0;
}

}  // namespace exfat_deletedwalk_fuzz
