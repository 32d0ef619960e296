// ctest-labels: fat
// Directory entries, short and long, as the root of a small FAT16 volume (its folders walked for where
// its deleted files begin too), as a run found by the scanner, through the scanner's directory check, and
// through the walk of the live tree that tells which clusters live files' data hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <memory>

#include "fs/fat/fatanalyser.h"
#include "fs/fat/fatdirparser.h"
#include "fs/fat/fatitem.h"
#include "fs/fat/fatliveclusters.h"
#include "fs/fat/fatvolume.h"
#include "fuzz/fatfuzzdisk.h"
#include "fuzz/support/fuzztarget.h"

namespace fat_directory_fuzz {

// Boot sector and one FAT of a FAT16 volume with 512-byte clusters and a 32-entry root at byte 8704.
constexpr size_t kRootOfs = 512 + 16 * 512;

void WriteBootSector(uint8_t* b) {
  auto put16 = [b](int o, uint16_t v) { b[o] = uint8_t(v), b[o + 1] = uint8_t(v >> 8); };
  put16(11, 512);
  b[13] = 1;
  put16(14, 1);
  b[16] = 1;
  put16(17, 32);
  put16(19, 8000);
  b[21] = 0xF8;
  put16(22, 16);
  b[510] = 0x55;
  b[511] = 0xAA;
}

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size > (1 << 18)) return 0;
  static std::vector<uint8_t> kept;
  std::vector<uint8_t>& image = ZeroedBuffer(kept, kRootOfs + std::max<size_t>(size, 1024));
  WriteBootSector(image.data());
  // A table that chains every cluster to the next, so folders follow on into the input's bytes.
  for (uint32_t c = 2; c < 4096; ++c) {
    image[512 + 2 * c] = uint8_t(c + 1);
    image[512 + 2 * c + 1] = uint8_t((c + 1) >> 8);
  }
  if (size) std::memcpy(image.data() + kRootOfs, data, size);
  TFatFuzzDisk disk(image.data(), image.size());
  {
    TFATVolume volume(&disk, nullptr);
    if (volume.mount(true)) {
      std::unique_ptr<TVolumeItem> root(volume.getRootItem());
      root->addChildren(0, 1);
      std::string text;
      for (uint32_t i = 0; i < root->getChildCount(true); ++i) root->getChild(i, true)->getAttributesText(text);
      // Only clusters of the volume are ever a live file's.
      const TFATLiveClusters live(volume);
      for (uint32_t c : {0u, 1u, volume.FClusterCount + 2, volume.FClusterCount + 100})
        if (live.holdsFileDataOnly(c)) std::abort();
      // Where the deleted files of the folders begin, read from the disk: inside the volume's 8000 sectors,
      // ascending, each once.
      const std::vector<int64_t> starts = volume.deletedFileStarts();
      for (size_t i = 0; i < starts.size(); ++i)
        if (starts[i] < int64_t(kRootOfs) || starts[i] >= 8000 * 512 || (i > 0 && starts[i] <= starts[i - 1]))
          std::abort();
    }
  }
  TFATVolume plain(&disk, nullptr);
  TFATDirParser run(&plain, 512, 0, static_cast<int64_t>(kRootOfs), true, true);
  // A folder of the tree takes entries whatever their times.
  TFATDirParser tree(&plain, 512, 0, static_cast<int64_t>(kRootOfs), true, true, -1, false);
  ValidateDirCluster(image.data() + kRootOfs, 512, 8000);
  ValidateDirCluster(image.data() + kRootOfs, 512, 8000, false);
  return 0;
}

}  // namespace fat_directory_fuzz
