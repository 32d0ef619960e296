// ctest-labels: exfat
// The input is the start of a disk: boot sector, FAT, bitmap, root directory and whatever clusters fit.
// The volume mounts it the way the automount does, its structures are checked, then the tree is listed
// and every file read a little.

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "../tests/support/fakedisk.h"
#include "fs/exfat/exfatitem.h"
#include "fs/exfat/exfatvolume.h"
#include "fuzz/support/fuzztarget.h"

namespace exfat_bootregion_fuzz {
void Walk(TVolumeItem* item, int depth, int& budget) {
  if (depth > 6 || budget <= 0) return;
  item->addChildren(0, 0);
  std::vector<uint8_t> buffer(8192);
  for (uint32_t i = 0; i < item->getChildCount(true) && budget > 0; ++i, --budget) {
    TVolumeItem* child = item->getChild(i, true);
    if (child->isContainer()) {
      Walk(child, depth + 1, budget);
    } else {
      child->readData(0, buffer.data(), static_cast<int32_t>(buffer.size()));
      child->readData(child->getSize() > 4096 ? child->getSize() - 4096 : 0, buffer.data(), 4096);
    }
  }
}

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  const int64_t blocks = static_cast<int64_t>((std::max<size_t>(size, 4096) + 511) / 512);
  TFakeDisk disk(blocks, 512);
  std::memset(disk.Data.data(), 0, disk.Data.size());
  std::memcpy(disk.Data.data(), data, size);
  disk.open(false);
  {
    TExFATVolume volume(&disk, nullptr);
    if (volume.mount(true)) {
      TVolumeItem* root = volume.getRootItem();
      volume.checkStructures();
      int budget = 256;
      Walk(root, 0, budget);
      for (int64_t b = 0; b < 64; ++b) volume.isAllocationBlockUsed(b);
      delete root;
    }
  }
  disk.close();
  return 0;
}

}  // namespace exfat_bootregion_fuzz
