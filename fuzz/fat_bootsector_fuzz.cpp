// ctest-labels: fat
// A boot sector (and whatever follows it) mounted as a FAT volume, plain and forced, its structures
// checked, then browsed.
#include <cstdint>
#include <memory>

#include "fs/fat/fatdirparser.h"
#include "fs/fat/fatvolume.h"
#include "fuzz/fatfuzzdisk.h"
#include "fuzz/support/fuzztarget.h"

namespace fat_bootsector_fuzz {

void Browse(TVolumeItem* folder, int depth) {
  if (depth > 2 || !folder->addChildren(0, 0)) return;
  static std::vector<uint8_t> buffer(4096);
  for (uint32_t i = 0; i < folder->getChildCount(true) && i < 64; ++i) {
    TVolumeItem* child = folder->getChild(i, true);
    if (child->isContainer())
      Browse(child, depth + 1);
    else
      child->readData(0, buffer.data(), static_cast<int32_t>(std::min<int64_t>(child->getSize(), 4096)));
  }
}

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  TFatFuzzDisk disk(data, size, 64 * 1024);
  for (bool forced : {false, true}) {
    TFATVolume volume(&disk, nullptr);
    if (!volume.mountFAT(true, forced, false)) continue;
    std::unique_ptr<TVolumeItem> root(volume.getRootItem());
    volume.checkStructures();
    Browse(root.get(), 0);
    // The root's first piece parsed wherever it lies, past the volume too (the label's place): a mount no
    // longer makes its items.
    const int64_t limit = volume.FRootDirCluster == 0 ? int64_t(volume.fRootDirSize) : -1;
    TFATDirParser rootPiece(&volume, volume.clusterSize(), volume.FRootDirCluster, volume.FRootDirOfs, true, false, limit);
    uint32_t parent = 0;
    volume.isDirAtClus(2, parent);
    for (int64_t c = 0; c < 64; ++c) volume.isAllocationBlockUsed(c);
  }
  return 0;
}

}  // namespace fat_bootsector_fuzz
