// ctest-labels: fat
// A boot sector (and whatever follows it) mounted as a FAT volume, plain and forced: the geometry, the
// FAT32 copy in sector 6 where the first is damaged, the label in the root's first piece, the table's
// first entries and the look for a folder at cluster 2. Nothing is listed nor checked: the fat_volume
// target browses and checks the same bytes.
#include <cstdint>
#include <memory>

#include "fs/fat/fatdirparser.h"
#include "fs/fat/fatvolume.h"
#include "fuzz/fatfuzzdisk.h"
#include "fuzz/support/fuzztarget.h"

namespace fat_bootsector_fuzz {

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  TFatFuzzDisk disk(data, size, 64 * 1024);
  for (bool forced : {false, true}) {
    TFATVolume volume(&disk, nullptr);
    if (!volume.mountFAT(true, forced, false)) continue;
    // The root's first piece parsed wherever it lies, past the volume too (the label's place): a mount
    // does not make its items. Clusters past 64 KiB (no formatter makes them) are left to the fat_volume
    // target: the parse clears a buffer of the cluster's size, up to 8 MiB an input.
    const int64_t limit = volume.FRootDirCluster == 0 ? int64_t(volume.fRootDirSize) : -1;
    if (volume.clusterSize() <= 64 * 1024)
      TFATDirParser rootPiece(&volume, volume.clusterSize(), volume.FRootDirCluster, volume.FRootDirOfs, true, false, limit);
    uint32_t parent = 0;
    volume.isDirAtClus(2, parent);
    for (int64_t c = 0; c < 64; ++c) volume.isAllocationBlockUsed(c);
  }
  return 0;
}

}  // namespace fat_bootsector_fuzz
