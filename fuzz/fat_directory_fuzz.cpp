// ctest-labels: fat
// Directory entries, short and long (names, checksums, times, first clusters), parsed into items as the
// pieces of a folder that follow one another from a byte offset: as a run found by the scanner, as a
// folder of the tree, and with deleted entries left out; then through the scanner's directory check. No
// table is read and no claims are made: the volume is not mounted (the fat_volume target lists the same
// bytes as a mounted volume's root).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fs/fat/fatanalyser.h"
#include "fs/fat/fatdirparser.h"
#include "fs/fat/fatitem.h"
#include "fs/fat/fatvolume.h"
#include "fuzz/fatfuzzdisk.h"
#include "fuzz/support/fuzztarget.h"

namespace fat_directory_fuzz {

// The entries lie where the fat_volume target's small FAT16 volume keeps its root.
constexpr size_t kRootOfs = fatdirs::kRootOfs;

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size > (1 << 18)) return 0;
  static std::vector<uint8_t> kept;
  std::vector<uint8_t>& image = ZeroedBuffer(kept, kRootOfs + std::max<size_t>(size, 1024));
  if (size) std::memcpy(image.data() + kRootOfs, data, size);
  TFatFuzzDisk disk(image.data(), image.size());
  TFATVolume plain(&disk, nullptr);
  std::string text;
  TFATDirParser run(&plain, 512, 0, static_cast<int64_t>(kRootOfs), true, true);
  for (const TFATDirRecord& record : run.FRecords) record.item->getAttributesText(text);
  // A folder of the tree takes entries whatever their times.
  TFATDirParser tree(&plain, 512, 0, static_cast<int64_t>(kRootOfs), true, true, -1, false);
  TFATDirParser live(&plain, 4096, 0, static_cast<int64_t>(kRootOfs), false, false, 4096, false);
  ValidateDirCluster(image.data() + kRootOfs, 512, 8000);
  ValidateDirCluster(image.data() + kRootOfs, 512, 8000, false);
  return 0;
}

}  // namespace fat_directory_fuzz
